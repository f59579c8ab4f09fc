// vekuniq's own side of what the host sees: the profile switches, the
// settings dialog, and a fresh start after the library is freed. What every
// module shows the host (exports, the record, the version) is in
// tests/modules.
#include "uniq_fixture.h"

#include "kernel/resources.h"

#include <win16/testing/dialogs.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace win16;

namespace {

// Which of the four behaviours CONVERT shows: "a b a" tells them apart.
std::string Behaviour(const std::string &out) {
    if (out == "a\r\nb\r\na\r\n") return "adjacent";
    if (out == "") return "adjacent negative";
    if (out == "a\r\nb\r\n") return "global";
    if (out == "a\r\n") return "global negative";
    return "unexpected: " + out;
}

const char kJaCaption[] = "\x83\x86\x83j\x81[\x83N\x82\xcc\x90\xdd\x92\xe8";
const char kJaCancel[] = "\xb7\xac\xdd\xbe\xd9";
const char kJaGlobal[] = "\x8dL\x88\xe6\x8c\x9f\x8d\xb8(\x1eG\x1f\xba)";
const char kJaNegative[] =
    "\x8f"
    "d\x95\xa1\x82\xb5\x82\xbd\x8ds\x82\xbe\x82\xaf\x82\xf0\x94\xb2\x82\xab"
    "\x8fo\x82\xb7(\x1e"
    "D\x1f\xc1)";

class Uniq : public UniqModule {
protected:
    std::string Mode() { return Behaviour(ConvertText("a\r\nb\r\na\r\n")); }

    // ---- the settings dialog, opened as the host's Setting button does ----
    void OpenSetting() {
        desk->Start([this] { return (int)Setting(); });
        driver = std::make_unique<win16::testing::DialogDriver>(*desk);
        std::optional<win16::testing::DialogView> top = driver->Top();
        ASSERT_TRUE(top.has_value()) << "no settings dialog";
        dlg = top->hwnd;
    }
    win16::testing::DialogView View() {
        std::optional<win16::testing::DialogView> top = driver->Top();
        EXPECT_TRUE(top.has_value()) << "no settings dialog";
        return top.value_or(win16::testing::DialogView{});
    }
    bool Checked(int id) { return View()[id].check != 0; }
    void Click(int id) { EXPECT_TRUE(driver->Click(id)); }
    // SETTING's result once the dialog is gone.
    int Finish() {
        int r = desk->WaitExit();
        EXPECT_FALSE(desk->IsWindow(dlg));
        return r;
    }

    std::unique_ptr<win16::testing::DialogDriver> driver;
    HWND dlg = 0;
};

// A record of another size is refused (tests/modules) without the
// settings being read.
TEST_F(Uniq, ARefusedRecordReadsNoSettings) {
    WriteProfile("Global", "True");
    for (DWORD cb : {DWORD(0), DWORD(315), DWORD(317), DWORD(316 | 0x10000), DWORD(0xFFFFFFFF)}) {
        SCOPED_TRACE(cb);
        FILTERINFO r;
        memset(&r, 0xA5, sizeof r);
        r.cbSize = cb;
        EXPECT_EQ(LoadAndRegister(r), 0);
        EXPECT_EQ(Mode(), "adjacent");
    }
}

// Only the first letter of a value counts: T or t is on, anything else off.
TEST_F(Uniq, ProfileSwitches) {
    struct {
        const char *global, *negative;  // nullptr: the key is absent
        const char *mode;
    } cases[] = {
        {nullptr, nullptr, "adjacent"},
        {"true", "TRUE", "global negative"},
        {"yes", "True", "adjacent negative"},
        {"T", "1", "global"},
        {"Tx", "false", "global"},
        {"t", "", "global"},
        {"False", "tRUE", "adjacent negative"},
        {"", "Yes", "adjacent"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.global ? c.global : "(absent)") + " / " + (c.negative ? c.negative : "(absent)"));
        WritePrivateProfileString("VekUniq", nullptr, nullptr, VEKFILT_PROFILE);
        if (c.global) WriteProfile("Global", c.global);
        if (c.negative) WriteProfile("Negative", c.negative);
        info = HostRecord();
        ASSERT_EQ(LoadAndRegister(info), 1);
        EXPECT_EQ(Mode(), c.mode);
    }
}

