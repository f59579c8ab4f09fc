// Dropped files read as a Linux desktop keeps them (person::ReadDroppedFiles):
// what each file becomes, which are skipped, and when a drop is refused.
#include "user/person.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using win16::person::DroppedFiles;
using win16::person::ReadDroppedFiles;
using win16::person::TextConverter;

namespace {

class DropRead : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(::testing::TempDir()) / ("dropread" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string File(const std::string &name, const std::string &bytes) {
        std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // The texts read, in order.
    static std::vector<std::string> Texts(DroppedFiles &d) {
        std::vector<std::string> out;
        for (int fd : d.Release()) {
            std::string s;
            char buf[4096];
            for (off_t at = 0;;) {
                ssize_t n = pread(fd, buf, sizeof buf, at);
                if (n <= 0) break;
                s.append(buf, static_cast<size_t>(n));
                at += n;
            }
            close(fd);
            out.push_back(s);
        }
        return out;
    }

    std::filesystem::path dir_;
};

// A stand-in for the desktop's converter: it shows that it ran, and
// refuses a text holding "refuse".
const TextConverter kMarker = [](std::string_view utf8) -> std::optional<std::string> {
    if (utf8.find("refuse") != std::string_view::npos) return std::nullopt;
    return "<" + std::string(utf8) + ">";
};

TEST_F(DropRead, WhatEachFileBecomes) {
    struct Case {
        const char *what, *bytes;
        size_t size;
        const char *text;  // nullptr: skipped
    } const cases[] = {
        {"bare LF as CR LF", "b\na\n", 4, "b\r\na\r\n"},
        {"CR LF and lone CR kept", "x\r\ny\rz", 6, "x\r\ny\rz"},
        {"ends at its first zero byte", "be\0fore\n", 8, "be"},
        {"UTF-8 converted, LF first", "\xE6\x9F\xBF\n", 4, "<\xE6\x9F\xBF\r\n>"},
        {"its byte-order mark left out",
         "\xEF\xBB\xBF"
         "a\n",
         5, "<a\r\n>"},
        {"ASCII is not converted", "plain\n", 6, "plain\r\n"},
        {"no UTF-8: bytes as they are", "\x8A\x60\xE6\x9F\n", 5, "\x8A\x60\xE6\x9F\r\n"},
        {"overlong form is no UTF-8", "\xC0\xAF", 2, "\xC0\xAF"},
        {"a surrogate is no UTF-8", "\xED\xA0\x80", 3, "\xED\xA0\x80"},
        {"cut off inside a character is no UTF-8", "\xE6\x9F", 2, "\xE6\x9F"},
        {"refused by the converter: skipped", "refuse \xE6\x9F\xBF", 10, nullptr},
        {"empty", "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DroppedFiles d = ReadDroppedFiles({File("f.txt", std::string(c.bytes, c.size))}, kMarker);
        EXPECT_FALSE(d.Refused());
        EXPECT_EQ(d.Skipped(), c.text ? 0u : 1u);
        EXPECT_EQ(Texts(d), c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{});
    }
    // Without a converter UTF-8 keeps its bytes.
    DroppedFiles d = ReadDroppedFiles({File("u.txt", "\xE6\x9F\xBF\n")});
    EXPECT_EQ(Texts(d), std::vector<std::string>{"\xE6\x9F\xBF\r\n"});
}

// Across the pieces the files are read in: a CR at the end of one and its
// LF at the start of the next stay one line end; a character split between
// pieces is still UTF-8.
TEST_F(DropRead, LargeFilesAcrossPieces) {
    std::string bytes, want;
    for (int i = 0; bytes.size() < (3u << 20); ++i) {
        std::string line = "line " + std::to_string(i) + " \xE6\x9F\xBF";
        const char *ends[][2] = {{"\n", "\r\n"}, {"\r\n", "\r\n"}, {"\r", "\r"}};
        bytes += line + ends[i % 3][0];
        want += line + ends[i % 3][1];
    }
    DroppedFiles d = ReadDroppedFiles({File("big.txt", bytes)}, kMarker);
    EXPECT_EQ(Texts(d), std::vector<std::string>{"<" + want + ">"});
}

// Only regular files of their Linux path are read: `a\b.txt` is that file;
// names that do not exist, directories and FIFOs are skipped.
TEST_F(DropRead, NamesAreLinuxPathsOnlyRegularFilesRead) {
    std::filesystem::create_directory(dir_ / "a");
    File("a/b.txt", "slash");
    std::string back = File("a\\b.txt", "back");
    std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string upper = File("Case.txt", "case");
    DroppedFiles d = ReadDroppedFiles(
        {back, (dir_ / "missing").string(), dir_.string(), fifo, (dir_ / "case.txt").string(), upper, "/dev/zero"});
    EXPECT_EQ(d.Skipped(), 5u);
    EXPECT_EQ(Texts(d), (std::vector<std::string>{"back", "case"}));
}

// A text holds 4 GB - 2 bytes: a larger file is skipped by its size; one
// whose text grows past the limit as it is read (its CRs here) is cut off.
TEST_F(DropRead, TextsAreCutOffAtTheLimit) {
    std::string atLimit = File("at.txt", "0123456789"), over = File("over.txt", "0123456789a");
    std::string grows = File("grows.txt", "\n\n\n\n\n\n");
    DroppedFiles d = ReadDroppedFiles({atLimit, over, grows}, {}, nullptr, 10);
    EXPECT_EQ(d.Skipped(), 1u);
    EXPECT_EQ(d.CutOff(), 1u);
    EXPECT_EQ(Texts(d), (std::vector<std::string>{"0123456789", "\r\n\r\n\r\n\r\n\r\n"}));

    std::string huge = File("huge.bin", "");
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(0xFFFFFFFFull)), 0);  // sparse
    DroppedFiles h = ReadDroppedFiles({huge});
    EXPECT_EQ(h.Skipped(), 1u);
    EXPECT_EQ(h.Count(), 0u);
}

TEST_F(DropRead, LineEndsOfTheDrop) {
    struct Case {
        std::vector<std::string> files;
        std::optional<bool> lf;
    } const cases[] = {
        {{"a\n", "b\n"}, true},   {{"a\n", "b"}, true}, {{"a\r\n"}, false}, {{"a\n", "b\r\n"}, false},
        {{"c\r\nb\na\n"}, false}, {{"no end"}, false},  {{}, std::nullopt},
    };
    for (const Case &c : cases) {
        std::vector<std::string> paths;
        for (const std::string &bytes : c.files) {
            std::string number = std::to_string(paths.size());
            paths.push_back(File("f" + number, bytes));
        }
        EXPECT_EQ(ReadDroppedFiles(paths).LfLines(), c.lf) << ::testing::PrintToString(c.files);
    }
}

// Every file is read, or the drop is refused: more names than a drop
// handle numbers, a reading stopped, no descriptor left for the texts.
TEST_F(DropRead, EveryFileOrNone) {
    std::string one = File("one.txt", "1");
    EXPECT_EQ(ReadDroppedFiles(std::vector<std::string>(5000, one)).Count(), 5000u);
    DroppedFiles many = ReadDroppedFiles(std::vector<std::string>(65536, one));
    EXPECT_TRUE(many.Refused());
    EXPECT_EQ(many.Count(), 0u);
    std::atomic<bool> stop{true};
    EXPECT_TRUE(ReadDroppedFiles({one}, {}, &stop).Refused());

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto shortOfDescriptors = [&] {
        rlimit r{64, 64};
        setrlimit(RLIMIT_NOFILE, &r);
        DroppedFiles d = ReadDroppedFiles(std::vector<std::string>(100, one));
        return d.Refused() && d.Count() == 0;
    };
    EXPECT_EXIT(std::exit(shortOfDescriptors() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
