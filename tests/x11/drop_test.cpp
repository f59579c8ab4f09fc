// Files dropped on the real vekfilt's icon on a private X server, from an
// XDND source of our own, as a Linux desktop keeps them: UTF-8 texts, LF
// line ends, names that are Linux paths, and drops made to hurt (names
// that do not exist, more files than a drop holds, an empty list, a drop
// while a dialog is open). The probe hands each text back as it got it,
// so what is pasted is what the module was given.
#include <gtest/gtest.h>

#include "xtest.h"

#include <X11/Xatom.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class XDrop : public X11Test {
protected:
    void SetUp() override {
        SetUpForVekfilt();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directory(dir_.File("win"));
        std::filesystem::create_directory(dir_.File("prog"));
        std::filesystem::create_directory(dir_.File("files"));
        env_["WINDIR"] = dir_.File("win");
        // The probe gives back what it is given, for drops only.
        WriteFile(dir_.File("win/vekfilt.ini"), "[probe]\nConvert=same\nClipboardOn=0\n");
        std::filesystem::copy_file(Bin() + "/probe.dll", dir_.File("prog/probe.dll"));
        program_ = std::make_unique<Process>(std::vector<std::string>{Bin() + "/vekfilt"}, env_, dir_.File("prog"));
        std::vector<Win> wins;
        ASSERT_TRUE(WaitFor([&] { return !(wins = Windows(dpy_)).empty() || !program_->Running(); }, 30s));
        ASSERT_FALSE(wins.empty()) << program_->Err();
        icon_ = wins[0];
        Copy("before\n");
    }
    void TearDown() override { program_.reset(); }

    std::string File(const std::string &name, const std::string &bytes) {
        std::string path = dir_.File("files/" + name);
        WriteFile(path, bytes);
        return path;
    }
    static std::string Uris(const std::vector<std::string> &paths) {
        std::string uris;
        for (const std::string &p : paths) uris += FileUri(p) + "\r\n";
        return uris;
    }
    XdndResult Drop(const std::string &uris, std::chrono::milliseconds patience = 10s) {
        return XdndDrag(dpy_, icon_.id, icon_.x + 10, icon_.y + 10, uris, patience);
    }
    // A copy by another program, which the probe leaves as it is: it
    // pastes back as it was.
    void Copy(const std::string &utf8) {
        ASSERT_NO_FATAL_FAILURE(X11Test::Copy(utf8));
        ASSERT_EQ(PasteWhen(utf8), utf8);
    }
    // The module's record of its last CONVERT.
    std::string LastConvert() {
        std::string ini = dir_.File("win/vekfilt.ini");
        return IniValue(ini, "probe.log", IniValue(ini, "probe.log", "Count"));
    }

    std::unique_ptr<Process> program_;
    Win icon_;
};

// A UTF-8 file with Japanese text reaches the module in code page 932, as a
// copied text does, and its result comes back as UTF-8; a file in another
// code (here Shift-JIS, which is no UTF-8) reaches it as its bytes.
TEST_F(XDrop, UTF8FilesAreReadAsCopiedTextsOthersAsTheirBytes) {
    struct Case {
        const char *what, *bytes, *pasted;
        size_t moduleLen;  // the text the module was given, CR LF and code page 932
    } const cases[] = {
        {"one kanji", "柿\n", "柿\n", 4},
        {"kana, two lines", "ねこ\nいぬ\n", "ねこ\nいぬ\n", 12},
        {"a byte-order mark is no text",
         "\xEF\xBB\xBF"
         "a柿\n",
         "a柿\n", 5},
        {"Shift-JIS bytes as they are", "\x8A\x60\n", "柿\n", 4},
        {"ASCII", "plain\n", "plain\n", 7},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string number = std::to_string(n++);
        std::string f = File("u" + number + ".txt", c.bytes);
        ASSERT_TRUE(Drop(Uris({f})).accepted) << program_->Err();
        EXPECT_EQ(PasteWhen(c.pasted), c.pasted) << program_->Err();
        EXPECT_EQ(LastConvert(), "CONVERT mode=1 clip=0 drop=1 len=" + std::to_string(c.moduleLen));
    }
    EXPECT_EQ(ear_->Count(), 0u);
}

// A UTF-8 text code page 932 cannot hold is skipped and heard, like an
// unreadable file: the rest of the drop is still read, and a drop of it
// alone leaves the clipboard as it was.
TEST_F(XDrop, AUTF8TextTheCodePageCannotHoldIsSkippedAndHeard) {
    std::string emoji = File("emoji.txt", "smile 😀\n"), kaki = File("kaki.txt", "柿\n");
    ASSERT_TRUE(Drop(Uris({emoji})).accepted);
    EXPECT_EQ(BellsWhen(1), 1u);
    ASSERT_TRUE(Drop(Uris({emoji, kaki})).accepted);
    EXPECT_EQ(PasteWhen("柿\n"), "柿\n") << program_->Err();
    EXPECT_EQ(BellsWhen(2), 2u);
    EXPECT_EQ(ear_->Count(), 2u);
}