// The no-op entry points change nothing: no profile, no switches.
TEST_F(Uniq, NoOpEntryPoints) {
    info = HostRecord();
    ASSERT_EQ(LoadAndRegister(info), 1);
    info.dropOn = 1;
    info.clipboardOn = 0;
    FILTERINFO before = info;
    EXPECT_EQ(Proc<GOODNIGHTPROC>(FILTER_GOODNIGHT)(&info), 1);
    EXPECT_EQ(Proc<GOODNIGHTPROC>(FILTER_GOODNIGHT)(&info), 1);
    EXPECT_EQ(Proc<GOODMORNINGPROC>(FILTER_GOODMORNING)(&info), 1);
    EXPECT_EQ(Proc<DELETEPROC>(FILTER_DELETE)(&info), 1);
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(Mode(), "adjacent");
    EXPECT_EQ(ProfileText(), "<no file>");
}

TEST_F(Uniq, DialogTemplates) {
    Load();
    struct Item {
        WORD id;
        const char *text;
        int x, y, cx, cy;
    };
    struct {
        WORD id;
        const char *caption;
        std::vector<Item> items;
    } dialogs[] = {
        {101,
         kJaCaption,
         {{1, "OK", 128, 9, 30, 14},
          {2, kJaCancel, 128, 30, 30, 14},
          {101, kJaGlobal, 4, 12, 102, 12},
          {102, kJaNegative, 4, 33, 120, 12}}},
        {301,
         "setting for uniq",
         {{1, "OK", 128, 9, 30, 14},
          {2, "Cancel", 128, 30, 30, 14},
          {101, "&Global test", 9, 12, 102, 12},
          {102, "Extract &duplicated lines", 9, 33, 102, 12}}},
    };
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.id);
        const Win16Dialog *t = FindDialogTemplate(hLib, MAKEINTRESOURCE(d.id));
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->caption, d.caption);
        EXPECT_EQ(t->style, DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
        EXPECT_EQ((std::vector<int>{t->x, t->y, t->cx, t->cy}), (std::vector<int>{84, 18, 163, 56}));
        ASSERT_EQ(t->nitems, d.items.size());
        for (size_t i = 0; i < d.items.size(); ++i) {
            const Win16DlgItem &it = t->items[i];
            const Item &want = d.items[i];
            SCOPED_TRACE(want.id);
            EXPECT_EQ(it.id, want.id);
            EXPECT_STREQ(it.cls, "BUTTON");
            EXPECT_STREQ(it.text, want.text);
            EXPECT_EQ((std::vector<int>{it.x, it.y, it.cx, it.cy}),
                      (std::vector<int>{want.x, want.y, want.cx, want.cy}));
            DWORD kind = it.style & 0x0F;
            EXPECT_EQ(kind, DWORD(want.id == 1 ? BS_DEFPUSHBUTTON : want.id == 2 ? BS_PUSHBUTTON : BS_CHECKBOX));
            if (want.id > 2) { EXPECT_TRUE(it.style & WS_TABSTOP); }
        }
    }
}

