// What every filter module shows the host, module by module in one table:
// its exports, the record REGISTER fills in either language and the records
// it refuses, the notifications that change nothing, its version block. What
// is a module's own (its settings, its dialogs) is tested with the module.
#include <windows.h>
#include <vekfilt.h>
#include <win16/faults.h>
#include <win16/session.h>

#include "kernel/modules.h"
#include "kernel/resources.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Facts {
    const char *file;
    const char *title, *name;
    // The about text's first line, with its line end, in each language.
    const char *aboutJa, *aboutEn;
    WORD hasSetting, canDrop, dropOn, canClipboard, clipboardOn;
    bool settingDialog;    // SETTINGDLGPROC is exported (ordinal 8)
    const char *internal;  // a function of its own that must not be exported
    DWORD fileVersionMS, fileVersionLS;
    const char *versionText;  // FileVersion and ProductVersion
    DWORD fileFlags;          // of those the mask says are valid
    WORD heapSize;
};

const Facts kModules[] = {
    {"veksort.dll", "sort filter v. 0.0.0.4", "veksort", "vek sort for Windows\r\n", "vek sort for Windows\r\n", 1, 1,
     0, 1, 1, true, "ReadSortSettings", 0, 4, "0000.0000.0000.0004", 0x0A, 0},
    {"vekuniq.dll", "vekuniq filter v. 0.1.0.a", "vekuniq", "vekuniq\n", "vekuniq\n", 1, 1, 0, 1, 1, true, "IsSameLine",
     1, 0x0A, "0000.0001.0000.000a", 0, 1024},
    {"veknkf.dll", "Network Kanji Filter", "nkf", "veknkf for Windows 0.04\n", "vek nkf for Windows 0.04\n", 0, 1, 0, 1,
     0, false, "SETTINGDLGPROC", 0, 0, nullptr, 0x0A, 0},
};

void PrintTo(const Facts &f, std::ostream *os) { *os << f.file; }

std::string BinDir() {
    const char *bin = std::getenv("VEK_BIN");
    return bin ? bin : ".";
}

// A session of its own for each module, with a Windows directory that holds
// no profile.
class ModuleRecord : public ::testing::TestWithParam<Facts> {
protected:
    void SetUp() override {
        dir_ = (fs::temp_directory_path() / ("vekrecord-" + std::to_string(getpid()))).string();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        win16::SessionOptions o;
        o.currentDir = BinDir();
        o.windowsDir = dir_;
        o.language = "en";
        o.onBadHandle = [this](const char *, WORD) { ++badHandles_; };
        win16::StartSession(o);
        lib = LoadLibrary(GetParam().file);
        ASSERT_GE(lib, 32) << GetParam().file << " in " << BinDir();
    }
    void TearDown() override {
        if (lib >= 32) FreeLibrary(lib);
        EXPECT_EQ(win16::LiveCount(win16::Live::All), 0u) << "the icon goes with the library";
        EXPECT_EQ(badHandles_, 0u);
        win16::EndSession();
        fs::remove_all(dir_);
    }

    // The record as the host makes it before REGISTER: what it does not set
    // is whatever was in the memory.
    static FILTERINFO HostRecord(WORD language) {
        FILTERINFO r;
        memset(&r, 0xA5, sizeof r);
        r.cbSize = FILTERINFO_SIZE;
        strcpy(r.szProfile, VEKFILT_PROFILE);
        r.hwndOwner = 0x1234;
        r.hHostInstance = 0x2345;
        r.hwndViewer = 0x3456;
        r.reserved = 0;
        r.language = language;
        return r;
    }
    template <class P>
    P Proc(const char *name) {
        return reinterpret_cast<P>(GetProcAddress(lib, name));
    }
    bool ProfileMade() const { return fs::exists(fs::path(dir_) / VEKFILT_PROFILE); }

    HINSTANCE lib = 0;

private:
    std::string dir_;
    size_t badHandles_ = 0;
};

TEST_P(ModuleRecord, ExportsByNameAndOrdinal) {
    const Facts &m = GetParam();
    std::vector<const char *> names = {"REGISTER", "SETTING", "GOODNIGHT", "GOODMORNING", "DELETE", "CONVERT", "WEP"};
    if (m.settingDialog) names.push_back("SETTINGDLGPROC");
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        FARPROC byOrdinal = GetProcAddress(lib, MAKEINTRESOURCE(i + 1));
        EXPECT_NE(byOrdinal, nullptr);
        EXPECT_EQ(byOrdinal, GetProcAddress(lib, names[i]));
    }
    EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCE(names.size() + 1)), nullptr);
    EXPECT_EQ(GetProcAddress(lib, m.internal), nullptr);
    // The host asks in mixed case.
    for (const char *name :
         {FILTER_REGISTER, FILTER_SETTING, FILTER_GOODNIGHT, FILTER_GOODMORNING, FILTER_DELETE, FILTER_CONVERT})
        EXPECT_NE(GetProcAddress(lib, name), nullptr) << name;

    const Win16Module *image = win16::ImageOf(lib);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->nexports, names.size());
    std::string stem = m.file;
    stem.resize(stem.size() - 4);
    EXPECT_STRCASEEQ(image->name, stem.c_str());
    std::string description = image->description ? image->description : "";
    EXPECT_NE(description.find("Copyright"), std::string::npos) << description;
    EXPECT_EQ(description.find('\n'), std::string::npos) << description;
    if (m.heapSize) { EXPECT_EQ(image->heapSize, m.heapSize); }
}