// Bare LF reaches the module as CR LF; the result goes back LF-only only
// when every file was LF-only, so no CR a file had is lost.
TEST_F(XDrop, TheResultKeepsEveryCRItsFilesHad) {
    struct Case {
        const char *what;
        std::vector<std::string> files;
        const char *pasted;
    } const cases[] = {
        {"LF only", {"b\n", "a\n"}, "b\na\n"},
        {"mixed in one file", {"c\r\nb\na\n"}, "c\r\nb\r\na\r\n"},
        {"an LF file with a CR LF file", {"x\n", "y\r\n"}, "x\r\ny\r\n"},
        {"LF only with a file without line ends", {"p\n", "q"}, "p\nq"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (const std::string &bytes : c.files) {
            std::string number = std::to_string(n++);
            paths.push_back(File("l" + number + ".txt", bytes));
        }
        ASSERT_TRUE(Drop(Uris(paths)).accepted) << program_->Err();
        EXPECT_EQ(PasteWhen(c.pasted), c.pasted) << program_->Err();
    }
}

// A dropped name is a Linux path, taken as it is: `a\b.txt` is that file,
// not a/b.txt; URI forms are decoded, and entries that name no local file
// left out. The texts are joined in the order given.
TEST_F(XDrop, NamesAreLinuxPathsAsTheSourceGivesThem) {
    std::filesystem::create_directory(dir_.File("files/a"));
    std::string back = File("a\\b.txt", "back\n");
    File("a/b.txt", "slash\n");
    std::string spaced = File("a b.txt", "spaced\n"), japanese = File("日本.txt", "named\n");
    std::string raw = File("raw path.txt", "raw\n");
    std::string uris = FileUri(back) + "\r\n# a comment\r\n" + FileUri(spaced) + "\r\n" + FileUri(japanese) +
                       "\r\nhttp://example.com/x.txt\r\n" + raw + "\r\nfile://otherhost" + spaced + "\r\n";
    ASSERT_TRUE(Drop(uris).accepted) << program_->Err();
    EXPECT_EQ(PasteWhen("back\nspaced\nnamed\nraw\n"), "back\nspaced\nnamed\nraw\n") << program_->Err();
    EXPECT_EQ(ear_->Count(), 0u);
}

// A forged drop of thousands of names that do not exist, in a large
// directory, costs a look at each: the files that exist are read, the
// drop is heard once, and vekfilt answers the next copy at once.
TEST_F(XDrop, NamesThatDoNotExistAreSkippedAndHeardOnce) {
    std::string dir = dir_.File("files");
    for (int i = 0; i < 3000; ++i) WriteFile(dir + "/present" + std::to_string(i), "");
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i) paths.push_back(dir + "/Missing" + std::to_string(i) + ".TXT");
    paths.insert(paths.begin() + 2500, File("real.txt", "real\n"));
    ASSERT_TRUE(Drop(Uris(paths)).accepted) << program_->Err();
    EXPECT_EQ(PasteWhen("real\n"), "real\n") << program_->Err();
    EXPECT_EQ(BellsWhen(1), 1u);
    ASSERT_TRUE(Drop(Uris({File("next.txt", "next\n")})).accepted);
    EXPECT_EQ(PasteWhen("next\n"), "next\n") << program_->Err();
    EXPECT_EQ(ear_->Count(), 1u);
}

// Every file of a drop is read, whatever their number, or the drop is
// refused and heard: more files than a drop handle numbers (65,535) are
// refused, the clipboard kept; a drop of thousands is read whole.
TEST_F(XDrop, EveryFileIsReadOrTheDropRefused) {
    std::string one = File("one.txt", "x");
    std::vector<std::string> many(3000, one);
    ASSERT_TRUE(Drop(Uris(many)).accepted) << program_->Err();
    const std::string joined(3000, 'x');
    EXPECT_EQ(PasteWhen(joined), joined) << program_->Err();

    std::string shortName = File("o", "y");
    std::vector<std::string> tooMany(65536, shortName);
    ASSERT_TRUE(Drop(Uris(tooMany)).accepted) << program_->Err();
    EXPECT_EQ(BellsWhen(1), 1u);
    EXPECT_EQ(Paste(), joined);
    EXPECT_EQ(LastConvert(), "CONVERT mode=1 clip=0 drop=1 len=3000");
}

// An empty list is finished at once, and takes nothing; the next drop is
// read as ever.
TEST_F(XDrop, AnEmptyListIsFinishedAtOnce) {
    for (const char *list : {"", "\r\n", "# nothing\r\n"}) {
        SCOPED_TRACE(list);
        XdndResult r = Drop(list, 3s);
        EXPECT_TRUE(r.accepted && r.finished) << r.accepted << r.served << r.finished << program_->Err();
    }
    ASSERT_TRUE(Drop(Uris({File("after.txt", "after\n")})).finished);
    EXPECT_EQ(PasteWhen("after\n"), "after\n") << program_->Err();
    EXPECT_EQ(ear_->Count(), 0u);
}

// What the layer cannot read is heard: a FIFO, a directory, a /proc text
// read to its end (a pseudo-file that never ends reads to its first zero
// byte, as every text does).
TEST_F(XDrop, OddFilesAreSkippedOrReadToTheirEnd) {
    std::string fifo = dir_.File("files/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(Drop(Uris({fifo, dir_.File("files"), File("ok.txt", "ok\n")})).accepted);
    EXPECT_EQ(PasteWhen("ok\n"), "ok\n") << program_->Err();
    EXPECT_EQ(BellsWhen(1), 1u);
    ASSERT_TRUE(Drop(Uris({"/proc/self/pagemap", "/proc/self/comm"})).accepted);
    EXPECT_EQ(PasteWhen("vekfilt\n"), "vekfilt\n") << program_->Err();
    EXPECT_EQ(ear_->Count(), 1u);
}

}  // namespace
