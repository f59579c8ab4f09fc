#include "keeper.h"

#include "clipboard_bridge.h"
#include "x_errors.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace win16::x11 {

namespace {

// The keeper finds its text on this descriptor, named by this variable;
// the time the program took the clipboard in the next; and it gives its
// word, whether it took the clipboard, on the third descriptor.
constexpr const char *kTextVar = "WIN16_X11_KEEPER_FD";
constexpr const char *kSinceVar = "WIN16_X11_KEEPER_SINCE";
constexpr const char *kWordVar = "WIN16_X11_KEEPER_WORD";
constexpr int kTextFd = 3;
constexpr int kWordFd = 4;
constexpr char kTook = 'y', kRefused = 'n';

std::string g_keeperName = "keeper";

bool WriteAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Set once this executable has shown it answers the keeper's call: the
// keeper is this very program started again, and a program that never
// looked for the call (a test driving a bridge of its own) would only run
// itself again, and again.
bool g_answersKeeperCall = false;

// The read end of the last keeper's word; the bridge's thread.
int g_word = -1;

// Whether the keeper's word came within `limitMs`, and was that it took
// the clipboard. Only async-signal-safe calls.
bool WaitWord(int fd, int limitMs) {
    pollfd p = {fd, POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, limitMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char c = 0;
        ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        return r == 1 && c == kTook;
    }
}

// The environment of a keeper: the program's own, without the keeper's
// variables, then those.
std::vector<std::string> KeeperEnv(const std::string &since) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string_view v(*e);
        bool ours = false;
        for (const char *var : {kTextVar, kSinceVar, kWordVar})
            ours = ours || v.substr(0, std::char_traits<char>::length(var) + 1) == std::string(var) + "=";
        if (!ours) env.emplace_back(*e);
    }
    env.push_back(std::string(kTextVar) + "=" + std::to_string(kTextFd));
    env.push_back(std::string(kWordVar) + "=" + std::to_string(kWordFd));
    env.push_back(std::string(kSinceVar) + "=" + since);
    return env;
}

// The text the program owns, for an end without its own way out: held by
// a spin lock, which that end takes for good, so that no thread lets the
// text go while it is written out.
std::atomic_flag g_ownedLock = ATOMIC_FLAG_INIT;
std::shared_ptr<const TextBlock> g_ownedText;
unsigned long g_ownedSince = 0;

// What that end needs, made before the threads start: no allocation then.
struct Emergency {
    std::vector<std::string> env;
    std::vector<char *> envp;
    char *since = nullptr;  // the digits of the time in env's last entry
    size_t sinceDigits = 0;
    std::string name;
    char *argv[2] = {nullptr, nullptr};
    bool tracing = false;
};
Emergency *g_emergency = nullptr;
std::atomic<bool> g_emergencyUsed{false};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
struct sigaction g_crashWas[NSIG];

void OnCrash(int sig) {
    int saved = errno;
    static const char say[] = "win16: the program crashed; its clipboard text goes to a keeper\n";
    if (write(2, say, sizeof say - 1) < 0) {}
    EmergencyKeeper(1000);
    // Then it dies as it would have: the signal again, as it was handled
    // before, once this handler returns.
    sigaction(sig, &g_crashWas[sig], nullptr);
    raise(sig);
    errno = saved;
}

}  // namespace

void SetKeeperName(std::string name) {
    if (!name.empty()) g_keeperName = std::move(name);
}

bool StartKeeper(std::string_view utf8, unsigned long since) {
    if (!g_answersKeeperCall) return false;
    // Above the descriptors the keeper gets, so that the moves to them are
    // real ones (they clear close-on-exec).
    int made = memfd_create("clipboard text", MFD_CLOEXEC);
    if (made < 0) return false;
    int fd = fcntl(made, F_DUPFD_CLOEXEC, kWordFd + 1);
    close(made);
    if (fd < 0) return false;
    if (!WriteAll(fd, utf8.data(), utf8.size())) {
        close(fd);
        return false;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        close(fd);
        return false;
    }
    int word = fcntl(pipeFds[1], F_DUPFD_CLOEXEC, kWordFd + 1);
    close(pipeFds[1]);
    if (word < 0) {
        close(fd);
        close(pipeFds[0]);
        return false;
    }

    std::vector<std::string> env = KeeperEnv(std::to_string(since));
    std::vector<char *> envp;
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string name = g_keeperName;
    char *argv[] = {name.data(), nullptr};

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fd, kTextFd);
    posix_spawn_file_actions_adddup2(&files, word, kWordFd);
    // Nothing of the program's own output is held open: whoever reads it
    // sees its end when the program ends. Tracing keeps standard error.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    if (!Tracing()) posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, kWordFd + 1);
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
    close(fd);
    close(word);
    if (rc != 0) {
        close(pipeFds[0]);
        // strerror's buffer is shared by every thread; this runs on the
        // bridge's.
        char why[128];
        std::fprintf(stderr, "win16: cannot start the process that keeps the clipboard: %s\n",
                     strerror_r(rc, why, sizeof why));
        return false;
    }
    if (g_word >= 0) close(g_word);
    g_word = pipeFds[0];
    Trace("the clipboard goes to process %d", static_cast<int>(pid));
    return true;
}

