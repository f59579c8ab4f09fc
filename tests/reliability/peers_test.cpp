// Other programs that do not play by the rules while vekfilt works: none of
// them may cost the user the text, stop the host or break the viewer chain
// for the viewers that follow the rules.
#include <cstring>

#include "hostrun.h"
#include "user/window_internal.h"

namespace hosttest {
namespace {

using win16::testing::ClipboardViewer;

// A viewer of another program that misbehaves when told of a change.
struct Rogue {
    enum How { Leave, Write, Join } how = Leave;
    HWND hwnd = 0, next = 0;
    HWND joined = 0;  // the viewer Join put in front of everyone
    int heard = 0;
    bool acted = false;
};
Rogue rogue;

LRESULT CALLBACK RogueProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_DRAWCLIPBOARD:
        ++rogue.heard;
        if (!rogue.acted) {
            rogue.acted = true;
            if (rogue.how == Rogue::Leave) {
                // Leaves in the middle of the notification, then still passes it on.
                HWND next = rogue.next;
                ChangeClipboardChain(hwnd, next);
                rogue.next = 0;
                if (next) SendMessage(next, WM_DRAWCLIPBOARD, wParam, lParam);
                return 0;
            }
            if (rogue.how == Rogue::Write && OpenClipboard(hwnd)) {
                EmptyClipboard();
                HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
                strcpy((char *)GlobalLock(h), "rogue\r\n");
                GlobalUnlock(h);
                SetClipboardData(CF_TEXT, h);
                CloseClipboard();
            }
            if (rogue.how == Rogue::Join) rogue.joined = 0;  // see the test
        }
        if (rogue.next) SendMessage(rogue.next, WM_DRAWCLIPBOARD, wParam, lParam);
        return 0;
    case WM_CHANGECBCHAIN:
        if ((HWND)wParam == rogue.next)
            rogue.next = (HWND)LOWORD(lParam);
        else if (rogue.next)
            SendMessage(rogue.next, msg, wParam, lParam);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

class Peers : public HostRun {
protected:
    std::unique_ptr<ClipboardViewer> last;  // a well-behaved viewer at the chain's end

    void TearDown() override {
        if (rogue.hwnd && desk) {
            desk->Do([] {
                if (rogue.next || rogue.how != Rogue::Leave) ChangeClipboardChain(rogue.hwnd, rogue.next);
                DestroyWindow(rogue.hwnd);
            });
        }
        rogue = Rogue();
        last.reset();
    }

