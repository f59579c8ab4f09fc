// The sort module's own side of what the host sees: its settings in the
// profile, its dialog templates, and a fresh start on every load. What every
// module shows the host (exports, the record, the version) is in
// tests/modules.
#include "sort_support.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "kernel/resources.h"

using namespace sorttest;
namespace fs = std::filesystem;

namespace {

class Module : public SortTest {
protected:
    // The record as the host makes it before REGISTER.
    FILTERINFO HostRecord(WORD language) {
        FILTERINFO r;
        memset(&r, 0xA5, sizeof r);  // the host's record need not be zeroed beyond what it sets
        r.cbSize = FILTERINFO_SIZE;
        strcpy(r.szProfile, VEKFILT_PROFILE);
        r.hwndOwner = r.hHostInstance = r.hwndViewer = r.reserved = r.clipFormat = 0;
        r.language = language;
        r.szTitle[0] = r.szName[0] = r.szAbout[0] = 0;
        r.hIcon = r.hasSetting = r.canDrop = r.dropOn = r.canClipboard = r.clipboardOn = 0;
        return r;
    }
    // Sorts with the settings the last REGISTER read.
    std::string SortAsIs(const std::string &text) {
        HGLOBAL h = Convert(MakeText(text));
        std::string out = TextOf(h);
        GlobalFree(h);
        return out;
    }
    bool ProfileExists() { return fs::exists(fs::path(tmpDir) / VEKFILT_PROFILE); }
};

// A record of another size is refused (tests/modules) without the profile
// being read: the settings are still those of a fresh load.
TEST_F(Module, ARefusedRecordReadsNoSettings) {
    WriteProfile("Reverse", "True");
    for (DWORD cb : {0UL, 315UL, 317UL, 0x10000UL | 316, 0xFFFF0000UL | 316, 0xFFFFFFFFUL, 316UL << 16}) {
        FILTERINFO r = HostRecord(UI_ENGLISH);
        r.cbSize = cb;
        EXPECT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&r), 0) << cb;
    }
    EXPECT_EQ(SortAsIs("a\r\nb\r\n"), "a\r\nb\r\n");
}

TEST_F(Module, NightMorningAndDeleteChangeNothing) {
    WriteProfile("Reverse", "True");
    ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&info), 1);
    WriteProfile("Reverse", "False");  // not read again
    info.dropOn = 1;
    info.clipboardOn = 0;
    for (const char *name : {FILTER_GOODNIGHT, FILTER_GOODMORNING, FILTER_GOODNIGHT, FILTER_DELETE})
        EXPECT_EQ(Proc<GOODNIGHTPROC>(name)(&info), 1) << name;
    EXPECT_EQ(SortAsIs("a\r\nb\r\n"), "b\r\na\r\n");
    EXPECT_EQ(ReadProfile("Reverse"), "False");
}

// Each switch value and what it makes of the switch; sorting tells.
TEST_F(Module, ProfileSwitchesAreTrueWhenTheyStartWithT) {
    struct Case {
        const char *key, *value;
        bool on;
    } cases[] = {
        {"Space", "True", true},  {"Space", "true", true},   {"Space", "T", true},    {"Space", "Tx", true},
        {"Space", "  t  ", true}, {"Space", "false", false}, {"Space", "Yes", false}, {"Space", "1", false},
        {"Space", "", false},     {"Space", 0, true},        {"Comma", "t", true},    {"Comma", 0, false},
        {"Tab", "", false},       {"Tab", "1", false},       {"Tab", 0, true},        {"Reverse", "TRUE", true},
        {"Reverse", 0, false},
    };
    for (const Case &c : cases) {
        WriteProfile(c.key, c.value);
        ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&info), 1);
        std::string text, on, off;
        if (!strcmp(c.key, "Reverse")) {
            text = "a\r\nb\r\n", on = "b\r\na\r\n", off = text;
        } else {
            // Key 1 takes the second field when the separator counts, the
            // whole line when it does not.
            WriteProfile("Key", "1");
            ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&info), 1);
            char sep = !strcmp(c.key, "Space") ? ' ' : !strcmp(c.key, "Tab") ? '\t' : ',';
            text = std::string("x") + sep + "2\r\ny" + sep + "1\r\n";
            on = std::string("y") + sep + "1\r\nx" + sep + "2\r\n";
            off = text;
            WriteProfile("Key", 0);
        }
        EXPECT_EQ(SortAsIs(text), c.on ? on : off) << c.key << "=" << (c.value ? c.value : "<absent>");
        WriteProfile(c.key, 0);
    }
}

