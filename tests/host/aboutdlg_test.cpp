// The About-and-settings dialog: its layout, the filter list, the switches,
// Always On Top, the module's own settings, OK and Cancel.
#include "hostrun.h"

namespace hosttest {
namespace {

class AboutDialog : public HostRun {
protected:
    DialogDriver dlg{[this](std::function<void()> fn) { desk->Do(std::move(fn)); }};
    // The module files in table (directory) order, without ".dll".
    std::vector<std::string> order;

    // Copies of the probe, titled as given, in whatever order the
    // directory search gives them; `titles` by file name.
    // `before` runs once the order is known, before the program starts.
    bool StartProbes(const std::vector<std::pair<std::string, std::string>> &titles, const std::string &language = "en",
                     std::function<void()> before = {}) {
        for (auto &[base, title] : titles) {
            dir->Add("probe.dll", base + ".dll");
            Answer(base, "Title", title);
            Answer(base, "Name", base);
        }
        order.clear();
        for (auto &f : dir->DirectoryOrder()) order.push_back(f.substr(0, f.size() - 4));
        if (before) before();
        if (!Start(language)) return false;
        for (auto &[base, title] : titles) ClearLog(base);
        desk->ClearBeeps();
        return true;
    }

    std::optional<win16::testing::DialogView> Open() {
        if (!desk->ChooseSystemMenuItem(hwndMain, IDM_ABOUT)) return std::nullopt;
        return dlg.Top();
    }
};

struct ControlSpec {
    int id;
    const char *cls;
    DWORD style;
    int x, y, cx, cy;
    const char *textJa;
    const char *textEn;
};

// The template, in its order, which is also the tab order.
const ControlSpec kControls[] = {
    {IDC_FILTERGROUP, "BUTTON", 0x50000007, 3, 39, 204, 60,
     "\x83t\x83\x42\x83\x8b\x83^\x8e\xed\x97\xde(\x1e"
     "F\x1f\xcc)",
     "&Filter type"},
    {IDC_FILTERLIST, "COMBOBOX", 0x50210103, 9, 54, 99, 45, nullptr, nullptr},
    {IDC_SETTING, "BUTTON", 0x50010000, 114, 51, 42, 14,
     "\x90\xdd\x92\xe8(\x1e"
     "S\x1f\xbe)",
     "&Setting"},
    {IDC_DROP, "BUTTON", 0x50010002, 111, 69, 93, 12,
     "\x83h\x83\x89\x83\x62\x83O&&\x83h\x83\x8d\x83\x62\x83v(\x1e"
     "D\x1f\xc4)",
     "&Drag&&Drop"},
    {IDC_CLIPBOARD, "BUTTON", 0x50010002, 111, 84, 90, 12,
     "\x83N\x83\x8a\x83\x62\x83v\x83{\x81[\x83h(\x1e"
     "C\x1f\xb8)",
     "&Clipboard"},
    {IDC_ABOUTTEXT, "STATIC", 0x50020001, 12, 72, 90, 24, nullptr, nullptr},
    {IDOK, "BUTTON", 0x50010001, 174, 6, 32, 15, "OK", "OK"},
    {IDCANCEL, "BUTTON", 0x50010000, 174, 24, 32, 15, "\xb7\xac\xdd\xbe\xd9", "Cancel"},
    {IDC_VERSION, "STATIC", 0x50020001, 6, 6, 78, 31, nullptr, nullptr},
    {IDC_TOPMOST, "BUTTON", 0x50010002, 87, 9, 84, 12,
     "\x8f\xed\x82\xc9\x8e\xe8\x91O\x82\xc9\x95\\\x8e\xa6(\x1e"
     "A\x1f\xc3)",
     "&Always On Top"},
};

TEST_F(AboutDialog, LayoutTextsAndCentringInEitherLanguage) {
    for (const char *language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        bool ja = language[0] == 'j';
        Fresh();
        Answer("probe", "About", "what it does");
        ASSERT_TRUE(StartProbes({{"probe", "the probe"}}, language));
        auto top = Open();
        ASSERT_TRUE(top);
        EXPECT_EQ(top->caption, ja ? "\x83o\x81[\x83W\x83\x87\x83\x93\x8f\xee\x95\xf1\x82\xc8\x82\xc7" : "about");
        EXPECT_EQ(top->style & ~WS_VISIBLE, 0x80C80080u);
        EXPECT_EQ(top->owner, hwndMain);

        // Centred: x on a multiple of 8 as the rule says, y exactly.
        int w = top->rect.right - top->rect.left, h = top->rect.bottom - top->rect.top;
        EXPECT_GT(w, 210);
        EXPECT_EQ(top->rect.left, ((640 - w) / 2 + 4) & ~7);
        EXPECT_EQ(top->rect.top, (480 - h) / 2);

        ASSERT_EQ(top->controls.size(), std::size(kControls));
        // Positions are compared after the dialog's own unit conversion,
        // relative to the first control.
        auto mapped = [&](const ControlSpec &c) {
            return desk->Query<RECT>([&] {
                RECT r{(int16_t)c.x, (int16_t)c.y, (int16_t)(c.x + c.cx), (int16_t)(c.y + c.cy)};
                MapDialogRect(top->hwnd, &r);
                return r;
            });
        };
        // The version control of the English template sits a unit higher.
        ControlSpec specs[std::size(kControls)];
        std::copy(std::begin(kControls), std::end(kControls), specs);
        if (!ja) specs[8].y = 5, specs[8].cy = 32;
        RECT origin = mapped(specs[0]);
        for (size_t i = 0; i < std::size(specs); i++) {
            const ControlSpec &c = specs[i];
            const auto &v = top->controls[i];
            SCOPED_TRACE(c.id);
            EXPECT_EQ(v.id, c.id);
            EXPECT_EQ(v.cls, c.cls);
            EXPECT_EQ(v.style & ~(WS_VISIBLE | WS_DISABLED), c.style & ~(WS_VISIBLE | WS_DISABLED));
            if (const char *text = ja ? c.textJa : c.textEn) { EXPECT_EQ(v.text, text); }
            if (c.id == IDC_FILTERLIST) continue;  // a drop-down list's height is its open list's
            RECT m = mapped(c);
            EXPECT_EQ(v.rect.left - top->controls[0].rect.left, m.left - origin.left);
            EXPECT_EQ(v.rect.top - top->controls[0].rect.top, m.top - origin.top);
            EXPECT_EQ(v.rect.right - v.rect.left, m.right - m.left);
            EXPECT_EQ(v.rect.bottom - v.rect.top, m.bottom - m.top);
        }
        EXPECT_EQ((*top)[IDC_VERSION].text.rfind("vekfilt version 0.1.0.6\n", 0), 0u) << (*top)[IDC_VERSION].text;
        EXPECT_EQ((*top)[IDC_ABOUTTEXT].text, "what it does");
        EXPECT_EQ((*top)[IDC_FILTERLIST].items, (std::vector<std::string>{"the probe"}));
        EXPECT_EQ((*top)[IDC_FILTERLIST].selection, 0);
        EXPECT_TRUE((*top)[IDC_FILTERLIST].focused);
        EXPECT_EQ((*top)[IDC_DROP].check, 1);
        EXPECT_EQ((*top)[IDC_CLIPBOARD].check, 1);
        EXPECT_EQ((*top)[IDC_TOPMOST].check, 0);
        EXPECT_TRUE((*top)[IDC_SETTING].visible);
        dlg.PressEsc();
        EXPECT_FALSE(dlg.Top());
    }
}

TEST_F(AboutDialog, ListIsSortedAndHoldsAcceptedModulesOnly) {
    Answer("probe3", "Accept", "0");
    // Texts filling their fields to the last byte, with no NUL: read within
    // the field.
    std::string longTitle(40, 'L'), longAbout(120, 'a');
    Answer("full", "About", longAbout);
    ASSERT_TRUE(StartProbes({{"probe", "zeta"}, {"probe2", "Alpha"}, {"probe3", "middle"}, {"full", longTitle}}));
    auto top = Open();
    ASSERT_TRUE(top);
    std::string title30 = longTitle.substr(0, 30);
    EXPECT_EQ((*top)[IDC_FILTERLIST].items, (std::vector<std::string>{"Alpha", title30, "zeta"}));

    ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, title30));
    top = dlg.Top();
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)[IDC_ABOUTTEXT].text, longAbout.substr(0, 100));
    dlg.PressEnter();
    EXPECT_EQ(desk->Caption(hwndMain), "full");
}

