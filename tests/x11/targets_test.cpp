// What the targets another program offers make of its copy.
#include <gtest/gtest.h>

#include "x11/targets.h"

using namespace win16::x11;

// Runs a table of offers through JudgeOffer, with no X server, and compares the verdict and the
// text targets it returns. The rows mix kinds to pin down which wins: a secret hint or copied
// files beat the text beside them, and so does an image type, but "imagex" without the slash
// doesn't count as one.
TEST(X11Targets, AnOfferIsJudgedByItsTargets) {
    struct Case {
        std::vector<std::string> offer;
        Verdict verdict;
        // Best first, whatever the offer's order: STRING offered ahead of UTF8_STRING still comes
        // out last. Empty for every verdict but Text.
        std::vector<std::string> texts;
    } cases[] = {
        {{"TARGETS", "UTF8_STRING", "STRING"}, Verdict::Text, {"UTF8_STRING", "STRING"}},
        {{"STRING", "text/plain;charset=utf-8", "UTF8_STRING"},
         Verdict::Text,
         {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}},
        {{"STRING"}, Verdict::Text, {"STRING"}},
        {{"text/html", "UTF8_STRING"}, Verdict::Text, {"UTF8_STRING"}},
        // the hint, whatever else comes with it, and in any place
        {{"UTF8_STRING", "image/png", "x-kde-passwordManagerHint"}, Verdict::Secret, {}},
        {{"x-special/gnome-copied-files", "UTF8_STRING"}, Verdict::Files, {}},
        {{"UTF8_STRING", "application/x-kde-cutselection"}, Verdict::Files, {}},
        {{"text/uri-list", "image/png"}, Verdict::Files, {}},
        {{"image/jpeg", "UTF8_STRING"}, Verdict::Image, {}},
        {{"imagex", "UTF8_STRING"}, Verdict::Text, {"UTF8_STRING"}},
        {{"TARGETS", "TIMESTAMP", "text/html"}, Verdict::NoText, {}},
        {{}, Verdict::NoText, {}},
    };
    for (const Case &c : cases) {
        std::string all;
        for (const std::string &n : c.offer) all += n + " ";
        SCOPED_TRACE(all);
        Judgement j = JudgeOffer(c.offer);
        EXPECT_EQ(j.verdict, c.verdict);
        // Vector equality checks the order too, so a right set in the wrong order fails.
        EXPECT_EQ(j.texts, c.texts);
    }
}
