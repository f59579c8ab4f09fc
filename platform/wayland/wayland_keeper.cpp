// The selection after the program, on Wayland: this program started again
// in a session of its own, owning a data-control source with the text
// until another program's copy cancels it or the compositor goes.
#include "wayland_source.h"

#include "tracing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace win16::wayland {

namespace {

// The keeper finds its text on this descriptor, named by this variable.
constexpr const char *kTextVar = "WIN16_WAYLAND_KEEPER_FD";
constexpr int kTextFd = 3;

// Set once this executable has shown it answers the keeper's call (see
// the X11 keeper): a test's own source would only run the test again.
bool g_answersKeeperCall = false;

std::string g_keeperName = "keeper";

bool WriteAll(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t w = write(fd, s.data(), s.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        s.remove_prefix(static_cast<size_t>(w));
    }
    return true;
}

}  // namespace

void SetKeeperName(std::string name) {
    if (!name.empty()) g_keeperName = std::move(name);
}

bool StartKeeper(std::string_view utf8) {
    if (!g_answersKeeperCall) return false;
    // Above the standard descriptors, so that the move to kTextFd is a real
    // one (it clears close-on-exec).
    int made = memfd_create("clipboard text", MFD_CLOEXEC);
    if (made < 0) return false;
    int fd = fcntl(made, F_DUPFD_CLOEXEC, kTextFd + 1);
    close(made);
    if (fd < 0) return false;
    if (!WriteAll(fd, utf8)) {
        close(fd);
        return false;
    }
    std::string prefix = std::string(kTextVar) + "=";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, prefix.size()) != prefix) env.emplace_back(*e);
    env.push_back(prefix + std::to_string(kTextFd));
    std::vector<char *> envp;
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string name = g_keeperName;
    char *argv[] = {name.data(), nullptr};

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fd, kTextFd);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    if (!x11::Tracing()) posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, kTextFd + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/proc/self/exe", &files, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    close(fd);
    if (rc != 0) {
        std::fprintf(stderr, "win16: cannot start the process that keeps the clipboard: %s\n", std::strerror(rc));
        return false;
    }
    x11::Trace("the selection goes to process %d", static_cast<int>(pid));
    return true;
}

int KeepSelectionIfAsked(const char *argv0) {
    g_answersKeeperCall = true;
    const char *v = std::getenv(kTextVar);
    if (!v) return -1;
    // It goes by the name it was given in argv, not "exe".
    if (argv0 && *argv0) prctl(PR_SET_NAME, argv0, 0, 0, 0);
    int fd = std::atoi(v);
    unsetenv(kTextVar);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    struct stat st {};
    if (fstat(fd, &st) != 0) return 1;
    TextBlock text;
    text.size = static_cast<size_t>(st.st_size);
    text.bytes = std::make_unique<char[]>(text.size + 1);
    for (size_t at = 0; at < text.size;) {
        ssize_t n = pread(fd, text.bytes.get() + at, text.size - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        at += static_cast<size_t>(n);
    }
    close(fd);
    std::unique_ptr<WaylandSource> source = WaylandSource::Connect();
    if (!source) return 1;
    source->Keep(std::move(text));
    return 0;
}

}  // namespace win16::wayland
