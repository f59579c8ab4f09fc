// The control classes: buttons, edit fields, combo boxes.
#include "gui.h"

#include <gtest/gtest-spi.h>

namespace {

using Controls = DialogTest;

TEST_F(Controls, PlainAndAutomaticCheckBoxes) {
    std::vector<int> checkSeen;  // the box's state when BN_CLICKED arrives
    hook = [&](HWND h, UINT m, WPARAM w, LPARAM l, BOOL &) {
        if (m == WM_COMMAND && HIWORD(l) == BN_CLICKED && (w == IDC_PLAIN || w == IDC_AUTO))
            checkSeen.push_back((int)IsDlgButtonChecked(h, w));
        return false;
    };
    Open();
    auto dlg = Driver();
    dlg.Click(IDC_PLAIN);
    dlg.Click(IDC_AUTO);
    dlg.Click(IDC_AUTO);
    EXPECT_EQ(Ids(BN_CLICKED), (std::vector<WPARAM>{IDC_PLAIN, IDC_AUTO, IDC_AUTO}));
    // A plain box changes only when told; an automatic one before it tells.
    EXPECT_EQ(checkSeen, (std::vector<int>{0, 1, 0}));
    HWND h = dlg.Top()->hwnd;
    Run([&] {
        CheckDlgButton(h, IDC_PLAIN, 1);
        EXPECT_EQ(IsDlgButtonChecked(h, IDC_PLAIN), 1u);
        CheckDlgButton(h, IDC_AUTO, 2);  // a two-state box has no third state
        EXPECT_EQ(IsDlgButtonChecked(h, IDC_AUTO), 1u);
        EXPECT_EQ(SendDlgItemMessage(h, IDC_AUTO, BM_GETSTATE, 0, 0) & 3, 1);
        EXPECT_EQ(SendDlgItemMessage(h, IDOK, BM_GETCHECK, 0, 0), 0);  // push buttons have none
        SendDlgItemMessage(h, IDC_AUTO, BM_SETSTATE, TRUE, 0);
        EXPECT_TRUE(SendDlgItemMessage(h, IDC_AUTO, BM_GETSTATE, 0, 0) & 0x0004);
        SendDlgItemMessage(h, IDC_AUTO, BM_SETSTATE, FALSE, 0);
    });
    EXPECT_EQ(dlg.Top()->Find(IDC_PLAIN)->check, 1);
    // Space on the focused box is a click too.
    dlg.PressSpace();
    EXPECT_EQ(dlg.Top()->Find(IDC_AUTO)->check, 0);
    EXPECT_EQ(Ids(BN_CLICKED).size(), 4u);

    // What a person cannot click does nothing: disabled, or hidden the way
    // the host hides its Setting button.
    Run([&] {
        EnableWindow(GetDlgItem(h, IDC_PLAIN), FALSE);
        SetWindowPos(GetDlgItem(h, IDC_SETTING), 0, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    });
    EXPECT_FALSE(dlg.Click(IDC_PLAIN));
    EXPECT_FALSE(dlg.Click(IDC_SETTING));
    auto v = dlg.Top();
    EXPECT_FALSE((*v)[IDC_PLAIN].enabled);
    EXPECT_FALSE((*v)[IDC_SETTING].visible);
    EXPECT_EQ(Ids(BN_CLICKED).size(), 4u);
    dlg.Click(IDC_GROUP);  // a group box is no button
    EXPECT_EQ(Ids(BN_CLICKED).size(), 4u);
    dlg.PressEsc();
}

TEST_F(Controls, RadioButtons) {
    Open(IDD_INNER);
    auto dlg = Driver();
    auto checks = [&] {
        auto v = dlg.Top();
        return std::vector<int>{(*v)[IDC_RADIO1].check, (*v)[IDC_RADIO2].check, (*v)[IDC_RADIO3].check,
                                (*v)[IDC_RADIO4].check};
    };
    dlg.Click(IDC_RADIO4);  // a group of its own
    dlg.Click(IDC_RADIO1);
    EXPECT_EQ(checks(), (std::vector<int>{1, 0, 0, 1}));
    dlg.Click(IDC_RADIO2);  // automatic: the group follows
    EXPECT_EQ(checks(), (std::vector<int>{0, 1, 0, 1}));
    dlg.Click(IDC_RADIO3);  // plain: only tells
    EXPECT_EQ(checks(), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(Ids(BN_CLICKED).back(), (WPARAM)IDC_RADIO3);
    HWND h = dlg.Top()->hwnd;
    Run([&] { CheckRadioButton(h, IDC_RADIO1, IDC_RADIO3, IDC_RADIO3); });
    EXPECT_EQ(checks(), (std::vector<int>{0, 0, 1, 1}));
    dlg.PressEsc();
}

TEST_F(Controls, EditFieldTyping) {
    Open();
    auto dlg = Driver();
    HWND h = dlg.Top()->hwnd;
    Run([&] { SetDlgItemText(h, IDC_EDIT, "old"); });
    EXPECT_TRUE(Ids(EN_CHANGE).empty());  // the program's text tells nobody
    dlg.Type(IDC_EDIT, "12abc");
    EXPECT_EQ(dlg.Top()->Find(IDC_EDIT)->text, "12abc");
    EXPECT_EQ(Ids(EN_CHANGE).size(), 5u);  // one per character typed
    EXPECT_TRUE(dlg.Top()->Find(IDC_EDIT)->focused);
    Run([&] { EXPECT_EQ(SendDlgItemMessage(h, IDC_EDIT, EM_GETSEL, 0, 0), MAKELONG(5, 5)); });

    // Double-byte characters go in as two bytes and out as one character.
    const std::string zen = "\x91\x53";  // a kanji in code page 932
    dlg.Type(IDC_EDIT, "a" + zen);
    dlg.PressChar('\b');
    EXPECT_EQ(dlg.Top()->Find(IDC_EDIT)->text, "a");
    dlg.Type(IDC_EDIT, "");
    EXPECT_EQ(dlg.Top()->Find(IDC_EDIT)->text, "");

    // The limit holds typing, not the program.
    Run([&] { SendDlgItemMessage(h, IDC_EDIT, EM_LIMITTEXT, 3, 0); });
    commands.clear();
    dlg.Type(IDC_EDIT, "12345");
    EXPECT_EQ(dlg.Top()->Find(IDC_EDIT)->text, "123");
    EXPECT_EQ(Ids(EN_MAXTEXT).size(), 2u);
    Run([&] { SetDlgItemText(h, IDC_EDIT, "longer than three"); });
    EXPECT_EQ(dlg.Top()->Find(IDC_EDIT)->text, "longer than three");
    Run([&] {
        SendDlgItemMessage(h, IDC_EDIT, EM_SETSEL, 0, MAKELPARAM(2, 0xFFFF));
        EXPECT_EQ(SendDlgItemMessage(h, IDC_EDIT, EM_GETSEL, 0, 0), MAKELONG(2, 17));
    });
    dlg.PressEsc();
}

// The list the host fills: module titles in table order.
const char *const kTitles[] = {"vekuniq filter v. 0.1.0.a", "sort filter v. 0.0.0.4", "Network Kanji Filter"};

TEST_F(Controls, ComboBoxSortsCaseInsensitivelyKeepingEqualItemsInOrder) {
    Open();
    auto dlg = Driver();
    HWND list = dlg.Top()->Find(IDC_LIST)->hwnd;
    Run([&] {
        std::vector<LRESULT> at;
        for (const char *t : {"beta", "Alpha", "alpha", "Gamma", "ALPHA", "delta"})
            at.push_back(SendMessage(list, CB_ADDSTRING, 0, (LPARAM)t));
        EXPECT_EQ(at, (std::vector<LRESULT>{0, 0, 1, 3, 2, 4}));
    });
    EXPECT_EQ(dlg.Top()->Find(IDC_LIST)->items,
              (std::vector<std::string>{"Alpha", "alpha", "ALPHA", "beta", "delta", "Gamma"}));
    Run([&] {
        EXPECT_EQ(SendMessage(list, CB_RESETCONTENT, 0, 0), CB_OKAY);
        for (const char *t : kTitles) SendMessage(list, CB_ADDSTRING, 0, (LPARAM)t);
        EXPECT_EQ(SendMessage(list, CB_GETCOUNT, 0, 0), 3);
        // An insertion goes where it is told, sorted list or not.
        EXPECT_EQ(SendMessage(list, CB_INSERTSTRING, 0, (LPARAM) "zzz"), 0);
        EXPECT_EQ(SendMessage(list, CB_INSERTSTRING, (WPARAM)-1, (LPARAM) "aaa"), 4);
        EXPECT_EQ(SendMessage(list, CB_INSERTSTRING, 9, (LPARAM) "x"), CB_ERR);
    });
    EXPECT_EQ(dlg.Top()->Find(IDC_LIST)->items,
              (std::vector<std::string>{"zzz", "Network Kanji Filter", "sort filter v. 0.0.0.4",
                                        "vekuniq filter v. 0.1.0.a", "aaa"}));
    EXPECT_TRUE(Ids(CBN_SELCHANGE).empty());
    dlg.PressEsc();
}

TEST_F(Controls, ComboBoxSelectionTextAndPrefixSearch) {
    Open();
    auto dlg = Driver();
    HWND list = dlg.Top()->Find(IDC_LIST)->hwnd;
    Run([&] {
        for (const char *t : {"Alpha", "alpha", "ALPHA", "beta", "delta", "Gamma"})
            SendMessage(list, CB_ADDSTRING, 0, (LPARAM)t);
        struct {
            int start;
            const char *prefix;
            LRESULT found;
        } finds[] = {
            {-1, "al", 0},          {0, "al", 1},      {2, "AL", 0},  // after the start, wrapping
            {-1, "ALPHA", 0},       {5, "beta", 3},    {-1, "", 0},  {3, "", 4},
            {-1, "alphas", CB_ERR}, {-1, "x", CB_ERR}, {99, "g", 5},
        };
        for (const auto &f : finds)
            EXPECT_EQ(SendMessage(list, CB_FINDSTRING, (WPARAM)f.start, (LPARAM)f.prefix), f.found)
                << f.start << " " << f.prefix;

        char buf[32];
        EXPECT_EQ(SendMessage(list, CB_SETCURSEL, 4, 0), 4);
        EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 4);
        EXPECT_EQ(GetWindowText(list, buf, sizeof buf), 5);
        EXPECT_STREQ(buf, "delta");  // the list's text is its selected item
        // No edit field: the text cannot be set.
        EXPECT_EQ(SendMessage(list, WM_SETTEXT, 0, (LPARAM) "beta"), CB_ERR);
        EXPECT_EQ(GetDlgItemText(GetParent(list), IDC_LIST, buf, sizeof buf), 5);
        EXPECT_STREQ(buf, "delta");
        EXPECT_EQ(SendMessage(list, CB_GETLBTEXT, 3, (LPARAM)buf), 4);
        EXPECT_STREQ(buf, "beta");
        EXPECT_EQ(SendMessage(list, CB_GETLBTEXTLEN, 5, 0), 5);
        for (WPARAM bad : {(WPARAM)6, (WPARAM)-1}) {
            EXPECT_EQ(SendMessage(list, CB_GETLBTEXT, bad, (LPARAM)buf), CB_ERR);
            EXPECT_EQ(SendMessage(list, CB_GETLBTEXTLEN, bad, 0), CB_ERR);
            EXPECT_EQ(SendMessage(list, CB_DELETESTRING, bad, 0), CB_ERR);
            EXPECT_EQ(SendMessage(list, CB_GETITEMDATA, bad, 0), CB_ERR);
        }
        EXPECT_EQ(SendMessage(list, CB_SETITEMDATA, 1, 0x1234), CB_OKAY);
        EXPECT_EQ(SendMessage(list, CB_GETITEMDATA, 1, 0), 0x1234);

        EXPECT_EQ(SendMessage(list, CB_SELECTSTRING, (WPARAM)-1, (LPARAM) "ga"), 5);
        EXPECT_EQ(SendMessage(list, CB_SELECTSTRING, (WPARAM)-1, (LPARAM) "zz"), CB_ERR);
        EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 5);  // unchanged
        // Deleting before the selection moves it; deleting it clears it.
        EXPECT_EQ(SendMessage(list, CB_DELETESTRING, 0, 0), 5);
        EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 4);
        EXPECT_EQ(SendMessage(list, CB_GETITEMDATA, 0, 0), 0x1234);  // data moves with its item
        EXPECT_EQ(SendMessage(list, CB_DELETESTRING, 4, 0), 4);
        EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), CB_ERR);
        EXPECT_EQ(GetWindowTextLength(list), 0);

