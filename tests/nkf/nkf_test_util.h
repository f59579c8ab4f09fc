// Shared pieces of the veknkf tests: a session per test, blocks made from
// byte strings, and CONVERT run with its promises checked.
#pragma once

#include <windows.h>
#include <vekfilt.h>
#include <win16/faults.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace nkftest {

// The module under test, reached through its entry points.
struct Module {
    HINSTANCE hLib = 0;
    REGISTERPROC pfnRegister = nullptr;
    CONVERTPROC pfnConvert = nullptr;
    SETTINGPROC pfnSetting = nullptr;
    GOODNIGHTPROC pfnGoodNight = nullptr;
    GOODMORNINGPROC pfnGoodMorning = nullptr;
    DELETEPROC pfnDelete = nullptr;
};
// Loads it into the current session; fails the test when it cannot.
Module LoadModule();
void FreeModule(Module &m);

// `bytes` with a NUL put in at any place (half the time just after a lead,
// an ESC, a '$' or a '('): the text ends there, and what follows must not
// count.
inline std::string WithNulAnywhere(std::string bytes, std::mt19937 &rng) {
    size_t at = rng() % (bytes.size() + 1);
    if (rng() % 2)
        while (at < bytes.size()) {
            unsigned char c = (unsigned char)bytes[at++];
            if (c >= 0x80 || c == 0x1B || c == '$' || c == '(') break;
        }
    bytes.insert(at, 1, '\0');
    return bytes;
}

// A block holding exactly `bytes` (no NUL added).
inline HGLOBAL MakeBlock(const std::string &bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (DWORD)bytes.size());
    EXPECT_NE(h, 0);
    if (!h) return 0;
    if (!bytes.empty()) {
        char *p = (char *)GlobalLock(h);
        memcpy(p, bytes.data(), bytes.size());
        GlobalUnlock(h);
    }
    return h;
}

inline std::string BlockBytes(HGLOBAL h) {
    DWORD cb = GlobalSize(h);
    const char *p = (const char *)GlobalLock(h);
    std::string s(p, cb);
    GlobalUnlock(h);
    return s;
}

inline std::string Rep(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

inline std::string Hex(const std::string &s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        win16::SessionOptions o;
        o.language = "en";
        if (const char *bin = getenv("VEK_BIN")) o.currentDir = bin;
        o.onBadHandle = [](const char *api, WORD h) { ADD_FAILURE() << "bad handle " << h << " given to " << api; };
        win16::StartSession(o);
        nkf = LoadModule();
    }
    void TearDown() override {
        FreeModule(nkf);
        win16::EndSession();
    }
    Module nkf;

    // Converts `block` (consumed), checks what every result promises, and
    // gives the text without its NUL.
    std::string ConvertBlock(HGLOBAL hIn) {
        size_t before = win16::LiveCount(win16::Live::GlobalBlocks);
        if (!nkf.pfnConvert) return "<no CONVERT>";
        HGLOBAL hOut = nkf.pfnConvert(nullptr, hIn, MODE_CLIPBOARD);
        EXPECT_NE(hOut, 0) << "a result is always a text";
        if (!hOut) return "<none>";
        EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), before) << "the input is freed and nothing else is left";
        EXPECT_EQ(GlobalFlags(hOut) & GMEM_LOCKCOUNT, 0) << "the result is not locked";
        std::string s = BlockBytes(hOut);
        GlobalFree(hOut);
        EXPECT_FALSE(s.empty());
        if (s.empty()) return "<empty block>";
        EXPECT_EQ(s.back(), '\0') << "terminated: " << Hex(s);
        EXPECT_EQ(s.find('\0'), s.size() - 1) << "one NUL, at the end: " << Hex(s);
        s.pop_back();
        return s;
    }
    // The text with its NUL.
    std::string Convert(const std::string &text) { return ConvertBlock(MakeBlock(text + '\0')); }
};

}  // namespace nkftest
