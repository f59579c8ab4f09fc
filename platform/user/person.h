// A person at the desktop: what they see of the programs' windows, and what
// they do to them. Every desktop (the X11 backend, the test harness) acts
// and looks through these, so Windows 3.1's rules for input hold the same
// on all of them:
//
// - input goes only to a usable window: one that exists, is visible, and is
//   enabled together with every window it lies in. A disabled window takes
//   no click, no menu and no drop.
// - a modal dialog owns input: its loop disables its owner (and so every
//   dialog further out), so only the innermost dialog is usable.
//
// Acts do what the hardware would: they post the messages the window gets,
// so they run in queue order with what came before; the effects follow once
// the GUI thread has handled them. All of this runs on the GUI thread.
#pragma once

#include <windows.h>
#include <win16/views.h>

#include <optional>
#include <string>
#include <vector>

namespace win16::person {

// ---- what a person sees ----

// The window's caption or text, whole, as the layer holds it; "" for no window.
std::string WindowText(HWND hwnd);
// nullopt for no window.
std::optional<WindowView> ViewWindow(HWND hwnd);
// The items of a menu, in order; empty for no menu.
std::vector<MenuItemView> MenuItems(HMENU hmenu);
// The dialog or message box `hwnd`, with its controls; nullopt when it is none.
std::optional<DialogView> ViewDialog(HWND hwnd);
// The dialog or message box whose modal loop runs innermost; 0 when none.
HWND TopDialog();
// How many dialogs and message boxes are open.
int DialogDepth();
// The dialog `hwnd` is (or lies in); 0 when it is in none.
HWND DialogOf(HWND hwnd);
// The top-level window `hwnd` lies in (itself for a top-level one); 0 for none.
HWND TopLevel(HWND hwnd);
// The text the open clipboard holds in `format`; nullopt when none. The
// caller has the clipboard open.
std::optional<std::string> ClipboardText(UINT format);
// Whether the files dropped and read since the last call ended their lines
// with a bare LF (true) or CR LF (false); nullopt when none was read. The
// programs read them with CR LF either way; a desktop gives the result of a
// drop back with the files' own line ends.
std::optional<bool> TakeDropLineFeeds();

// ---- the rules ----

// Whether a person can reach `hwnd` at all (see above).
bool Usable(HWND hwnd);

// ---- what a person does ----

// A press on the window's icon or system-menu box: the menu is initialised
// as it opens (WM_INITMENU, WM_INITMENUPOPUP), sent at once. The menu, or 0
// when the window has none, cannot take it, or went away meanwhile.
HMENU OpenSystemMenu(HWND hwnd);
// An item picked from the open system menu: WM_SYSCOMMAND with its id.
// False, and nothing sent, for a greyed item, a separator, an id the menu
// has not, or a window that cannot take it.
bool ChooseMenuItem(HWND hwnd, UINT id);
// Files let go over the window: WM_DROPFILES with a new drop handle. False
// when the window takes no files (or no input).
bool DropFiles(HWND hwnd, const std::vector<std::string> &names, POINT pt);
// The person put an iconic window's icon at (x, y) on the screen (by hand,
// or the window manager for them): WM_MOVE as MoveWindow tells a move. It
// ends a move begun from the system menu.
void IconMoved(HWND hwnd, int x, int y);

// Move from the system menu (SC_MOVE, through the default window
// procedure): a visible top-level window becomes the one the person moves,
// and the backend is told so it can hand it to them.
void StartMove(HWND hwnd);
// The window a person is moving; 0 when none.
HWND Moving();
// The person lets the window they are moving go with its top-left corner
// at (x, y) on the screen: an icon moves as IconMoved says, another window
// as MoveWindow moves it, its size kept. False, and nothing moved, when
// this window is not being moved.
bool MoveTo(HWND hwnd, int x, int y);
// The window's system menu opened and its Close chosen, as the close box
// does: WM_INITMENU, then WM_SYSCOMMAND SC_CLOSE.
bool CloseWindow(HWND hwnd);

// Controls of a dialog. False, and nothing sent, for a control a person
// cannot reach.
// A mouse click: a button does what a click does, a combo box opens or
// closes its list.
bool Click(HWND ctl);
// A press of the mouse that puts the focus on the control (an edit field).
bool Focus(HWND ctl);
// A combo box's item picked with the mouse, by its index.
bool PickItem(HWND ctl, int index);
// A combo box's list opened or closed.
bool OpenList(HWND ctl, bool open);
// Clicks into an edit field (or a combo box's edit part), selects all and
// types `text` over it, one character message per byte.
bool TypeOver(HWND ctl, const std::string &text);
// The edit field's text as the person left it in a field of their own.
bool EditText(HWND ctl, const std::string &text);
// A key for the dialog: to the control with the focus when it lies in the
// dialog, else to the dialog. WM_KEYDOWN comes with its WM_KEYUP when
// `withUp`; the shift key is held for it until ReleaseShift.
bool PressKey(HWND dlg, UINT message, WPARAM key, bool withUp, bool shift);
void ReleaseShift();

}  // namespace win16::person
