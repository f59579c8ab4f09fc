// vekfilt's start, its icon window and system menu, the Enable switch and
// the end, driven through the desktop harness.
#include "hostrun.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace hosttest {
namespace {

class MainWindow : public HostRun {};

struct LanguageCase {
    const char *language;
    const char *aboutText;
    const char *enabledText;
    const char *disabledText;
};

// The host's menu texts in code page 932; an access key as "(", 0x1E,
// letter, 0x1F, half-width katakana, ")".
const LanguageCase kLanguages[] = {
    {"en", "&About and settings...", "&Enable", "&Enable"},
    {"ja",
     "\x83o\x81[\x83W\x83\x87\x83\x93\x8f\xee\x95\xf1\x82\xc8\x82\xc7(\x1e"
     "A\x1f\xbc)...",
     "\x89\x63\x8b\xc6\x92\x86(\x1e"
     "E\x1f\xb4)",
     "\x89\x63\x8b\xc6(\x1e"
     "E\x1f\xb4)"},
};

TEST_F(MainWindow, StartsAsIconShowingFirstFilterInEitherLanguage) {
    for (const LanguageCase &lc : kLanguages) {
        SCOPED_TRACE(lc.language);
        Fresh();
        dir->Add("probe.dll", "probe.dll");
        Answer("probe", "Name", "probe-name");
        ASSERT_TRUE(Start(lc.language));

        EXPECT_EQ(desk->Caption(hwndMain), "probe-name");
        EXPECT_TRUE(desk->IsIconic(hwndMain));
        EXPECT_TRUE(desk->AcceptsFiles(hwndMain));
        EXPECT_NE(hwndViewer, 0);
        EXPECT_FALSE(desk->IsVisible(hwndViewer));
        EXPECT_TRUE(desk->Beeps().empty());
        auto log = Log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], "GOODMORNING clip=1 drop=1");
        // The module hears the host's language and is owned by its window.
        EXPECT_NE(log[0].find(std::string("lang=") + (lc.language[0] == 'j' ? "1" : "2")), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("owner=" + std::to_string(hwndMain)), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("viewer=" + std::to_string(hwndViewer)), std::string::npos) << log[0];

        // The menu before it is first opened: the nine system items with
        // Restore and Maximize greyed, then ours, Enable not yet checked.
        auto menu = desk->SystemMenu(hwndMain);
        ASSERT_EQ(menu.size(), 12u);
        for (size_t i = 0; i < 9; i++) {
            bool greyed = menu[i].id == SC_RESTORE || menu[i].id == SC_MAXIMIZE;
            EXPECT_EQ(menu[i].greyed, greyed) << "item " << i;
        }
        EXPECT_TRUE(menu[9].separator);
        EXPECT_EQ(menu[10].id, IDM_ABOUT);
        EXPECT_EQ(menu[10].text, lc.aboutText);
        EXPECT_EQ(menu[11].id, IDM_ENABLE);
        EXPECT_EQ(menu[11].text, lc.enabledText);
        EXPECT_FALSE(menu[11].checked);

        // Each opening remakes the Enable item from the switch.
        menu = desk->OpenSystemMenu(hwndMain);
        ASSERT_EQ(menu.size(), 12u);
        EXPECT_EQ(menu[11].id, IDM_ENABLE);
        EXPECT_EQ(menu[11].text, lc.enabledText);
        EXPECT_TRUE(menu[11].checked);

        ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ENABLE));
        menu = desk->OpenSystemMenu(hwndMain);
        ASSERT_EQ(menu.size(), 12u);
        EXPECT_EQ(menu[11].text, lc.disabledText);
        EXPECT_FALSE(menu[11].checked);

        EXPECT_EQ(Close(), 0);
    }
}

TEST_F(MainWindow, EnableTwiceSendsGoodNightThenGoodMorningWithCurrentSwitches) {
    dir->Add("probe.dll", "probe.dll");
    Answer("probe", "DropOn", "0");
    ASSERT_TRUE(Start());
    ClearLog();

    ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ENABLE));
    ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ENABLE));
    EXPECT_EQ(Log(), (std::vector<std::string>{"GOODNIGHT clip=1 drop=0", "GOODMORNING clip=1 drop=0"}));
}