    // vekfilt with the hostile module (its behaviour `convert`) or the
    // probe; the chain behind our viewer is `rogue` (when asked) and then
    // a well-behaved viewer.
    bool StartWith(const std::string &module, const std::string &convert, bool withRogue, Rogue::How how) {
        dir->Add(module + ".dll", module + ".dll");
        Answer(module, "Convert", convert);
        MakeDesktop();
        last = desk->JoinClipboardViewer();
        if (withRogue) {
            rogue.how = how;
            rogue.acted = true;  // not armed yet: joining is news too
            desk->Do([] {
                WNDCLASS wc{};
                wc.lpfnWndProc = RogueProc;
                wc.lpszClassName = "RogueViewer";
                win16::RegisterSystemClass(wc);
                rogue.hwnd = CreateWindow("RogueViewer", "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
                rogue.next = SetClipboardViewer(rogue.hwnd);
            });
            if (!rogue.hwnd) return false;
        }
        if (!Run()) return false;
        last->Clear();
        rogue.heard = 0;
        rogue.acted = false;
        desk->ClearBeeps();
        return true;
    }

    int HostileCount() { return atoi(dir->Profile().Section("hostile.log").empty() ? "0" : Get("Count").c_str()); }
    std::string Get(const std::string &key) {
        for (auto &kv : dir->Profile().Section("hostile.log"))
            if (kv.first == key) return kv.second;
        return "0";
    }
};

// A viewer behind ours leaves the chain while our notification passes
// through it: the chain mends around it, and the viewers after it go on
// hearing every change.
TEST_F(Peers, ViewerLeavingDuringANotification) {
    ASSERT_TRUE(StartWith("probe", "upper", true, Rogue::Leave));
    ASSERT_TRUE(desk->SetClipboardText("one\r\n"));
    EXPECT_EQ(desk->ClipboardText(), "ONE\r\n");
    size_t heard = last->DrawCount();
    EXPECT_GE(heard, 1u);

    ASSERT_TRUE(desk->SetClipboardText("two\r\n"));
    EXPECT_EQ(desk->ClipboardText(), "TWO\r\n");
    // The user's change and our result, both past the gap.
    EXPECT_EQ(last->DrawCount(), heard + 2);
    EXPECT_TRUE(desk->Beeps().empty());
    EXPECT_EQ(Close(), 0);
}

// A viewer that joins in front of ours: ours keeps converting, and both the
// newcomer and the viewers behind hear every change.
TEST_F(Peers, ViewerJoiningInFront) {
    ASSERT_TRUE(StartWith("probe", "upper", false, Rogue::Leave));
    auto front = desk->JoinClipboardViewer();
    front->Clear();
    last->Clear();
    ASSERT_TRUE(desk->SetClipboardText("one\r\n"));
    EXPECT_EQ(desk->ClipboardText(), "ONE\r\n");
    EXPECT_EQ(front->DrawCount(), 2u);  // the user's change, our result
    EXPECT_EQ(last->DrawCount(), 2u);
    EXPECT_EQ(Records("CONVERT").size(), 1u);

    // It leaves again; nothing changes for the rest.
    front->Leave();
    ASSERT_TRUE(desk->SetClipboardText("two\r\n"));
    EXPECT_EQ(desk->ClipboardText(), "TWO\r\n");
    EXPECT_EQ(last->DrawCount(), 4u);
    EXPECT_EQ(front->DrawCount(), 2u);
    EXPECT_EQ(Close(), 0);
}

// A viewer behind ours writes to the clipboard when it is told of our
// result: its text is the newest, and it is what the clipboard keeps.
TEST_F(Peers, ViewerWritingWhenNotified) {
    ASSERT_TRUE(StartWith("probe", "upper", true, Rogue::Write));
    ASSERT_TRUE(desk->SetClipboardText("one\r\n"));
    auto now = desk->ClipboardText();
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(*now == "rogue\r\n" || *now == "ROGUE\r\n") << *now;
    EXPECT_GE(last->DrawCount(), 2u);

    // The next change is converted as usual.
    ASSERT_TRUE(desk->SetClipboardText("two\r\n"));
    EXPECT_EQ(desk->ClipboardText(), "TWO\r\n");
    EXPECT_EQ(Close(), 0);
}

// The module changes the clipboard while it converts (as a module that
// yields lets another program do): CONVERT is never entered again while it
// runs, and the stale result does not replace the newer text.
TEST_F(Peers, ClipboardChangedDuringTheConversion) {
    ASSERT_TRUE(StartWith("hostile", "write", false, Rogue::Leave));
    size_t blocks = desk->LiveCount(Live::GlobalBlocks);
    ASSERT_TRUE(desk->SetClipboardText("user text\r\n"));
    EXPECT_EQ(Get("Depth"), "1");
    auto now = desk->ClipboardText();
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(*now == "written by the module\r\n" || *now == "WRITTEN BY THE MODULE\r\n") << *now;
    EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);

    ASSERT_TRUE(desk->SetClipboardText("again\r\n"));
    EXPECT_EQ(desk->ClipboardText(), "AGAIN\r\n");
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
}

// Another program opens the clipboard between our read and our write, and
// keeps it: the user's text stays, the failure is heard, the result is not
// leaked, and once the clipboard is free the host works again.
TEST_F(Peers, ClipboardTakenBetweenReadAndWrite) {
    ASSERT_TRUE(StartWith("hostile", "hold", false, Rogue::Leave));
    size_t blocks = desk->LiveCount(Live::GlobalBlocks);
    ASSERT_TRUE(desk->SetClipboardText("user text\r\n"));
    EXPECT_FALSE(desk->Beeps().empty());
    desk->Do([] { CloseClipboard(); });  // the other program is done
    EXPECT_EQ(desk->ClipboardText(), "user text\r\n");
    EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);

