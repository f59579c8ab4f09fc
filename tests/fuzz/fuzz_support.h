// Shared by the fuzz targets: one desktop session per process, modules
// loaded as the host loads them, and the byte reader that draws a target's
// choices from the fuzzer's input.
#pragma once

#include <windows.h>
#include <vekfilt.h>
#include <win16/faults.h>
#include <win16/session.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// Stops the run with a message the fuzzer keeps next to the input.
[[noreturn]] inline void Fail(const char *what, const std::string &detail = std::string()) {
    fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
    abort();
}
#define FUZZ_CHECK(cond, detail)                  \
    do {                                          \
        if (!(cond)) ::fuzz::Fail(#cond, detail); \
    } while (0)

// Takes the fuzzer's bytes from the front: choices first, the rest is data.
class Input {
public:
    Input(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    uint8_t Byte() {
        if (!n_) return 0;
        --n_;
        return *p_++;
    }
    uint16_t Word() { return (uint16_t)(Byte() | (Byte() << 8)); }
    // Up to cb bytes.
    std::string Bytes(size_t cb) {
        if (cb > n_) cb = n_;
        std::string s((const char *)p_, cb);
        p_ += cb;
        n_ -= cb;
        return s;
    }
    std::string Rest() { return Bytes(n_); }
    size_t Left() const { return n_; }

private:
    const uint8_t *p_;
    size_t n_;
};

// Starts the process's session on first use: the Windows directory is a
// fresh folder (in memory when /dev/shm exists, so profile writes stay
// cheap), the current directory the one the modules were built into.
void EnsureSession();
// The session's Windows directory.
const std::string &WindowsDir();

// A loaded module and its entry points.
struct Module {
    HINSTANCE hLib = 0;
    REGISTERPROC pfnRegister = nullptr;
    CONVERTPROC pfnConvert = nullptr;
    FILTERINFO info = {};
};
// Loads `name` (e.g. "veksort.dll") once and registers it; aborts if that fails.
Module &LoadModule(const char *name);
// Registers the module again, so that it reads its profile section anew.
void Reregister(Module &m);

// A moveable block holding `text`, then (if withNul) a NUL, then `slack`.
HGLOBAL MakeBlock(const std::string &text, bool withNul, const std::string &slack = std::string());
// The text of a block: up to its first NUL or its end. `terminated` tells
// whether a NUL was found.
std::string TextOf(HGLOBAL h, bool *terminated = nullptr);

// Lines as the modules read them: each ends with, and includes, its first
// CR LF; the bytes after the last CR LF form a last line without one.
std::vector<std::string> SplitLines(const std::string &text);

// Live objects of every kind, as the harness counts them.
inline size_t Live() { return win16::LiveCount(win16::Live::All); }

// Quotes a text for a failure message, bytes above 0x7E and controls as \xNN.
std::string Show(const std::string &s, size_t max = 400);

}  // namespace fuzz
