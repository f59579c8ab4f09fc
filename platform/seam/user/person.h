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

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// The same text where it lies: `read` is called with it, valid for the
// call only. False, and no call, when there is none.
bool ReadClipboardText(UINT format, const std::function<void(std::string_view text)> &read);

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
// Another program puts the text block `text` on the clipboard in `format`,
// or empties it (0), as window `owner` (0: a window of no program here):
// the viewers hear of it as of any change. The block is taken over (freed
// when it cannot go there). Busy when a program holds the clipboard open:
// nothing changed. NoMemory when the clipboard could not take the block:
// it is left empty.
enum class Copied { Done, Busy, NoMemory };
Copied OtherProgramCopies(HWND owner, HGLOBAL text, UINT format = CF_TEXT);
// A text block holding `text` and its NUL, as the other program makes it
// before it opens the clipboard; 0 when there is no memory for it, and the
// programs then keep the clipboard they have.
HGLOBAL NewText(const std::string &text);

// Files let go over a window, read as a Linux desktop keeps them, before
// the program hears of the drop (ReadDroppedFiles, any thread; the reading
// touches nothing of the session). Each named file is read once, from its
// Linux path as it is, and becomes a DOS text:
//
// - only a regular file is read; a name that does not exist, a FIFO,
//   socket, device or directory, or a file of 4 GB or more, is skipped;
// - its text ends at its first zero byte, as a text block does;
// - each bare LF becomes CR LF;
// - a file that is valid UTF-8 and holds any non-ASCII text is converted
//   to code page 932 by `utf8ToCp932` when given (a leading byte-order mark
//   left out); one it refuses (a character code page 932 cannot hold) is
//   skipped. Any other file keeps its bytes (EUC, JIS, Shift-JIS);
// - a text that grows past what a text block holds (4 GB - 2 bytes) while
//   it is read is cut off there.
//
// The program reads each text, through the kernel's file calls, from the
// name DragQueryFile gives it, which names the text read here.
using TextConverter = std::function<std::optional<std::string>(std::string_view utf8)>;

class DroppedFiles {
public:
    DroppedFiles() = default;
    ~DroppedFiles();
    DroppedFiles(DroppedFiles &&other) noexcept;
    DroppedFiles &operator=(DroppedFiles &&other) noexcept;
    DroppedFiles(const DroppedFiles &) = delete;
    DroppedFiles &operator=(const DroppedFiles &) = delete;

    // The texts read, in drop order.
    size_t Count() const { return texts_.size(); }
    // Names skipped, and texts cut off: the person hears it once for the drop.
    size_t Skipped() const { return skipped_; }
    size_t CutOff() const { return cutOff_; }
    // The drop could not be read whole (more files than a drop handle
    // numbers, no descriptor or memory for them, or the reading was
    // stopped): nothing of it reaches the program, and that is heard.
    bool Refused() const { return refused_; }
    // The line ends of the files read: true when some file ended a line in
    // a bare LF and none in CR LF, else false; nullopt when no file was
    // read. A desktop gives the result of the drop back
    // LF-only only when every file was LF-only, so that no CR is lost.
    std::optional<bool> LfLines() const;

    // Hands the texts' descriptors over (to the drop handle).
    std::vector<int> Release();

private:
    friend DroppedFiles ReadDroppedFiles(const std::vector<std::string> &, const TextConverter &,
                                         const std::atomic<bool> *, unsigned long long);
    std::vector<int> texts_;  // anonymous files, one per text
    size_t skipped_ = 0, cutOff_ = 0;
    bool refused_ = false;
    bool anyBareLf_ = false, anyCrLf_ = false;
};

// `stop`, when set, ends the reading early (the drop is then refused).
// `limit`: the most a text may hold; the tests give less.
DroppedFiles ReadDroppedFiles(const std::vector<std::string> &paths, const TextConverter &utf8ToCp932 = {},
                              const std::atomic<bool> *stop = nullptr, unsigned long long limit = 0xFFFFFFFEull);

// Files let go over the window: WM_DROPFILES with a new drop handle that
// names the texts read. False, and nothing posted, when the window takes
// no files (or no input) or the drop was refused (which rings the bell);
// true otherwise, the bell rung once when a name was skipped or a text cut
// off. A drop in which no file could be read posts nothing.
bool DropFiles(HWND hwnd, DroppedFiles files, POINT pt);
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