    dir->Profile().Set("hostile", "Convert", "upper");
    ASSERT_TRUE(desk->SetClipboardText("again\r\n"));
    EXPECT_EQ(desk->ClipboardText(), "AGAIN\r\n");

    // The same on the drop path.
    dir->Profile().Set("hostile", "Convert", "hold");
    desk->ClearBeeps();
    ASSERT_TRUE(desk->DropFiles(hwndMain, {WriteText("a.txt", "dropped\r\n")}));
    desk->Do([] {});
    EXPECT_FALSE(desk->Beeps().empty());
    desk->Do([] { CloseClipboard(); });
    EXPECT_EQ(desk->ClipboardText(), "AGAIN\r\n");
    EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
    EXPECT_EQ(Close(), 0);
}

// Modules that do not do their part: one that refuses to register leaves
// no filter, and the text alone; one that gives back the very block it was
// given leaves the text as it was on the clipboard path and puts the files'
// text there on the drop path.
TEST_F(Peers, ModulesThatDoNotDoTheirPart) {
    for (const char *answer : {"refuses", "same"}) {
        SCOPED_TRACE(answer);
        Fresh();
        dir->Add("probe.dll", "probe.dll");
        bool refuses = std::string(answer) == "refuses";
        Answer("probe", refuses ? "Accept" : "Convert", refuses ? "0" : "same");
        MakeDesktop();
        last = desk->JoinClipboardViewer();
        ASSERT_TRUE(Run());
        size_t blocks = desk->LiveCount(Live::GlobalBlocks);
        last->Clear();

        ASSERT_TRUE(desk->SetClipboardText("user text\r\n"));
        EXPECT_EQ(desk->ClipboardText(), "user text\r\n");
        EXPECT_GE(last->DrawCount(), 1u);
        EXPECT_EQ(Records("CONVERT").size(), refuses ? 0u : 1u);
        EXPECT_EQ(desk->AcceptsFiles(hwndMain), !refuses);
        if (!refuses) {
            ASSERT_TRUE(desk->DropFiles(hwndMain, {WriteText("a.txt", "dropped\r\n")}));
            desk->Do([] {});
            EXPECT_EQ(desk->ClipboardText(), "dropped\r\n");
        }
        EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
        EXPECT_EQ(desk->BadHandleCount(), 0u);
        last.reset();
        EXPECT_EQ(Close(), 0);
        EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
    }
}

// A drop of files none of which can be read (gone, or not files at all)
// gives the module nothing: the failure is heard and the clipboard keeps
// the user's text.
TEST_F(Peers, DropOfNothingReadable) {
    ASSERT_TRUE(StartWith("probe", "upper", false, Rogue::Leave));
    ASSERT_TRUE(desk->SetClipboardText("user text\r\n"));
    ASSERT_EQ(desk->ClipboardText(), "USER TEXT\r\n");
    size_t blocks = desk->LiveCount(Live::GlobalBlocks);
    ClearLog();
    desk->ClearBeeps();
    ASSERT_TRUE(desk->DropFiles(hwndMain, {dir->Root() + "/gone.txt", dir->Root()}));
    desk->Do([] {});
    EXPECT_EQ(desk->ClipboardText(), "USER TEXT\r\n");
    EXPECT_EQ(desk->Beeps().size(), 1u);  // one for the drop
    EXPECT_EQ(Records("CONVERT").size(), 0u);
    EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
    EXPECT_EQ(desk->LiveCount(Live::Drops), 0u);
    EXPECT_EQ(Close(), 0);
}

}  // namespace
}  // namespace hosttest
