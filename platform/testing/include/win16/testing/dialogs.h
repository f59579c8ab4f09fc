// The desktop harness's hands and eyes for dialogs and message boxes.
//
// Observations look at the dialog or message box on top (the innermost modal
// loop that runs) and are made on the GUI thread while it is idle. Actions
// do what a person does, through the dialog's own message loop, and return
// once the GUI thread is idle again (the dialog may have ended, or another
// one opened, meanwhile).
//
//   win16::testing::DialogDriver dlg(desktop);
//   auto top = dlg.Top();                 // std::optional<DialogView>
//   ASSERT_TRUE(top && top->caption == "about");
//   dlg.Choose(IDC_FILTERLIST, "sort filter v. 0.0.0.4");
//   dlg.Click(IDC_DROP);
//   dlg.PressEnter();
#pragma once

#include <windows.h>
#include <win16/views.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace win16::testing {

using ControlView = ::win16::ControlView;

// A dialog as the layer shows it, with the look-ups tests want.
struct DialogView : ::win16::DialogView {
    DialogView() = default;
    explicit DialogView(::win16::DialogView v) : ::win16::DialogView(std::move(v)) {}

    // The control with this id, or nullptr.
    const ControlView *Find(int id) const;
    // The control with this id; a missing one fails the test and gives an
    // empty view.
    const ControlView &operator[](int id) const;
};

class DialogDriver {
public:
    // Runs an action on the GUI thread and returns once it is idle again.
    using Runner = std::function<void(std::function<void()>)>;

    explicit DialogDriver(Runner run) : run_(std::move(run)) {}
    // Any desktop with Do(std::function<void()>): the harness's Desktop.
    template <class Desk, class = decltype(std::declval<Desk &>().Do(std::function<void()>()))>
    explicit DialogDriver(Desk &desk) : run_([&desk](std::function<void()> fn) { desk.Do(std::move(fn)); }) {}

    // ---- observations ----
    // The dialog or message box on top; nullopt when none is open.
    std::optional<DialogView> Top();
    // The number of dialogs and message boxes open.
    int Depth();

    // ---- actions on the dialog on top; false (and a test failure saying
    // why) when there is no dialog or no such control ----
    // A mouse click: buttons do what a click does (an automatic check box
    // toggles, then BN_CLICKED), a combo box opens or closes its list. A
    // disabled or hidden control takes no click: false, nothing happens,
    // and no failure (a person simply cannot click it).
    bool Click(int id);
    // Picks the item with exactly this text in a combo box, as a person
    // does with the mouse: the focus goes there, the selection changes and
    // CBN_SELCHANGE follows; an open list then closes (CBN_CLOSEUP).
    bool Choose(int id, const std::string &itemText);
    // Opens (or closes) a combo box's list: CBN_DROPDOWN (CBN_CLOSEUP).
    bool OpenList(int id, bool open = true);
    // Clicks into an edit field, selects all and types `text` over it, one
    // character message per byte (EN_UPDATE and EN_CHANGE for each).
    bool Type(int id, const std::string &text);
    // Keys, to the control with the focus (or the dialog when none has it).
    void PressEnter();
    void PressEsc();
    void PressTab(bool shift = false);
    void PressSpace();
    // Alt+key, and a key alone (a letter; an access key when the focus is on
    // a button).
    void PressAlt(char key);
    void PressChar(char key);
    // The system menu's Close (WM_SYSCOMMAND SC_CLOSE).
    void CloseFromSystemMenu();
    // A message box's button, by its result (IDOK, IDYES...).
    bool ClickButton(int id) { return Click(id); }

private:
    template <class R>
    R Query(std::function<R()> fn) {
        R r{};
        run_([&] { r = fn(); });
        return r;
    }
    void Key(UINT message, WPARAM wParam, bool withUp, bool shift);

    Runner run_;
};

}  // namespace win16::testing
