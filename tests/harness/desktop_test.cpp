#include <win16/testing/desktop.h>

#include <shellapi.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <future>
#include <string>

using namespace win16;
using namespace win16::testing;

namespace {

constexpr UINT IDM_MODAL = 0xFF50, IDM_GREY = 0xFF60, IDM_BEEP = 0xFF70;

std::string Tiny() {
    const char *bin = std::getenv("VEK_BIN");
    return std::string(bin ? bin : ".") + "/harness_tiny.prog.so";
}

HWND Main(Desktop &d) { return d.FindWindowByClass("TinyMain"); }

TEST(Harness, EveryStartOfAProgramIsFresh) {
    Desktop d;
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(d.StartProgram(Tiny(), "", SW_SHOWMINIMIZED));
        HWND h = Main(d);
        ASSERT_NE(h, 0);
        EXPECT_EQ(d.Caption(h), "Tiny");
        EXPECT_TRUE(d.IsIconic(h));
        EXPECT_EQ(d.TopLevelWindows(), std::vector<HWND>{h});
        EXPECT_TRUE(d.ChooseSystemMenuItem(h, SC_CLOSE));
        EXPECT_FALSE(d.Running());
        // The quit code 7 and the first run of freshly loaded code.
        EXPECT_EQ(d.WaitExit(), 17) << "run " << run;
        EXPECT_EQ(d.LiveCount(Live::All), 0u);
    }
    // A command line reaches WinMain.
    ASSERT_TRUE(d.StartProgram(Tiny(), "Hello"));
    EXPECT_EQ(d.Caption(Main(d)), "Hello");
}

TEST(Harness, SystemMenuIsInitialisedBeforeAChoiceAndGreyItemsCannotBeChosen) {
    Desktop d;
    ASSERT_TRUE(d.StartProgram(Tiny()));
    HWND h = Main(d);
    auto menu = d.SystemMenu(h);
    ASSERT_EQ(menu.size(), 13u);
    EXPECT_EQ(menu[0].text, "&Restore");
    EXPECT_TRUE(menu[5].separator);
    EXPECT_EQ(menu[12].id, IDM_BEEP);
    EXPECT_FALSE(menu[12].checked);
    EXPECT_TRUE(menu[11].greyed);

    EXPECT_TRUE(d.OpenSystemMenu(h)[12].checked);  // initialised on opening
    d.Do([h] { CheckMenuItem(GetSystemMenu(h, FALSE), IDM_BEEP, MF_UNCHECKED); });
    EXPECT_FALSE(d.SystemMenu(h)[12].checked);
    EXPECT_FALSE(d.ChooseSystemMenuItem(h, IDM_GREY));
    EXPECT_FALSE(d.ChooseSystemMenuItem(h, 0x1230));  // no such item
    EXPECT_TRUE(d.SystemMenu(h)[12].checked);         // but the menu was opened
    EXPECT_TRUE(d.Beeps().empty());
    EXPECT_TRUE(d.ChooseSystemMenuItem(h, IDM_BEEP));
    EXPECT_EQ(d.Beeps(), (std::vector<UINT>{0, MB_ICONEXCLAMATION}));
    d.ClearBeeps();
    EXPECT_TRUE(d.Beeps().empty());

    // The state commands of the default window procedure.
    d.SendSysCommand(h, SC_MINIMIZE);
    EXPECT_TRUE(d.IsIconic(h));
    d.SendSysCommand(h, SC_RESTORE);
    EXPECT_FALSE(d.IsIconic(h));
    EXPECT_TRUE(d.Running());
}

TEST(Harness, IdleInsideANestedMessageLoop) {
    Desktop d;
    ASSERT_TRUE(d.StartProgram(Tiny()));
    HWND h = Main(d);
    ASSERT_TRUE(d.ChooseSystemMenuItem(h, IDM_MODAL));  // comes back while the loop runs
    HWND box = d.FindWindowByClass("TinyModal");
    ASSERT_NE(box, 0);
    EXPECT_FALSE(d.IsEnabled(h));
    EXPECT_TRUE(d.IsVisible(box));
    EXPECT_EQ(d.TopLevelWindows().size(), 2u);
    // The loop owns the person's input: the window it disabled takes no
    // menu and no drop. What other programs send is handled inside it.
    EXPECT_TRUE(d.OpenSystemMenu(h).empty());
    EXPECT_FALSE(d.ChooseSystemMenuItem(h, IDM_BEEP));
    EXPECT_FALSE(d.DropFiles(h, {"x"}));
    EXPECT_EQ(d.Caption(h), "Tiny");
    EXPECT_TRUE(d.Beeps().empty());
    d.SendSysCommand(h, IDM_BEEP);
    EXPECT_EQ(d.Beeps().size(), 2u);
    d.SendSysCommand(box, SC_CLOSE);
    EXPECT_FALSE(d.IsWindow(box));
    EXPECT_TRUE(d.IsEnabled(h));
    EXPECT_TRUE(d.Running());
}

