// The vekuniq module under test, driven through its entry points.
#pragma once

#include <windows.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vekfilt.h"

class UniqModule : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets the two switches CONVERT works with.
    void Use(bool global, bool negative);
    HGLOBAL Convert(HGLOBAL hText);
    int Beeps();

    static HGLOBAL MakeText(const std::string &text) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
        memcpy(GlobalLock(h), text.data(), text.size());
        GlobalUnlock(h);
        return h;
    }
    // The text of a block, which is freed.
    static std::string TakeText(HGLOBAL h) {
        if (!h) return "<no block>";
        const char *p = static_cast<const char *>(GlobalLock(h));
        std::string text(p, strnlen(p, GlobalSize(h)));
        GlobalUnlock(h);
        GlobalFree(h);
        return text;
    }
    std::string ConvertText(const std::string &text) { return TakeText(Convert(MakeText(text))); }
};
