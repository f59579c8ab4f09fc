// State of dialogs, controls and message boxes, one per session.
//
// Windows belong to the window core; what a dialog or a control knows beyond
// the window itself (its procedure, its end result, a check mark, the items
// of a list) lives here, keyed by the window handle. A record is made when
// the window is created and dropped when it is destroyed, so a handle value
// that the core hands out again starts clean.
#pragma once

#include "user_state.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace win16 {

struct ListItem {
    std::string text;
    DWORD data = 0;
};

// One control of one of our system classes.
struct ControlRec {
    enum class Type { Button, Static, Edit, ComboBox } type = Type::Static;
    // Buttons: BST_* check state, pushed (highlighted) while a click is under way.
    WORD check = 0;
    bool pushed = false;
    bool focused = false;
    // Edit fields (and the edit part of a combo box): selection as byte
    // offsets, the typing limit in bytes (0: none).
    size_t selStart = 0, selEnd = 0;
    size_t limit = 0;
    bool afterLead = false;  // the last byte typed was a lead byte
    // Combo boxes.
    std::vector<ListItem> items;
    int cur = -1;
    bool dropped = false;
    // Static icons.
    HICON icon = 0;
};

// One dialog window made from a template.
struct DialogRec {
    DLGPROC proc = nullptr;
    bool modal = false;
    bool ended = false;
    int result = 0;
    WORD defId = 0;  // 0: none known (DM_GETDEFID then looks at the styles)
    // Message boxes are dialogs of our own; these say what was asked.
    bool messageBox = false;
    std::string mbText, mbCaption;
    UINT mbStyle = 0;
};

struct DialogState {
    bool classesRegistered = false;
    std::map<HWND, DialogRec> dialogs;
    // The record of the dialog window being created, bound to the window on
    // its first message.
    DialogRec *pending = nullptr;
    std::map<HWND, ControlRec> controls;
    // Dialogs and message boxes whose modal loop runs, innermost last.
    std::vector<HWND> modal;
    // The shift key as the dialog manager sees it (Shift+Tab); the desktop
    // sets it around the keys it presses.
    bool shiftDown = false;
};

DialogState &Dialogs();

}  // namespace win16
