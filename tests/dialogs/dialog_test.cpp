// Dialogs from templates: geometry, initialisation and focus, the modal
// loop, the dialog manager's keys, nesting.
#include "gui.h"

#include "center.h"

#include <optional>

using win16::testing::DialogView;

namespace {

using Dialogs = DialogTest;

TEST_F(Dialogs, TemplateGeometryGivesTheRealWindowSize) {
    hook = [](HWND h, UINT m, WPARAM, LPARAM, BOOL &) {
        if (m == WM_INITDIALOG) {
            RECT rc;
            GetWindowRect(h, &rc);
            // Before centring: the template's origin, on the screen.
            EXPECT_EQ(rc.left, 48);
            EXPECT_EQ(rc.top, 40);
            CenterWindow(h);
        }
        return false;
    };
    Open();
    auto dlg = Driver();
    std::optional<DialogView> v = dlg.Top();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->caption, "probe");
    EXPECT_EQ(v->style, (DWORD)(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
    EXPECT_TRUE(v->visible);
    EXPECT_TRUE(v->enabled);
    // 210 x 102 units of 2 x 2 pixels, a 4-pixel frame round them and a
    // caption of 20 pixels that shares its lower line with the frame.
    int cx = 420 + 8, cy = 204 + 8 + 19;
    EXPECT_EQ(v->rect.right - v->rect.left, cx);
    EXPECT_EQ(v->rect.bottom - v->rect.top, cy);
    // Centred on 640 x 480 by the host's rule.
    EXPECT_EQ(v->rect.left, ((640 - cx) / 2 + 4) & ~7);
    EXPECT_EQ(v->rect.top, (480 - cy) / 2);
    RECT ok = v->controls[8].rect;  // template order
    EXPECT_EQ(v->controls[8].id, IDOK);
    EXPECT_EQ(ok.left - v->rect.left, 4 + 174 * 2);
    EXPECT_EQ(ok.top - v->rect.top, 4 + 19 + 6 * 2);
    EXPECT_EQ(ok.right - ok.left, 64);
    EXPECT_EQ(ok.bottom - ok.top, 30);

    std::vector<int> ids;
    for (const auto &c : v->controls) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<int>{IDC_GROUP, IDC_LIST, IDC_SETTING, IDC_PLAIN, IDC_AUTO, IDC_LABEL, IDC_EDIT,
                                     IDC_TEXT, IDOK, IDCANCEL, IDC_JAPANESE}));
    EXPECT_EQ(GetDialogBaseUnits(), (DWORD)MAKELONG(8, 16));
    RECT r{1, 2, 3, 4};
    MapDialogRect(v->hwnd, &r);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 4);
    EXPECT_EQ(r.right, 6);
    EXPECT_EQ(r.bottom, 8);
    dlg.PressEsc();
    EXPECT_EQ(result, 0);
}

TEST_F(Dialogs, InitialisationAndTheFocusRule) {
    // Nonzero from WM_INITDIALOG: the first tab stop gets the focus and was
    // named in wParam; the parameter arrives in lParam.
    Open(IDD_MAIN, 0x12345678);
    auto dlg = Driver();
    auto v = dlg.Top();
    ASSERT_TRUE(v);
    EXPECT_EQ(initParam, 0x12345678);
    EXPECT_EQ(initFocus, v->Find(IDC_LIST)->hwnd);
    EXPECT_TRUE((*v)[IDC_LIST].focused);
    EXPECT_EQ(v->owner, hwndMain);
    EXPECT_FALSE(IsWindowEnabled(hwndMain));  // modal: the owner waits
    dlg.PressEsc();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(IsWindowEnabled(hwndMain));
    EXPECT_FALSE(dlg.Top());

    // Zero: the system leaves the focus alone; the procedure may set it.
    initReturn = FALSE;
    result.reset();
    Open();
    v = dlg.Top();
    ASSERT_TRUE(v);
    for (const auto &c : v->controls) EXPECT_FALSE(c.focused) << c.id;
    dlg.PressEsc();
    hook = [](HWND h, UINT m, WPARAM, LPARAM, BOOL &r) {
        if (m != WM_INITDIALOG) return false;
        SetFocus(GetDlgItem(h, IDC_EDIT));
        r = FALSE;
        return true;
    };
    Open();
    v = dlg.Top();
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)[IDC_EDIT].focused);
    dlg.PressEsc();
}

