#include "keeper_spawn.h"

#include "x_errors.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace win16::x11 {

int KeeperTextFile(std::string_view bytes, int above) {
    int made = memfd_create("clipboard text", MFD_CLOEXEC);
    if (made < 0) return -1;
    int fd = fcntl(made, F_DUPFD_CLOEXEC, above + 1);
    close(made);
    if (fd < 0) return -1;
    for (const char *p = bytes.data(), *end = p + bytes.size(); p < end;) {
        ssize_t w = write(fd, p, static_cast<size_t>(end - p));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            close(fd);
            return -1;
        }
        p += w;
    }
    return fd;
}

std::vector<std::string> KeeperEnvironment(const std::vector<std::string> &vars) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string_view v(*e);
        bool replaced = std::any_of(vars.begin(), vars.end(), [&](const std::string &var) {
            size_t eq = var.find('=');
            return v.substr(0, eq + 1) == std::string_view(var).substr(0, eq + 1);
        });
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), vars.begin(), vars.end());
    return env;
}

pid_t SpawnKeeper(const std::string &name, const std::vector<std::string> &vars,
                  const std::vector<std::pair<int, int>> &moves) {
    std::vector<std::string> env = KeeperEnvironment(vars);
    std::vector<char *> envp;
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string argv0 = name;
    char *argv[] = {argv0.data(), nullptr};

    int highest = 2;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (const auto &[from, to] : moves) {
        posix_spawn_file_actions_adddup2(&files, from, to);
        highest = std::max(highest, to);
    }
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    if (!Tracing()) posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, highest + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A session of its own: the end of the program's terminal or process
    // group is not its end.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/proc/self/exe", &files, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        // strerror's buffer is shared by every thread; this runs on a
        // clipboard thread.
        char why[128];
        std::fprintf(stderr, "win16: cannot start the process that keeps the clipboard: %s\n",
                     strerror_r(rc, why, sizeof why));
        return -1;
    }
    return pid;
}

bool TakeKeeperText(const char *argv0, const char *var, TextBlock &text) {
    // Started from /proc/self/exe, it would go by "exe" in ps, top and
    // killall: it goes by the name it was given in argv.
    if (argv0 && *argv0) prctl(PR_SET_NAME, argv0, 0, 0, 0);
    const char *v = std::getenv(var);
    int fd = v ? std::atoi(v) : -1;
    unsetenv(var);
    // The launcher blocks signals for its threads; the keeper has none, and
    // ends when it is told to as any program does.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    text.size = static_cast<size_t>(st.st_size);
    text.bytes = std::make_unique<char[]>(text.size + 1);
    for (size_t at = 0; at < text.size;) {
        ssize_t n = pread(fd, text.bytes.get() + at, text.size - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

}  // namespace win16::x11
