// What a person does with vekfilt on a desktop, run on every backend: the
// harness's headless desktop and a real X server. Each scenario speaks
// UTF-8 and acts only through the driver, so both backends run the same
// steps and must give the same results.
//
// Left out here, as they make sense on one backend only: fault sweeps,
// handle and leak counts, the viewer chain and a clipboard held open by
// another program (headless: tests/host); texts code page 932 cannot hold,
// incremental transfers and the clipboard manager (X11: tests/x11).
#include <gtest/gtest.h>

#include "driver.h"

namespace scen {
namespace {

// The delivered modules' places in the settings dialog's sorted list.
constexpr int kSortIndex = 0, kUniqIndex = 1;

// What each module makes of b, b, a: how a scenario tells which one converts.
const char *const kProbeText = "b\nb\na\n";
std::string Made(const std::string &module) { return module == "veksort" ? "a\nb\nb\n" : "b\na\n"; }

class Scenario : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        d = GetParam() == "x11" ? MakeX11Driver() : MakeHeadlessDriver();
        if (!d) GTEST_SKIP() << "built without the X11 backend";
        std::string why = d->Prepare();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    // Starts with the probe (and `more`), once it has said good morning.
    void StartProbe(std::vector<Answer> answers = {}, std::vector<std::string> more = {}) {
        Session s;
        s.modules = {"probe.dll"};
        s.modules.insert(s.modules.end(), more.begin(), more.end());
        s.answers = std::move(answers);
        ASSERT_TRUE(d->Start(s)) << d->Err();
    }

    // The module of the two delivered ones that the program found first.
    std::string FirstOfTwo() {
        auto order = d->DirectoryOrder();
        return !order.empty() && order[0] == "veksort.dll" ? "veksort" : "vekuniq";
    }

