// What a person sees: the programs' top-level windows as desktop icons, and
// their system menus as popups, drawn by FLTK on a thread of its own.
//
// The UI thread never touches layer state. The GUI thread hands it
// snapshots (IconView, MenuView); what the person does goes back to the GUI
// thread as actions on the session's input queue.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace win16 {
class InputQueue;
}

namespace win16::x11 {

struct IconView {
    HWND hwnd = 0;
    bool shown = false;
    std::string caption;          // UTF-8
    int width = 0, height = 0;    // icon size; 0: none
    std::vector<uint32_t> argb;   // width * height, alpha 0 for transparent
    bool acceptFiles = false;
    bool topmost = false;
};

struct MenuItemView {
    UINT id = 0;
    std::string label;  // UTF-8, FLTK's '&' marks the access key
    bool separator = false, checked = false, greyed = false;
};

struct ControlView {
    HWND hwnd = 0;
    enum class Kind { PushButton, DefButton, CheckBox, RadioButton, GroupBox, Static, Edit, ComboBox } kind = Kind::Static;
    int x = 0, y = 0, w = 0, h = 0;  // pixels, in the dialog's client area
    std::string text;                // UTF-8, '&' marks the access key
    DWORD style = 0;
    bool checked = false, enabled = true, visible = true;
    std::vector<std::string> items;  // combo boxes, in the layer's order
    int cur = -1;
    size_t selStart = 0, selEnd = 0;  // edit fields: the selection, in bytes of `text`
};

struct DialogView {
    HWND hwnd = 0;
    bool shown = false;
    std::string caption;
    int x = 0, y = 0, w = 0, h = 0;  // screen position, client size
    std::vector<ControlView> controls;
    HWND focus = 0;  // the control with the layer's keyboard focus; 0: none of them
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

    // GUI thread.
    void ShowIcon(IconView view);
    void ForgetIcon(HWND hwnd);
    void PopupMenu(HWND hwnd, std::vector<MenuItemView> items);
    void ShowDialog(DialogView view);
    void ForgetDialog(HWND hwnd);
    // Every action posted before the one that calls this has been handled,
    // and the views it changed are on their way.
    void InputHandled();

    // UI thread -> GUI thread, set by the backend.
    std::function<void(HWND)> onIconClick;                            // open the system menu
    std::function<void(HWND, UINT)> onMenuChoice;                     // WM_SYSCOMMAND
    std::function<void(HWND, std::vector<std::string>, POINT)> onDrop;  // file names
    std::function<void(HWND, int x, int y)> onIconMoved;              // its window's new screen place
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
    void WaitHandled();  // UI thread

    std::shared_ptr<InputQueue> input_;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::function<void()>> calls_;
    bool stop_ = false;
    bool ok_ = false;
    std::condition_variable callsCv_;
    unsigned asked_ = 0, handled_ = 0;  // UI thread: keys sent, keys handled
    std::atomic<bool> lost_{false};  // a connection to the display broke (ours or the bridge's)
    static int DisplayLost(::_XDisplay *);
};

// A menu label in code page 932 as FLTK shows it: UTF-8, the Japanese
// access-key group (0x1E, letter, 0x1F, kana) as the letter in parentheses,
// a tab as a gap before the key name, '@' kept from meaning a symbol.
std::string MenuLabel(const std::string &cp932);
// The same for a control's label.
std::string WidgetLabel(const std::string &cp932);

// The names in an XDND drop: file:// URIs, percent-decoded, or plain
// absolute paths as some sources send them; anything else is left out.
std::vector<std::string> DroppedFiles(const std::string &uriList);

}  // namespace win16::x11
