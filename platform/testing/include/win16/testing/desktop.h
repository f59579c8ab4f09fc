/*
 * win16/testing/desktop.h -- the desktop harness: tests drive programs the
 * way a person and other programs would.
 *
 * A Desktop is a fresh session. The program under test runs on a GUI thread
 * of its own; the test thread acts by handing actions to it and waiting
 * until it is idle again (blocked in GetMessage with nothing queued, also
 * inside a modal loop). Observations are made only while it is idle. When
 * no program runs, actions and observations run inline on the test thread.
 *
 * There is one desktop session at a time: one Desktop at a time, and its
 * ClipboardViewers go before it (those left are forgotten with it).
 *
 * Every wait is bounded by the idle time limit; a program that does not
 * come back to idle fails the test with a message naming what was waited
 * for. Calls with bad handles fail the test, unless the options say not to.
 */
#pragma once

#include <windows.h>
#include <win16/faults.h>
#include <win16/session.h>
#include <win16/views.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace win16 {
class InputQueue;
}

namespace win16::testing {

struct DesktopOptions {
    std::string windowsDir;       // empty: a fresh temporary directory, removed at the end
    std::string language = "en";  // "en" or "ja"
    std::string currentDir;       // empty: the process's working directory
    int screenWidth = 640;
    int screenHeight = 480;
    std::chrono::milliseconds idleLimit{10000};
    bool failOnBadHandle = true;
};

using MenuItemInfo = ::win16::MenuItemView;

class Desktop;

// A window of "another program" in the clipboard viewer chain. It records
// every WM_DRAWCLIPBOARD and WM_CHANGECBCHAIN it hears and passes them on as
// a well-behaved viewer does.
class ClipboardViewer {
public:
    struct Event {
        UINT message;  // WM_DRAWCLIPBOARD or WM_CHANGECBCHAIN
        WPARAM wParam;
        LPARAM lParam;
        int depth;  // notifications of this viewer already running when it came
    };
    ~ClipboardViewer();
    HWND Window() const { return hwnd_; }
    HWND Next() const;                  // its successor in the chain
    std::vector<Event> Events() const;  // in order
    size_t DrawCount() const;           // WM_DRAWCLIPBOARD heard
    void Clear();
    // Leaves the chain (ChangeClipboardChain with its successor). Also done
    // when the viewer is destroyed.
    void Leave();

    struct State;  // the harness's own

private:
    friend class Desktop;
    ClipboardViewer(Desktop &desk, std::shared_ptr<State> state, HWND hwnd);
    Desktop &desk_;
    std::shared_ptr<State> state_;
    HWND hwnd_;
};

class Desktop {
public:
    explicit Desktop(DesktopOptions options = {});
    // Ends a program that still runs (the end of the session), then the session.
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    const DesktopOptions &Options() const { return options_; }
    const std::string &WindowsDir() const { return windowsDir_; }

    // ---- running programs ----
    // Runs `main` on a new GUI thread; returns once it is idle (or ended).
    void Start(std::function<int()> main);
    // Loads a program built with add_win16_program (its .prog.so) afresh
    // and runs its WinMain as a new task; the code is unloaded when it ends,
    // so every start has fresh globals. False (and a test failure) when the
    // file is no program.
    bool StartProgram(const std::string &path, const std::string &cmdLine = "", int nCmdShow = SW_SHOWNORMAL);
    bool Running() const;
    // Waits for the program's end; WinMain's result (-1 when it did not end).
    int WaitExit();

    // ---- acting ----
    // Runs fn on the GUI thread (inline when no program runs) and returns
    // once the GUI thread is idle again.
    void Do(std::function<void()> fn);
    void Do(const std::string &what, std::function<void()> fn);
    template <class R>
    R Query(std::function<R()> fn) {
        auto r = std::make_shared<std::optional<R>>();
        Do("a query", [r, fn] { *r = fn(); });
        return r->has_value() ? **r : R{};
    }

