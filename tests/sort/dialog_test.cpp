// The settings dialog as the user meets it: SETTING runs on the harness's
// GUI thread, the test clicks and types, and the profile tells what stuck.
#include <windows.h>
#include <vekfilt.h>
#include <win16/testing/desktop.h>
#include <win16/testing/dialogs.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using win16::testing::Desktop;
using win16::testing::DesktopOptions;
using win16::testing::DialogDriver;

namespace {

const char *const kKeys[] = {"KeyIsNumber", "Space",    "ZenSpace", "Tab", "ZenTab",
                             "Comma",       "ZenComma", "Reverse",  "Key"};
const int kBoxes[] = {102, 104, 105, 106, 107, 108, 109, 110};

std::string BinDir() {
    const char *b = std::getenv("VEK_BIN");
    return b ? b : fs::current_path().string();
}

class SettingsDialog : public ::testing::Test {
protected:
    // A fresh desktop with its own Windows directory; Open makes one when
    // there is none yet.
    void NewDesktop() {
        DesktopOptions o;
        o.currentDir = BinDir();
        desk = std::make_unique<Desktop>(o);
    }
    void Open(WORD language = UI_ENGLISH) {
        if (!desk) NewDesktop();
        hModule = LoadLibrary("veksort.dll");
        ASSERT_GE(hModule, 32);
        info.cbSize = FILTERINFO_SIZE;
        strcpy(info.szProfile, VEKFILT_PROFILE);
        info.language = language;
        ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&info), 1);
        auto setting = Proc<SETTINGPROC>(FILTER_SETTING);
        desk->Start([this, setting] { return (int)setting(&info, VEKFILT_PROFILE); });
        ASSERT_TRUE(desk->Running());
        dlg = std::make_unique<DialogDriver>(*desk);
        ASSERT_TRUE(dlg->Top().has_value()) << "the dialog is open";
    }
    // The dialog has ended and SETTING returned 1.
    void Closed() { EXPECT_EQ(desk->WaitExit(), 1); }
    void TearDown() override {
        dlg.reset();
        if (desk && hModule >= 32) FreeLibrary(hModule);
        desk.reset();
    }
    template <class F>
    F Proc(const char *name) {
        return reinterpret_cast<F>(GetProcAddress(hModule, name));
    }
    fs::path Profile() { return fs::path(desk->WindowsDir()) / VEKFILT_PROFILE; }
    std::string ProfileText() {
        std::ifstream f(Profile(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string Read(const char *key) {
        char sz[128];
        GetPrivateProfileString("VekSort", key, "<absent>", sz, sizeof sz, VEKFILT_PROFILE);
        return sz;
    }
    // Only inside the desktop's session, which has a Windows directory of its own.
    void Write(const char *key, const char *value) {
        ASSERT_TRUE(desk) << "no session: the profile would land in the user's own Windows directory";
        WritePrivateProfileString("VekSort", key, value, VEKFILT_PROFILE);
    }
    std::string SortNow(const std::string &text) {
        auto convert = Proc<CONVERTPROC>(FILTER_CONVERT);
        return desk->Query<std::string>([&] {
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (DWORD)text.size() + 1);
            memcpy(GlobalLock(h), text.c_str(), text.size());
            GlobalUnlock(h);
            h = convert(&info, h, MODE_CLIPBOARD);
            std::string out = (const char *)GlobalLock(h);
            GlobalUnlock(h);
            GlobalFree(h);
            return out;
        });
    }

    std::unique_ptr<Desktop> desk;
    std::unique_ptr<DialogDriver> dlg;
    HINSTANCE hModule = 0;
    FILTERINFO info = {};
};

TEST_F(SettingsDialog, ShowsTheSettingsCentredInTheUsersLanguage) {
    struct Case {
        WORD language;
        const char *caption;
    } cases[] = {{UI_JAPANESE, "\x83\x5C\x81\x5B\x83\x67\x82\xCC\x90\xDD\x92\xE8"},
                 {UI_ENGLISH, "Setting for veksort"},
                 {0, "Setting for veksort"},
                 {3, "Setting for veksort"}};
    for (const Case &c : cases) {
        Open(c.language);
        auto top = dlg->Top();
        EXPECT_EQ(top->caption, c.caption) << c.language;
        ASSERT_EQ(top->controls.size(), 13u);
        // Defaults: space and tab on, Key 0.
        for (int id : kBoxes) EXPECT_EQ((*top)[id].check, id == 104 || id == 106 ? 1 : 0) << id;
        EXPECT_EQ((*top)[101].text, "0");
        RECT r = top->rect;
        int cx = r.right - r.left, cy = r.bottom - r.top;
        EXPECT_EQ(r.left, ((640 - cx) / 2 + 4) & ~7);
        EXPECT_EQ(r.top, (480 - cy) / 2);
        dlg->PressEsc();
        Closed();
        TearDown();
    }
}

TEST_F(SettingsDialog, OkWritesAllNineKeys) {
    Open();
    dlg->PressEnter();  // OK is the default button; nothing changed
    Closed();
    std::string text = ProfileText();
    size_t at = text.find("[VekSort]");
    ASSERT_NE(at, std::string::npos) << text;
    for (const char *key : kKeys) {
        size_t next = text.find(std::string(key) + "=", at);
        EXPECT_NE(next, std::string::npos) << key << " after the one before it";
        at = next;
    }
    const char *want[] = {"False", "True", "False", "True", "False", "False", "False", "False", "0"};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Read(kKeys[i]), want[i]) << kKeys[i];
}

