// What every test on a private X server starts from: the server, the
// environment our programs and the X tools run in, xclip as the other
// program (Copy, Paste, PasteWhen) and an ear for the bell.
//
// A test derives its fixture from X11Test and calls X11Test::SetUp() from
// its own SetUp after its own skips (a tool that is not installed):
//
//     void SetUp() override {
//         if (Which("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
//         X11Test::SetUp();
//         if (IsSkipped() || HasFatalFailure()) return;
//         ...
//     }
//
// A test of the real vekfilt beside xclip calls SetUpForVekfilt() instead,
// which makes both skips itself.
//
// A server that cannot start skips the test, except under CI=true, where
// it fails: there the X11 tests are part of what must pass.
#pragma once

#include <gtest/gtest.h>

#include "xdesk.h"
#include "xenv.h"

#include <X11/Xlib.h>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace xtest {

// Whether CI runs the tests (CI=true).
bool UnderCi();

// The bridge's limits, as the environment of vekfilt (or of a program of
// ours) sets them, in milliseconds: the patience with an owner or a
// requestor that stops (10 s unless set), the wait for a clipboard manager
// at the end (1 s) and for the keeper to take over (2 s). A test that waits
// one of them out shortens it.
inline constexpr const char *kPatienceMs = "VEK_X11_PATIENCE_MS";
inline constexpr const char *kManagerMs = "VEK_X11_MANAGER_MS";
inline constexpr const char *kHandoverMs = "VEK_X11_HANDOVER_MS";

// What a paste gave: the text, or why there is none.
struct Pasted {
    int status = -1;        // xclip's exit status; -1 when it was cut off
    bool timedOut = false;  // cut off at its limit
    std::string text;       // what it wrote
    std::string err;        // what it said on standard error

    bool Ok() const { return status == 0; }
    // The text, as a paste that worked gave it.
    bool operator==(const std::string &want) const { return Ok() && text == want; }
};
// For failure messages: the size and the start of a text, or why none came.
void PrintTo(const Pasted &p, std::ostream *os);
std::ostream &operator<<(std::ostream &os, const Pasted &p);

// xclip on CLIPBOARD, on the display `env` names. Each run of xclip is cut
// off after its limit (10 s unless told): a paste that meets a change of
// owner mid-transfer would wait forever otherwise.
class Xclip {
public:
    Xclip() = default;
    // `dir` holds the file a copy is written to.
    Xclip(const std::map<std::string, std::string> &env, const std::string &dir);
    bool Ok() const { return !xclip_.empty() && owners_ && owners_->Ok(); }

    // Puts `utf8` on CLIPBOARD; returns once xclip holds it (its child takes
    // the clipboard after the command has ended) or another owner came
    // after it.
    ::testing::AssertionResult Copy(const std::string &utf8,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10));
    Pasted Paste(const std::string &target = "UTF8_STRING", std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Pastes until the clipboard reads `want` or `limit` is up, each try
    // cut off after `tryLimit`; the last paste.
    Pasted PasteWhen(const std::string &want, std::chrono::milliseconds limit = std::chrono::seconds(20),
                     const std::string &target = "UTF8_STRING",
                     std::chrono::milliseconds tryLimit = std::chrono::seconds(10));
    // How often CLIPBOARD changed hands since this helper began to watch.
    size_t Claims() { return owners_ ? owners_->Count() : 0; }

private:
    std::string xclip_, dir_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<OwnerWatch> owners_;
};

// Our programs on `display`: the processes that run vekfilt's executable
// (vekfilt, the keeper it leaves, a child on its way to becoming that),
// zombies left out. Told by the Windows directory `windir` in their
// environment as well: a display's number is taken again once its server
// has ended, while another test's keeper may still be on its way out.
std::vector<pid_t> OurPrograms(const std::string &display, const std::string &windir);

// Waits (within `limit`) for `want` bells in all; the bells heard by then.
size_t BellsWhen(BellEar &ear, size_t want, std::chrono::milliseconds limit = std::chrono::seconds(20));

class X11Test : public ::testing::Test {
protected:
    ~X11Test() override { StopServer(); }
    // A server and everything on it (StartServer).
    void SetUp() override { StartServer(); }
    // SetUp for a test of the real vekfilt beside xclip: skipped where
    // either is missing.
    void SetUpForVekfilt() {
        if (Which("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
        if (access((Bin() + "/vekfilt").c_str(), X_OK) != 0) GTEST_SKIP() << "no vekfilt";
        X11Test::SetUp();
    }

    // Starts a fresh server, ending the one before: `env_` for it (WINDIR
    // the test's directory, LANG=C), a connection `dpy_`, the bell ear and
    // xclip on it. False, with the test skipped (failed under CI=true),
    // when the server or its XKB cannot be had.
    bool StartServer();
    // Ends the server, after the test's own connections to it; its display.
    std::string StopServer();
    // Closes the test's own connections to the server (dpy_, the ear's,
    // xclip's watch): Xlib would end the test with a server that goes away.
    void Disconnect();
    // Skips the test, or under CI=true fails it (fatally, in the caller).
    void NoServer(const std::string &why);

    // On the fixture's xclip: a copy that fails fails the test (in the
    // caller: ASSERT_NO_FATAL_FAILURE stops there too).
    void Copy(const std::string &utf8) { ASSERT_TRUE(clip_.Copy(utf8)); }
    Pasted Paste(const std::string &target = "UTF8_STRING",
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return clip_.Paste(target, limit);
    }
    Pasted PasteWhen(const std::string &want, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return clip_.PasteWhen(want, limit);
    }
    size_t BellsWhen(size_t want, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return xtest::BellsWhen(*ear_, want, limit);
    }

    TempDir dir_;
    std::unique_ptr<XServer> server_;
    std::map<std::string, std::string> env_;
    Display *dpy_ = nullptr;
    std::unique_ptr<BellEar> ear_;
    Xclip clip_;
};

}  // namespace xtest
