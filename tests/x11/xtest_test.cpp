// The X11 test base itself: a test whose X server does not start is
// skipped on a developer's machine, and fails under CI=true, where a skip
// would pass for a success. Shown on the test programs themselves, with an
// Xvfb on PATH that never starts.
#include <gtest/gtest.h>

#include "xtest.h"

#include <sys/stat.h>

#include <cstdlib>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

// A child's output as a failure message shows it: its skip marker would make
// ctest take this test for skipped.
std::string Shown(std::string out) {
    for (size_t at; (at = out.find("[  SKIPPED ]")) != std::string::npos;) out.replace(at, 12, "[  skipped ]");
    return out;
}

TEST(X11TestBase, AServerThatDoesNotStartFailsUnderCiElseSkips) {
    TempDir dir;
    WriteFile(dir.File("Xvfb"), "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(chmod(dir.File("Xvfb").c_str(), 0755), 0);
    const char *path = std::getenv("PATH");
    std::string fakePath = dir.Path() + ":" + (path ? path : "/usr/bin:/bin");
    struct Case {
        const char *program, *test;
    } cases[] = {
        {"x11_test", "X11Clipboard.OneCopyPerDisplay"},
        {"scenario_test", "Backends/Scenario.CopiedTextComesBackSorted/x11"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        std::string exe = Bin() + "/" + c.program;
        if (access(exe.c_str(), X_OK) != 0) {
            std::printf("no %s: not checked\n", c.program);
            continue;
        }
        for (bool ci : {false, true}) {
            SCOPED_TRACE(ci ? "CI=true" : "no CI");
            Result r = xtest::Run({exe, std::string("--gtest_filter=") + c.test},
                                  {{"PATH", fakePath}, {"CI", ci ? "true" : "\x01unset"}}, 60s);
            std::string out = Shown(r.out);
            EXPECT_NE(r.out.find("Running 1 test"), std::string::npos) << out;
            EXPECT_NE(r.out.find("Xvfb did not start"), std::string::npos) << out;
            if (ci) {
                EXPECT_EQ(r.status, 1) << out;
                EXPECT_NE(r.out.find("[  FAILED  ]"), std::string::npos) << out;
                EXPECT_EQ(r.out.find("[  SKIPPED ]"), std::string::npos) << out;  // ctest would call it skipped
            } else {
                EXPECT_EQ(r.status, 0) << out;
                EXPECT_NE(r.out.find("[  SKIPPED ]"), std::string::npos) << out;
            }
        }
    }
}

}  // namespace