TEST_F(MainWindow, StaysAnIconWhateverIsAskedAndCloses) {
    dir->Add("probe.dll", "probe.dll");
    ASSERT_TRUE(Start());
    RECT before = desk->Rect(hwndMain);
    for (UINT cmd : {SC_RESTORE, SC_MAXIMIZE, SC_SIZE, SC_MINIMIZE, SC_RESTORE | 2}) {
        desk->SendSysCommand(hwndMain, cmd);
        EXPECT_TRUE(desk->IsIconic(hwndMain)) << std::hex << cmd;
    }
    EXPECT_FALSE(desk->ChooseSystemMenuItem(hwndMain, SC_RESTORE));
    EXPECT_FALSE(desk->ChooseSystemMenuItem(hwndMain, SC_MAXIMIZE));
    RECT after = desk->Rect(hwndMain);
    EXPECT_EQ(before.left, after.left);
    EXPECT_EQ(before.top, after.top);
    EXPECT_EQ(before.right, after.right);

    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"REGISTER", "GOODMORNING", "GOODNIGHT", "DELETE"}));
}

// Whatever the order in which the ending messages come, the modules are told
// once, the viewer leaves the chain once, and the program ends.
TEST_F(MainWindow, ShutsDownExactlyOnce) {
    const std::vector<std::vector<UINT>> orders = {
        {WM_CLOSE, WM_DESTROY, WM_QUERYENDSESSION},
        {WM_DESTROY, WM_QUERYENDSESSION, WM_CLOSE},
        {WM_QUERYENDSESSION, WM_CLOSE, WM_DESTROY},
        {WM_CLOSE, WM_CLOSE},
    };
    for (const auto &order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        Fresh();
        dir->Add("probe.dll", "probe.dll");
        dir->Add("probe.dll", "probe2.dll");
        MakeDesktop();
        auto behind = desk->JoinClipboardViewer();  // our viewer's next
        ASSERT_TRUE(Run());
        behind->Clear();

        std::vector<LRESULT> results;
        desk->Do([&] {
            for (UINT m : order) results.push_back(SendMessage(hwndMain, m, 0, 0));
        });
        EXPECT_EQ(desk->WaitExit(), 0);
        for (LRESULT r : results) EXPECT_EQ(r, 1);

        std::vector<std::string> calls = Calls("probe"), calls2 = Calls("probe2");
        EXPECT_EQ(Count(calls, "GOODNIGHT") + Count(calls2, "GOODNIGHT"), 1u);
        EXPECT_EQ(Count(calls, "DELETE"), 1u);
        EXPECT_EQ(Count(calls2, "DELETE"), 1u);
        EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);

        // The chain is whole again: the viewer behind ours still hears.
        behind->Clear();
        ASSERT_TRUE(desk->SetClipboardText("after"));
        EXPECT_EQ(behind->DrawCount(), 1u);
        behind.reset();
    }
}

TEST_F(MainWindow, EndOfSessionEndsCleanly) {
    dir->Add("probe.dll", "probe.dll");
    ASSERT_TRUE(Start());
    EXPECT_TRUE(desk->EndSession());
    EXPECT_EQ(desk->WaitExit(), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"REGISTER", "GOODMORNING", "GOODNIGHT", "DELETE"}));
    EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
    EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), 0u);
}

// The session ends while the host's dialog, or a module's own settings box
// inside it, is open: the dialogs close, and only then are the modules told
// and unloaded (never under a module's running code).
TEST_F(MainWindow, EndOfSessionWhileDialogsAreOpen) {
    for (bool moduleBox : {false, true}) {
        SCOPED_TRACE(moduleBox ? "module's box" : "host's dialog");
        Fresh();
        dir->Add("probe.dll", "probe.dll");
        Answer("probe", "SettingBox", "1");
        ASSERT_TRUE(Start());
        DialogDriver dlg(*desk);
        ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ABOUT));
        if (moduleBox) { ASSERT_TRUE(dlg.Click(IDC_SETTING)); }
        ASSERT_EQ(dlg.Depth(), moduleBox ? 2 : 1);

        EXPECT_TRUE(desk->EndSession());
        EXPECT_EQ(desk->WaitExit(), 0);
        auto calls = Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
                  (std::vector<std::string>{"GOODNIGHT", "DELETE"}));
        EXPECT_EQ(Count(calls, "GOODNIGHT"), 1u);
        EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
    }
}

// A module shows a box inside CONVERT, on either path, and the session
// ends or the user closes the host meanwhile: the box closes, CONVERT
// returns, and only then are the modules told and unloaded (never under
// its running code). The text it converted still lands on the clipboard.
TEST_F(MainWindow, EndWhileConvertRunsALoopWaitsForItsReturn) {
    for (bool drop : {false, true}) {
        for (bool endSession : {false, true}) {
            SCOPED_TRACE(std::string(drop ? "drop" : "clipboard") + (endSession ? ", end of session" : ", close"));
            Fresh();
            dir->Add("probe.dll", "probe.dll");
            ASSERT_TRUE(Start());
            Answer("probe", "ConvertBox", "1");
            ClearLog();
            DialogDriver dlg(*desk);
            if (drop) {
                ASSERT_TRUE(desk->DropFiles(hwndMain, {WriteText("a.txt", "dropped")}));
                desk->Do([] {});
            } else {
                ASSERT_TRUE(desk->SetClipboardText("copied"));
            }
            ASSERT_EQ(dlg.Depth(), 1);  // the module's box, inside CONVERT

            if (endSession) {
                desk->EndSession();
            } else {
                desk->SendSysCommand(hwndMain, SC_CLOSE);
            }
            EXPECT_EQ(desk->WaitExit(), 0);
            auto calls = Calls();
            EXPECT_EQ(calls, (std::vector<std::string>{"CONVERT", "CONVERTED", "GOODNIGHT", "DELETE"}));
            EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
            EXPECT_EQ(desk->ClipboardText(), drop ? "DROPPED" : "COPIED");
        }
    }
}

