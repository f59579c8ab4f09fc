#include "sort_support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <win16/session.h>

namespace fs = std::filesystem;

namespace sorttest {

HGLOBAL MakeText(const std::string &text) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (DWORD)text.size() + 1);
    if (!h) return 0;
    char *p = (char *)GlobalLock(h);
    memcpy(p, text.data(), text.size());
    GlobalUnlock(h);
    return h;
}

std::string TextOf(HGLOBAL h) {
    const char *p = (const char *)GlobalLock(h);
    if (!p) return "<no block>";
    DWORD cb = GlobalSize(h);
    const char *nul = (const char *)memchr(p, 0, cb);
    std::string s(p, nul ? (size_t)(nul - p) : cb);
    GlobalUnlock(h);
    return s;
}

size_t Beeps() { return win16::BeepCount(); }

std::string BinDir() {
    const char *b = std::getenv("VEK_BIN");
    return b ? b : fs::current_path().string();
}

void SortTest::SetUp() {
    tmpDir = (fs::temp_directory_path() / ("veksort-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                 .string();
    fs::remove_all(tmpDir);
    fs::create_directories(tmpDir);
    win16::SessionOptions o;
    o.currentDir = BinDir();
    o.windowsDir = tmpDir;
    o.language = "en";
    o.onBadHandle = [this](const char *, WORD) { ++badHandles; };
    win16::StartSession(o);
    info.cbSize = FILTERINFO_SIZE;
    strcpy(info.szProfile, VEKFILT_PROFILE);
    info.language = UI_ENGLISH;
    hModule = LoadLibrary("veksort.dll");
    ASSERT_GE(hModule, 32) << "veksort.dll in " << BinDir();
}

void SortTest::TearDown() {
    if (hModule >= 32) FreeLibrary(hModule);
    EXPECT_EQ(badHandles, 0u);
    win16::EndSession();
    fs::remove_all(tmpDir);
}

void SortTest::WriteProfile(const char *key, const char *value) {
    WritePrivateProfileString("VekSort", key, value, VEKFILT_PROFILE);
}

std::string SortTest::ReadProfile(const char *key) {
    char sz[128];
    GetPrivateProfileString("VekSort", key, "<absent>", sz, sizeof sz, VEKFILT_PROFILE);
    return sz;
}

void SortTest::UseSettings(const SORTSETTINGS &s) {
    const char *keys[] = {"KeyIsNumber", "Space", "ZenSpace", "Tab", "ZenTab", "Comma", "ZenComma", "Reverse"};
    const short values[] = {s.KeyIsNumber, s.Space, s.ZenSpace, s.Tab, s.ZenTab, s.Comma, s.ZenComma, s.Reverse};
    for (int i = 0; i < 8; ++i) WriteProfile(keys[i], values[i] ? "True" : "False");
    WriteProfile("Key", std::to_string(s.Key).c_str());
    ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&info), 1);
}

HGLOBAL SortTest::Convert(HGLOBAL hText) { return Proc<CONVERTPROC>(FILTER_CONVERT)(&info, hText, MODE_CLIPBOARD); }

std::string SortTest::Sort(const std::string &text, const SORTSETTINGS &s) {
    UseSettings(s);
    HGLOBAL hOut = Convert(MakeText(text));
    EXPECT_NE(hOut, 0);
    std::string out = TextOf(hOut);
    EXPECT_EQ(GlobalSize(hOut), out.size() + 1) << "the result block is exactly the text and its NUL";
    GlobalFree(hOut);
    EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
    return out;
}

}  // namespace sorttest
