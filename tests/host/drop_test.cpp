// The drop path: files dropped on the icon are read whole, joined in drop
// order, converted in mode 1 and put on the clipboard as text.
#include "hostrun.h"

#include <shellapi.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace hosttest {
namespace {

// The process's address space now (VmSize), in bytes.
size_t AddressSpaceInUse() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmSize:", 0) == 0) return (size_t)std::atoll(line.c_str() + 7) * 1024;
    return 0;
}

class Drop : public HostRun {
protected:
    // The probe current, its clipboard path off unless asked, so that a
    // drop's result is converted once.
    bool StartProbe(bool clipboardPath = false) {
        dir->Add("probe.dll", "probe.dll");
        Answer("probe", "ClipboardOn", clipboardPath ? "1" : "0");
        Answer("probe", "Convert", "tag");
        if (!Start()) return false;
        ClearLog();
        desk->ClearBeeps();
        return true;
    }

    // Drops and waits until the program is idle again.
    void DropOn(const std::vector<std::string> &names) {
        ASSERT_TRUE(desk->DropFiles(hwndMain, names));
        desk->Do([] {});
    }

    std::string Tag(int mode) { return "[mode=" + std::to_string(mode) + " profile=vekfilt.ini]"; }

    // Drops an 83 MB file with only `room` bytes of address space left, and
    // says whether the clipboard then holds `expected` ("": the dropped text)
    // and the failure was heard. Run in a child process of its own.
    bool BigDropUnderALimit(size_t room, const std::string &expected) {
        std::string line = "some line of text\r\n";
        std::string big;
        big.reserve(83u << 20);
        while (big.size() < (83u << 20)) big += line;
        std::string file = WriteText("big.txt", big);
        if (!StartProbe()) return false;
        Answer("probe", "Convert", "upper");
        if (!desk->SetClipboardText("mine")) return false;
        desk->ClearBeeps();
        rlimit old{};
        getrlimit(RLIMIT_AS, &old);
        rlimit low = old;
        low.rlim_cur = AddressSpaceInUse() + room;
        if (setrlimit(RLIMIT_AS, &low) != 0) return false;
        bool dropped = desk->DropFiles(hwndMain, {file});
        desk->Do([] {});
        setrlimit(RLIMIT_AS, &old);
        auto now = desk->ClipboardText();
        std::fprintf(stderr, "clipboard: %zu bytes; beeps: %zu\n", now ? now->size() : 0, desk->Beeps().size());
        return dropped && now && *now == (expected.empty() ? big : expected) && !desk->Beeps().empty() &&
               desk->Running();
    }
};

TEST_F(Drop, ThreeFilesJoinedInOrderAndConvertedOnce) {
    ASSERT_TRUE(StartProbe());
    ASSERT_TRUE(desk->SetClipboardText("old"));
    size_t blocks = desk->LiveCount(Live::GlobalBlocks);
    auto a = WriteText("a.txt", "one\r\n");
    auto b = WriteText("b.txt", "two\r\n");
    auto c = WriteText("c.txt", "three");
    DropOn({c, a, b});
    EXPECT_EQ(desk->ClipboardText(), Tag(1) + "three" + "one\r\n" + "two\r\n");
    EXPECT_EQ(Log(), (std::vector<std::string>{"CONVERT mode=1 clip=0 drop=1 len=15"}));
    EXPECT_EQ(desk->ClipboardOwner(), hwndMain);
    EXPECT_TRUE(desk->Beeps().empty());
    EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
    EXPECT_EQ(desk->LiveCount(Live::Drops), 0u);
}

// The drop's result is a clipboard change like any other: with the
// clipboard path on, the viewer converts it once more, in mode 2.
TEST_F(Drop, ResultConvertedAgainWhenTheClipboardPathIsOn) {
    ASSERT_TRUE(StartProbe(true));
    DropOn({WriteText("a.txt", "x"), WriteText("b.txt", "y"), WriteText("c.txt", "z")});
    EXPECT_EQ(desk->ClipboardText(), Tag(2) + Tag(1) + "xyz");
    auto converts = Records("CONVERT");
    ASSERT_EQ(converts.size(), 2u);
    EXPECT_EQ(converts[0].substr(0, 14), "CONVERT mode=1");
    EXPECT_EQ(converts[1].substr(0, 14), "CONVERT mode=2");
}

