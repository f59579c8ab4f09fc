// What the desktop knows vekfilt by, as vekfilt's build gives it: the X class
// of its icon, and the one name its clipboard keeper goes by in ps (argv)
// and in top (comm).
#include <gtest/gtest.h>

#include "xtest.h"

#include <X11/Xutil.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

TEST(DesktopNames, TheIconsClassAndTheKeepersOneName) {
    if (Which("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    if (access((Bin() + "/vekfilt").c_str(), X_OK) != 0) GTEST_SKIP() << "no vekfilt";
    XServer server;
    if (!server.Ok()) GTEST_SKIP() << server.Why();
    TempDir dir;
    std::filesystem::create_directory(dir.File("prog"));
    std::filesystem::copy_file(Bin() + "/veksort.dll", dir.File("prog/veksort.dll"));
    auto env = ProgramEnv(server.Display(), dir.Path(), "C");
    Display *dpy = XOpenDisplay(server.Display().c_str());
    ASSERT_TRUE(dpy);
    Process vekfilt({Bin() + "/vekfilt"}, env, dir.File("prog"));
    // Windows() finds the mapped windows of class "vekicon".
    ASSERT_TRUE(WaitFor([&] { return !Windows(dpy).empty(); }, 30s)) << vekfilt.Err();
    XCloseDisplay(dpy);

    // Its copy converted, vekfilt quits and its keeper serves the text.
    Xclip clip(env, dir.Path());
    ASSERT_TRUE(clip.Copy("b\na\n"));
    ASSERT_EQ(clip.PasteWhen("a\nb\n"), "a\nb\n") << vekfilt.Err();
    pid_t program = vekfilt.pid();
    vekfilt.Signal(SIGTERM);
    EXPECT_NE(vekfilt.Wait(20s), -1) << vekfilt.Err();
    std::vector<pid_t> keepers;
    WaitFor(
        [&] {
            keepers.clear();
            for (pid_t p : OurPrograms(server.Display(), dir.Path()))
                if (p != program) keepers.push_back(p);
            // While the keeper starts, the child that becomes it is seen
            // too, under the program's name: wait for it to settle.
            return keepers.size() == 1 &&
                   ReadFile("/proc/" + std::to_string(keepers[0]) + "/comm") == "vekfilt-keeper\n";
        },
        10s);
    ASSERT_EQ(keepers.size(), 1u);
    std::string proc = "/proc/" + std::to_string(keepers[0]);
    EXPECT_EQ(ReadFile(proc + "/comm"), "vekfilt-keeper\n");
    EXPECT_EQ(ReadFile(proc + "/cmdline"), std::string("vekfilt-keeper\0", 15));
    EXPECT_EQ(clip.Paste(), "a\nb\n");
    kill(keepers[0], SIGTERM);
}

}  // namespace