TEST_F(Module, ProfileKeyIsANumberNeverNegative) {
    struct Case {
        const char *value;
        bool second;  // Key 1: the second field decides
    } cases[] = {{"1", true},     {"0", false},     {"-3", false}, {"abc", false}, {"1x", true},
                 {"65537", true}, {"40000", false}, {" 1 ", true}, {0, false}};
    const std::string text = "x 2 a\r\ny 1 b\r\n";
    for (const Case &c : cases) {
        WriteProfile("Key", c.value);
        ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&info), 1);
        EXPECT_EQ(SortAsIs(text), c.second ? "y 1 b\r\nx 2 a\r\n" : text) << (c.value ? c.value : "<absent>");
    }
}

TEST_F(Module, WithoutProfileTheDefaultsHoldAndNoFileIsMade) {
    ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&info), 1);
    // Space and tab separate, comma does not; ascending text keys on field 0.
    EXPECT_EQ(SortAsIs(" b,1\r\n\ta,2\r\n10\r\n9\r\n"), "10\r\n9\r\n\ta,2\r\n b,1\r\n");
    EXPECT_FALSE(ProfileExists());
}

TEST_F(Module, EveryLoadStartsAfresh) {
    WriteProfile("Reverse", "True");
    WriteProfile("Space", "False");
    ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&info), 1);
    EXPECT_EQ(SortAsIs("a 2\r\nb 1\r\n"), "b 1\r\na 2\r\n");
    FreeLibrary(hModule);
    EXPECT_EQ(win16::LiveCount(win16::Live::Libraries), 0u);
    fs::remove(fs::path(tmpDir) / VEKFILT_PROFILE);

    hModule = LoadLibrary("veksort.dll");
    ASSERT_GE(hModule, 32);
    // Before REGISTER every setting is 0: no delimiters, ascending.
    EXPECT_EQ(SortAsIs("b 1\r\na 2\r\n"), "a 2\r\nb 1\r\n");
    ASSERT_EQ(Proc<REGISTERPROC>(FILTER_REGISTER)(&info), 1);
    EXPECT_EQ(SortAsIs("a 2\r\nb 1\r\n"), "a 2\r\nb 1\r\n");
    EXPECT_EQ(SortAsIs("x 2\r\n a 1\r\n"), " a 1\r\nx 2\r\n");
}

