// State of the user area, one per desktop session (see core/session_state.h).
//
// Everything here is touched by the session's GUI thread only (or by the
// test thread while no program runs); the one exception is the input queue,
// which other threads hand actions to and which carries its own lock.
#pragma once

#include "session_state.h"

#include <deque>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace win16 {

// Dialogs, controls and message boxes keep their state here
// (platform/user/dialog_state.h).
struct DialogState;
struct DialogStateDeleter {
    void operator()(DialogState *) const;  // defined with DialogState
};

class Backend;     // user/backend.h
class InputQueue;  // user/backend.h
struct WndClass;   // user/window_internal.h
struct Window;
struct Menu;

struct ClipEntry {
    UINT format;
    HANDLE data;  // 0: promised, rendered on request by the owner
};

struct ClipboardState {
    bool open = false;
    HWND openWindow = 0;
    HWND owner = 0;
    bool changed = false;                  // emptied or set since it was opened
    HWND rendering = 0;                    // owner answering WM_RENDERFORMAT, may set data unopened
    std::vector<ClipEntry> entries;        // in the order they were set
    std::vector<HWND> viewers;             // the chain, first viewer at the front
    std::vector<std::string> formatNames;  // registered formats from 0xC000
};

struct UserState {
    UserState();
    ~UserState();

    std::unique_ptr<DialogState, DialogStateDeleter> dialogs;

    // classes: application classes keyed by instance, then the global ones
    std::vector<std::unique_ptr<WndClass>> classes;
    ATOM nextAtom = 0xC000;

    // Every live window and menu, so the session's end can free them
    // without the handle table.
    std::unordered_set<Window *> liveWindows;
    std::unordered_set<Menu *> liveMenus;

    // windows
    std::unique_ptr<Window> desktop;
    std::vector<HWND> topLevel;  // creation order
    HWND focus = 0;
    HWND active = 0;
    int defaultPlacement = 0;  // CW_USEDEFAULT cascade
    HWND moving = 0;           // the window a person moves after choosing Move
    std::set<HWND> toPaint;    // invalidated windows, in handle order

    // procedure cookies for GWL_WNDPROC, which is only 32 bits wide
    std::vector<WNDPROC> procCookies;

    // the GUI thread's queue
    std::deque<MSG> posted;
    bool quitPending = false;
    int quitCode = 0;
    DWORD tick = 0;  // message time: a counter, for determinism
    int getMessageDepth = 0;

    // the task whose code runs now (RunProgram); 0 for the harness's own work
    HINSTANCE currentTask = 0;

    ClipboardState clipboard;
    std::vector<UINT> beeps;
    HGDIOBJ stock[17] = {};

    std::unique_ptr<Backend> backend;
    std::shared_ptr<InputQueue> input;
};

}  // namespace win16