    std::unique_ptr<Driver> d;
};

TEST_P(Scenario, CopiedTextComesBackSorted) {
    ASSERT_TRUE(d->Start({"en", {"veksort.dll"}, {}})) << d->Err();
    EXPECT_EQ(d->CaptionWhen("veksort"), "veksort");
    struct Case {
        const char *what, *in, *out;
    } const cases[] = {
        {"ASCII", "pear\napple\nfig\n", "apple\nfig\npear\n"},
        {"Japanese by code page 932 bytes", "日本\nｱｲ\nあい\nアイ\nabc\nABD\n", "ABD\nabc\nあい\nアイ\n日本\nｱｲ\n"},
        {"last line given its end", "b\na", "a\nb\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        d->Copy(c.in);
        EXPECT_EQ(d->PasteWhen(c.out), c.out) << d->Err();
    }
    EXPECT_EQ(d->BeepsWhen(0), 0u);
}

// Off, a copy is left alone and the module hears nothing of it; on again,
// the next copy is converted, and enabling alone converts nothing.
TEST_P(Scenario, EnableOffLeavesCopiesAloneOnConvertsAgain) {
    StartProbe();
    ASSERT_EQ(d->CallsWhen({"REGISTER", "GOODMORNING"}), (std::vector<std::string>{"REGISTER", "GOODMORNING"}));
    d->ClearLog();

    ASSERT_TRUE(d->ToggleEnable());
    d->Copy("left alone\n");
    d->Settle();
    EXPECT_EQ(d->Paste(), "left alone\n");
    ASSERT_TRUE(d->ToggleEnable());
    d->Settle();
    EXPECT_EQ(d->Paste(), "left alone\n");
    d->Copy("converted\n");
    EXPECT_EQ(d->PasteWhen("CONVERTED\n"), "CONVERTED\n") << d->Err();
    std::vector<std::string> want = {"GOODNIGHT clip=1 drop=1", "GOODMORNING clip=1 drop=1",
                                     "CONVERT mode=2 clip=1 drop=1 len=11"};
    EXPECT_EQ(d->LogWhen(want), want);
}

// Cancel keeps the filter that was in use, OK makes the chosen one current.
// The host keeps no choice of its own between runs: started again, it uses
// the first module it finds. In Japanese, so that session's dialog is used.
TEST_P(Scenario, TheDialogChoosesTheFilterInUse) {
    ASSERT_TRUE(d->Start({"ja", {"veksort.dll", "vekuniq.dll"}, {}})) << d->Err();
    std::string first = FirstOfTwo(), other = first == "veksort" ? "vekuniq" : "veksort";
    int otherIndex = other == "veksort" ? kSortIndex : kUniqIndex;
    ASSERT_EQ(d->CaptionWhen(first), first);

    ASSERT_TRUE(d->OpenSettings());
    EXPECT_EQ(d->SettingsCaption(), "バージョン情報など");
    ASSERT_TRUE(d->ChooseFilter(otherIndex));
    ASSERT_TRUE(d->Cancel());
    d->Copy(kProbeText);
    EXPECT_EQ(d->PasteWhen(Made(first)), Made(first)) << d->Err();

    ASSERT_TRUE(d->OpenSettings());
    ASSERT_TRUE(d->ChooseFilter(otherIndex));
    ASSERT_TRUE(d->Ok());
    EXPECT_EQ(d->CaptionWhen(other), other);
    d->Copy(kProbeText);
    EXPECT_EQ(d->PasteWhen(Made(other)), Made(other)) << d->Err();

    EXPECT_EQ(d->Close(), 0) << d->Err();
    ASSERT_TRUE(d->Restart()) << d->Err();
    EXPECT_EQ(d->CaptionWhen(first), first);
    d->Copy(kProbeText);
    EXPECT_EQ(d->PasteWhen(Made(first)), Made(first)) << d->Err();
}

// While the settings dialog is open it owns input: the icon, disabled by
// it, opens no menu, so no second dialog comes over the first. The one
// dialog there is then decides: its filter is the one shown and used.
TEST_P(Scenario, TheIconTakesNoMenuWhileItsDialogIsOpen) {
    ASSERT_TRUE(d->Start({"en", {"veksort.dll", "vekuniq.dll"}, {}})) << d->Err();
    std::string first = FirstOfTwo(), other = first == "veksort" ? "vekuniq" : "veksort";
    ASSERT_EQ(d->CaptionWhen(first), first);

    ASSERT_TRUE(d->OpenSettings());
    EXPECT_FALSE(d->OpenSettings());
    ASSERT_TRUE(d->ChooseFilter(other == "veksort" ? kSortIndex : kUniqIndex));
    ASSERT_TRUE(d->Ok());
    EXPECT_EQ(d->CaptionWhen(other), other);
    d->Copy(kProbeText);
    EXPECT_EQ(d->PasteWhen(Made(other)), Made(other)) << d->Err();
}

// Move from the icon's menu puts the icon where the person lets it go, and
// it works on as before; Close from the menu then ends the program.
TEST_P(Scenario, MoveAndCloseWork) {
    ASSERT_TRUE(d->Start({"en", {"veksort.dll"}, {}})) << d->Err();
    ASSERT_EQ(d->CaptionWhen("veksort"), "veksort");
    std::pair<int, int> start = d->IconPlace();
    ASSERT_TRUE(d->MoveIcon(16, -24));
    std::pair<int, int> moved{start.first + 16, start.second - 24};
    EXPECT_EQ(d->IconPlaceWhen(moved), moved);
    d->Copy("b\na\n");
    EXPECT_EQ(d->PasteWhen("a\nb\n"), "a\nb\n") << d->Err();
    EXPECT_EQ(d->Close(), 0) << d->Err();
}

// vekuniq takes no drops until its drop path is switched on in the dialog;
// then the files are read whole, joined in the order given, made unique
// across their borders and put on the clipboard. With its clipboard path
// switched off, copies are left alone and drops still converted.
TEST_P(Scenario, DroppedFilesAreJoinedInOrderAndConverted) {
    ASSERT_TRUE(d->Start({"en", {"vekuniq.dll"}, {}})) << d->Err();
    std::vector<std::string> files = {d->TextFile("a b.txt", "one\none\n"), d->TextFile("日本語 の名前.txt", "日本\n"),
                                      d->TextFile("c.txt", "one\n")};
    EXPECT_FALSE(d->Drop(files));

    ASSERT_TRUE(d->OpenSettings());
    ASSERT_TRUE(d->Click(Box::Drop));
    ASSERT_TRUE(d->Ok());
    ASSERT_TRUE(d->Drop(files)) << d->Err();
    EXPECT_EQ(d->PasteWhen("one\n日本\none\n"), "one\n日本\none\n") << d->Err();

    ASSERT_TRUE(d->OpenSettings());
    ASSERT_TRUE(d->Click(Box::Clipboard));
    ASSERT_TRUE(d->Ok());
    d->Copy("two\ntwo\n");
    d->Settle();
    EXPECT_EQ(d->Paste(), "two\ntwo\n");
    ASSERT_TRUE(d->Drop({files[2], files[2]})) << d->Err();
    EXPECT_EQ(d->PasteWhen("one\n"), "one\n") << d->Err();
    EXPECT_EQ(d->BeepsWhen(0), 0u);
}

// While the dialog is open the icon takes no drop: it is refused, not
// taken and lost. Once the dialog is closed the same drop is converted.
TEST_P(Scenario, ADropWhileTheDialogIsOpenIsRefused) {
    StartProbe();
    std::vector<std::string> files = {d->TextFile("a.txt", "dropped\n")};
    ASSERT_TRUE(d->OpenSettings());
    EXPECT_FALSE(d->Drop(files));
    ASSERT_TRUE(d->Cancel());
    ASSERT_TRUE(d->Drop(files)) << d->Err();
    EXPECT_EQ(d->PasteWhen("DROPPED\n"), "DROPPED\n") << d->Err();
}

// A module that gives no result, or beeps and hands the text back: the
// user hears it, and the clipboard keeps what the user copied.
TEST_P(Scenario, AFailingModuleIsHeardAndTheTextKept) {
    StartProbe();
    ASSERT_EQ(d->CallsWhen({"REGISTER", "GOODMORNING"}), (std::vector<std::string>{"REGISTER", "GOODMORNING"}));
    for (const char *how : {"zero", "beep"}) {
        SCOPED_TRACE(how);
        d->ClearLog();
        d->SetAnswer({"probe", "Convert", how});
        size_t before = d->BeepsWhen(0);
        d->Copy("keep me\n");
        EXPECT_EQ(d->LogWhen({"CONVERT mode=2 clip=1 drop=1 len=9"}),
                  (std::vector<std::string>{"CONVERT mode=2 clip=1 drop=1 len=9"}));
        EXPECT_EQ(d->BeepsWhen(before + 1), before + 1);
        d->Settle();
        EXPECT_EQ(d->Paste(), "keep me\n");
    }
}

// Always On Top follows the dialog's check box on OK; Cancel drops the change.
TEST_P(Scenario, AlwaysOnTopFromTheDialog) {
    StartProbe();
    EXPECT_FALSE(d->TopmostWhen(false));
    struct Step {
        bool ok, topmost;
    };
    for (Step s : {Step{true, true}, Step{false, true}, Step{true, false}}) {
        SCOPED_TRACE(std::string(s.ok ? "OK" : "Cancel") + (s.topmost ? ", on top" : ", not on top"));
        ASSERT_TRUE(d->OpenSettings());
        ASSERT_TRUE(d->Click(Box::AlwaysOnTop));
        ASSERT_TRUE(s.ok ? d->Ok() : d->Cancel());
        d->Settle();
        EXPECT_EQ(d->TopmostWhen(s.topmost), s.topmost);
    }
}

// However the program ends, the current module hears good night, every
// module is deleted, and the program exits with 0.
TEST_P(Scenario, EndingTellsTheModulesGoodbye) {
    StartProbe({}, {"probe2.dll"});
    auto order = d->DirectoryOrder();
    ASSERT_EQ(order.size(), 2u);
    std::string current = order[0].substr(0, order[0].size() - 4), other = order[1].substr(0, order[1].size() - 4);
    struct Case {
        const char *what;
        int (Driver::*end)();
    } const cases[] = {{"Close from the menu", &Driver::Close}, {"the end of the session", &Driver::EndSession}};
    bool firstRun = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!firstRun) {
            d->ClearLog(current);
            d->ClearLog(other);
            ASSERT_TRUE(d->Restart()) << d->Err();
        }
        firstRun = false;
        ASSERT_EQ(d->CallsWhen({"REGISTER", "GOODMORNING"}, current),
                  (std::vector<std::string>{"REGISTER", "GOODMORNING"}));
        EXPECT_EQ(((*d).*c.end)(), 0) << d->Err();
        EXPECT_EQ(d->Calls(current), (std::vector<std::string>{"REGISTER", "GOODMORNING", "GOODNIGHT", "DELETE"}));
        EXPECT_EQ(d->Calls(other), (std::vector<std::string>{"REGISTER", "DELETE"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Scenario, ::testing::Values("headless", "x11"),
                         [](const ::testing::TestParamInfo<std::string> &p) { return p.param; });

}  // namespace
}  // namespace scen