// Move from the system menu hands the window to the person, who puts it
// somewhere: a window keeps its size, an icon moves on its own; once let
// go, it is no longer theirs to move.
TEST(Harness, MoveFromTheSystemMenu) {
    Desktop d;
    ASSERT_TRUE(d.StartProgram(Tiny()));
    HWND h = Main(d);
    RECT before = d.Rect(h);
    EXPECT_FALSE(d.MoveTo(h, POINT{100, 50}));  // Move not chosen
    ASSERT_TRUE(d.ChooseSystemMenuItem(h, SC_MOVE));
    EXPECT_TRUE(d.MoveTo(h, POINT{100, 50}));
    RECT r = d.Rect(h);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right - r.left, before.right - before.left);
    EXPECT_EQ(r.bottom - r.top, before.bottom - before.top);
    EXPECT_FALSE(d.MoveTo(h, POINT{0, 0}));  // let go already

    d.SendSysCommand(h, SC_MINIMIZE);
    ASSERT_TRUE(d.IsIconic(h));
    ASSERT_TRUE(d.ChooseSystemMenuItem(h, SC_MOVE));
    EXPECT_TRUE(d.MoveTo(h, POINT{200, 300}));
    r = d.Rect(h);
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 300);
    EXPECT_TRUE(d.IsIconic(h));
    d.SendSysCommand(h, SC_RESTORE);
    EXPECT_EQ(d.Rect(h).left, 100);  // the window itself stayed where it was put
}

TEST(Harness, DropsReachOnlyWindowsThatAcceptFiles) {
    Desktop d;
    ASSERT_TRUE(d.StartProgram(Tiny()));
    HWND h = Main(d);
    EXPECT_TRUE(d.AcceptsFiles(h));
    // The program is given names that open the texts read from the files.
    std::string one = ::testing::TempDir() + "/one file.txt";
    std::FILE *f = std::fopen(one.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_TRUE(d.DropFiles(h, {one, one}));
    const std::string named = d.Caption(h);
    // Two names of the form /proc/self/fd/N, each ended by ';'.
    size_t names = 0, at = 0;
    for (size_t end; (end = named.find(';', at)) != std::string::npos; at = end + 1, ++names) {
        std::string n = named.substr(at, end - at);
        EXPECT_EQ(n.rfind("/proc/self/fd/", 0), 0u) << named;
        EXPECT_GT(n.size(), 14u) << named;
        EXPECT_EQ(n.find_first_not_of("0123456789", 14), std::string::npos) << named;
    }
    EXPECT_EQ(names, 2u) << named;
    EXPECT_EQ(at, named.size()) << named;
    EXPECT_EQ(d.LiveCount(Live::Drops), 0u);  // the program finished it
    // Asked from inside an action, the harness does not wait for itself.
    d.Do([&d, h] {
        EXPECT_TRUE(d.AcceptsFiles(h));
        DragAcceptFiles(h, FALSE);
    });
    EXPECT_FALSE(d.DropFiles(h, {one}));
    EXPECT_EQ(d.Caption(h), named);
}

TEST(Harness, EndingTheSession) {
    Desktop d;
    ASSERT_TRUE(d.StartProgram(Tiny()));
    EXPECT_TRUE(d.EndSession());
    EXPECT_EQ(d.WaitExit(), 0 + 10 + 100);  // quit 0, first run, WM_ENDSESSION(TRUE) heard

    // A window that refuses keeps the session going.
    d.Start([] {
        WNDCLASS wc{};
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            return m == WM_QUERYENDSESSION ? FALSE : DefWindowProc(h, m, w, l);
        };
        wc.lpszClassName = "Refuser";
        RegisterClass(&wc);
        CreateWindow("Refuser", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr);
        MSG m;
        while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
        return 5;
    });
    EXPECT_FALSE(d.EndSession());
    EXPECT_TRUE(d.Running());
}

TEST(Harness, AProgramThatDoesNotComeBackToIdleFailsTheTest) {
    DesktopOptions o;
    o.idleLimit = std::chrono::milliseconds(200);
    Desktop d(o);
    ASSERT_TRUE(d.StartProgram(Tiny()));
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        d.Do("the busy action", [gate] { gate.wait(); });
        d.Do("the next action", [] {});  // skipped: still busy
    }
    ASSERT_EQ(failures.size(), 2);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message())
                  .find("did not come back to idle within 200 ms after the busy action"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
    EXPECT_NE(std::string(failures.GetTestPartResult(1).message()).find("the next action"), std::string::npos);
    release->set_value();
    // Idle again: the harness carries on.
    EXPECT_EQ(d.Caption(Main(d)), "Tiny");
}

TEST(Harness, BadHandlesFailTheTest) {
    {
        Desktop d;
        d.Start([] {
            MSG m;
            while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
            return 0;
        });
        ::testing::TestPartResultArray failures;
        {
            // Reported from the program's thread.
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
            d.Do([] { DestroyWindow(0x4321); });
        }
        ASSERT_EQ(failures.size(), 1);
        EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("DestroyWindow"), std::string::npos);
        EXPECT_EQ(d.BadHandleCount(), 1u);
    }
    DesktopOptions o;
    o.failOnBadHandle = false;
    Desktop quiet(o);
    quiet.Do([] { DestroyWindow(0x4321); });
    EXPECT_EQ(quiet.BadHandleCount(), 1u);
}

