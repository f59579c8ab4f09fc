// Drives the sort module's CONVERT through its entry point.
#pragma once

#include <windows.h>
#include <vekfilt.h>
#include <win16/faults.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <string>

#include "veksort.h"  // SORTSETTINGS

namespace sorttest {

// The settings a fresh profile gives: Space and Tab on, the rest off, Key 0.
inline SORTSETTINGS Defaults() {
    SORTSETTINGS s = {};
    s.Space = 1;
    s.Tab = 1;
    return s;
}

// A movable block holding `text` and a NUL.
HGLOBAL MakeText(const std::string &text);
// The NUL-terminated text of a block, which stays as it is.
std::string TextOf(HGLOBAL h);
// Beeps heard in this session so far.
size_t Beeps();
// The folder the built modules lie in.
std::string BinDir();

class SortTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes `s` the module's settings for the CONVERTs that follow: writes
    // them to the profile and registers the module again, which reads it.
    void UseSettings(const SORTSETTINGS &s);
    // Writes one entry of section "VekSort"; 0 deletes it.
    void WriteProfile(const char *key, const char *value);
    std::string ReadProfile(const char *key);
    template <class F>
    F Proc(const char *name) {
        return reinterpret_cast<F>(GetProcAddress(hModule, name));
    }
    HGLOBAL Convert(HGLOBAL hText);
    // Sorts `text` with `s`; the result block is freed.
    std::string Sort(const std::string &text, const SORTSETTINGS &s = Defaults());

    FILTERINFO info = {};
    size_t badHandles = 0;
    std::string tmpDir;
    HINSTANCE hModule = 0;
};

}  // namespace sorttest