bool KeeperTookIt(int limitMs) {
    if (g_word < 0) return false;
    bool took = WaitWord(g_word, limitMs);
    close(g_word);
    g_word = -1;
    return took;
}

void NoteOwnedText(std::shared_ptr<const TextBlock> utf8, unsigned long since) {
    // Held for good once the process hands the text on in its last moments.
    for (int tries = 0; g_ownedLock.test_and_set(std::memory_order_acquire); ++tries) {
        if (tries < 100)
            sched_yield();
        else
            usleep(1000);
    }
    std::swap(g_ownedText, utf8);
    g_ownedSince = since;
    g_ownedLock.clear(std::memory_order_release);
    // The text before goes here, outside the lock.
}

void PrepareEmergencyKeeper() {
    if (!g_answersKeeperCall || g_emergency) return;
    auto *e = new Emergency;
    // Room for any X time (32 bits), written in place when used.
    e->sinceDigits = 20;
    e->env = KeeperEnv(std::string(e->sinceDigits, '0'));
    for (std::string &v : e->env) e->envp.push_back(v.data());
    e->envp.push_back(nullptr);
    e->since = e->env.back().data() + e->env.back().size() - e->sinceDigits;
    e->name = g_keeperName;
    e->argv[0] = e->name.data();
    e->tracing = Tracing();
    g_emergency = e;

    // The handler runs on a stack of its own: a crash may be a stack that
    // ran out (a conversion that recursed too deep).
    static constexpr size_t kAltStack = 256 * 1024;
    void *stack = mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = stack;
        ss.ss_size = kAltStack;
        sigaltstack(&ss, nullptr);
    }
    struct sigaction sa {};
    sa.sa_handler = OnCrash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    for (int sig : kCrashSignals) sigaction(sig, &sa, &g_crashWas[sig]);
}

bool EmergencyKeeper(int limitMs) {
    Emergency *e = g_emergency;
    if (!e || g_emergencyUsed.exchange(true)) return false;
    // A thread that holds the lock in its last moments (the one that
    // crashed, in the middle of a change) is not waited for long.
    bool locked = false;
    for (int tries = 0; tries < 2000; ++tries) {
        if (!g_ownedLock.test_and_set(std::memory_order_acquire)) {
            locked = true;
            break;
        }
        sched_yield();
    }
    if (!locked) return false;
    const TextBlock *text = g_ownedText.get();
    if (!text || !text->bytes) return false;
    unsigned long since = g_ownedSince;
    for (size_t i = e->sinceDigits; i-- > 0; since /= 10) e->since[i] = static_cast<char>('0' + since % 10);

    int made = memfd_create("clipboard text", MFD_CLOEXEC);
    if (made < 0) return false;
    int fd = fcntl(made, F_DUPFD_CLOEXEC, kWordFd + 1);
    close(made);
    if (fd < 0) return false;
    int pipeFds[2] = {-1, -1};
    if (!WriteAll(fd, text->bytes.get(), text->size) || pipe2(pipeFds, O_CLOEXEC) != 0) {
        close(fd);
        return false;
    }
    int word = fcntl(pipeFds[1], F_DUPFD_CLOEXEC, kWordFd + 1);
    close(pipeFds[1]);
    pid_t pid = word < 0 ? -1 : _Fork();
    if (pid == 0) {
        // The keeper, as StartKeeper starts it: a session of its own, the
        // signals as a program starts with them, nothing of the program's
        // output held open.
        setsid();
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            if (!e->tracing) dup2(null, 2);
        }
        dup2(fd, kTextFd);
        dup2(word, kWordFd);
        close_range(kWordFd + 1, ~0U, 0);
        execve("/proc/self/exe", e->argv, e->envp.data());
        _exit(127);
    }
    close(fd);
    if (word >= 0) close(word);
    bool took = pid > 0 && WaitWord(pipeFds[0], limitMs);
    close(pipeFds[0]);
    return took;
}

int KeepClipboardIfAsked(const char *argv0) {
    g_answersKeeperCall = true;
    const char *v = std::getenv(kTextVar);
    if (!v) return -1;
    // Started from /proc/self/exe, it would go by "exe" in ps, top and
    // killall: it goes by the name it was given in argv.
    if (argv0 && *argv0) prctl(PR_SET_NAME, argv0, 0, 0, 0);
    int fd = std::atoi(v);
    const char *sinceVar = std::getenv(kSinceVar), *wordVar = std::getenv(kWordVar);
    unsigned long since = sinceVar ? std::strtoul(sinceVar, nullptr, 10) : 0;
    int word = wordVar ? std::atoi(wordVar) : -1;
    unsetenv(kTextVar);
    unsetenv(kSinceVar);
    unsetenv(kWordVar);
    // The launcher blocks these for its threads; the keeper has none, and
    // ends when it is told to as any program does.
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

    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    // The display closed: there is no clipboard left to keep.
    XSetIOErrorHandler([](Display *) -> int { _exit(0); });
    ClipboardBridge bridge(dpy);
    // Its word to the program: whether it took the clipboard, or another
    // program's newer copy stands.
    bridge.Keep(std::move(text), since, [word](bool took) {
        if (word < 0) return;
        char c = took ? kTook : kRefused;
        if (write(word, &c, 1) < 0) {}
        close(word);
    });
    return 0;
}

}  // namespace win16::x11
