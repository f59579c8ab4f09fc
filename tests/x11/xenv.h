// A private X server for one test, and the programs a test runs on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace xtest {

// Where a tool lies on PATH; empty when it is not installed.
std::string Which(const std::string &tool);

struct Result {
    int status = -1;        // exit status, or -1 when it did not end in time
    bool timedOut = false;  // killed at its limit
    std::string out;
    std::string err;
    std::chrono::steady_clock::time_point ended;  // when it was seen to end
};

class Process {
public:
    Process() = default;
    Process(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
            const std::string &dir = "", const std::string &stdinFile = "");
    Process(Process &&o) noexcept;
    Process &operator=(Process &&o) noexcept;
    ~Process();  // kills it if it still runs

    bool Running();
    // Waits for the end; the exit status, or -1 on timeout.
    int Wait(std::chrono::milliseconds limit);
    void Signal(int sig);
    pid_t pid() const { return pid_; }
    std::string Err() const;  // what it wrote on standard error so far

private:
    void End();  // kills it if it still runs, and removes its error file

    pid_t pid_ = -1;
    int status_ = -1;
    std::string errFile_;
};

// Runs a command to its end: standard output and error, input from a file.
// With `outFile`, standard output goes there instead (out stays empty).
Result Run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
           std::chrono::milliseconds limit, const std::string &stdinFile = "", const std::string &outFile = "");

class XServer {
public:
    // Starts Xvfb on a free display; Ok() tells whether it runs. An X error
    // from then on fails the request, not the test (Xlib's default ends it).
    XServer();
    ~XServer();
    bool Ok() const { return !display_.empty(); }
    const std::string &Display() const { return display_; }
    std::string Why() const { return why_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};

// A fresh temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string &path);
// A key of a section of an INI file; empty when it is not there.
std::string IniValue(const std::string &ini, const std::string &section, const std::string &key);
void WriteFile(const std::string &path, const std::string &bytes);

// Polls `pred` until it holds or the time is up.
template <class F>
bool WaitFor(F pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        struct timespec ts = {0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

// The build's output directory (VEK_BIN), where the programs and modules are.
std::string Bin();

}  // namespace xtest
