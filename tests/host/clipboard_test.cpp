// The clipboard path: the hidden viewer in the chain, converting what the
// clipboard holds, and what happens when it cannot.
#include "hostrun.h"

namespace hosttest {
namespace {

class Clipboard : public HostRun {
protected:
    // vekfilt with the probe current; `behind` joins the chain first, so
    // that our viewer passes its notifications on to it.
    std::unique_ptr<win16::testing::ClipboardViewer> behind;

    bool StartWithViewerBehind() {
        MakeDesktop();
        behind = desk->JoinClipboardViewer();
        if (!Run()) return false;
        behind->Clear();
        ClearLog();
        desk->ClearBeeps();
        return true;
    }
    void TearDown() override { behind.reset(); }
};

// Which changes are converted: the Enable switch, the module's clipboard
// switch and ability, and the format it reads decide; every notification is
// passed on whatever the outcome.
TEST_F(Clipboard, ConvertsOnlyWhenEnabledAndTheClipboardPathIsOn) {
    struct Case {
        const char *what;
        const char *canClipboard, *clipboardOn, *clipFormat;
        bool disable;
        bool converted;
    };
    const Case cases[] = {
        {"on", "1", "1", "1", false, true},
        {"switched off", "1", "0", "1", false, false},
        {"cannot", "0", "1", "1", false, false},
        {"disabled", "1", "1", "1", true, false},
        {"format missing", "1", "1", "7", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        behind.reset();
        Fresh();
        dir->Add("probe.dll", "probe.dll");
        Answer("probe", "CanClipboard", c.canClipboard);
        Answer("probe", "ClipboardOn", c.clipboardOn);
        Answer("probe", "ClipFormat", c.clipFormat);
        ASSERT_TRUE(StartWithViewerBehind());
        if (c.disable) {
            ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ENABLE));
            ClearLog();
        }
        size_t blocks = desk->LiveCount(Live::GlobalBlocks);

        ASSERT_TRUE(desk->SetClipboardText("some text\r\n"));
        EXPECT_EQ(desk->ClipboardText(), c.converted ? "SOME TEXT\r\n" : "some text\r\n");
        EXPECT_EQ(Records("CONVERT"), c.converted ? std::vector<std::string>{"CONVERT mode=2 clip=1 drop=1 len=11"}
                                                  : std::vector<std::string>{});
        // The user's change and, when converted, our own write.
        EXPECT_EQ(behind->DrawCount(), c.converted ? 2u : 1u);
        EXPECT_TRUE(desk->Beeps().empty());
        EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
    }
}

// One change, one conversion: our own result, reported to the viewer while
// it still writes it, is passed on but not converted again.
TEST_F(Clipboard, OneChangeOneConversionAndEveryNotificationPassedOn) {
    dir->Add("probe.dll", "probe.dll");
    Answer("probe", "Convert", "tag");
    ASSERT_TRUE(StartWithViewerBehind());

    ASSERT_TRUE(desk->SetClipboardText("abc"));
    EXPECT_EQ(desk->ClipboardText(), "[mode=2 profile=vekfilt.ini]abc");
    EXPECT_EQ(Records("CONVERT").size(), 1u);
    EXPECT_EQ(desk->ClipboardOwner(), hwndViewer);

    // Our write reaches the viewer behind first (told from inside our
    // handling), then the user's change it belongs to.
    auto events = behind->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, (UINT)WM_DRAWCLIPBOARD);
    EXPECT_EQ(events[1].message, (UINT)WM_DRAWCLIPBOARD);

    // A second change is a fresh one.
    ASSERT_TRUE(desk->SetClipboardText("def"));
    EXPECT_EQ(desk->ClipboardText(), "[mode=2 profile=vekfilt.ini]def");
    EXPECT_EQ(Records("CONVERT").size(), 2u);
    EXPECT_EQ(behind->DrawCount(), 4u);
}

// A module without a result (CONVERT gives 0, or there is no CONVERT) never
// costs the user the text: the clipboard keeps it, and the user hears it.
TEST_F(Clipboard, NoResultKeepsTheTextAndIsHeard) {
    for (const char *how : {"zero", "missing"}) {
        SCOPED_TRACE(how);
        behind.reset();
        Fresh();
        if (std::string(how) == "zero") {
            dir->Add("probe.dll", "probe.dll");
            Answer("probe", "Convert", "zero");
        } else {
            dir->Add("partial.dll", "probe.dll");  // REGISTER and GOODNIGHT only
        }
        ASSERT_TRUE(StartWithViewerBehind());
        size_t blocks = desk->LiveCount(Live::GlobalBlocks);

        ASSERT_TRUE(desk->SetClipboardText("keep me"));
        EXPECT_EQ(desk->ClipboardText(), "keep me");
        EXPECT_EQ(desk->Beeps(), (std::vector<UINT>{0}));
        EXPECT_EQ(behind->DrawCount(), 1u);
        EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
    }
}

// A module that cannot convert gives the text back; it goes back as it was.
TEST_F(Clipboard, TextGivenBackStaysAsItWas) {
    dir->Add("probe.dll", "probe.dll");
    Answer("probe", "Convert", "beep");
    ASSERT_TRUE(StartWithViewerBehind());
    ASSERT_TRUE(desk->SetClipboardText("as it was"));
    EXPECT_EQ(desk->ClipboardText(), "as it was");
    EXPECT_EQ(Records("CONVERT").size(), 1u);
    EXPECT_EQ(desk->Beeps(), (std::vector<UINT>{0}));
}

