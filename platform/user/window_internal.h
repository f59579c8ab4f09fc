// Windows and classes inside the layer, for the other parts of the user area
// (dialogs, controls, menus, the clipboard) and the harness.
#pragma once

#include "user_state.h"

#include <string>
#include <vector>

namespace win16 {

struct WndClass {
    ATOM atom = 0;
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = 0;
    HICON hIcon = 0;
    HCURSOR hCursor = 0;
    HBRUSH hbrBackground = 0;
    std::string menuName;
    bool system = false;  // every instance may create it
    int windows = 0;      // live windows of the class
    std::vector<BYTE> extra;
};

struct Window {
    HWND hwnd = 0;
    WndClass *cls = nullptr;
    WNDPROC proc = nullptr;
    HINSTANCE hInstance = 0;
    HINSTANCE task = 0;  // the task that made it (0: the layer's own)
    HWND parent = 0;     // children
    HWND owner = 0;      // popups and overlapped windows
    WORD id = 0;         // children: the control id (the hMenu argument)
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;
    RECT rect{};        // relative to the parent's client area; screen for top-level
    RECT normalRect{};  // while iconic or zoomed: where it comes back to
    bool destroying = false;
    HMENU sysMenu = 0;
    HMENU menu = 0;
    std::vector<HWND> children;  // creation order
    std::vector<BYTE> extra;     // cbWndExtra bytes
};

struct MenuItem {
    UINT flags = 0;  // MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_DISABLED, MF_CHECKED...
    UINT id = 0;     // the command; for a popup, its menu
    std::string text;
};

struct Menu {
    HMENU hmenu = 0;
    bool popup = false;
    HWND systemOf = 0;  // the window whose system menu this is
    std::vector<MenuItem> items;
};

Menu *GetMenu(HMENU h, const char *api);
Menu *PeekMenu(HMENU h);

// The window behind a handle, or nullptr: Get reports a bad handle for
// `api`, Peek says nothing. Both know the desktop window.
Window *GetWindow(HWND h, const char *api);
Window *PeekWindow(HWND h);

// A class every instance can create (BUTTON, EDIT, the dialog class...).
ATOM RegisterSystemClass(const WNDCLASS &wc);
// The children of `parent`, in creation order (the tab order).
std::vector<HWND> ChildWindows(HWND parent);

// The window's text without a message round trip (what WM_SETTEXT's
// default handling stores).
void SetWindowTextDirect(HWND h, const char *text);

// Screen rectangle of the window and of its client area.
RECT ScreenRect(const Window &w);
RECT ClientScreenRect(const Window &w);

// The person moved an iconic top-level window's icon to (x, y) on the
// screen: its place, told as MoveWindow tells a move (WM_MOVE). Other
// windows are left as they are.
void MoveIcon(HWND hwnd, int x, int y);

// Runs `fn` as the layer's own work (windows it makes belong to no task).
class LayerTask {
public:
    LayerTask();
    ~LayerTask();
    LayerTask(const LayerTask &) = delete;
    LayerTask &operator=(const LayerTask &) = delete;

private:
    HINSTANCE saved_;
};

// Destroys the top-level windows a task left, and forgets its classes.
void EndTaskWindows(HINSTANCE task);

// Menus (menu.cpp).
void DestroyWindowMenus(Window &w);
// Posted messages for a window being destroyed (message.cpp).
void DropPostedMessages(HWND h);
// The clipboard forgets a window being destroyed (clipboard.cpp).
void ClipboardWindowGone(HWND h);

// Case-insensitive comparison of ASCII names (class names, formats).
bool SameName(const std::string &a, const char *b);

}  // namespace win16