        // -1 clears; an index past the end clears too, and says so.
        SendMessage(list, CB_SETCURSEL, 1, 0);
        EXPECT_EQ(SendMessage(list, CB_SETCURSEL, (WPARAM)-1, 0), CB_ERR);
        EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), CB_ERR);
        SendMessage(list, CB_SETCURSEL, 1, 0);
        EXPECT_EQ(SendMessage(list, CB_SETCURSEL, 4, 0), CB_ERR);
        EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), CB_ERR);
        EXPECT_EQ(GetWindowTextLength(list), 0);
    });
    EXPECT_TRUE(Ids(CBN_SELCHANGE).empty());  // the program's own changes tell nobody
    dlg.PressEsc();
}

TEST_F(Controls, ComboBoxNotifiesWhatTheUserDoes) {
    std::vector<std::string> seen;  // selection text when CBN_SELCHANGE arrives
    hook = [&](HWND h, UINT m, WPARAM w, LPARAM l, BOOL &) {
        if (m == WM_COMMAND && w == IDC_LIST && HIWORD(l) == CBN_SELCHANGE) {
            char buf[30];
            LRESULT i = SendDlgItemMessage(h, IDC_LIST, CB_GETCURSEL, 0, 0);
            SendDlgItemMessage(h, IDC_LIST, CB_GETLBTEXT, (WPARAM)i, (LPARAM)buf);
            seen.push_back(buf);
        }
        if (m == WM_COMMAND && w == IDC_LIST && HIWORD(l) == CBN_DROPDOWN) {
            // What the host does: puts the first item's text on the list.
            char buf[128];
            SendDlgItemMessage(h, IDC_LIST, CB_GETLBTEXT, 0, (LPARAM)buf);
            SetDlgItemText(h, IDC_LIST, buf);
        }
        return false;
    };
    Open();
    auto dlg = Driver();
    HWND list = dlg.Top()->Find(IDC_LIST)->hwnd;
    Run([&] {
        for (const char *t : kTitles) SendMessage(list, CB_ADDSTRING, 0, (LPARAM)t);
        SendMessage(list, CB_SETCURSEL, 2, 0);
    });
    EXPECT_TRUE(Ids(CBN_SELCHANGE).empty());

    EXPECT_TRUE(dlg.Choose(IDC_LIST, "sort filter v. 0.0.0.4"));
    EXPECT_EQ(seen, (std::vector<std::string>{"sort filter v. 0.0.0.4"}));
    EXPECT_EQ(dlg.Top()->Find(IDC_LIST)->selection, 1);

    EXPECT_TRUE(dlg.OpenList(IDC_LIST));
    auto v = dlg.Top();
    EXPECT_TRUE((*v)[IDC_LIST].dropped);
    EXPECT_EQ((*v)[IDC_LIST].text, "sort filter v. 0.0.0.4");  // the host's text had no effect
    dlg.Choose(IDC_LIST, "Network Kanji Filter");
    EXPECT_FALSE(dlg.Top()->Find(IDC_LIST)->dropped);
    EXPECT_EQ(Ids(CBN_DROPDOWN).size(), 1u);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2].code, CBN_SELCHANGE);
    EXPECT_EQ(commands.back().code, CBN_CLOSEUP);

    // Esc on an open list closes the list, not the dialog.
    dlg.OpenList(IDC_LIST);
    dlg.PressEsc();
    EXPECT_TRUE(dlg.Top());
    EXPECT_EQ(Ids(CBN_CLOSEUP).size(), 2u);
    EXPECT_TRUE(Ids(BN_CLICKED).empty());

    EXPECT_NONFATAL_FAILURE(dlg.Choose(IDC_LIST, "network kanji filter"), "no item");  // exact text only
    dlg.PressEsc();
    EXPECT_EQ(result, 0);
}

