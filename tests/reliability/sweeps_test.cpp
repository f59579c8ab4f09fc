// Every allocation on the host's two paths fails in turn, with each real
// module current: the clipboard holds the user's text or its conversion,
// a failure is heard, nothing leaks.
#include <algorithm>
#include <functional>

#include "hostrun.h"
#include "module_texts.h"

namespace hosttest {
namespace {

struct ModuleCase {
    const char *file;
    const char *title;
    // A text for round n, and what the module makes of texts like it.
    std::function<std::string(long)> text;
    std::function<std::string(const std::string &)> convert;
    std::string dropA, dropB;
    // When nonzero: every failing allocation is heard exactly once, save
    // this many in each conversion, which are heard twice.
    int heardTwice = 0;
};

using moduletexts::Join;
using moduletexts::kEuc;
using moduletexts::kSjis;
using moduletexts::Lines;

const ModuleCase kModules[] = {
    {"veksort.dll", "sort filter v. 0.0.0.4",
     [](long n) { return "pear " + std::to_string(n) + "\r\napple\r\nfig " + std::to_string(n) + "\r\n"; },
     [](const std::string &s) {
         auto v = Lines(s);
         std::sort(v.begin(), v.end());
         return Join(v);
     },
     "pear\r\n", "apple\r\n"},  // a line table this small lies in the output's block
    {"vekuniq.dll", "vekuniq filter v. 0.1.0.a",
     [](long n) { return "a " + std::to_string(n) + "\r\na " + std::to_string(n) + "\r\nb\r\nb\r\n"; },
     [](const std::string &s) {
         auto v = Lines(s);
         v.erase(std::unique(v.begin(), v.end()), v.end());
         return Join(v);
     },
     "x\r\n", "x\r\ny\r\n"},
    {"veknkf.dll", "Network Kanji Filter", [](long n) { return kEuc + " " + std::to_string(n) + "\r\n"; },
     [](std::string s) {
         for (size_t p; (p = s.find(kEuc)) != std::string::npos;) s.replace(p, kEuc.size(), kSjis);
         return s;
     },
     kEuc + "\r\n", "ok\r\n"},
};

class Sweeps : public HostRun {
protected:
    DialogDriver dlg{[this](std::function<void()> fn) { desk->Do(std::move(fn)); }};

    // vekfilt with only this module, both its paths switched on.
    bool StartOnly(const ModuleCase &m) {
        dir->Add(m.file, m.file);
        if (!Start()) return false;
        EXPECT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ABOUT));
        EXPECT_TRUE(dlg.Choose(IDC_FILTERLIST, m.title));
        auto top = dlg.Top();
        if (!top) return false;
        if ((*top)[IDC_DROP].check != 1) { EXPECT_TRUE(dlg.Click(IDC_DROP)); }
        if ((*top)[IDC_CLIPBOARD].check != 1) { EXPECT_TRUE(dlg.Click(IDC_CLIPBOARD)); }
        dlg.PressEnter();
        desk->ClearBeeps();
        return !dlg.Top();
    }
};

TEST_F(Sweeps, ClipboardPathWithEachModule) {
    for (const ModuleCase &m : kModules) {
        SCOPED_TRACE(m.file);
        Fresh();
        ASSERT_TRUE(StartOnly(m));
        ASSERT_TRUE(desk->SetClipboardText(m.text(0)));
        ASSERT_EQ(desk->ClipboardText(), m.convert(m.text(0)));
        size_t blocks = desk->LiveCount(Live::GlobalBlocks);
        long round = 0, twice = 0;
        long rounds = win16::testing::FaultSweep(
            *desk,
            [&] {
                desk->ClearBeeps();
                ++round;
                ASSERT_TRUE(desk->SetClipboardText(m.text(round)));
            },
            [&](long nth, bool fired) {
                SCOPED_TRACE(nth);
                std::string text = m.text(round);
                auto now = desk->ClipboardText();
                ASSERT_TRUE(now.has_value());
                if (fired) {
                    EXPECT_TRUE(*now == text || *now == m.convert(text)) << *now;
                    // A failure the user is left with is heard.
                    if (*now != m.convert(text)) { EXPECT_FALSE(desk->Beeps().empty()); }
                    if (m.heardTwice) {
                        EXPECT_GE(desk->Beeps().size(), 1u);
                        EXPECT_LE(desk->Beeps().size(), 2u);
                        twice += desk->Beeps().size() == 2;
                    }
                } else {
                    EXPECT_EQ(*now, m.convert(text));
                    EXPECT_TRUE(desk->Beeps().empty());
                }
                EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
            });
        EXPECT_GT(rounds, 1);  // vekuniq's adjacent mode needs no memory of its own
        if (m.heardTwice) { EXPECT_EQ(twice, m.heardTwice); }
        EXPECT_EQ(desk->BadHandleCount(), 0u);
        EXPECT_EQ(Close(), 0);
        EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
        if (HasFailure()) return;
    }
}

TEST_F(Sweeps, DropPathWithEachModule) {
    for (const ModuleCase &m : kModules) {
        SCOPED_TRACE(m.file);
        Fresh();
        ASSERT_TRUE(StartOnly(m));
        auto a = WriteText("a.txt", m.dropA), b = WriteText("b.txt", m.dropB);
        const std::string mine = m.convert(m.text(0));
        ASSERT_TRUE(desk->SetClipboardText(m.text(0)));
        size_t blocks = desk->LiveCount(Live::GlobalBlocks);
        // A file left out when it could not be read; the text converted,
        // or given back as it was.
        long twice = 0;
        std::vector<std::string> allowed = {mine};
        for (const std::string &t : {m.dropA + m.dropB, m.dropA, m.dropB}) {
            allowed.push_back(t);
            allowed.push_back(m.convert(t));
        }
        long rounds = win16::testing::FaultSweep(
            *desk,
            [&] {
                desk->ClearBeeps();
                ASSERT_TRUE(desk->DropFiles(hwndMain, {a, b}));
                desk->Do([] {});
            },
            [&](long nth, bool fired) {
                SCOPED_TRACE(nth);
                auto now = desk->ClipboardText();
                ASSERT_TRUE(now.has_value());
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), *now), allowed.end()) << *now;
                // A failure the user is left with is heard: the drop's
                // conversion may fail and the clipboard path's succeed.
                if (fired && *now != m.convert(m.dropA + m.dropB)) { EXPECT_FALSE(desk->Beeps().empty()); }
                if (fired && m.heardTwice) {
                    EXPECT_GE(desk->Beeps().size(), 1u);
                    EXPECT_LE(desk->Beeps().size(), 2u);
                    twice += desk->Beeps().size() == 2;
                }
                if (!fired) { EXPECT_EQ(*now, m.convert(m.dropA + m.dropB)); }
                EXPECT_EQ(desk->LiveCount(Live::GlobalBlocks), blocks);
                EXPECT_EQ(desk->LiveCount(Live::Drops), 0u);
                ASSERT_TRUE(desk->SetClipboardText(m.text(0)));
            });
        EXPECT_GT(rounds, 3);
        // Two conversions: the drop's, and the clipboard path's of its
        // result. A result that is its own result (lines already sorted)
        // is given back without a line table, so only the drop's is heard.
        if (m.heardTwice) {
            const std::string dropped = m.convert(m.dropA + m.dropB);
            EXPECT_EQ(twice, (m.convert(dropped) == dropped ? 1 : 2) * m.heardTwice);
        }
        EXPECT_EQ(desk->BadHandleCount(), 0u);
        EXPECT_EQ(Close(), 0);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace hosttest