// Another program's window, which refuses to let the session end.
HWND MakeRefuser() {
    WNDCLASS wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == WM_QUERYENDSESSION ? FALSE : DefWindowProc(h, m, w, l);
    };
    wc.lpszClassName = "Refuser";
    RegisterClass(&wc);
    return CreateWindow("Refuser", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr);
}

// The host agrees to end the session and shuts down at once, so a program
// asked after it that refuses cannot keep it: it ends all the same.
TEST_F(MainWindow, EndsWhenALaterProgramRefusesTheEndOfSession) {
    dir->Add("probe.dll", "probe.dll");
    ASSERT_TRUE(Start());
    HWND refuser = desk->Query<HWND>([] { return MakeRefuser(); });
    ASSERT_NE(refuser, 0);
    EXPECT_FALSE(desk->EndSession());  // refused
    EXPECT_EQ(desk->WaitExit(), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"REGISTER", "GOODMORNING", "GOODNIGHT", "DELETE"}));
    EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
}

// A program asked before the host refuses: the host is not asked and keeps
// running. Then the session is ended anyway (as when the desktop goes
// away), which the host hears only as WM_ENDSESSION: it shuts down there,
// leaving the viewer chain itself at once, before its windows go.
TEST_F(MainWindow, EndOfSessionForcedAfterARefusal) {
    dir->Add("probe.dll", "probe.dll");
    MakeDesktop();
    ASSERT_NE(MakeRefuser(), 0);  // before the host: asked first
    ASSERT_TRUE(Run());
    auto front = desk->JoinClipboardViewer();  // our viewer is its next
    ASSERT_EQ(front->Next(), hwndViewer);
    ClearLog();

    EXPECT_FALSE(desk->EndSession());
    EXPECT_TRUE(desk->Running());
    EXPECT_TRUE(Calls().empty());

    front->Clear();
    desk->Do([this] {
        SendMessage(hwndMain, WM_ENDSESSION, TRUE, 0);
        // A change while the program has not ended yet: the chain no
        // longer holds our viewer.
        if (OpenClipboard(0)) {
            EmptyClipboard();
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 2);
            if (h) {
                *(char *)GlobalLock(h) = 'x';
                GlobalUnlock(h);
            }
            SetClipboardData(CF_TEXT, h);
            CloseClipboard();
        }
    });
    EXPECT_EQ(desk->WaitExit(), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GOODNIGHT", "DELETE"}));
    EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
    auto events = front->Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].message, (UINT)WM_CHANGECBCHAIN);  // the host left first
    EXPECT_EQ((HWND)events[0].wParam, hwndViewer);
    EXPECT_EQ(events[1].message, (UINT)WM_DRAWCLIPBOARD);
    EXPECT_EQ(front->Next(), (HWND)0);
    front.reset();
}

TEST_F(MainWindow, EndsAtOnceWithoutModules) {
    for (bool withOtherFiles : {false, true}) {
        SCOPED_TRACE(withOtherFiles);
        Fresh();
        if (withOtherFiles) dir->WriteFile(dir->Mods() + "/readme.txt", "not a module");
        MakeDesktop();
        ASSERT_TRUE(desk->StartProgram(vektest::BinDir() + "/vekfilt.prog.so"));
        EXPECT_EQ(desk->WaitExit(), 0);
        EXPECT_EQ(desk->LiveCount(Live::Windows), 0u);
        EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), 0u);
    }
}

// Every allocation of the start failing in turn: the host either runs or
// closes itself, and whatever it did is undone when it ends.
TEST_F(MainWindow, FaultSweepOverTheStart) {
    dir->Add("probe.dll", "probe.dll");
    dir->Add("probe.dll", "probe2.dll");
    MakeDesktop();
    long rounds = win16::testing::FaultSweep(
        *desk,
        [&] {
            ASSERT_TRUE(desk->StartProgram(vektest::BinDir() + "/vekfilt.prog.so"));
            if (desk->Running()) desk->SendSysCommand(desk->FindWindowByClass("vekfilt"), SC_CLOSE);
        },
        [&](long nth, bool) {
            SCOPED_TRACE(nth);
            EXPECT_EQ(desk->WaitExit(), 0);
            EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), 0u);
            EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
            EXPECT_EQ(desk->LiveCount(Live::Windows), 0u);
        });
    EXPECT_GT(rounds, 1);
    EXPECT_EQ(desk->BadHandleCount(), 0u);
}

