#include "sort_support.h"

#include <cstring>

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

void SortTest::SetUp() {
    win16::SessionOptions o;
    o.onBadHandle = [this](const char *, WORD) { ++badHandles; };
    win16::StartSession(o);
    info.cbSize = FILTERINFO_SIZE;
    strcpy(info.szProfile, VEKFILT_PROFILE);
    info.language = UI_ENGLISH;
}

void SortTest::TearDown() {
    EXPECT_EQ(badHandles, 0u);
    win16::EndSession();
}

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
