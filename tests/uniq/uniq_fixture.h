// The built vekuniq.dll under test, loaded the way the host loads it and
// driven through its entry points, on a fresh desktop with its own Windows
// directory.
#pragma once

#include <windows.h>
#include <win16/testing/desktop.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "vekfilt.h"

class UniqModule : public ::testing::Test {
protected:
    void SetUp() override { NewDesktop("en"); }
    void TearDown() override;

    // A fresh desktop in `language` ("en", "ja"); the module is not loaded.
    void NewDesktop(const std::string &language);
    // Loads the module (LoadLibrary, as the host does) without registering.
    void Load();
    // A record as the host makes it before REGISTER.
    static FILTERINFO HostRecord(WORD language = UI_ENGLISH);
    // Loads and registers the module with `info`; REGISTER's result.
    WORD LoadAndRegister(FILTERINFO &info);
    void Free();
    // Writes the two profile keys and loads the module afresh, so that
    // REGISTER reads them.
    void Use(bool global, bool negative);
    void WriteProfile(const char *key, const char *value);
    std::string ProfilePath() const { return desk->WindowsDir() + "/vekfilt.ini"; }
    std::string ProfileText() const;

    HGLOBAL Convert(HGLOBAL hText);
    WORD Setting();  // SETTING with the record and "vekfilt.ini"
    size_t Beeps() { return desk->Beeps().size(); }

    static HGLOBAL MakeText(const std::string &text) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
        memcpy(GlobalLock(h), text.data(), text.size());
        GlobalUnlock(h);
        return h;
    }
    // The text of a block, which is freed. It must end with a NUL.
    static std::string TakeText(HGLOBAL h) {
        if (!h) return "<no block>";
        const char *p = static_cast<const char *>(GlobalLock(h));
        std::string text(p, strnlen(p, GlobalSize(h)));
        EXPECT_LT(text.size(), GlobalSize(h)) << "the text has no NUL";
        GlobalUnlock(h);
        GlobalFree(h);
        return text;
    }
    std::string ConvertText(const std::string &text) { return TakeText(Convert(MakeText(text))); }

    template <class F>
    F Proc(const char *name) {
        return reinterpret_cast<F>(GetProcAddress(hLib, name));
    }

    std::unique_ptr<win16::testing::Desktop> desk;
    HINSTANCE hLib = 0;
    FILTERINFO info{};
};
