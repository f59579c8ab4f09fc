#include "xenv.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

extern char **environ;

namespace xtest {

std::string Which(const std::string &tool) {
    const char *path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string p = dir + "/" + tool;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

namespace {

std::vector<std::string> Environment(const std::map<std::string, std::string> &env) {
    std::vector<std::string> out;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        std::string k = kv.substr(0, kv.find('='));
        if (!env.count(k)) out.push_back(kv);
    }
    for (const auto &[k, v] : env)
        if (v != "\x01unset") out.push_back(k + "=" + v);
    return out;
}

pid_t Spawn(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env, const std::string &dir,
            const std::string &stdinFile, const std::string &outFile, const std::string &errFile, int keepFd = -1) {
    std::vector<std::string> envs = Environment(env);
    std::vector<char *> a, e;
    for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    for (const auto &s : envs) e.push_back(const_cast<char *>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    // child: it ends with the test, even a test that crashed
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int in = open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
    if (in >= 0) dup2(in, 0);
    // Nothing inherits the test's own output: a server left behind would
    // hold it open.
    int o = outFile.empty() ? open("/dev/null", O_WRONLY) : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o >= 0) dup2(o, 1);
    int ef = errFile.empty() ? open("/dev/null", O_WRONLY) : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (ef >= 0) dup2(ef, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) close(fd);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    // The launcher blocks these for its own threads; a child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
}

std::string TempName(const char *what) {
    static int n = 0;
    return std::string("/tmp/xtest-") + std::to_string(getpid()) + "-" + std::to_string(++n) + "-" + what;
}

}  // namespace

Process::Process(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                 const std::string &dir, const std::string &stdinFile)
    : errFile_(TempName("err")) {
    pid_ = Spawn(argv, env, dir, stdinFile, "", errFile_);
}

Process::Process(Process &&o) noexcept : pid_(o.pid_), status_(o.status_), errFile_(std::move(o.errFile_)) {
    o.pid_ = -1;
}

Process &Process::operator=(Process &&o) noexcept {
    if (this != &o) {
        End();
        pid_ = o.pid_;
        status_ = o.status_;
        errFile_ = std::move(o.errFile_);
        o.pid_ = -1;
        o.errFile_.clear();
    }
    return *this;
}

Process::~Process() { End(); }

void Process::End() {
    if (pid_ > 0 && Running()) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::milliseconds(5000));
    }
    if (!errFile_.empty()) unlink(errFile_.c_str());
    errFile_.clear();
    pid_ = -1;
    status_ = -1;
}

bool Process::Running() {
    if (pid_ <= 0 || status_ != -1) return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Process::Wait(std::chrono::milliseconds limit) {
    WaitFor([&] { return !Running(); }, limit);
    return status_;
}

void Process::Signal(int sig) {
    if (pid_ > 0 && Running()) kill(pid_, sig);
}

std::string Process::Err() const { return ReadFile(errFile_); }

Result Run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
           std::chrono::milliseconds limit, const std::string &stdinFile, const std::string &outFile) {
    std::string out = outFile.empty() ? TempName("out") : outFile, err = TempName("err");
    pid_t pid = Spawn(argv, env, "", stdinFile, out, err);
    Result r;
    auto end = std::chrono::steady_clock::now() + limit;
    // Woken as it ends, where the kernel can tell (a bench times it), else
    // looked at every 5 ms.
    int ends = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            r.ended = std::chrono::steady_clock::now();
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (now > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            r.ended = std::chrono::steady_clock::now();
            r.timedOut = true;
            break;
        }
        if (ends >= 0) {
            pollfd p{ends, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
            poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            struct timespec ts = {0, 5 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    if (ends >= 0) close(ends);
    if (outFile.empty()) {
        r.out = ReadFile(out);
        unlink(out.c_str());
    }
    r.err = ReadFile(err);
    unlink(err.c_str());
    return r;
}

XServer::XServer() {
    // Windows come and go while a test looks at them (ours, xclip's, a
    // tray's): a query on one just gone fails by its result, not by Xlib's
    // default handler ending the test.
    XSetErrorHandler([](::Display *, XErrorEvent *) { return 0; });
    std::string xvfb = Which("Xvfb");
    if (xvfb.empty()) {
        why_ = "Xvfb is not installed";
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        why_ = "no pipe";
        return;
    }
    // -displayfd: the server picks a free display and tells its number.
    std::string errFile = TempName("xvfb");
    pid_t pid = Spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                      {}, "", "", "", errFile, fds[1]);
    close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        num += c;
    }
    close(fds[0]);
    unlink(errFile.c_str());
    if (num.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        why_ = "Xvfb did not start";
        return;
    }
    pid_ = pid;
    display_ = ":" + num;
}

XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st;
        for (int i = 0; i < 250 && waitpid(pid_, &st, WNOHANG) == 0; ++i) {
            struct timespec ts = {0, 20 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
    }
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/x11test-XXXXXX";
    const char *p = mkdtemp(tmpl);
    path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string IniValue(const std::string &ini, const std::string &section, const std::string &key) {
    std::ifstream in(ini);
    std::string line, at;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            at = line.substr(1, line.find(']') - 1);
        } else if (at == section && line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string Bin() {
    const char *b = std::getenv("VEK_BIN");
    return b ? b : ".";
}

}  // namespace xtest
