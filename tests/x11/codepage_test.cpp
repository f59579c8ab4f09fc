// The seven characters Unicode writes in two ways cross to code page 932
// in either form and come back in the form they went in; a text with both
// forms of one is refused, since the way back could give it only one.
#include "x11/codepage.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

using win16::x11::AltForms;
using win16::x11::Cp932ToUtf8;
using win16::x11::Cp932ToUtf8Block;
using win16::x11::LineEnds;
using win16::x11::Utf8ToCp932;
using win16::x11::Utf8ToCp932Stream;

TEST(Cp932Text, BothFormsOfThePunctuationComeBackAsTheyWent) {
    struct Case {
        const char *name;
        std::string utf8;
        std::optional<std::string> cp932;
    } const cases[] = {
        {"wave dash", "1〜2",
         "1\x81\x60"
         "2"},
        {"fullwidth tilde", "1～2",
         "1\x81\x60"
         "2"},
        {"minus sign", "−5",
         "\x81\x7C"
         "5"},
        {"fullwidth hyphen-minus", "－5",
         "\x81\x7C"
         "5"},
        {"double vertical line", "‖", "\x81\x61"},
        {"parallel to", "∥", "\x81\x61"},
        {"cent, pound, not signs", "¢£¬", "\x81\x91\x81\x92\x81\xCA"},
        {"fullwidth cent, pound, not signs", "￠￡￢", "\x81\x91\x81\x92\x81\xCA"},
        {"em dash", "a—b",
         "a\x81\x5C"
         "b"},
        {"horizontal bar", "a―b",
         "a\x81\x5C"
         "b"},
        {"the other forms of all seven, among kanji and LF", "〜−‖¢£¬—\n日本語\n",
         "\x81\x60\x81\x7C\x81\x61\x81\x91\x81\x92\x81\xCA\x81\x5C\n\x93\xFA\x96\x7B\x8C\xEA\n"},
        {"one of each form of two different characters", "〜－", "\x81\x60\x81\x7C"},
        {"both forms of the tilde", "〜～", std::nullopt},
        {"both forms of the not sign, far apart", "¬" + std::string(100000, 'x') + "￢", std::nullopt},
        {"both forms of the dash", "—―", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AltForms alt = 0;
        std::optional<std::string> cp932 = Utf8ToCp932(c.utf8, false, &alt);
        EXPECT_TRUE(cp932 == c.cp932);
        // In pieces, cut inside the characters, as a large selection comes.
        for (size_t cut = 1; cut < c.utf8.size() && cut < 40; ++cut) {
            Utf8ToCp932Stream s;
            s.Add(std::string_view(c.utf8).substr(0, cut));
            s.Add(std::string_view(c.utf8).substr(cut));
            AltForms pieces = 0;
            LineEnds ends;
            std::optional<std::string> whole = s.Finish(&ends, &pieces);
            EXPECT_TRUE(whole == Utf8ToCp932(c.utf8, ends == LineEnds::BareLf)) << "cut at " << cut;
            EXPECT_EQ(whole.has_value(), c.cp932.has_value()) << "cut at " << cut;
            EXPECT_EQ(pieces, alt) << "cut at " << cut;
        }
        if (!cp932) continue;
        EXPECT_TRUE(Cp932ToUtf8(*cp932, false, alt) == c.utf8);
        std::optional<win16::x11::TextBlock> block = Cp932ToUtf8Block(*cp932, false, alt);
        ASSERT_TRUE(block);
        EXPECT_TRUE(block->View() == c.utf8);
    }
}

// A result longer than a converter's piece, with the other forms spread
// over it, comes back in those forms everywhere.
TEST(Cp932Text, OtherFormsComeBackThroughoutALargeText) {
    std::string utf8;
    while (utf8.size() < (5u << 20)) utf8 += "a〜b−c‖d¢e£f¬g—漢\n";
    AltForms alt = 0;
    std::optional<std::string> cp932 = Utf8ToCp932(utf8, true, &alt);
    ASSERT_TRUE(cp932);
    std::optional<win16::x11::TextBlock> back = Cp932ToUtf8Block(*cp932, true, alt);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->View() == utf8);
    // Without the forms, the table's.
    EXPECT_EQ(Cp932ToUtf8("\x81\x60"), "～");
}

// The forms belong to the seven codes, not to the characters: the not
// sign's other codes (0xEEF9, 0xFA54, which the programs may write) read
// as the table has them beside a 0x81CA that goes back as U+00AC, in a
// small text and in one converted piece by piece alike.
TEST(Cp932Text, TheFormsGoWithTheCodesOnly) {
    AltForms alt = 0;
    ASSERT_TRUE(Utf8ToCp932("\u00AC", false, &alt) == "\x81\xCA");
    for (size_t filler : {0u, 3u << 20}) {
        std::string cp932 = std::string(filler, 'x') + "\x81\xCA\xEE\xF9\xFA\x54\n";
        std::string utf8 = std::string(filler, 'x') + "\u00AC\uFFE2\uFFE2\n";
        SCOPED_TRACE(cp932.size());
        EXPECT_TRUE(Cp932ToUtf8(cp932, false, alt) == utf8);
        std::optional<win16::x11::TextBlock> block = Cp932ToUtf8Block(cp932, false, alt);
        ASSERT_TRUE(block);
        EXPECT_TRUE(block->View() == utf8);
    }
}

