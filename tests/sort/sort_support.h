// Drives the sort module's CONVERT through its entry point.
#pragma once

#include <windows.h>
#include <vekfilt.h>
#include <win16/faults.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <string>

#include "veksort.h"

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

class SortTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes `s` the module's settings for the CONVERTs that follow.
    void UseSettings(const SORTSETTINGS &s);
    HGLOBAL Convert(HGLOBAL hText);
    // Sorts `text` with `s`; the result block is freed.
    std::string Sort(const std::string &text, const SORTSETTINGS &s = Defaults());

    FILTERINFO info = {};
    size_t badHandles = 0;
};

}  // namespace sorttest
