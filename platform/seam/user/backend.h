// The seam between the layer and what a person sees and does.
//
// The layer keeps every window, menu and clipboard fact itself. A backend is
// told when something visible changes, and the outside world (a person, the
// test harness, another program, a signal) reaches the program only as
// actions handed to the session's input queue: the GUI thread runs them from
// GetMessage, one at a time, as a real system delivers input.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace win16 {

enum class WindowChange { Shown, Hidden, Moved, Text, State, ZOrder, Enabled, Icon, Menu, AcceptFiles };

class Backend {
public:
    virtual ~Backend() = default;
    virtual void WindowCreated(HWND) {}
    virtual void WindowChanged(HWND, WindowChange) {}
    virtual void WindowDestroyed(HWND) {}
    virtual void Beep(UINT /*uAlert*/) {}
    // The clipboard was closed after a change.
    virtual void ClipboardChanged() {}
    virtual void MessageBoxShown(HWND) {}
    // The keyboard focus moved (SetFocus, after WM_KILLFOCUS and WM_SETFOCUS).
    virtual void FocusChanged(HWND /*hwndLost*/, HWND /*hwndGot*/) {}
    // Move was chosen from the window's system menu: the window is the
    // person's to move, by keys or the mouse, until they let it go (then
    // person::MoveTo or person::IconMoved tells its new place).
    virtual void MoveStarted(HWND) {}
};

// The headless backend (platform/headless): shows nothing. Every session
// starts with it.
std::unique_ptr<Backend> MakeHeadlessBackend();
Backend &CurrentBackend();
// Replaces the session's backend; the launcher picks one before the
// program runs. nullptr puts the headless one back.
void SetBackend(std::unique_ptr<Backend> backend);

// Actions for the GUI thread. The GUI thread counts as idle while it waits
// here for the next action, having nothing else to do.
class InputQueue {
public:
    // Any thread. False, and nothing queued, when no GUI thread runs.
    bool Post(std::function<void()> action);

    // GUI thread: the next action, waiting (idle) until there is one.
    std::function<void()> Take();

    // Test thread: waits until the GUI thread is idle with every action
    // posted so far taken, or the program has ended. False on timeout.
    bool WaitIdle(std::chrono::milliseconds limit);
    // Waits for the program's end. False on timeout.
    bool WaitEnded(std::chrono::milliseconds limit);

    void SetEnded(bool ended);
    bool Ended() const;
    // The GUI thread has waited for input since the program started: it
    // got as far as having nothing to do.
    bool EverIdle() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> actions_;
    bool idle_ = false;
    bool everIdle_ = false;
    bool ended_ = true;
};

// The session's input queue; made with the user area, so take it on the
// thread that starts the session, before the GUI thread runs.
std::shared_ptr<InputQueue> SessionInput();

// Ends the user's session: WM_QUERYENDSESSION to every top-level window of
// a program, then WM_ENDSESSION with the verdict, and, when the session
// ends, the quit message. With `force` the session ends even if a window
// refuses. GUI thread. True when the session ended.
bool EndUserSession(bool force);

}  // namespace win16