// Drops do not depend on the Enable switch.
TEST_F(Drop, ConvertedWhileDisabled) {
    ASSERT_TRUE(StartProbe(true));
    ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ENABLE));
    DropOn({WriteText("a.txt", "text")});
    EXPECT_EQ(desk->ClipboardText(), Tag(1) + "text");
}

TEST_F(Drop, NotAcceptedWhenTheDropPathIsOff) {
    for (auto [canDrop, dropOn] : {std::pair{"0", "1"}, std::pair{"1", "0"}}) {
        SCOPED_TRACE(std::string(canDrop) + dropOn);
        Fresh();
        dir->Add("probe.dll", "probe.dll");
        Answer("probe", "CanDrop", canDrop);
        Answer("probe", "DropOn", dropOn);
        ASSERT_TRUE(Start());
        EXPECT_FALSE(desk->AcceptsFiles(hwndMain));
        EXPECT_FALSE(desk->DropFiles(hwndMain, {WriteText("a.txt", "text")}));
        EXPECT_TRUE(Records("CONVERT").empty());
    }
}

// A drop that arrives while the drop path is off (here the window was made
// to take files behind the host's back) is not converted, and its handle
// is still released.
TEST_F(Drop, DropWhileThePathIsOffIsReleased) {
    dir->Add("probe.dll", "probe.dll");
    Answer("probe", "DropOn", "0");
    ASSERT_TRUE(Start());
    ClearLog();
    desk->Do([this] { DragAcceptFiles(hwndMain, TRUE); });
    ASSERT_TRUE(desk->DropFiles(hwndMain, {WriteText("a.txt", "text")}));
    desk->Do([] {});
    EXPECT_TRUE(Records("CONVERT").empty());
    EXPECT_EQ(desk->LiveCount(Live::Drops), 0u);
}

// A drop's result is text (CF_TEXT), whatever format the module reads
// from the clipboard; its clipboard path keeps to its own format.
TEST_F(Drop, ResultIsTextWhateverTheModulesFormat) {
    dir->Add("probe.dll", "probe.dll");
    Answer("probe", "ClipFormat", std::to_string(CF_OEMTEXT));
    Answer("probe", "Convert", "tag");
    ASSERT_TRUE(Start());
    DropOn({WriteText("a.txt", "dropped")});
    EXPECT_EQ(desk->ClipboardFormats(), (std::vector<UINT>{CF_TEXT}));
    EXPECT_EQ(desk->ClipboardText(CF_TEXT), Tag(1) + "dropped");
    EXPECT_EQ(Records("CONVERT").size(), 1u);  // not taken again: not its format

    ASSERT_TRUE(desk->SetClipboardText("copied", CF_OEMTEXT));
    EXPECT_EQ(desk->ClipboardFormats(), (std::vector<UINT>{CF_OEMTEXT}));
    EXPECT_EQ(desk->ClipboardText(CF_OEMTEXT), Tag(2) + "copied");
}