// Another program holds the clipboard open while the chain is told: nothing
// can be read, the user hears it, the news still travels on.
TEST_F(Clipboard, HeldOpenByAnotherProgram) {
    dir->Add("probe.dll", "probe.dll");
    ASSERT_TRUE(StartWithViewerBehind());
    ASSERT_TRUE(desk->SetClipboardText("held"));
    ClearLog();
    behind->Clear();
    desk->ClearBeeps();

    ASSERT_TRUE(desk->HoldClipboardOpen());
    desk->Do([this] { SendMessage(hwndViewer, WM_DRAWCLIPBOARD, 0, 0); });
    EXPECT_TRUE(Records("CONVERT").empty());
    EXPECT_EQ(desk->Beeps(), (std::vector<UINT>{0}));
    EXPECT_EQ(behind->DrawCount(), 1u);
    desk->ReleaseClipboard();
    EXPECT_EQ(desk->ClipboardText(), "HELD");
}

// Viewers leaving the chain behind ours: the one leaving is taken out of
// our link when it is our next, and the news is passed on otherwise.
TEST_F(Clipboard, ChainUpkeep) {
    MakeDesktop();
    auto v3 = desk->JoinClipboardViewer();
    auto v2 = desk->JoinClipboardViewer();
    auto v1 = desk->JoinClipboardViewer();
    dir->Add("probe.dll", "probe.dll");
    ASSERT_TRUE(Run());  // ours -> v1 -> v2 -> v3

    // v3 is not our next: the news goes on down the chain to v2, which
    // takes it out of its own link.
    v1->Clear();
    v3->Leave();
    bool passedOn = false;
    for (auto &e : v1->Events())
        if (e.message == WM_CHANGECBCHAIN && e.wParam == v3->Window()) passedOn = true;
    EXPECT_TRUE(passedOn);
    EXPECT_EQ(v2->Next(), 0);

    // v1 is our next: its follower v2 becomes ours.
    v1->Leave();
    v1->Clear();
    v2->Clear();
    ASSERT_TRUE(desk->SetClipboardText("x"));
    EXPECT_EQ(desk->ClipboardText(), "X");
    EXPECT_EQ(v2->DrawCount(), 2u);  // the change and our result
    EXPECT_EQ(v1->DrawCount(), 0u);
    EXPECT_EQ(Close(), 0);
}

// Changes arriving while a dialog is open use the module selected at that
// moment: in the host's dialog before OK, and inside a module's own
// settings dialog.
TEST_F(Clipboard, ChangeDuringDialogsUsesTheModuleSelectedThen) {
    dir->Add("probe.dll", "probe.dll");
    dir->Add("probe.dll", "probe2.dll");
    auto order = dir->DirectoryOrder();
    ASSERT_EQ(order.size(), 2u);
    std::string first = order[0].substr(0, order[0].size() - 4);
    std::string other = order[1].substr(0, order[1].size() - 4);
    Answer(first, "Title", "first");
    Answer(other, "Title", "other");
    Answer(other, "Convert", "tag");
    Answer(other, "SettingBox", "1");
    ASSERT_TRUE(Start());

    ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ABOUT));
    DialogDriver dlg(*desk);
    ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, "other"));
    ASSERT_TRUE(desk->SetClipboardText("during"));
    EXPECT_EQ(desk->ClipboardText(), "[mode=2 profile=vekfilt.ini]during");
    EXPECT_EQ(Records("CONVERT", first).size(), 0u);

    ASSERT_TRUE(dlg.Click(IDC_SETTING));
    auto box = dlg.Top();
    ASSERT_TRUE(box && box->messageBox);
    ASSERT_TRUE(desk->SetClipboardText("inside"));
    EXPECT_EQ(desk->ClipboardText(), "[mode=2 profile=vekfilt.ini]inside");
    EXPECT_EQ(Records("CONVERT", other).size(), 2u);
    ASSERT_TRUE(dlg.ClickButton(IDOK));  // the module's box
    dlg.PressEsc();                      // the host's dialog
    EXPECT_FALSE(dlg.Top());

    // Cancelled: the first module is current again.
    ASSERT_TRUE(desk->SetClipboardText("after"));
    EXPECT_EQ(desk->ClipboardText(), "AFTER");
}

// Every allocation on the clipboard path fails in turn: the clipboard always
// holds the user's text or its conversion, a failure is heard, and nothing
// is left behind.
TEST_F(Clipboard, FaultSweepKeepsTheTextHearsFailuresLeaksNothing) {
    dir->Add("probe.dll", "probe.dll");
    ASSERT_TRUE(StartWithViewerBehind());
    ASSERT_TRUE(desk->SetClipboardText("before\r\n"));
    size_t blocks = desk->LiveCount(Live::GlobalBlocks);

    long round = 0;
    long rounds = win16::testing::FaultSweep(
        *desk,
        [&] {
            desk->ClearBeeps();
            round++;
            ASSERT_TRUE(desk->SetClipboardText("text " + std::to_string(round) + "\r\n"));
        },
        [&](long nth, bool fired) {
            SCOPED_TRACE(nth);
            std::string text = "text " + std::to_string(round) + "\r\n";
            auto now = desk->ClipboardText();
            ASSERT_TRUE(now.has_value());
            if (fired) {
                EXPECT_TRUE(*now == text || *now == Upper(text)) << *now;
                EXPECT_FALSE(desk->Beeps().empty());
            } else {
                EXPECT_EQ(*now, Upper(text));
                EXPECT_TRUE(desk->Beeps().empty());
            }
            EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
        });
    EXPECT_GT(rounds, 1);
    EXPECT_EQ(desk->BadHandleCount(), 0u);
}

}  // namespace
}  // namespace hosttest
