// MessageBox: a real modal box.
#include "gui.h"

namespace {

class MessageBoxes : public GuiTest {
protected:
    std::optional<int> result;
    void Show(HWND owner, const char *text, const char *caption, UINT style) {
        std::string t = text, c = caption;
        Send([this, owner, t, c, style] { result = MessageBox(owner, t.c_str(), c.c_str(), style); });
    }
    std::vector<int> Buttons() {
        std::vector<int> ids;
        auto v = Driver().Top();
        if (!v) return ids;
        for (const auto &c : v->controls)
            if (c.cls == "BUTTON") ids.push_back(c.id);
        return ids;
    }
};

TEST_F(MessageBoxes, ButtonsAndResults) {
    struct Case {
        UINT style;
        std::vector<int> buttons;
        std::optional<int> onEsc;  // nullopt: Esc does nothing
        int onEnter;               // the default button
    } cases[] = {
        {MB_OK, {IDOK}, IDOK, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL, IDOK},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, std::nullopt, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDNO},
        {MB_RETRYCANCEL | MB_ICONEXCLAMATION, {IDRETRY, IDCANCEL}, IDCANCEL, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, std::nullopt, IDIGNORE},
    };
    auto dlg = Driver();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        result.reset();
        Show(hwndMain, "text", "caption", c.style);
        EXPECT_EQ(Buttons(), c.buttons);
        // Esc and the close box alike.
        for (int way = 0; way < 2; ++way) {
            if (way == 0)
                dlg.PressEsc();
            else
                dlg.CloseFromSystemMenu();
            if (c.onEsc) {
                EXPECT_EQ(result, c.onEsc);
                result.reset();
                Show(hwndMain, "text", "caption", c.style);
            } else {
                EXPECT_FALSE(result);
                EXPECT_TRUE(dlg.Top());
            }
        }
        dlg.PressEnter();
        EXPECT_EQ(result, c.onEnter);
        // Every button gives its own id.
        for (int id : c.buttons) {
            result.reset();
            Show(hwndMain, "text", "caption", c.style);
            EXPECT_TRUE(dlg.ClickButton(id));
            EXPECT_EQ(result, id);
        }
    }
    EXPECT_FALSE(dlg.Top());
}

TEST_F(MessageBoxes, TheBoxIsModalAndShowsWhatItWasGiven) {
    Show(hwndMain, "vekfilt.ini", "setting for nkf", MB_OK | MB_ICONHAND);
    auto dlg = Driver();
    auto v = dlg.Top();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->messageBox);
    EXPECT_EQ(v->text, "vekfilt.ini");
    EXPECT_EQ(v->caption, "setting for nkf");
    EXPECT_EQ(v->mbStyle, (UINT)(MB_OK | MB_ICONHAND));
    EXPECT_EQ(v->owner, hwndMain);
    EXPECT_FALSE(IsWindowEnabled(hwndMain));
    EXPECT_TRUE((*v)[IDOK].focused);
    // Centred on the screen, as a whole window.
    EXPECT_LE(std::abs((v->rect.left + v->rect.right) / 2 - 320), 2);
    EXPECT_LE(std::abs((v->rect.top + v->rect.bottom) / 2 - 240), 2);
    // The loop serves other windows meanwhile.
    mainMessages.clear();
    Run([&] { PostMessage(hwndMain, WM_USER + 9, 0, 0); });
    EXPECT_EQ(mainMessages, (std::vector<UINT>{WM_USER + 9}));
    dlg.PressEnter();
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(IsWindowEnabled(hwndMain));
}

TEST_F(MessageBoxes, WithoutAnOwnerAndSystemModal) {
    Show(0, "line one\r\nline two", "", MB_YESNO | MB_SYSTEMMODAL);
    auto dlg = Driver();
    auto v = dlg.Top();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->owner, 0);
    EXPECT_TRUE(IsWindowEnabled(hwndMain));
    EXPECT_EQ(v->text, "line one\r\nline two");
    EXPECT_TRUE(GetWindowLong(v->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    dlg.PressAlt('n');  // "&No"
    EXPECT_EQ(result, IDNO);
}

TEST_F(MessageBoxes, ABoxOverADialog) {
    // The kanji module's SETTING: a box owned by the host's dialog.
    std::optional<int> dialogResult;
    Send([&] {
        dialogResult = DialogBoxParam(
            hinst, MAKEINTRESOURCE(IDD_INNER), hwndMain,
            [](HWND h, UINT m, WPARAM w, LPARAM) -> BOOL {
                if (m == WM_COMMAND && w == IDC_AUTO) MessageBox(h, "inside", "box", MB_OK);
                if (m == WM_COMMAND && (w == IDOK || w == IDCANCEL)) EndDialog(h, w);
                return m == WM_INITDIALOG;
            },
            0);
    });
    auto dlg = Driver();
    dlg.Click(IDC_AUTO);
    auto v = dlg.Top();
    ASSERT_TRUE(v && v->messageBox);
    EXPECT_EQ(v->depth, 2);
    HWND inner = v->owner;
    EXPECT_FALSE(IsWindowEnabled(inner));
    dlg.PressEsc();  // the box's Esc is not the dialog's
    v = dlg.Top();
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->messageBox);
    EXPECT_TRUE(IsWindowEnabled(inner));
    dlg.PressEsc();
    EXPECT_EQ(dialogResult, IDCANCEL);
}

class JapaneseMessageBoxes : public MessageBoxes {
protected:
    const char *Language() const override { return "ja"; }
};

TEST_F(JapaneseMessageBoxes, ButtonsSpeakTheSessionsLanguage) {
    Show(hwndMain, "text", "caption", MB_OKCANCEL);
    auto v = Driver().Top();
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[IDOK].text, "OK");
    EXPECT_EQ((*v)[IDCANCEL].text, "\xB7\xAC\xDD\xBE\xD9");  // half-width kyanseru
    Driver().PressEsc();
    EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