// Empty files give nothing, unreadable ones are left out and heard, the
// rest are still joined; long texts and long names come through whole.
TEST_F(Drop, WhatEachFileGives) {
    ASSERT_TRUE(StartProbe());
    std::string big;
    for (int i = 0; big.size() < 200000; i++) big += "line " + std::to_string(i) + "\r\n";
    std::string longName(200, 'n');
    struct Case {
        const char *what;
        std::vector<std::string> files;
        std::string joined;
        size_t beeps;
    };
    const Case cases[] = {
        {"empty file", {WriteText("e.txt", ""), WriteText("f.txt", "full")}, "full", 0},
        {"unreadable", {WriteText("g.txt", "a"), dir->Root() + "/missing.txt", WriteText("h.txt", "b")}, "ab", 1},
        {"nothing readable", {dir->Root() + "/missing.txt", WriteText("e2.txt", "")}, "", 1},
        {"over 64 KB", {WriteText("big.txt", big), WriteText("tail.txt", "end")}, big + "end", 0},
        {"long name", {WriteText(longName + ".txt", "long")}, "long", 0},
        {"stops at a zero byte", {WriteText("z.txt", std::string("be\0fore", 7))}, "be", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        desk->ClearBeeps();
        ClearLog();
        DropOn(c.files);
        auto now = desk->ClipboardText();
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(*now == Tag(1) + c.joined) << now->substr(0, 80);
        EXPECT_EQ(Records("CONVERT"),
                  (std::vector<std::string>{"CONVERT mode=1 clip=0 drop=1 len=" + std::to_string(c.joined.size())}));
        EXPECT_EQ(desk->Beeps().size(), c.beeps);
    }
}

// Only regular files are read. A FIFO (which would block the host for good
// without a writer), a socket, a device (which reads as an empty or endless
// file) or a directory is skipped and heard like an unreadable file; a drop
// of nothing readable leaves the clipboard as it was.
TEST_F(Drop, OnlyRegularFilesAreReadNothingBlocks) {
    ASSERT_TRUE(StartProbe());
    std::string fifo = dir->Root() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string sockPath = dir->Root() + "/sock";
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    for (std::string odd : {fifo, sockPath, std::string("/dev/zero"), std::string("/dev/null"),
                            std::string("/dev/urandom"), dir->Mods()}) {
        SCOPED_TRACE(odd);
        ASSERT_TRUE(desk->SetClipboardText("mine"));
        desk->ClearBeeps();
        ClearLog();
        DropOn({odd});
        EXPECT_EQ(desk->ClipboardText(), "mine");
        EXPECT_TRUE(Records("CONVERT").empty());
        EXPECT_EQ(desk->Beeps(), (std::vector<UINT>{0}));

        desk->ClearBeeps();
        DropOn({WriteText("a.txt", "before "), odd, WriteText("b.txt", "after")});
        EXPECT_EQ(desk->ClipboardText(), Tag(1) + "before after");
        EXPECT_EQ(desk->Beeps(), (std::vector<UINT>{0}));
    }
    EXPECT_EQ(desk->LiveCount(Live::Files), 0u);
    close(sock);
}

// A file of 4 GB or more fits no text block: it is skipped and heard, by
// its size, without a byte of it read.
TEST_F(Drop, FilesOf4GBOrMoreAreSkippedAndHeard) {
    ASSERT_TRUE(StartProbe());
    for (unsigned long long size : {0xFFFFFFFFull, 0x100000000ull, 0x180000000ull}) {
        SCOPED_TRACE(size);
        std::string big = WriteText("big.bin", "");
        ASSERT_EQ(truncate(big.c_str(), (off_t)size), 0);  // sparse
        ASSERT_TRUE(desk->SetClipboardText("mine"));
        desk->ClearBeeps();
        ClearLog();
        DropOn({big});
        EXPECT_EQ(desk->ClipboardText(), "mine");
        EXPECT_TRUE(Records("CONVERT").empty());
        EXPECT_EQ(desk->Beeps(), (std::vector<UINT>{0}));
    }
}

// Text files of a Linux desktop end their lines with a bare LF: dropped,
// each reaches the module as CR LF, as a DOS text would. Every other byte
// comes as it is (kanji codes included), and CR LF stays CR LF.
TEST_F(Drop, BareLineFeedsReachTheModuleAsCrLf) {
    ASSERT_TRUE(StartProbe());
    // Line ends of every kind across the 32 KB pieces the host reads in
    // (and the layer's own), so that pieces end between a CR and its LF,
    // given or found.
    std::string longLf, longCrLf;
    for (int i = 0; longLf.size() < 300000; i++) {
        std::string line = "line " + std::to_string(i);
        const char *ends[][2] = {{"\n", "\r\n"}, {"\r\n", "\r\n"}, {"\r", "\r"}, {"\n\n", "\r\n\r\n"}};
        longLf += line + ends[i % 4][0];
        longCrLf += line + ends[i % 4][1];
    }
    struct Case {
        const char *what;
        std::string bytes;
        std::string module;  // what the module is given
    } cases[] = {
        {"bare LF", "b\na\n", "b\r\na\r\n"},
        {"CR LF stays", "b\r\na\r\n", "b\r\na\r\n"},
        {"mixed, lone CR kept", "x\r\ny\nz\r\rw\n\n", "x\r\ny\r\nz\r\rw\r\n\r\n"},
        {"no line end", "abc", "abc"},
        {"EUC bytes as they are", "\xb4\xc1\xbb\xfa\n\xa4\xa2\n", "\xb4\xc1\xbb\xfa\r\n\xa4\xa2\r\n"},
        {"JIS escapes as they are", "\x1b$B4A;z\x1b(B\n", "\x1b$B4A;z\x1b(B\r\n"},
        {"over 256 KB, every kind of line end", longLf, longCrLf},
    };
    std::vector<std::string> files;
    std::string joined;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        desk->ClearBeeps();
        std::string f = WriteText(std::string(c.what) + ".txt", c.bytes);
        files.push_back(f);
        joined += c.module;
        DropOn({f});
        auto now = desk->ClipboardText();
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(*now == Tag(1) + c.module) << now->substr(0, 80);
        EXPECT_TRUE(desk->Beeps().empty());
    }
    // Several at once, in drop order; the files themselves are untouched.
    DropOn(files);
    EXPECT_TRUE(desk->ClipboardText() == Tag(1) + joined);
    EXPECT_EQ(desk->LiveCount(Live::Files), 0u);
    std::ifstream in(files[0], std::ios::binary);
    std::string first((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(first, "b\na\n");
}

// An 83 MB drop under a lowered address-space limit (as prlimit --as
// sets): nothing aborts, the failure is heard, and the clipboard keeps the
// user's text when the file cannot be read, or gets the dropped text
// unchanged when the module cannot make its copy.
TEST_F(Drop, LargeDropUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs its own address space";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(BigDropUnderALimit(40u << 20, "mine") ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << "no room to read the file";
    EXPECT_EXIT(std::exit(BigDropUnderALimit(130u << 20, "") ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << "no room for the module's copy";
#endif
}

// A drop that cannot end on the clipboard leaves it as it was: the module
// gives no result, or another program holds the clipboard open.
TEST_F(Drop, ClipboardKeptWhenTheResultCannotGoThere) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held open" : "no result");
        Fresh();
        ASSERT_TRUE(StartProbe());
        if (!held) Answer("probe", "Convert", "zero");
        ASSERT_TRUE(desk->SetClipboardText("mine"));
        size_t blocks = desk->LiveCount(Live::GlobalBlocks);
        desk->ClearBeeps();
        if (held) { ASSERT_TRUE(desk->HoldClipboardOpen()); }
        DropOn({WriteText("a.txt", "dropped")});
        if (held) desk->ReleaseClipboard();
        EXPECT_EQ(desk->ClipboardText(), "mine");
        EXPECT_EQ(desk->Beeps(), (std::vector<UINT>{0}));
        EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
        EXPECT_EQ(desk->LiveCount(Live::Drops), 0u);
    }
}

// Every allocation of a drop fails in turn, the clipboard path on as well:
// the clipboard holds what it had or a text made of the files, a failure is
// heard, and nothing is left behind.
TEST_F(Drop, FaultSweepKeepsTheTextHearsFailuresLeaksNothing) {
    ASSERT_TRUE(StartProbe(true));
    Answer("probe", "Convert", "upper");
    auto a = WriteText("a.txt", "first\r\n");
    auto b = WriteText("b.txt", "second\r\n");
    // The user's text, converted on its way in by the clipboard path.
    ASSERT_TRUE(desk->SetClipboardText("mine"));
    ASSERT_EQ(desk->ClipboardText(), "MINE");
    size_t blocks = desk->LiveCount(Live::GlobalBlocks);

    // What a drop of a and b may leave: the files' texts joined (a file
    // left out when it could not be read), converted or given back as they
    // were, or the clipboard untouched.
    std::vector<std::string> allowed = {"MINE"};
    for (std::string t :
         {std::string("first\r\nsecond\r\n"), std::string("first\r\n"), std::string("second\r\n"), std::string()}) {
        allowed.push_back(t);
        allowed.push_back(Upper(t));
    }
    long rounds = win16::testing::FaultSweep(
        *desk,
        [&] {
            desk->ClearBeeps();
            DropOn({a, b});
        },
        [&](long nth, bool fired) {
            SCOPED_TRACE(nth);
            auto now = desk->ClipboardText();
            ASSERT_TRUE(now.has_value());
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), *now), allowed.end()) << *now;
            if (fired)
                EXPECT_FALSE(desk->Beeps().empty());
            else
                EXPECT_EQ(*now, "FIRST\r\nSECOND\r\n");
            EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
            EXPECT_EQ(desk->LiveCount(Live::Drops), 0u);
            // The next round starts from the user's text again.
            ASSERT_TRUE(desk->SetClipboardText("mine"));
        });
    EXPECT_GT(rounds, 3);
    EXPECT_EQ(desk->BadHandleCount(), 0u);
}

}  // namespace
}  // namespace hosttest
