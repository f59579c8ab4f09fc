// The drop path: files dropped on the icon are read whole, joined in drop
// order, converted in mode 1 and put on the clipboard as text.
#include "hostrun.h"

namespace hosttest {
namespace {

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
        if (held) {
            ASSERT_TRUE(desk->HoldClipboardOpen());
        }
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
    for (std::string t : {std::string("first\r\nsecond\r\n"), std::string("first\r\n"), std::string("second\r\n"),
                          std::string()}) {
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
            if (fired) EXPECT_FALSE(desk->Beeps().empty());
            else EXPECT_EQ(*now, "FIRST\r\nSECOND\r\n");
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