// Two modules with one title: choosing it always means the first of them in
// table order.
TEST_F(AboutDialog, DuplicateTitlesMapToTheFirstInTableOrder) {
    ASSERT_TRUE(StartProbes({{"probe", "same"}, {"probe2", "same"}, {"probe3", "other"}}));
    std::string firstSame, secondSame;
    for (auto &b : order)
        if (b != "probe3") (firstSame.empty() ? firstSame : secondSame) = b;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, "other"));
    ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, "same"));
    dlg.PressEnter();
    ASSERT_FALSE(dlg.Top());
    EXPECT_EQ(desk->Caption(hwndMain), firstSame);
    EXPECT_EQ(Count(Calls(firstSame), "GOODMORNING"), 1u);
    EXPECT_EQ(Count(Calls(secondSame), "GOODMORNING"), 0u);
}

// Cancel brings back the module that was current; the switches of every
// module the selection moved away from stay stored, a toggle on the module
// shown last is dropped.
TEST_F(AboutDialog, CancelRestoresTheCurrentModuleAndKeepsSwitchesLeftBehind) {
    ASSERT_TRUE(StartProbes({{"probe", "A"}, {"probe2", "B"}}));
    std::string a = order[0], b = order[1];
    std::string titleA = a == "probe" ? "A" : "B", titleB = a == "probe" ? "B" : "A";

    ASSERT_TRUE(Open());
    ASSERT_TRUE(dlg.Click(IDC_DROP));  // a: drop off
    ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, titleB));
    auto top = dlg.Top();
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)[IDC_DROP].check, 1);   // b's own
    ASSERT_TRUE(dlg.Click(IDC_CLIPBOARD));  // b: clipboard off, then dropped
    dlg.PressEsc();
    ASSERT_FALSE(dlg.Top());
    EXPECT_EQ(desk->Caption(hwndMain), a);
    EXPECT_TRUE(Calls(a).empty());
    EXPECT_TRUE(Calls(b).empty());

    top = Open();
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)[IDC_FILTERLIST].items[(size_t)(*top)[IDC_FILTERLIST].selection], titleA);
    EXPECT_EQ((*top)[IDC_DROP].check, 0);
    ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, titleB));
    top = dlg.Top();
    ASSERT_TRUE(top);
    EXPECT_EQ((*top)[IDC_CLIPBOARD].check, 1);
    dlg.PressEsc();

    // What a's module hears carries the stored switch.
    ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ENABLE));
    EXPECT_EQ(Log(a), (std::vector<std::string>{"GOODNIGHT clip=1 drop=0"}));
}

