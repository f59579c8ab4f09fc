// The launcher of a built program: a stop request ends the session.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Launcher, SigtermEndsTheSessionThroughTheProgram) {
    const char *bin = std::getenv("VEK_BIN");
    std::string exe = std::string(bin ? bin : ".") + "/harness_tiny";
    // Blocked before the fork, so the signal waits in the child until its
    // launcher takes it; no race with the child's start-up.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // WinMain's result: quit code 0, one run, WM_ENDSESSION(TRUE) heard.
    EXPECT_EQ(WEXITSTATUS(status), 110);
}

}  // namespace
