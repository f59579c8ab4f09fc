// The system control classes (BUTTON, STATIC, EDIT, COMBOBOX) and what the
// dialog code shares with them.
#pragma once

#include "dialog_state.h"

#include <win16/views.h>

#include <string>

namespace win16 {

// Class names as programs and templates spell them.
inline constexpr const char *kButtonClass = "BUTTON";
inline constexpr const char *kStaticClass = "STATIC";
inline constexpr const char *kEditClass = "EDIT";
inline constexpr const char *kComboBoxClass = "COMBOBOX";
inline constexpr const char *kDialogClass = "DIALOG";

// Registers the control classes and the dialog class once per session.
void RegisterDialogClasses();

// The control's record, made on first sight; nullptr for a window that is
// none of ours.
ControlRec *FindControl(HWND hwnd);
ControlRec &ControlOf(HWND hwnd, ControlRec::Type type);
// A fresh record, at creation.
ControlRec &NewControl(HWND hwnd, ControlRec::Type type);
void DropControl(HWND hwnd);

// WM_COMMAND to the control's parent: wParam the id, lParam the control in
// the low word and the notification in the high word.
void NotifyParent(HWND hwndCtl, WORD code);

// The window's text in the core's own storage, whole, without going through
// a control's own WM_GETTEXT and WM_SETTEXT.
std::string CoreText(HWND hwnd);
void SetCoreText(HWND hwnd, const std::string &text);

// The kind of button a control is: the low bits of its style
// (kControlTypeMask).
inline DWORD StyleOf(HWND hwnd) { return (DWORD)GetWindowLong(hwnd, GWL_STYLE); }
inline DWORD ButtonKind(HWND hwnd) { return StyleOf(hwnd) & kControlTypeMask; }
bool IsClass(HWND hwnd, const char *cls);
bool IsPushButton(HWND hwnd);
bool IsCheckable(HWND hwnd);  // check boxes and radio buttons of every kind

// What a click on a button does once it is released: the kind's own action
// (an automatic box toggles, an automatic radio button checks itself and
// clears its group), then BN_CLICKED. Mouse, space bar and access keys all
// end here.
void ButtonClicked(HWND hwnd);

// Typing into an edit field, or the edit part of a combo box: `bytes`
// replace the selection (an empty string with `backspace` deletes the
// character before the caret when nothing is selected). The limit is kept;
// `update` and `change` are the notifications to send (0: none).
void EditType(HWND hwnd, ControlRec &rec, const std::string &bytes, bool backspace, WORD update, WORD change,
              WORD maxtext);

// Combo boxes: the user opens or closes the list, or picks an item.
void ComboDropDown(HWND hwnd, bool open);
void ComboUserSelect(HWND hwnd, int index);

// Case-insensitive prefix test over code page 932 text: letters of the
// single-byte range fold, double-byte characters compare exactly.
bool PrefixMatchI(const std::string &text, const std::string &prefix);
// Byte length of the character starting at text[i] (1, or 2 for a lead byte
// followed by a trail byte).
size_t CharLen(const std::string &text, size_t i);

}  // namespace win16
