// What a person sees: the programs' top-level windows as desktop icons, and
// their system menus as popups, drawn by FLTK on a thread of its own.
//
// The UI thread never touches layer state. The GUI thread hands it
// snapshots (IconView, MenuItemView, the layer's DialogView); what the
// person does goes back to the GUI thread as actions on the session's input
// queue.
#pragma once

#include <windows.h>
#include <win16/views.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace win16 {
class InputQueue;
}

namespace win16::x11 {

// The X class of the program's windows (the program's, through the
// session options); before the UI starts.
void UseWindowClass(std::string name);

struct IconView {
    HWND hwnd = 0;
    bool shown = false;
    std::string caption;         // UTF-8
    int width = 0, height = 0;   // icon size; 0: none
    std::vector<uint32_t> argb;  // width * height, alpha 0 for transparent
    bool acceptFiles = false;
    bool topmost = false;
};

struct MenuItemView {
    UINT id = 0;
    std::string label;  // UTF-8, FLTK's '&' marks the access key
    bool separator = false, checked = false, greyed = false;
};

class Ui {
public:
    // Starts the UI thread on the display named by DISPLAY; Ok() tells
    // whether it came up.
    explicit Ui(std::shared_ptr<InputQueue> input);
    ~Ui();
    bool Ok() const { return ok_; }
    // Any thread: a connection to the display broke, and the session is
    // ending for it.
    static bool DisplayGone();
    // Before any thread starts: the toolkit reads its options once, with
    // nowhere to write a preferences file of its own.
    static void PrimeToolkit();

    // GUI thread.
    void ShowIcon(IconView view);
    void ForgetIcon(HWND hwnd);
    // Below the icon, or at `at` on the screen (from the tray).
    void PopupMenu(HWND hwnd, std::vector<MenuItemView> items, std::optional<POINT> at = std::nullopt);
    // The first icon shows in the panel's tray as well (tray.h); with
    // `trayOnly` its window hides while a tray shows it.
    void UseTray(bool trayOnly);
    // What the tray icon's tooltip says beside the filter's name.
    void SetTrayTip(std::string utf8);
    // Move was chosen from the icon's menu: the window manager moves it by
    // the keyboard, or, with none that does, the icon takes the arrow keys
    // itself (a step each, Enter to let go, Esc to put it back). Its new
    // place reaches the layer as onIconMoved.
    void StartMove(HWND hwnd);
    // The layer's view of a dialog (code page 932), shown as ShownDialog makes it.
    void ShowDialog(DialogView view);
    void ForgetDialog(HWND hwnd);
    // Every action posted before the one that calls this has been handled,
    // and the views it changed are on their way.
    void InputHandled();
    // The count of the person's acts (menu choices, drops) and other
    // programs' copies the GUI thread has handled, with all they set off
    // there, shown to other clients as the icons' _WIN16_HANDLED
    // (CARDINAL): a sync point for who drives the desktop from outside.
    void ShowHandled(unsigned count);
    // Other clients may hand the program requests from the command line
    // (see commands.h): a control window of the UI's, named on the window
    // that owns the program's claim `claim` on the display.
    void ListenForRequests(std::string claim);
    // The answer to a request, on the window the client gave.
    void Reply(unsigned long window, bool ok, std::string text);

    // UI thread -> GUI thread, set by the backend.
    std::function<void(HWND)> onIconClick;                              // open the system menu
    std::function<void(HWND, UINT)> onMenuChoice;                       // WM_SYSCOMMAND
    std::function<void(HWND, std::vector<std::string>, POINT)> onDrop;  // file names
    std::function<void(HWND, int x, int y)> onIconMoved;                // its window's new screen place
    std::function<void(HWND)> onIconClose;                              // the window manager's close
    std::function<void(HWND, POINT)> onTrayMenu;                        // the tray icon asks for the menu there
    // A request from the command line, as it came (commands.h), and the
    // window the answer goes to.
    std::function<void(std::string request, unsigned long replyTo)> onRequest;
    // Dialogs: a control clicked, a list item picked, an edit field's new
    // text, a control the person put the focus on, a key for the dialog
    // manager (Tab, Enter, Esc, arrows, Alt+letter, a letter off an edit
    // field), the close box. onKey must have InputHandled called once the
    // key is handled: the UI waits for it, so what is typed next goes where
    // the key put the focus.
    std::function<void(HWND ctl)> onClick;
    std::function<void(HWND ctl, int index)> onPick;
    std::function<void(HWND ctl, std::string utf8)> onEdit;
    std::function<void(HWND ctl)> onFocus;
    std::function<void(HWND dlg, UINT message, WPARAM key, bool shift)> onKey;
    std::function<void(HWND dlg)> onClose;

private:
    struct Impl;
    void Call(std::function<void()> fn);
    void Loop();
    void RunCalls();
    void WaitHandled();                          // UI thread
    static int MoveKeys(int event);              // UI thread, FLTK's handler of keys no widget took
    static int RawEvent(void *event, void *ui);  // UI thread: X events FLTK does not know
    void WorkAreaChanged();                      // UI thread
    void ShowTray();                             // UI thread: the tray icon as the first icon is now

    std::shared_ptr<InputQueue> input_;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::function<void()>> calls_;
    bool stop_ = false;
    bool ok_ = false;
    std::condition_variable callsCv_;
    unsigned asked_ = 0, handled_ = 0;  // UI thread: keys sent, keys handled
    std::atomic<bool> lost_{false};     // a connection to the display broke (ours or the bridge's)
    unsigned long control_ = 0;         // UI thread: the window requests come to
    static int DisplayLost(::_XDisplay *);
};

}  // namespace win16::x11