TEST_F(Dialogs, TheOwnerIsATopLevelWindow) {
    // A child control as owner stands for its top-level window; the
    // desktop as owner means none.
    HWND child = 0;
    Run([&] {
        child = CreateWindow("BUTTON", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwndMain, (HMENU)9, hinst, nullptr);
    });
    auto dlg = Driver();
    for (HWND given : {child, GetDesktopWindow()}) {
        result.reset();
        Send([&, given] { result = DialogBox(hinst, MAKEINTRESOURCE(IDD_INNER), given, Proc); });
        auto v = dlg.Top();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->owner, given == child ? hwndMain : 0);
        EXPECT_EQ(desk->IsEnabled(hwndMain), given != child);
        EXPECT_TRUE(desk->IsEnabled(GetDesktopWindow()));
        dlg.PressEnter();
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(desk->IsEnabled(hwndMain));
    }
}

TEST_F(Dialogs, EndDialogDuringInitialisationNeverShowsTheDialog) {
    hook = [](HWND h, UINT m, WPARAM, LPARAM, BOOL &) {
        if (m == WM_INITDIALOG) EndDialog(h, 42);
        return false;
    };
    Open();
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(Driver().Top());
    EXPECT_TRUE(IsWindowEnabled(hwndMain));
    EXPECT_EQ(desk->LiveCount(win16::Live::Windows), 1u);  // the main window
}

TEST_F(Dialogs, ATemplateThatCannotBeMadeGivesMinusOne) {
    size_t before = desk->LiveCount(win16::Live::Windows);
    Open(999);  // no such template
    EXPECT_EQ(result, -1);
    result.reset();
    Open(IDD_BADCLASS);  // a control of an unknown class
    EXPECT_EQ(result, -1);
    EXPECT_EQ(desk->LiveCount(win16::Live::Windows), before);
    EXPECT_TRUE(IsWindowEnabled(hwndMain));
}

TEST_F(Dialogs, EnterEscAndTheCloseBox) {
    struct Case {
        const char *name;
        std::function<void(win16::testing::DialogDriver &)> act;
        int result;
        WPARAM command;
    } cases[] = {
        {"Enter: the default push button", [](auto &d) { d.PressEnter(); }, 1, IDOK},
        {"Esc", [](auto &d) { d.PressEsc(); }, 0, IDCANCEL},
        {"close box", [](auto &d) { d.CloseFromSystemMenu(); }, 0, IDCANCEL},
        {"Tab to Cancel, then Enter",
         [](auto &d) {
             d.PressTab(true);  // from the list back round to the Japanese box
             d.PressTab(true);  // Cancel, a push button: Enter is for it
             d.PressEnter();
         },
         0, IDCANCEL},
        {"space on OK",
         [](auto &d) {
             d.PressTab(true);  // from the list back round to the Japanese box
             d.PressTab(true);  // Cancel
             d.PressTab(true);  // OK
             d.PressSpace();
         },
         1, IDOK},
    };
    auto dlg = Driver();
    for (const Case &c : cases) {
        commands.clear();
        result.reset();
        Open();
        ASSERT_TRUE(dlg.Top()) << c.name;
        c.act(dlg);
        EXPECT_EQ(result, c.result) << c.name;
        ASSERT_FALSE(commands.empty()) << c.name;
        EXPECT_EQ(commands.back().id, c.command) << c.name;
        EXPECT_EQ(commands.back().code, BN_CLICKED) << c.name;
        EXPECT_NE(commands.back().ctl, 0) << c.name;  // the button, in the low word
        EXPECT_FALSE(dlg.Top()) << c.name;
    }
}

TEST_F(Dialogs, CommandsPackTheControlAndTheNotification) {
    Open();
    auto dlg = Driver();
    HWND plain = dlg.Top()->Find(IDC_PLAIN)->hwnd;
    commands.clear();
    dlg.Click(IDC_PLAIN);
    // The list hears that it lost the focus, then the box is clicked.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].id, IDC_LIST);
    EXPECT_EQ(commands[0].code, CBN_KILLFOCUS);
    EXPECT_EQ(commands[1].id, IDC_PLAIN);
    EXPECT_EQ(commands[1].code, BN_CLICKED);
    EXPECT_EQ(commands[1].ctl, plain);
    dlg.PressEsc();
}

TEST_F(Dialogs, ACancelButtonThatIsDisabledStopsEscAndTheCloseBox) {
    hook = [](HWND h, UINT m, WPARAM, LPARAM, BOOL &) {
        if (m == WM_INITDIALOG) EnableWindow(GetDlgItem(h, IDCANCEL), FALSE);
        return false;
    };
    Open();
    auto dlg = Driver();
    dlg.PressEsc();
    dlg.CloseFromSystemMenu();
    EXPECT_TRUE(dlg.Top());
    for (const Command &c : commands) EXPECT_NE(c.id, IDCANCEL);
    EXPECT_FALSE(dlg.Click(IDCANCEL));  // nobody can click it either
    dlg.PressEnter();
    EXPECT_EQ(result, 1);
}

