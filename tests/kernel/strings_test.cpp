#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Fmt(const char *fmt, auto... args) {
    char buf[256];
    int n = wsprintf(buf, fmt, args...);
    EXPECT_EQ(n, lstrlen(buf));
    return buf;
}

TEST(Strings, Wsprintf) {
    EXPECT_EQ(Fmt("%d|%i|%u", -42, 7, 65535u), "-42|7|65535");
    EXPECT_EQ(Fmt("%ld|%lu|%lx", 100000, 4000000000u, 0xDEADBEEFu), "100000|4000000000|deadbeef");
    EXPECT_EQ(Fmt("%x|%X|%#x", 255, 255, 255), "ff|FF|0xff");
    EXPECT_EQ(Fmt("[%5d][%-5d][%05d][%05d]", 42, 42, 42, -42), "[   42][42   ][00042][-0042]");
    EXPECT_EQ(Fmt("[%s][%8s][%-4s][%.2s]", "ab", "ab", "ab", "abcd"), "[ab][      ab][ab  ][ab]");
    EXPECT_EQ(Fmt("%c%c 100%%", 'o', 'k'), "ok 100%");
    EXPECT_EQ(Fmt("%d", 2147483647), "2147483647");
    EXPECT_EQ(Fmt("%d", -2147483647 - 1), "-2147483648");
}

TEST(Strings, Lstr) {
    char buf[32];
    EXPECT_EQ(lstrlen(nullptr), 0);
    EXPECT_EQ(lstrcpy(buf, "abc"), buf);
    EXPECT_STREQ(lstrcat(buf, "def"), "abcdef");
    EXPECT_STREQ(lstrcpyn(buf, "abcdef", 4), "abc");
    EXPECT_LT(lstrcmp("abc", "abd"), 0);
    EXPECT_GT(lstrcmp("\x82\xa0", "a"), 0);  // bytes compare unsigned
    EXPECT_EQ(lstrcmpi("Register", "REGISTER"), 0);
    EXPECT_LT(lstrcmpi("a", "B"), 0);
    std::string big(100000, 'x');
    EXPECT_EQ(lstrlen(big.c_str()), 100000);  // a native int
}

TEST(Strings, AnsiCaseKeepsTrailBytes) {
    // 0x83 0x61 is one double-byte character whose trail byte is 'a'.
    char s[] = "ab\x83\x61z";
    EXPECT_STREQ(AnsiUpper(s), "AB\x83\x61Z");
    EXPECT_STREQ(AnsiLower(s), "ab\x83\x61z");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(AnsiUpper(reinterpret_cast<LPSTR>(uintptr_t{'q'}))), uintptr_t{'Q'});
    EXPECT_EQ(AnsiNext(s + 1), s + 2);
    EXPECT_EQ(AnsiNext(s + 2), s + 4);
    EXPECT_EQ(AnsiNext(s + 5), s + 5);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(c)) != 0, (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) << c;
}

TEST(Strings, Version) {
    DWORD v = GetVersion();
    EXPECT_EQ(LOBYTE(LOWORD(v)), 3);
    EXPECT_EQ(HIBYTE(LOWORD(v)), 10);
}

}  // namespace