    // As another program: put text on the clipboard (open, empty, set,
    // close, so the viewer chain is told). The bytes go as they are, with a
    // terminating zero added. False when the clipboard cannot be opened.
    bool SetClipboardText(const std::string &bytes, UINT format = CF_TEXT);
    // What the clipboard holds in `format`, up to its first zero byte;
    // nullopt when the format is absent or its data is none (or the
    // clipboard is held open by someone).
    std::optional<std::string> ClipboardText(UINT format = CF_TEXT);
    std::vector<UINT> ClipboardFormats();
    HWND ClipboardOwner();
    // Holds the clipboard open, as a program in the middle of its work.
    bool HoldClipboardOpen();
    void ReleaseClipboard();
    // Joins the viewer chain with a recording window.
    std::unique_ptr<ClipboardViewer> JoinClipboardViewer();

    // As the user: choose an item of a window's system menu. The menu is
    // initialised first (WM_INITMENU, WM_INITMENUPOPUP), as when it opens;
    // then the command is posted. A missing or greyed item cannot be
    // chosen: false, nothing posted.
    bool ChooseSystemMenuItem(HWND hwnd, UINT id);
    // The command as from the keyboard (no menu): posted WM_SYSCOMMAND.
    void SendSysCommand(HWND hwnd, UINT cmd);
    // Drops files on the window: they are read as a desktop reads them
    // (their bytes, bare LF as CR LF; see person::ReadDroppedFiles), then
    // WM_DROPFILES with a new drop handle that names their texts, only when
    // the window accepts files. False otherwise. A name skipped rings the
    // bell once for the drop.
    bool DropFiles(HWND hwnd, const std::vector<std::string> &names, POINT pt = POINT{1, 1});
    // Once Move was chosen from its system menu, the person puts the window
    // (or its icon) with its top-left corner at `to` on the screen and lets
    // it go. False, and nothing moved, when no move of it is under way.
    bool MoveTo(HWND hwnd, POINT to);
    // Ends the user's session: WM_QUERYENDSESSION to the programs' top-level
    // windows; if all agree, WM_ENDSESSION and the quit message. True when
    // the session ended.
    bool EndSession();

    // ---- observing (while idle) ----
    std::vector<HWND> TopLevelWindows();  // the programs' windows, in creation order
    HWND FindWindowByClass(const std::string &cls);
    std::string Caption(HWND hwnd);
    std::string ClassName(HWND hwnd);
    HICON ClassIcon(HWND hwnd);
    bool IsTopmost(HWND hwnd);
    bool IsVisible(HWND hwnd);
    bool IsIconic(HWND hwnd);
    bool IsEnabled(HWND hwnd);
    bool IsWindow(HWND hwnd);
    bool AcceptsFiles(HWND hwnd);
    RECT Rect(HWND hwnd);
    std::vector<MenuItemInfo> SystemMenu(HWND hwnd);
    // The system menu as the user sees it on opening it: initialised first
    // (WM_INITMENU, WM_INITMENUPOPUP), then read; it is closed again
    // without a choice.
    std::vector<MenuItemInfo> OpenSystemMenu(HWND hwnd);
    std::vector<MenuItemInfo> MenuItems(HMENU hmenu);
    std::vector<UINT> Beeps();  // every MessageBeep of the session, in order
    void ClearBeeps();

    // ---- faults and counts ----
    void SetAllocFaults(const AllocFaults &faults);
    long AllocationCount();
    long FaultsFired();
    // Live objects, not counting the harness's own windows.
    size_t LiveCount(Live what);
    size_t BadHandleCount();

private:
    friend class ClipboardViewer;
    bool Wait(const std::string &what);
    HWND Agent();
    void Join();

    DesktopOptions options_;
    std::string windowsDir_;
    bool ownWindowsDir_ = false;
    std::shared_ptr<InputQueue> input_;
    std::thread gui_;
    std::atomic<std::thread::id> guiId_{};
    std::shared_ptr<int> result_;
    bool wedged_ = false;
    HWND agent_ = 0;
    bool holding_ = false;
    std::vector<std::weak_ptr<ClipboardViewer::State>> viewers_;
};

// Runs `scenario` with the 1st, 2nd, 3rd... allocation failing, until a
// round in which no fault fired, calling `check` after each round with the
// failing allocation's number and whether it fired. Faults are off again
// after each round. Returns the number of rounds.
long FaultSweep(Desktop &desk, const std::function<void()> &scenario,
                const std::function<void(long nth, bool fired)> &check, long maxRounds = 100000);

}  // namespace win16::testing