// OK shows the chosen module on the icon: one without an icon is heard,
// each time, and the icon stays.
TEST_F(AboutDialog, OkWithAModuleWithoutIconIsHeard) {
    for (bool icon : {true, false}) {
        SCOPED_TRACE(icon ? "icon" : "no icon");
        Fresh();
        ASSERT_TRUE(StartProbes({{"probe", "A"}}, "en", [&] { Answer("probe", "Icon", icon ? "1" : "0"); }));
        HICON before = desk->ClassIcon(hwndMain);
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(Open());
            dlg.PressEnter();
            ASSERT_FALSE(dlg.Top());
        }
        EXPECT_EQ(desk->Beeps().size(), icon ? 0u : 2u);
        for (UINT beep : desk->Beeps()) EXPECT_EQ(beep, 0u);
        EXPECT_EQ(desk->ClassIcon(hwndMain), before);
    }
}

// The current filter's Drag&Drop switch changed, another filter chosen,
// Cancel: the switch left behind is kept (above), and the icon takes drops
// as it now says, either way round, so that no drop goes unconverted
// without a sound and none is refused that the box showed on.
TEST_F(AboutDialog, AfterCancelTheIconTakesDropsAsTheCurrentSwitchSays) {
    for (bool dropWasOn : {true, false}) {
        SCOPED_TRACE(dropWasOn ? "turned off" : "turned on");
        Fresh();
        ASSERT_TRUE(StartProbes({{"probe", "A"}, {"probe2", "B"}}, "en", [&] {
            Answer("probe", "DropOn", dropWasOn ? "1" : "0");
            Answer("probe2", "DropOn", dropWasOn ? "1" : "0");
            Answer("probe", "ClipboardOn", "0");
            Answer("probe2", "ClipboardOn", "0");
        }));
        std::string a = order[0];
        std::string titleB = a == "probe" ? "B" : "A";
        ASSERT_EQ(desk->AcceptsFiles(hwndMain), dropWasOn);

        ASSERT_TRUE(Open());
        ASSERT_TRUE(dlg.Click(IDC_DROP));
        ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, titleB));
        dlg.PressEsc();
        ASSERT_FALSE(dlg.Top());
        EXPECT_EQ(desk->Caption(hwndMain), a);
        EXPECT_EQ(desk->AcceptsFiles(hwndMain), !dropWasOn);

        ASSERT_TRUE(desk->SetClipboardText("mine"));
        bool dropped = desk->DropFiles(hwndMain, {WriteText("d.txt", "dropped")});
        desk->Do([] {});
        EXPECT_EQ(dropped, !dropWasOn);
        EXPECT_EQ(desk->ClipboardText(), dropWasOn ? "mine" : "DROPPED");
        EXPECT_EQ(Records("CONVERT", a).size(), dropWasOn ? 0u : 1u);
        EXPECT_TRUE(desk->Beeps().empty());
    }
}

