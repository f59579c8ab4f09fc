// What dialogs, the dialog manager and message boxes share inside the layer
// (and the desktop harness, which observes and drives them).
#pragma once

#include "dialog_state.h"

#include <win16/image.h>

#include <vector>

namespace win16 {

DialogRec *FindDialog(HWND hwnd);

// Makes the dialog window and its controls from a template, in template
// order, and initialises it (WM_SETFONT, WM_INITDIALOG and the focus rule).
// `preset` carries what the caller knows beforehand (a message box's text).
// 0 when a window could not be made; nothing is left behind then.
HWND CreateDialogFromTemplate(HINSTANCE hinst, const Win16Dialog &tmpl, HWND hwndOwner, DLGPROC proc, LPARAM lParamInit,
                              DialogRec preset, DWORD exStyle);

// The modal loop: disables the owner, shows the dialog, runs until
// EndDialog (or WM_QUIT, which it posts again), then enables the owner,
// destroys the dialog, gives the focus back to `prevFocus` (where it was
// before the dialog was made) and returns the EndDialog value.
int RunModalDialog(HWND hwndDlg, HWND hwndOwner, HWND prevFocus);

// The top-level window a dialog with this owner belongs to (a child owner
// stands for its top-level parent).
HWND TopLevelOf(HWND hwnd);

// The dialog's controls in template order (= tab order): its child windows.
std::vector<HWND> DialogControls(HWND hwndDlg);

// True when hwnd is the dialog or one of its descendants.
bool InDialog(HWND hwnd, HWND hwndDlg);

// The next (or previous) control that can take the focus by Tab: a tab
// stop, visible and enabled; wraps round. `from` 0 starts at either end.
HWND NextTabItem(HWND hwndDlg, HWND from, bool previous);

// Moves the focus to a control as the dialog manager does: an edit field
// gets its whole text selected.
void FocusControl(HWND hwndCtl);

// Private messages of our own classes, used by the desktop harness to act
// as the user on the GUI thread, in queue order with what it types.
inline constexpr UINT kCbUserPick = WM_USER + 0x300;  // combo: wParam = index picked
inline constexpr UINT kCbUserDrop = WM_USER + 0x301;  // combo: wParam = open (1) / close (0)

}  // namespace win16