TEST_F(Dialogs, AProcedureThatPostsCancelOnCloseEndsOnce) {
    // What the modules' settings dialogs do: WM_CLOSE posts IDCANCEL and
    // returns 0, so the dialog manager posts its own as well.
    hook = [](HWND h, UINT m, WPARAM, LPARAM, BOOL &r) {
        if (m != WM_CLOSE) return false;
        PostMessage(h, WM_COMMAND, IDCANCEL, 0);
        r = FALSE;
        return true;
    };
    Open();
    Driver().CloseFromSystemMenu();
    EXPECT_EQ(result, 0);
    size_t cancels = 0;
    for (const Command &c : commands) cancels += c.id == IDCANCEL;
    EXPECT_EQ(cancels, 1u);
}

TEST_F(Dialogs, DefaultButtonFollowsDmSetDefId) {
    hook = [](HWND h, UINT m, WPARAM, LPARAM, BOOL &) {
        if (m == WM_INITDIALOG) {
            EXPECT_EQ(SendMessage(h, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
            SendMessage(h, DM_SETDEFID, IDC_SETTING, 0);
        }
        return false;
    };
    Open();
    auto dlg = Driver();
    auto v = dlg.Top();
    EXPECT_EQ((*v)[IDOK].style & 0x0F, (DWORD)BS_PUSHBUTTON);
    EXPECT_EQ((*v)[IDC_SETTING].style & 0x0F, (DWORD)BS_DEFPUSHBUTTON);
    dlg.PressEnter();  // the focus is on the list: the default button
    EXPECT_EQ(Ids(BN_CLICKED), (std::vector<WPARAM>{IDC_SETTING}));
    dlg.PressEsc();
}

TEST_F(Dialogs, TabGoesRoundTheTabStopsInTemplateOrder) {
    Open();
    auto dlg = Driver();
    auto focusId = [&] {
        auto v = dlg.Top();
        for (const auto &c : v->controls)
            if (c.focused) return c.id;
        return 0;
    };
    std::vector<int> forward;
    for (int i = 0; i < 8; ++i) {
        forward.push_back(focusId());
        dlg.PressTab();
    }
    // The group box and the static texts are no tab stops.
    EXPECT_EQ(forward,
              (std::vector<int>{IDC_LIST, IDC_SETTING, IDC_PLAIN, IDC_AUTO, IDC_EDIT, IDOK, IDCANCEL, IDC_JAPANESE}));
    EXPECT_EQ(focusId(), IDC_LIST);  // round again
    dlg.PressTab(true);
    EXPECT_EQ(focusId(), IDC_JAPANESE);
    // A disabled control is skipped.
    HWND list = dlg.Top()->Find(IDC_LIST)->hwnd;
    Run([&] { EnableWindow(list, FALSE); });
    dlg.PressTab();
    EXPECT_EQ(focusId(), IDC_SETTING);
    dlg.PressEsc();
}

TEST_F(Dialogs, AccessKeys) {
    Open();
    auto dlg = Driver();
    dlg.PressAlt('d');  // "&Drag&&Drop": a plain box is clicked, not checked
    EXPECT_EQ(Ids(BN_CLICKED), (std::vector<WPARAM>{IDC_PLAIN}));
    auto v = dlg.Top();
    EXPECT_EQ((*v)[IDC_PLAIN].check, 0);
    EXPECT_TRUE((*v)[IDC_PLAIN].focused);
    dlg.PressChar('A');  // the focus is on a button: the letter alone works
    EXPECT_EQ(dlg.Top()->Find(IDC_AUTO)->check, 1);
    dlg.PressAlt('a');  // next label with A: the Japanese "(\x1EA\x1F...)" one
    EXPECT_EQ(dlg.Top()->Find(IDC_JAPANESE)->check, 1);
    EXPECT_EQ(dlg.Top()->Find(IDC_AUTO)->check, 1);
    dlg.PressAlt('p');  // a label: its field gets the focus
    EXPECT_TRUE(dlg.Top()->Find(IDC_EDIT)->focused);
    dlg.PressChar('s');  // in an edit field a letter is text
    EXPECT_EQ(dlg.Top()->Find(IDC_EDIT)->text, "s");
    dlg.PressAlt('f');  // the group box: its list
    EXPECT_TRUE(dlg.Top()->Find(IDC_LIST)->focused);
    dlg.PressAlt('z');  // nobody's key
    EXPECT_EQ(Ids(BN_CLICKED).size(), 3u);
    dlg.PressAlt('s');  // a push button is pressed
    EXPECT_EQ(Ids(BN_CLICKED).back(), (WPARAM)IDC_SETTING);
    dlg.PressEsc();
}

TEST_F(Dialogs, QuitInsideTheLoopEndsTheDialogAndIsPostedAgain) {
    Open();
    ASSERT_TRUE(Driver().Top());
    Run([] { PostQuitMessage(5); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(loopEnded);  // the main loop saw the quit too
}

TEST_F(Dialogs, NestedDialogsKeepOtherWindowsServed) {
    std::optional<int> inner;
    HWND outer = 0;
    hook = [&](HWND h, UINT m, WPARAM w, LPARAM, BOOL &) {
        if (m == WM_COMMAND && w == IDC_SETTING) {
            outer = h;
            inner = DialogBox(hinst, MAKEINTRESOURCE(IDD_INNER), h, Proc);
        }
        return false;
    };
    Open();
    auto dlg = Driver();
    dlg.Click(IDC_SETTING);
    auto v = dlg.Top();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->caption, "inner");
    EXPECT_EQ(v->depth, 2);
    EXPECT_EQ(v->owner, outer);
    EXPECT_FALSE(IsWindowEnabled(outer));
    EXPECT_TRUE(v->enabled);
    EXPECT_FALSE(IsWindowEnabled(hwndMain));
    // Another window's messages are dispatched by the inner loop.
    mainMessages.clear();
    Run([&] { PostMessage(hwndMain, WM_USER + 50, 0, 0); });
    EXPECT_EQ(mainMessages, (std::vector<UINT>{WM_USER + 50}));

    dlg.Click(IDC_AUTO);
    dlg.PressEnter();
    EXPECT_EQ(inner, 1);
    EXPECT_TRUE(IsWindowEnabled(outer));
    EXPECT_FALSE(IsWindowEnabled(hwndMain));  // the outer dialog still runs
    v = dlg.Top();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->caption, "probe");
    EXPECT_EQ(v->depth, 1);
    EXPECT_TRUE((*v)[IDC_SETTING].focused);  // back where it was
    dlg.PressEsc();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(IsWindowEnabled(hwndMain));
}

TEST_F(Dialogs, DialogHelpers) {
    Open();
    auto dlg = Driver();
    HWND h = dlg.Top()->hwnd;
    Run([&] {
        EXPECT_EQ(GetDlgCtrlID(GetDlgItem(h, IDC_EDIT)), IDC_EDIT);
        EXPECT_EQ(GetDlgItem(h, 4711), 0);
        SetDlgItemInt(h, IDC_EDIT, (UINT)-12, TRUE);
        char buf[8];
        EXPECT_EQ(GetDlgItemText(h, IDC_EDIT, buf, sizeof buf), 3);
        EXPECT_STREQ(buf, "-12");
        BOOL ok = FALSE;
        EXPECT_EQ((int16_t)GetDlgItemInt(h, IDC_EDIT, &ok, TRUE), -12);
        EXPECT_TRUE(ok);
        EXPECT_EQ(GetDlgItemInt(h, IDC_EDIT, &ok, FALSE), 0u);  // no sign when unsigned
        EXPECT_FALSE(ok);
        struct {
            const char *text;
            UINT value;
            BOOL ok;
        } ints[] = {
            {" 42 ", 42, TRUE}, {"12abc", 0, FALSE}, {"", 0, FALSE}, {"65535", 65535, TRUE}, {"65536", 0, FALSE}};
        for (const auto &c : ints) {
            SetDlgItemText(h, IDC_EDIT, c.text);
            EXPECT_EQ(GetDlgItemInt(h, IDC_EDIT, &ok, FALSE), c.value) << c.text;
            EXPECT_EQ(ok, c.ok) << c.text;
        }
        // Long texts are whole.
        std::string longText(70000, 'x');
        SetDlgItemText(h, IDC_EDIT, longText.c_str());
        EXPECT_EQ(GetWindowTextLength(GetDlgItem(h, IDC_EDIT)), 70000);
        CheckDlgButton(h, IDC_PLAIN, 1);
        EXPECT_EQ(IsDlgButtonChecked(h, IDC_PLAIN), 1u);
        EXPECT_EQ(IsDlgButtonChecked(h, 4711), 0u);
        CheckRadioButton(h, IDC_PLAIN, IDC_AUTO, IDC_AUTO);
        EXPECT_EQ(IsDlgButtonChecked(h, IDC_PLAIN), 0u);
        EXPECT_EQ(IsDlgButtonChecked(h, IDC_AUTO), 1u);
        EXPECT_EQ(SendDlgItemMessage(h, IDC_AUTO, BM_GETCHECK, 0, 0), 1);
    });
    dlg.PressEsc();
}

}  // namespace