// OK: GoodNight to the module current before, GoodMorning to the one
// current now (also the same one), only while enabled; the module now
// current is shown on the icon either way.
TEST_F(AboutDialog, OkTellsTheModulesOnlyWhenEnabled) {
    struct Case {
        const char *what;
        bool disable;
        bool change;
    };
    for (const Case &c :
         {Case{"same module", false, false}, Case{"other module", false, true}, Case{"disabled", true, true}}) {
        SCOPED_TRACE(c.what);
        Fresh();
        ASSERT_TRUE(StartProbes({{"probe", "A"}, {"probe2", "B"}}, "en", [this] { Answer(order[1], "CanDrop", "0"); }));
        std::string a = order[0], b = order[1];
        if (c.disable) {
            ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ENABLE));
            ClearLog(a);
        }
        ASSERT_TRUE(Open());
        if (c.change) { ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, b == "probe" ? "A" : "B")); }
        dlg.PressEnter();
        ASSERT_FALSE(dlg.Top());

        if (c.disable) {
            EXPECT_TRUE(Calls(a).empty());
            EXPECT_TRUE(Calls(b).empty());
        } else if (c.change) {
            EXPECT_EQ(Calls(a), (std::vector<std::string>{"GOODNIGHT"}));
            EXPECT_EQ(Calls(b), (std::vector<std::string>{"GOODMORNING"}));
        } else {
            EXPECT_EQ(Calls(a), (std::vector<std::string>{"GOODNIGHT", "GOODMORNING"}));
        }
        EXPECT_EQ(desk->Caption(hwndMain), c.change ? b : a);
        EXPECT_EQ(desk->AcceptsFiles(hwndMain), !c.change);
    }
}

TEST_F(AboutDialog, AlwaysOnTopIsStoredOnOkOnly) {
    ASSERT_TRUE(StartProbes({{"probe", "A"}}));
    struct Step {
        bool ok;
        bool topmost;
    };
    for (Step s : {Step{false, false}, Step{true, true}, Step{false, true}, Step{true, false}}) {
        auto top = Open();
        ASSERT_TRUE(top);
        EXPECT_EQ((*top)[IDC_TOPMOST].check, desk->IsTopmost(hwndMain) ? 1 : 0);
        ASSERT_TRUE(dlg.Click(IDC_TOPMOST));
        if (s.ok)
            dlg.PressEnter();
        else
            dlg.PressEsc();
        ASSERT_FALSE(dlg.Top());
        EXPECT_EQ(desk->IsTopmost(hwndMain), s.topmost);
    }
}

// What the dialog offers follows the module: no Setting button without
// settings, no drop switch for a module that takes no drops.
TEST_F(AboutDialog, ControlsFollowTheModuleShown) {
    Answer("probe2", "HasSetting", "0");
    Answer("probe2", "CanDrop", "0");
    Answer("probe2", "CanClipboard", "0");
    ASSERT_TRUE(StartProbes({{"probe", "full"}, {"probe2", "bare"}}));
    ASSERT_TRUE(Open());
    for (const char *title : {"bare", "full"}) {
        SCOPED_TRACE(title);
        bool bare = title[0] == 'b';
        ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, title));
        auto top = dlg.Top();
        ASSERT_TRUE(top);
        EXPECT_EQ((*top)[IDC_SETTING].visible, !bare);
        EXPECT_EQ((*top)[IDC_SETTING].enabled, !bare);
        EXPECT_EQ((*top)[IDC_DROP].enabled, !bare);
        EXPECT_EQ((*top)[IDC_CLIPBOARD].enabled, !bare);
        EXPECT_EQ(dlg.Click(IDC_SETTING), !bare);
        if (!bare) {
            // The probe's SETTING has no box of its own here: it returns.
            auto log = Log("probe");
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), "SETTING owner=" + std::to_string(top->hwnd) + " profile=vekfilt.ini clip=1 drop=1");
        }
    }
    EXPECT_TRUE(Records("SETTING", "probe2").empty());
    dlg.PressEsc();
}

// Opening the list changes nothing: the selection and the current module
// stay.
TEST_F(AboutDialog, OpeningTheListKeepsTheSelection) {
    ASSERT_TRUE(StartProbes({{"probe", "A"}, {"probe2", "B"}}));
    auto before = Open();
    ASSERT_TRUE(before);
    ASSERT_TRUE(dlg.OpenList(IDC_FILTERLIST));
    ASSERT_TRUE(dlg.OpenList(IDC_FILTERLIST, false));
    auto after = dlg.Top();
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[IDC_FILTERLIST].selection, (*before)[IDC_FILTERLIST].selection);
    EXPECT_EQ((*after)[IDC_FILTERLIST].text, (*before)[IDC_FILTERLIST].text);
    dlg.PressEnter();
    EXPECT_EQ(desk->Caption(hwndMain), order[0]);
}

}  // namespace
}  // namespace hosttest