// A program whose viewer converts the clipboard to upper case inside its
// notification, guarding against its own write, and passes every
// notification on.
struct Upper {
    static inline HWND next;
    static inline bool converting;
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_DRAWCLIPBOARD) {
            if (!converting && IsClipboardFormatAvailable(CF_TEXT) && OpenClipboard(h)) {
                converting = true;
                HANDLE src = GetClipboardData(CF_TEXT);
                std::string s = src ? static_cast<const char *>(GlobalLock(src)) : "";
                if (src) GlobalUnlock(src);
                CloseClipboard();
                for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                HGLOBAL r = GlobalAlloc(GHND, s.size() + 1);
                if (r) {
                    std::memcpy(GlobalLock(r), s.c_str(), s.size() + 1);
                    GlobalUnlock(r);
                    OpenClipboard(h);
                    EmptyClipboard();
                    SetClipboardData(CF_TEXT, r);
                    CloseClipboard();  // reported to us again, right here
                } else {
                    MessageBeep(0);
                }
                converting = false;
            }
            if (next) SendMessage(next, m, w, l);
            return 0;
        }
        if (m == WM_CHANGECBCHAIN) {
            if (w == next)
                next = LOWORD(l);
            else if (next)
                SendMessage(next, m, w, l);
            return 0;
        }
        return DefWindowProc(h, m, w, l);
    }
    static int Main() {
        WNDCLASS wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "Upper";
        if (!RegisterClass(&wc)) return 1;
        HWND h = CreateWindow("Upper", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr);
        converting = false;
        next = SetClipboardViewer(h);
        MSG m;
        while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
        ChangeClipboardChain(h, next);
        DestroyWindow(h);
        return 0;
    }
};

TEST(Harness, ClipboardAsAnotherProgramAndTheRecordingViewer) {
    Desktop d;
    auto rec = d.JoinClipboardViewer();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->DrawCount(), 1u);  // told at once on joining
    rec->Clear();
    d.Start(Upper::Main);
    HWND upper = d.FindWindowByClass("Upper");
    ASSERT_NE(upper, 0);
    EXPECT_EQ(rec->DrawCount(), 0u);

    ASSERT_TRUE(d.SetClipboardText("abc"));
    EXPECT_EQ(d.ClipboardText(), "ABC");
    EXPECT_EQ(d.ClipboardFormats(), std::vector<UINT>{CF_TEXT});
    EXPECT_EQ(d.ClipboardOwner(), upper);
    EXPECT_EQ(d.ClipboardText(CF_OEMTEXT), std::nullopt);
    // The viewer's own write came back nested and was passed on; then the
    // original change was.
    auto ev = rec->Events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].message, static_cast<UINT>(WM_DRAWCLIPBOARD));
    EXPECT_EQ(ev[1].message, static_cast<UINT>(WM_DRAWCLIPBOARD));

    // Held open by "another program": the viewer cannot convert.
    rec->Clear();
    ASSERT_TRUE(d.HoldClipboardOpen());
    EXPECT_FALSE(d.Query<bool>([upper] { return OpenClipboard(upper) != 0; }));
    EXPECT_FALSE(d.SetClipboardText("held"));
    d.ReleaseClipboard();
    EXPECT_TRUE(d.SetClipboardText("free"));
    EXPECT_EQ(d.ClipboardText(), "FREE");

    // Leaving the chain: the first viewer hears of it and links past.
    HWND r = rec->Window();
    rec->Leave();
    EXPECT_EQ(d.Query<HWND>([] { return Upper::next; }), 0);
    rec->Clear();
    EXPECT_TRUE(d.SetClipboardText("x"));
    EXPECT_EQ(rec->DrawCount(), 0u);
    rec.reset();
    EXPECT_FALSE(d.IsWindow(r));
    EXPECT_EQ(d.LiveCount(Live::Windows), 1u);  // the program's viewer; none of the harness's
}

TEST(Harness, FaultSweepRunsUntilNoFaultFires) {
    Desktop d;
    d.Start(Upper::Main);
    std::vector<std::pair<long, bool>> rounds;
    long n = FaultSweep(
        d, [&] { d.SetClipboardText("sweep"); },
        [&](long nth, bool fired) {
            rounds.emplace_back(nth, fired);
            // The user's text survives a failure, and the failure is heard.
            if (fired) {
                EXPECT_EQ(d.ClipboardText(), "sweep");
                EXPECT_EQ(d.Beeps().size(), static_cast<size_t>(nth));
            } else {
                EXPECT_EQ(d.ClipboardText(), "SWEEP");
            }
        });
    EXPECT_EQ(n, 2);  // the viewer makes one allocation; the harness's own do not count
    EXPECT_EQ(rounds, (std::vector<std::pair<long, bool>>{{1, true}, {2, false}}));
    EXPECT_EQ(d.LiveCount(Live::GlobalBlocks), 0u);
}

}  // namespace
