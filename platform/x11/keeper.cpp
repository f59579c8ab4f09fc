#include "keeper.h"

#include "clipboard_bridge.h"
#include "keeper_spawn.h"
#include "x_errors.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The keeper's variables: where its text and its word go, and the time
// the program took the clipboard (last).
std::vector<std::string> KeeperVars(const std::string &since) {
    return {std::string(kTextVar) + "=" + std::to_string(kTextFd),
            std::string(kWordVar) + "=" + std::to_string(kWordFd), std::string(kSinceVar) + "=" + since};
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
    int fd = KeeperTextFile(utf8, kWordFd);
    if (fd < 0) return false;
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
    pid_t pid = SpawnKeeper(g_keeperName, KeeperVars(std::to_string(since)), {{fd, kTextFd}, {word, kWordFd}});
    close(fd);
    close(word);
    if (pid < 0) {
        close(pipeFds[0]);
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
    e->env = KeeperEnvironment(KeeperVars(std::string(e->sinceDigits, '0')));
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

    int fd = KeeperTextFile(text->View(), kWordFd);
    if (fd < 0) return false;
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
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
    const char *sinceVar = std::getenv(kSinceVar), *wordVar = std::getenv(kWordVar);
    unsigned long since = sinceVar ? std::strtoul(sinceVar, nullptr, 10) : 0;
    int word = wordVar ? std::atoi(wordVar) : -1;
    unsetenv(kSinceVar);
    unsetenv(kWordVar);
    TextBlock text;
    if (!TakeKeeperText(argv0, kTextVar, text)) return 1;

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
