// One vekfilt per display, as a user starts it: under another file name it
// is still the same program, and one started right after a quit runs.
#include <gtest/gtest.h>

#include "xtest.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class Instance : public X11Test {
protected:
    void SetUp() override {
        SetUpForVekfilt();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directory(Here());
        for (const char *f : {"vekfilt", "vekfilt.prog.so", "veksort.dll"})
            if (std::filesystem::exists(Bin() + "/" + f)) std::filesystem::copy_file(Bin() + "/" + f, Here() + "/" + f);
    }
    std::string Here() const { return dir_.File("prog"); }

    Process Start(const std::string &name = "vekfilt") { return Process({Here() + "/" + name}, env_, Here()); }
    // Once its icon shows, a vekfilt takes every copy.
    bool IconShows() {
        return WaitFor([&] { return !Windows(dpy_).empty(); }, 30s);
    }
};

TEST_F(Instance, ALinkUnderAnotherNameIsTheSameProgram) {
    Process first = Start();
    ASSERT_TRUE(IconShows()) << first.Err();
    Copy("b\na\n");
    ASSERT_EQ(PasteWhen("a\nb\n"), "a\nb\n") << first.Err();
    std::filesystem::create_symlink(Here() + "/vekfilt", Here() + "/vekfilt-two");
    Process second = Start("vekfilt-two");
    EXPECT_EQ(second.Wait(20s), 0);
    EXPECT_NE(second.Err().find("already running"), std::string::npos) << second.Err();
    // Only the first converts, once: a text it sorted stays as it is.
    Copy("d\nc\n");
    EXPECT_EQ(PasteWhen("c\nd\n"), "c\nd\n");
    EXPECT_TRUE(first.Running());
}

// The one that quits waits for a clipboard manager that never answers
// while it holds its claim.
TEST_F(Instance, OneStartedRightAfterAQuitRuns) {
    Process manager({Bin() + "/x11_peer", "manager", "silent"}, env_);
    ASSERT_TRUE(WaitFor([&] { return manager.Err().find("ready") != std::string::npos; }, 10s)) << manager.Err();
    Process old = Start();
    ASSERT_TRUE(IconShows()) << old.Err();
    Copy("b\na\n");
    ASSERT_EQ(PasteWhen("a\nb\n"), "a\nb\n") << old.Err();
    old.Signal(SIGTERM);
    std::this_thread::sleep_for(50ms);  // the restart a user's script makes
    Process fresh = Start();
    EXPECT_EQ(old.Wait(20s), 0) << old.Err();
    ASSERT_TRUE(IconShows()) << fresh.Err();
    // The new one runs and converts.
    Copy("d\nc\n");
    EXPECT_EQ(PasteWhen("c\nd\n"), "c\nd\n") << fresh.Err();
    EXPECT_TRUE(fresh.Running()) << fresh.Err();
}

}  // namespace
