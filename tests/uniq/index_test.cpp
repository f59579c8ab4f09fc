// The index of kept lines that global mode looks lines up in: its hash, how
// it splits a text into lines, its fresh key for every index, and that lines
// made to collide under a fixed hash cost it no more than any others.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "textbuf.h"
#include "uniq_fixture.h"
#include "uniq.h"

namespace {

// The published test vectors of SipHash-2-4: key 00 01 .. 0f, message
// 00 01 .. (n - 1).
TEST(SipHash, PublishedVectors) {
    const SIPKEY key = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    std::string message;
    for (int i = 0; i < 15; ++i) message += (char)i;
    struct {
        size_t cb;
        uint64_t hash;
    } cases[] = {{0, 0x726fdb47dd0e0e31ull}, {15, 0xa129ca6149be45e5ull}};
    for (const auto &c : cases)
        EXPECT_EQ((SipHash<2, 4>(key, message.data(), (DWORD)c.cb)), c.hash) << c.cb << " bytes";
}

// Every line of the text as the index sees it.
std::vector<LINEREF> ScanAll(cKeptLines &kept) {
    std::vector<LINEREF> lines;
    DWORD pos = 0;
    for (;;) {
        LINEREF batch[5];
        int n = kept.Scan(batch, 5, pos);
        lines.insert(lines.end(), batch, batch + n);
        if (n < 5) break;
    }
    return lines;
}

// Lines of every length from empty to a few words, with CR, LF and CR LF at
// every place a word can hold them (and so on both sides of each 64 bytes
// the index splits at once), runs of equal lines, short lines at the very
// end of the text where fewer than eight bytes are left, and in some texts a
// NUL and bytes after it: the index splits them as LineSpan splits the text
// before the NUL, takes the lines equal to the one before with it, and
// hashes each other key (the line without its CR LF) as SipHash does. With
// the processor's 32-byte instructions and without them; an index that only
// splits (adjacent mode's) gives the same lines.
TEST(KeptLines, ScansLinesAsLineSpanAndHashesTheirKeys) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\x82'};
    for (int round = 0; round < 2000; ++round) {
        cKeptLines::fWideAllowed = round % 2;
        std::string block, line;
        size_t cb = rng() % 300;
        while (block.size() < cb) {
            if (rng() % 12 == 0) {
                line += "\r\n";
                for (int n = rng() % 3 ? 1 : 3; n > 0; --n) block += line;
                if (rng() % 8 == 0) block += line.substr(0, line.size() - 2);  // unterminated, if last
                line.clear();
            } else {
                line += alphabet[rng() % 5];
            }
        }
        block += line;
        if (round % 3 == 0) block.insert(rng() % (block.size() + 1), std::string("\0\r\nb\r\n", 6));
        const std::string text = block.substr(0, block.find('\0'));
        SCOPED_TRACE(::testing::PrintToString(block));
        cKeptLines kept;
        ASSERT_TRUE(kept.Init(block.data(), (DWORD)block.size()));
        const DWORD cbText = (DWORD)text.size();
        DWORD pos = 0;
        for (const LINEREF &line : ScanAll(kept)) {
            ASSERT_EQ(line.pos, pos);
            DWORD cbLine = LineSpan(text.data(), pos, cbText);
            ASSERT_EQ(line.cbLine, cbLine);
            bool terminated = cbLine >= 2 && text.compare(pos + cbLine - 2, 2, "\r\n") == 0;
            ASSERT_EQ(line.cbKey, terminated ? cbLine - 2 : cbLine);
            ASSERT_EQ(line.hash, (DWORD)(SipHash<1, 3>(kept.Key(), text.data() + pos, line.cbKey)));
            // Its repeats are the lines after it that equal it, all of them.
            DWORD at = pos + cbLine, cbRepeats = 0;
            for (DWORD cb; (cb = LineSpan(text.data(), at, cbText)) &&
                           IsSameLine(text.data() + pos, cbLine, text.data() + at, cb);
                 at += cb)
                cbRepeats += cb;
            ASSERT_EQ(line.cbRepeats, cbRepeats);
            pos = at;
        }
        EXPECT_EQ(pos, text.size());
        EXPECT_EQ(kept.TextLength(), text.size());

        cKeptLines split;
        split.InitLines(block.data(), (DWORD)block.size());
        cKeptLines again;
        ASSERT_TRUE(again.Init(block.data(), (DWORD)block.size()));
        std::vector<LINEREF> splitLines = ScanAll(split), keptLines = ScanAll(again);
        ASSERT_EQ(splitLines.size(), keptLines.size());
        for (size_t i = 0; i < splitLines.size(); ++i) {
            EXPECT_EQ(splitLines[i].pos, keptLines[i].pos);
            EXPECT_EQ(splitLines[i].cbLine, keptLines[i].cbLine);
            EXPECT_EQ(splitLines[i].cbRepeats, keptLines[i].cbRepeats);
        }
        EXPECT_EQ(split.TextLength(), text.size());
    }
    cKeptLines::fWideAllowed = TRUE;
}

// The kept line Prefetch notes is only where Find looks first: a wrong one
// (another line, as when two keys share a hash) neither makes a line a
// repeat nor hides the kept line that it does repeat.
TEST(KeptLines, TheLikelyKeptLineIsOnlyAHint) {
    const std::string text = "apple\r\npear\r\nplum\r\npear\r\n";
    cKeptLines kept;
    ASSERT_TRUE(kept.Init(text.data(), (DWORD)text.size()));
    std::vector<LINEREF> lines = ScanAll(kept);
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(kept.Find(lines[i]));
        ASSERT_TRUE(kept.Add());
    }
    lines[2].hpLikely = text.data() + lines[1].pos;  // "pear" for "plum"
    EXPECT_FALSE(kept.Find(lines[2]));
    ASSERT_TRUE(kept.Add());
    lines[3].hpLikely = text.data();  // "apple" for "pear"
    EXPECT_TRUE(kept.Find(lines[3]));
}