// Plain ASCII goes many bytes at a time; a text given a byte or a
// character at a time goes a byte at a time. The two agree on every shape: runs of each
// length up to past the wide step before a line end, a NUL, kana, kanji,
// one of the seven, a stray byte or a character cut off, at each offset.
TEST(Cp932Text, RunsOfAsciiEndWhereTheyShouldAtEveryLength) {
    const std::vector<std::string> utf8Ends = {"\n",     "\r\n", std::string(1, '\0'), "\u00E9",    "\u3042", "\u301C",
                                               "\uFF5E", "\x80", "\xE3\x81",           "\U0001F600"};
    const std::vector<std::string> cp932Ends = {"\r\n",     "\r",       "\n",   "\xB1", "\x93\xFA",
                                                "\x81\x60", "\x81\xCA", "\xA0", "\x81"};
    for (size_t run = 0; run <= 70; ++run) {
        for (size_t at = 0; at < 3; ++at) {
            std::string head = std::string(at, 'q') + std::string(run, 'x');
            for (const std::string &end : utf8Ends) {
                std::string utf8 = head + end + std::string(run % 5, 'y');
                SCOPED_TRACE(utf8);
                // A byte at a time: the reference.
                Utf8ToCp932Stream bytes, whole;
                for (char c : utf8) bytes.Add(std::string_view(&c, 1));
                whole.Add(utf8);
                LineEnds e1, e2;
                AltForms a1 = 0, a2 = 0;
                EXPECT_EQ(bytes.Malformed(), whole.Malformed());
                EXPECT_TRUE(bytes.Finish(&e1, &a1) == whole.Finish(&e2, &a2));
                EXPECT_EQ(e1, e2);
                EXPECT_EQ(a1, a2);
            }
            for (const std::string &end : cp932Ends) {
                std::string cp932 = head + end + std::string(run % 5, 'y');
                SCOPED_TRACE(cp932);
                for (bool lf : {false, true}) {
                    for (AltForms alt : {AltForms{0}, AltForms{0x7F}}) {
                        // A character at a time (a CR with the LF after it).
                        std::optional<std::string> pieces = std::string();
                        for (size_t i = 0; i < cp932.size() && pieces;) {
                            auto c = static_cast<unsigned char>(cp932[i]);
                            bool two = ((c >= 0x81 && c <= 0x9F) || c >= 0xE0 || (c == '\r' && cp932[i + 1] == '\n')) &&
                                       i + 1 < cp932.size();
                            std::optional<std::string> u = Cp932ToUtf8(cp932.substr(i, two ? 2 : 1), lf, alt);
                            pieces = u ? std::optional<std::string>(*pieces + *u) : std::nullopt;
                            i += two ? 2 : 1;
                        }
                        std::optional<std::string> all = Cp932ToUtf8(cp932, lf, alt);
                        EXPECT_TRUE(all == pieces) << "lf " << lf << " alt " << int(alt);
                        std::optional<win16::x11::TextBlock> block = Cp932ToUtf8Block(cp932, lf, alt);
                        EXPECT_EQ(block.has_value(), all.has_value());
                        if (block && all) { EXPECT_TRUE(block->View() == *all); }
                    }
                }
            }
        }
    }
}

// A large text converted side by side with no room for the result: the
// caller is told (std::bad_alloc, on its own thread), whichever part ran
// out, and the process lives on.
TEST(Cp932Text, NoRoomForALargeTextIsToldToTheCaller) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs its own address space";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto convert = [] {
        std::string cp932;
        while (cp932.size() < (64u << 20)) cp932 += "\x8A\xBF\x8E\x9A text\r\n";
        // Room for a little more than the text once more: the parts need
        // half as much again.
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (80u << 20);
        struct rlimit lim = {room, room};
        if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
        try {
            Cp932ToUtf8Block(cp932);
        } catch (const std::bad_alloc &) { _exit(0); }
        _exit(2);  // it fitted after all
    };
    EXPECT_EXIT(convert(), ::testing::ExitedWithCode(0), "");
#endif
}

// What is converted is strict UTF-8, so a stream looks again only at what
// came from the character it refused on: malformed bytes (a bell) are told
// from characters code page 932 has not (none), wherever a piece ends.
TEST(Cp932Text, MalformedIsToldFromOutsideTheCodePageInPieces) {
    struct Case {
        const char *name;
        std::string utf8;
        bool converts, malformed;
    } const cases[] = {
        {"text",
         "a\xe3\x81\x82"
         "b\n",
         true, false},
        {"outside the code page",
         "a\xf0\x9f\x98\x80"
         "b\n",
         false, false},
        {"a NUL", std::string("a\0b", 3), false, false},
        {"a stray byte",
         "ab\x80"
         "c",
         false, true},
        {"an overlong form", "a\xe0\x80\xafz", false, true},
        {"outside the code page, then a stray byte", "\xf0\x9f\x98\x80xyz\xff", false, true},
        {"a character cut off at the end", "ab\xe3\x81", false, true},
        {"a character whose next byte is no part of it", "a\xe3\x81z", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t cut = 0; cut <= c.utf8.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            Utf8ToCp932Stream s;
            s.Add(std::string_view(c.utf8).substr(0, cut));
            s.Add(std::string_view(c.utf8).substr(cut));
            EXPECT_EQ(s.Malformed(), c.malformed);
            EXPECT_EQ(s.FinishShared() != nullptr, c.converts);
        }
    }
}