// The first file found is not a module: it is current all the same, with no
// caption and no icon (heard), and the user picks a module in the dialog.
TEST_F(MainWindow, FirstFileNotAModuleLeavesAnEmptyCurrentFilter) {
    for (const char *notModule : {"noreg.dll", "notalib.dll"}) {
        SCOPED_TRACE(notModule);
        Fresh();
        dir->Add("probe.dll", "probe.dll");
        Answer("probe", "Title", "the probe");
        // A name the directory search reports before the probe.
        std::string first;
        for (char c = 'a'; c <= 'z' && first.empty(); c++) {
            std::string name = std::string(1, c) + ".dll";
            dir->Add(notModule, name);
            if (dir->DirectoryOrder()[0] == name)
                first = name;
            else
                vektest::fs::remove(dir->Mods() + "/" + name);
        }
        ASSERT_FALSE(first.empty());
        ASSERT_TRUE(Start());

        EXPECT_EQ(desk->Caption(hwndMain), "");
        EXPECT_EQ(desk->Beeps().size(), 1u);
        EXPECT_FALSE(desk->AcceptsFiles(hwndMain));
        EXPECT_EQ(Calls(), (std::vector<std::string>{"REGISTER"}));
        EXPECT_EQ(desk->LiveCount(Live::Libraries), 1u);

        // Enable reaches nobody; clipboard changes are not converted.
        ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ENABLE));
        ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ENABLE));
        ASSERT_TRUE(desk->SetClipboardText("text"));
        EXPECT_EQ(desk->ClipboardText(), "text");

        ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ABOUT));
        DialogDriver dlg(*desk);
        auto top = dlg.Top();
        ASSERT_TRUE(top);
        EXPECT_EQ((*top)[IDC_FILTERLIST].items, (std::vector<std::string>{"the probe"}));
        EXPECT_EQ((*top)[IDC_FILTERLIST].selection, -1);
        ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, "the probe"));
        dlg.PressEnter();
        EXPECT_FALSE(dlg.Top());
        EXPECT_EQ(desk->Caption(hwndMain), "probe");
        EXPECT_EQ(Calls(), (std::vector<std::string>{"REGISTER", "GOODMORNING"}));
        ASSERT_TRUE(desk->SetClipboardText("text"));
        EXPECT_EQ(desk->ClipboardText(), "TEXT");

        EXPECT_EQ(Close(), 0);
        EXPECT_EQ(Calls(), (std::vector<std::string>{"REGISTER", "GOODMORNING", "CONVERT", "GOODNIGHT", "DELETE"}));
        EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
    }
}

TEST_F(MainWindow, FilterWithoutIconIsHeardAndKeepsTheHostsIcon) {
    dir->Add("probe.dll", "probe.dll");
    Answer("probe", "Icon", "0");
    ASSERT_TRUE(Start());
    EXPECT_EQ(desk->Beeps(), (std::vector<UINT>{0}));
    HICON hostIcon = desk->Query<HICON>(
        [this] { return LoadIcon((HINSTANCE)GetWindowWord(hwndMain, GWW_HINSTANCE), MAKEINTRESOURCE(101)); });
    EXPECT_NE(hostIcon, 0);
    EXPECT_EQ(desk->ClassIcon(hwndMain), hostIcon);
}

// The real program, stopped by a signal: the layer ends the session, and the
// host tells its modules goodbye and leaves.
TEST_F(MainWindow, ProgramEndsCleanlyOnSignals) {
    std::string exe = vektest::BinDir() + "/vekfilt";
    if (access(exe.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << exe;
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Fresh();
        dir->Add("probe.dll", "probe.dll");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir->Mods().c_str()) != 0) _exit(101);
            setenv("WINDIR", dir->Win().c_str(), 1);
            setenv("LANG", "C", 1);
            execl(exe.c_str(), exe.c_str(), (char *)nullptr);
            _exit(102);
        }
        // Running once GOODMORNING is in the log.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Count(Calls(), "GOODMORNING") == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Count(Calls(), "GOODMORNING"), 1u);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(Calls(), (std::vector<std::string>{"REGISTER", "GOODMORNING", "GOODNIGHT", "DELETE"}));
    }
}

}  // namespace
}  // namespace hosttest
