#include "uniq_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace win16;

namespace {
std::string Bin() {
    const char *b = std::getenv("VEK_BIN");
    return b ? b : ".";
}
}  // namespace

void UniqModule::NewDesktop(const std::string &language) {
    if (desk) TearDown();
    win16::testing::DesktopOptions o;
    o.language = language;
    o.currentDir = Bin();
    desk = std::make_unique<win16::testing::Desktop>(o);
}

void UniqModule::TearDown() {
    Free();
    desk.reset();
}

void UniqModule::Load() {
    Free();
    hLib = LoadLibrary(".\\vekuniq.dll");
    ASSERT_GE(hLib, 32) << "vekuniq.dll does not load";
}

FILTERINFO UniqModule::HostRecord(WORD language) {
    FILTERINFO r;
    memset(&r, 0, sizeof r);
    r.cbSize = FILTERINFO_SIZE;
    lstrcpy(r.szProfile, VEKFILT_PROFILE);
    r.language = language;
    return r;
}

WORD UniqModule::LoadAndRegister(FILTERINFO &record) {
    Load();
    if (!hLib) return 0;
    auto reg = Proc<REGISTERPROC>(FILTER_REGISTER);
    EXPECT_NE(reg, nullptr);
    return reg ? reg(&record) : 0;
}

void UniqModule::Free() {
    if (hLib) FreeLibrary(hLib);
    hLib = 0;
}

void UniqModule::WriteProfile(const char *key, const char *value) {
    WritePrivateProfileString("VekUniq", key, value, VEKFILT_PROFILE);
}

void UniqModule::Use(bool global, bool negative) {
    WriteProfile("Global", global ? "True" : "False");
    WriteProfile("Negative", negative ? "True" : "False");
    info = HostRecord();
    ASSERT_EQ(LoadAndRegister(info), 1);
}

std::string UniqModule::ProfileText() const {
    std::ifstream f(ProfilePath(), std::ios::binary);
    if (!f) return "<no file>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

HGLOBAL UniqModule::Convert(HGLOBAL hText) {
    if (!hLib) Load();
    auto convert = Proc<CONVERTPROC>(FILTER_CONVERT);
    EXPECT_NE(convert, nullptr);
    return convert ? convert(&info, hText, MODE_CLIPBOARD) : 0;
}

WORD UniqModule::Setting() {
    auto setting = Proc<SETTINGPROC>(FILTER_SETTING);
    EXPECT_NE(setting, nullptr);
    return setting ? setting(&info, VEKFILT_PROFILE) : 0;
}