// Any language but Japanese is English.
TEST_P(ModuleRecord, RegisterFillsTheRecordInEitherLanguage) {
    const Facts &m = GetParam();
    for (WORD language : {WORD(UI_JAPANESE), WORD(UI_ENGLISH), WORD(0), WORD(7)}) {
        SCOPED_TRACE(language);
        FILTERINFO r = HostRecord(language);
        ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&r), 1);
        EXPECT_EQ(r.clipFormat, CF_TEXT);
        EXPECT_EQ(r.hasSetting, m.hasSetting);
        EXPECT_EQ(r.canDrop, m.canDrop);
        EXPECT_EQ(r.dropOn, m.dropOn);
        EXPECT_EQ(r.canClipboard, m.canClipboard);
        EXPECT_EQ(r.clipboardOn, m.clipboardOn);
        EXPECT_STREQ(r.szTitle, m.title);
        EXPECT_STREQ(r.szName, m.name);

        // The first line, then a copyright line and one more, parted by a
        // line feed alone, inside the field.
        std::string about(r.szAbout, strnlen(r.szAbout, sizeof r.szAbout));
        ASSERT_LT(about.size(), sizeof r.szAbout) << "terminated inside the field";
        std::string head = language == UI_JAPANESE ? m.aboutJa : m.aboutEn;
        ASSERT_EQ(about.rfind(head, 0), 0u) << about;
        std::string rest = about.substr(head.size());
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << about;
        EXPECT_EQ(rest.find('\r'), std::string::npos) << about;
        EXPECT_NE(rest.find("Copyright"), std::string::npos) << about;
        EXPECT_NE(rest.back(), '\n') << about;

        const Win16Icon *icon = win16::IconImage(r.hIcon);
        ASSERT_NE(icon, nullptr) << "icon 101";
        EXPECT_EQ(icon->id, 101);
        EXPECT_EQ(icon->width, 32);
        EXPECT_EQ(icon->height, 32);
        EXPECT_LE(icon->ncolors, 16);

        // The host's part of the record is not touched.
        FILTERINFO host = HostRecord(language);
        EXPECT_EQ(memcmp(&r, &host, offsetof(FILTERINFO, clipFormat)), 0);
        EXPECT_EQ(r.language, language);
        EXPECT_EQ(r.reserved, 0);
    }
    EXPECT_FALSE(ProfileMade()) << "registering reads the profile, never writes it";
}

TEST_P(ModuleRecord, RegisterRefusesAnyOtherRecordSize) {
    for (DWORD cb : {0u, 315u, 317u, 0x1013Cu, 0xFFFF013Cu, 0x013C0000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(cb);
        FILTERINFO r;
        memset(&r, 0xA5, sizeof r);
        r.cbSize = cb;
        FILTERINFO before = r;
        EXPECT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&r), 0);
        EXPECT_EQ(memcmp(&r, &before, sizeof r), 0) << "the record is left as it was";
    }
}

TEST_P(ModuleRecord, NotificationsChangeNothing) {
    FILTERINFO r = HostRecord(UI_ENGLISH);
    ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&r), 1);
    r.dropOn = 1;
    r.clipboardOn = 0;
    FILTERINFO before = r;
    size_t live = win16::LiveCount(win16::Live::All);
    for (const char *name : {FILTER_GOODNIGHT, FILTER_GOODNIGHT, FILTER_GOODMORNING, FILTER_DELETE})
        EXPECT_EQ(Proc<GOODNIGHTPROC>(name)(&r), 1) << name;
    EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
    EXPECT_EQ(win16::LiveCount(win16::Live::All), live);
    EXPECT_FALSE(ProfileMade());
}

TEST_P(ModuleRecord, VersionInformation) {
    const Facts &m = GetParam();
    const Win16Version *v = win16::FindVersion(lib);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fileType, 2u) << "a library";
    EXPECT_EQ(v->fileOS, 1u) << "16-bit Windows";
    EXPECT_EQ(v->fileFlags & v->fileFlagsMask, m.fileFlags) << "0x0A: pre-release, private build";
    EXPECT_EQ(v->language, 0x411);
    EXPECT_EQ(v->codepage, 932);
    if (!m.versionText) return;
    EXPECT_EQ(v->fileVersionMS, m.fileVersionMS);
    EXPECT_EQ(v->fileVersionLS, m.fileVersionLS);
    EXPECT_EQ(v->productVersionMS, m.fileVersionMS);
    EXPECT_EQ(v->productVersionLS, m.fileVersionLS);
    int versions = 0;
    for (WORD i = 0; i < v->nstrings; ++i) {
        std::string key = v->strings[i].key;
        if (key == "FileVersion" || key == "ProductVersion") {
            EXPECT_STREQ(v->strings[i].value, m.versionText) << key;
            ++versions;
        }
    }
    EXPECT_EQ(versions, 2);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleRecord, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<Facts> &p) { return std::string(p.param.name); });

}  // namespace