// The record's language picks the dialog; the dialog centres itself.
TEST_F(Uniq, DialogLanguage) {
    struct {
        WORD language;
        const char *caption, *global;
    } cases[] = {
        {UI_JAPANESE, kJaCaption, kJaGlobal},
        {UI_ENGLISH, "setting for uniq", "&Global test"},
        {0, "setting for uniq", "&Global test"},
        {7, "setting for uniq", "&Global test"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        info = HostRecord(c.language);
        ASSERT_EQ(LoadAndRegister(info), 1);
        OpenSetting();
        win16::testing::DialogView v = View();
        EXPECT_EQ(v.caption, c.caption);
        EXPECT_EQ(v[101].text, c.global);
        EXPECT_EQ(v[IDOK].style & 0x0F, DWORD(BS_DEFPUSHBUTTON));
        // The procedure leaves the focus unset.
        for (const win16::testing::ControlView &cv : v.controls) EXPECT_FALSE(cv.focused) << cv.id;
        int cx = v.rect.right - v.rect.left, cy = v.rect.bottom - v.rect.top;
        EXPECT_EQ(v.rect.left, ((640 - cx) / 2 + 4) & ~7);
        EXPECT_EQ(v.rect.top, (480 - cy) / 2);
        driver->PressEsc();
        EXPECT_EQ(Finish(), 1);
    }
}

// OK stores both switches, also unchanged ones, and CONVERT uses them from
// then on; a CONVERT while the dialog is open still uses the old ones.
TEST_F(Uniq, OkWritesBothKeys) {
    WriteProfile("Global", "true");
    info = HostRecord();
    ASSERT_EQ(LoadAndRegister(info), 1);

    OpenSetting();
    EXPECT_TRUE(Checked(101));
    EXPECT_FALSE(Checked(102));
    Click(1);
    EXPECT_EQ(Finish(), 1);
    std::string text = ProfileText();
    EXPECT_LT(text.find("Global="), text.find("Negative=")) << text;
    char sz[32];
    GetPrivateProfileString("VekUniq", "Global", "", sz, sizeof sz, VEKFILT_PROFILE);
    EXPECT_STREQ(sz, "True");
    GetPrivateProfileString("VekUniq", "Negative", "", sz, sizeof sz, VEKFILT_PROFILE);
    EXPECT_STREQ(sz, "False");

    OpenSetting();
    Click(101);
    Click(102);
    EXPECT_FALSE(Checked(101));
    EXPECT_TRUE(Checked(102));
    std::string during = desk->Query<std::string>([&] { return Mode(); });
    EXPECT_EQ(during, "global");
    driver->PressEnter();
    EXPECT_EQ(Finish(), 1);
    EXPECT_EQ(Mode(), "adjacent negative");
    GetPrivateProfileString("VekUniq", "Global", "", sz, sizeof sz, VEKFILT_PROFILE);
    EXPECT_STREQ(sz, "False");
    GetPrivateProfileString("VekUniq", "Negative", "", sz, sizeof sz, VEKFILT_PROFILE);
    EXPECT_STREQ(sz, "True");
}

// However the dialog is left without OK, nothing changes, even after both
// boxes were toggled, and no profile is written (or created).
TEST_F(Uniq, CancelEscapeAndCloseBoxChangeNothing) {
    enum How { kCancel, kEscape, kCloseBox };
    for (bool withProfile : {false, true}) {
        for (How how : {kCancel, kEscape, kCloseBox}) {
            SCOPED_TRACE(std::to_string(how) + (withProfile ? " with a profile" : " without a profile"));
            if (withProfile) WriteProfile("Negative", "Tx");
            std::string profile = ProfileText();
            info = HostRecord();
            ASSERT_EQ(LoadAndRegister(info), 1);
            std::string mode = Mode();
            OpenSetting();
            bool g = Checked(101), n = Checked(102);
            Click(101);
            Click(102);
            EXPECT_NE(Checked(101), g);
            EXPECT_NE(Checked(102), n);
            if (how == kCancel) Click(2);
            if (how == kEscape) driver->PressEsc();
            if (how == kCloseBox) driver->CloseFromSystemMenu();
            EXPECT_EQ(Finish(), 1);
            EXPECT_EQ(ProfileText(), profile);
            EXPECT_EQ(Mode(), mode);
            // The dialog opens again with the switches as they were.
            OpenSetting();
            EXPECT_EQ(Checked(101), g);
            EXPECT_EQ(Checked(102), n);
            Click(2);
            Finish();
        }
    }
}

// A freed module comes back with fresh data: switches off and the Japanese
// dialog until REGISTER says otherwise.
TEST_F(Uniq, LoadFreeLoadStartsFresh) {
    WriteProfile("Global", "True");
    WriteProfile("Negative", "True");
    info = HostRecord(UI_ENGLISH);
    ASSERT_EQ(LoadAndRegister(info), 1);
    EXPECT_EQ(Mode(), "global negative");
    Free();
    EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);

    Load();
    EXPECT_EQ(Mode(), "adjacent");
    OpenSetting();
    EXPECT_EQ(View().caption, kJaCaption);
    EXPECT_FALSE(Checked(101));
    EXPECT_FALSE(Checked(102));
    Click(2);
    EXPECT_EQ(Finish(), 1);
    Free();
    EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
    EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), 0u);
}

}  // namespace