// The two settings dialogs control by control.
TEST_F(Module, SettingsDialogTemplates) {
    struct Item {
        WORD id;
        const char *cls;
        DWORD style;  // beside WS_CHILD | WS_VISIBLE
        const char *ja, *en;
        int16_t jx, jy, jcx, jcy, ex, ey, ecx, ecy;
    };
    const DWORD check = BS_CHECKBOX | WS_TABSTOP;
    const Item items[] = {
        {1, "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", "OK", 159, 9, 37, 14, 195, 9, 37, 14},
        {2, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, "\xB7\xAC\xDD\xBE\xD9", "Cancel", 159, 27, 37, 14, 195, 27, 37, 14},
        {111, "STATIC", SS_LEFT | WS_GROUP, "\x83\x5C\x81\x5B\x83\x67\x83\x4C\x81\x5B(\x1EK\x1F\xBF)",
         "Sort key &position", 8, 6, 60, 8, 8, 6, 70, 8},
        {101, "EDIT", ES_LEFT | WS_BORDER | WS_TABSTOP, "", "", 72, 3, 33, 12, 83, 3, 33, 12},
        {102, "BUTTON", check, "\x90\x94\x92\x6C\x82\xC6\x89\xF0\x8E\xDF(\x1EN\x1F\xBD)", "Compare as &number", 72, 18,
         69, 12, 83, 18, 93, 12},
        {103, "BUTTON", BS_GROUPBOX, "\x8B\xE6\x90\xD8\x82\xE8\x95\xB6\x8E\x9A", "Delimiter", 6, 27, 144, 75, 6, 27,
         176, 74},
        {104, "BUTTON", check, "\x94\xBC\x8A\x70\x8B\xF3\x94\x92(\x1ES\x1F\xB8)", "Half width &space", 9, 42, 60, 12, 9,
         42, 79, 12},
        {105, "BUTTON", check, "\x91\x53\x8A\x70\x8B\xF3\x94\x92(\x1EZ\x1F\xBE)", "&Full width space", 9, 57, 60, 12, 9,
         57, 79, 12},
        {106, "BUTTON", check, "\x94\xBC\x8A\x70\x83\x5E\x83\x75(\x1ET\x1F\xC0)", "Half width &tab", 9, 72, 60, 12, 9,
         72, 79, 12},
        {107, "BUTTON", check, "\x91\x53\x8A\x70\x83\x5E\x83\x75(&?)", "Full width tab (&?)", 9, 87, 60, 12, 9, 87, 79,
         12},
        {108, "BUTTON", check,
         "\x94\xBC\x8A\x70\x83\x4A\x83\x93\x83\x7D(\x1E"
         "C\x1F\xB6)",
         "Half width &comma", 77, 42, 69, 12, 96, 42, 84, 12},
        {109, "BUTTON", check, "\x91\x53\x8A\x70\x83\x4A\x83\x93\x83\x7D(\x1EM\x1F\xDD)", "Full width co&mma", 77, 57,
         69, 12, 96, 57, 84, 12},
        {110, "BUTTON", check, "\x8B\x74\x8F\x87(\x1ER\x1F\xB7)", "&Reverse", 156, 51, 45, 12, 192, 51, 45, 12},
    };
    const DWORD dlgStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    for (bool ja : {true, false}) {
        const Win16Dialog *d = win16::FindDialogTemplate(hModule, MAKEINTRESOURCE(ja ? 101 : 301));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->style & ~(DWORD)DS_SETFONT, dlgStyle);
        EXPECT_STREQ(d->caption, ja ? "\x83\x5C\x81\x5B\x83\x67\x82\xCC\x90\xDD\x92\xE8" : "Setting for veksort");
        EXPECT_EQ(d->x, ja ? 100 : 82);
        EXPECT_EQ(d->y, ja ? 32 : 28);
        EXPECT_EQ(d->cx, ja ? 204 : 236);
        EXPECT_EQ(d->cy, 105);
        EXPECT_EQ(d->font, nullptr) << "the system font";
        ASSERT_EQ(d->nitems, sizeof items / sizeof items[0]);
        for (WORD i = 0; i < d->nitems; ++i) {
            const Win16DlgItem &c = d->items[i];
            const Item &w = items[i];
            EXPECT_EQ(c.id, w.id);
            EXPECT_STREQ(c.cls, w.cls) << w.id;
            EXPECT_EQ(c.style, w.style | WS_CHILD | WS_VISIBLE) << w.id;
            EXPECT_STREQ(c.text, ja ? w.ja : w.en) << w.id;
            EXPECT_EQ(c.x, ja ? w.jx : w.ex) << w.id;
            EXPECT_EQ(c.y, ja ? w.jy : w.ey) << w.id;
            EXPECT_EQ(c.cx, ja ? w.jcx : w.ecx) << w.id;
            EXPECT_EQ(c.cy, ja ? w.jcy : w.ecy) << w.id;
        }
    }
}

}  // namespace