TEST_F(SettingsDialog, ClicksToggleAndOkKeepsWhatTheBoxesShow) {
    NewDesktop();
    Write("Reverse", "True");
    Write("Key", "3");
    Open();
    auto top = dlg->Top();
    EXPECT_EQ((*top)[110].check, 1);
    EXPECT_EQ((*top)[101].text, "3");
    // Every box toggles on a click; Space twice is back on.
    for (int id : kBoxes) dlg->Click(id);
    dlg->Click(104);
    top = dlg->Top();
    for (int id : kBoxes) EXPECT_EQ((*top)[id].check, id == 106 || id == 110 ? 0 : 1) << id;
    dlg->Click(106);  // tab back on
    dlg->Type(101, "1");
    dlg->Click(IDOK);
    Closed();
    const char *want[] = {"True", "True", "True", "True", "True", "True", "True", "False", "1"};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Read(kKeys[i]), want[i]) << kKeys[i];
    // The live settings changed too: numbers on the second field, by comma,
    // ascending.
    EXPECT_EQ(SortNow("a,10\r\nb,9\r\n"), "b,9\r\na,10\r\n");
}

TEST_F(SettingsDialog, EditFieldNumbers) {
    struct Case {
        const char *typed, *key;
    } cases[] = {{"12abc", "12"},
                 {"abc", "0"},
                 {"-4", "0"},
                 {"65537", "1"},
                 {" \t+5", "5"},
                 {"", "0"},
                 {"40000", "0"},
                 {"0000000000000000001", "1"},
                 {"00000000000000000001", "0"},
                 {"12 3", "12"}};
    for (const Case &c : cases) {
        Open();
        dlg->Type(101, c.typed);
        dlg->Click(IDOK);
        Closed();
        EXPECT_EQ(Read("Key"), c.key) << '"' << c.typed << '"';
        TearDown();
    }
}

TEST_F(SettingsDialog, CancelEscAndCloseBoxLeaveEverythingAsItWas) {
    for (int way = 0; way < 3; ++way) {
        NewDesktop();
        Write("Comma", "t");  // a profile of the user's own, to be kept as it is
        Open();
        std::string before = ProfileText();
        dlg->Click(102);
        dlg->Click(110);
        dlg->Click(104);
        dlg->Type(101, "2");
        if (way == 0) dlg->Click(IDCANCEL);
        if (way == 1) dlg->PressEsc();
        if (way == 2) dlg->CloseFromSystemMenu();
        Closed();
        EXPECT_EQ(ProfileText(), before) << way;
        // Still the settings of before: ascending text on the first field.
        EXPECT_EQ(SortNow("b 1\r\na 2\r\n"), "a 2\r\nb 1\r\n") << way;
        TearDown();
    }
}

TEST_F(SettingsDialog, ConvertDuringTheDialogUsesTheSettingsOfBefore) {
    Open();
    dlg->Click(110);  // Reverse, not yet confirmed
    EXPECT_EQ(SortNow("a\r\nb\r\n"), "a\r\nb\r\n");
    ASSERT_TRUE(dlg->Top().has_value());
    dlg->Click(IDOK);
    Closed();
    EXPECT_EQ(SortNow("a\r\nb\r\n"), "b\r\na\r\n");
}

}  // namespace