// A line against the kept line Find is pointed at, for lines of every length
// up to past 128 bytes: equal, one byte off anywhere, or one byte longer.
TEST(KeptLines, ComparesKeptLinesOfEveryLength) {
    for (size_t cb = 0; cb <= 140; ++cb) {
        std::string kept(cb, 'k');
        for (size_t i = 0; i < cb; ++i) kept[i] = (char)('a' + i % 26);
        std::vector<std::pair<std::string, bool>> probes = {{kept, true}, {kept + "z", false}};
        for (size_t i = 0; i < cb; ++i) {
            probes.push_back({kept, false});
            probes.back().first[i] ^= 0x20;
        }
        for (const auto &probe : probes) {
            const std::string text = kept + "\r\n-\r\n" + probe.first + "\r\n";
            SCOPED_TRACE(::testing::PrintToString(text));
            cKeptLines index;
            ASSERT_TRUE(index.Init(text.data(), (DWORD)text.size()));
            std::vector<LINEREF> lines = ScanAll(index);
            ASSERT_EQ(lines.size(), 3u);
            ASSERT_FALSE(index.Find(lines[0]));
            ASSERT_TRUE(index.Add());
            lines[2].hpLikely = text.data();
            EXPECT_EQ(!!index.Find(lines[2]), probe.second);
        }
    }
}

// No two indexes share a key, so what collides under one says nothing of
// the next.
TEST(KeptLines, EveryIndexDrawsItsOwnKey) {
    const char text[] = "a\r\n";
    std::set<std::pair<uint64_t, uint64_t>> keys;
    cKeptLines again;
    for (int i = 0; i < 8; ++i) {
        cKeptLines kept;
        ASSERT_TRUE(kept.Init(text, sizeof text - 1));
        keys.insert({kept.Key().k0, kept.Key().k1});
        ASSERT_TRUE(again.Init(text, sizeof text - 1));  // the same index, started afresh
        keys.insert({again.Key().k0, again.Key().k1});
    }
    EXPECT_EQ(keys.size(), 16u);
}

// A fixed hash that takes eight bytes at a time, each step a multiply and a
// shift, with nothing secret in it: every step can be undone, so a third word
// can be chosen that brings any two first words to one chosen state.
const uint64_t kMul = 0x9E3779B97F4A7C15ull;

uint64_t Step(uint64_t h, uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 29);
}

uint64_t UnStep(uint64_t h, uint64_t target) {
    uint64_t x = target ^ (target >> 29) ^ (target >> 58);  // undoes h ^= h >> 29
    uint64_t inv = kMul;                                    // kMul's inverse mod 2^64
    for (int i = 0; i < 5; ++i) inv *= 2 - kMul * inv;
    return (x * inv) ^ h;
}

// `count` distinct 24-byte lines, CR LF ended, whose three words all lead to
// one state of that hash, so they all share one hash value.
std::string CollidingLines(size_t count) {
    std::mt19937_64 rng(11);
    const uint64_t start = kMul ^ 24, target = 0x0123456789abcdefull;
    std::set<std::string> seen;
    std::string text;
    while (seen.size() < count) {
        uint64_t w[3];
        w[0] = (rng() & 0x3f3f3f3f3f3f3f3full) | 0x4040404040404040ull;  // letters and signs
        w[1] = (rng() & 0x3f3f3f3f3f3f3f3full) | 0x4040404040404040ull;
        w[2] = UnStep(Step(Step(start, w[0]), w[1]), target);
        std::string line(reinterpret_cast<const char *>(w), 24);
        if (line.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) continue;
        EXPECT_EQ(Step(Step(Step(start, w[0]), w[1]), w[2]), target);
        if (seen.insert(line).second) text += line + "\r\n";
    }
    return text;
}

// Lines made to collide under a fixed hash spread over the buckets like any
// others: looking up every kept line reads a second bucket for a few lines
// in a hundred, where a fixed hash would pile them into one run of buckets
// that each look-up walks (quadratic work).
TEST(KeptLines, LinesMadeToCollideStayApart) {
    const size_t count = 20000;
    const std::string text = CollidingLines(count);
    cKeptLines kept;
    ASSERT_TRUE(kept.Init(text.data(), (DWORD)text.size()));
    std::vector<LINEREF> lines = ScanAll(kept);
    ASSERT_EQ(lines.size(), count);
    for (const LINEREF &line : lines) {
        ASSERT_FALSE(kept.Find(line));
        ASSERT_TRUE(kept.Add());
    }
    EXPECT_LE(kept.BucketsPassed(), count / 8);
    for (const LINEREF &line : lines) EXPECT_TRUE(kept.Find(line));
}

// The same lines through the module: each is kept once, its repeats found.
TEST_F(UniqModule, LinesMadeToCollideThroughConvert) {
    const std::string lines = CollidingLines(5000);
    Use(true, false);
    EXPECT_EQ(ConvertText(lines + lines), lines);
    Use(true, true);
    EXPECT_EQ(ConvertText(lines + lines), lines);
    EXPECT_EQ(Beeps(), 0u);
}

}  // namespace
