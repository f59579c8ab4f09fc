// win16/views.h -- what a desktop shows of the programs' windows: a
// window, a menu, a dialog and its controls, as the layer holds them (texts
// in code page 932, whole). The X11 backend draws from these, the desktop
// harness hands them to tests; both take them from the person module of
// the user area (user/person.h), on the GUI thread.
#pragma once

#include <windows.h>
#include <win16/image.h>

#include <cstddef>
#include <string>
#include <vector>

namespace win16 {

// The low bits of a control's style that say which kind of button, static
// or combo box it is (BS_*, SS_*, CBS_*).
inline constexpr DWORD kControlTypeMask = 0x0F;

struct WindowView {
    HWND hwnd = 0;
    HWND parent = 0;  // children
    HWND owner = 0;   // owned top-level windows
    HINSTANCE instance = 0;
    std::string cls;
    std::string text;  // the caption, whole
    RECT rect{};       // screen coordinates
    DWORD style = 0, exStyle = 0;
    bool visible = false;
    bool enabled = false;  // the window itself; see person::Usable for input
    bool iconic = false;
    bool topmost = false;
    bool acceptFiles = false;
    HICON icon = 0;                    // the class icon
    const Win16Icon *image = nullptr;  // its picture, when it has one
};

struct MenuItemView {
    UINT id = 0;  // for a popup: its menu
    std::string text;
    bool checked = false;
    bool greyed = false;  // MF_GRAYED or MF_DISABLED
    bool separator = false;
    bool popup = false;
};

struct ControlView {
    enum class Kind { PushButton, DefButton, CheckBox, RadioButton, GroupBox, Static, Edit, ComboBox, Other };
    HWND hwnd = 0;
    int id = 0;
    std::string cls;  // "BUTTON", "STATIC", "EDIT", "COMBOBOX"
    Kind kind = Kind::Other;
    std::string text;  // a drop-down list's text is its selected item's
    DWORD style = 0;
    int check = 0;  // BM_GETCHECK for check boxes and radio buttons, else 0
    bool enabled = false;
    bool visible = false;
    bool focused = false;
    RECT rect{};  // screen coordinates
    // Edit fields: the selection, as byte offsets into `text`.
    size_t selStart = 0, selEnd = 0;
    // Combo boxes.
    std::vector<std::string> items;
    int selection = -1;
    bool dropped = false;
};

struct DialogView {
    HWND hwnd = 0;
    HWND owner = 0;
    std::string caption;
    RECT rect{};      // the window, screen coordinates
    RECT client{};    // its client area, screen coordinates
    DWORD style = 0;  // as the template gave it: WS_VISIBLE and WS_DISABLED aside
    bool visible = false;
    bool enabled = false;               // false while a dialog or box it owns is open
    std::vector<ControlView> controls;  // template order
    HWND focus = 0;                     // the control holding the keyboard focus; 0: none of them
    // Message boxes.
    bool messageBox = false;
    std::string text;
    UINT mbStyle = 0;  // as given to MessageBox
    // How many dialogs and message boxes are open, this one included.
    int depth = 0;
};

}  // namespace win16