TEST_F(Controls, ControlsMadeByTheProgramAndComboBoxesWithAnEditField) {
    Run([&] {
        // The system classes exist before any dialog does.
        HWND box = CreateWindow("button", "&Box", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 50, 10, hwndMain,
                                (HMENU)5, hinst, nullptr);
        ASSERT_NE(box, 0);
        SendMessage(box, BM_SETCHECK, 1, 0);
        EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), 1);
        EXPECT_EQ(GetDlgItem(hwndMain, 5), box);

        for (DWORD kind : {CBS_DROPDOWN, CBS_SIMPLE}) {
            HWND combo = CreateWindow("ComboBox", "", WS_CHILD | WS_VISIBLE | kind, 0, 20, 80, 60, hwndMain, (HMENU)6,
                                      hinst, nullptr);
            ASSERT_NE(combo, 0);
            SendMessage(combo, CB_ADDSTRING, 0, (LPARAM) "one");
            SendMessage(combo, CB_ADDSTRING, 0, (LPARAM) "two");
            // The edit field takes any text; a selection writes its item there.
            SetWindowText(combo, "free text");
            char buf[16];
            GetWindowText(combo, buf, sizeof buf);
            EXPECT_STREQ(buf, "free text");
            EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
            SendMessage(combo, CB_SETCURSEL, 1, 0);
            GetWindowText(combo, buf, sizeof buf);
            EXPECT_STREQ(buf, "two");
            EXPECT_EQ(SendMessage(combo, CB_SHOWDROPDOWN, TRUE, 0), TRUE);
            EXPECT_EQ(SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), kind == CBS_DROPDOWN ? TRUE : FALSE);
            DestroyWindow(combo);
        }
        DestroyWindow(box);
    });
}

}  // namespace
