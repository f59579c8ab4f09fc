// The real vekfilt (sorting) on a private X server against a program of
// ours that plays the other side of the clipboard (hostile_peer.cpp,
// judge_peer.cpp) and tells what it did in a report file: the base of the
// hostile and judge tests.
#pragma once

#include "xtest.h"

#include <X11/Xlib.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xtest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A kB figure of /proc/PID/status ("VmRSS", "VmHWM"); -1 when not there.
inline long StatusKb(pid_t pid, const std::string &key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// A text of `bytes` lines in reverse order; sorted, it reads 000000..
inline std::string Lines(size_t bytes) {
    std::string s;
    s.reserve(bytes + 32);
    char buf[32];
    for (long i = static_cast<long>(bytes / 16); i >= 0 && s.size() < bytes; --i) {
        std::snprintf(buf, sizeof buf, "%09ld 漢字\n", i);  // 16 bytes
        s += buf;
    }
    return s;
}

// The lines of `text` (each ending in LF) sorted bytewise, as veksort does.
inline std::string Sorted(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    out.reserve(text.size());
    for (const std::string &l : lines) out += l;
    return out;
}

class PeerFixture : public X11Test {
protected:
    // `peer`: the program in bin that plays the other side.
    explicit PeerFixture(std::string peer) : peer_program_(std::move(peer)) {}

    void SetUp() override {
        SetUpForVekfilt();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::copy_file(Bin() + "/veksort.dll", mods_.File("veksort.dll"));
    }
    void TearDown() override {
        peer_.reset();
        vekfilt_.reset();
    }

    // Starts vekfilt, under an address-space limit in bytes when given,
    // with `more` in its environment; true once its icon is up.
    bool StartVekfilt(long asLimit = 0, const std::map<std::string, std::string> &more = {}) {
        std::vector<std::string> argv = {Bin() + "/vekfilt"};
        if (asLimit) {
            std::string prlimit = Which("prlimit");
            if (prlimit.empty()) return false;
            argv.insert(argv.begin(), {prlimit, "--as=" + std::to_string(asLimit), "--"});
        }
        std::map<std::string, std::string> env = env_;
        for (const auto &[k, v] : more) env[k] = v;
        vekfilt_ = std::make_unique<Process>(argv, env, mods_.Path());
        return WaitFor([&] { return !Windows(dpy_).empty() || !vekfilt_->Running(); }, std::chrono::seconds(10)) &&
               vekfilt_->Running();
    }

    // Starts the peer (another program of bin when given) in `mode`, with
    // the text it is to offer when given; true once it reports something
    // (that it is in place) within `limit`.
    bool StartPeer(const std::string &mode, const std::string &text = "", const std::string &program = "",
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::filesystem::remove(Report());
        std::vector<std::string> argv = {Bin() + "/" + (program.empty() ? peer_program_ : program), mode, Report()};
        if (!text.empty()) argv.push_back(text);
        peer_ = std::make_unique<Process>(argv, env_);
        return WaitFor([&] { return !PeerSaid().empty() || !peer_->Running(); }, limit) && !PeerSaid().empty();
    }
    std::string Report() const { return dir_.File("peer.txt"); }
    std::string PeerSaid() {
        std::string s = ReadFile(Report());
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    Window Owner() { return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False)); }

    // vekfilt still runs, and sorts the next copy.
    void ConvertsAFreshCopy() {
        ASSERT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
        Copy("b\na\n");
        EXPECT_EQ(PasteWhen("a\nb\n"), "a\nb\n") << vekfilt_->Err();
        EXPECT_TRUE(vekfilt_->Running()) << vekfilt_->Err();
    }

    long RssMb() { return StatusKb(vekfilt_->pid(), "VmRSS") / 1024; }
    long PeakMb() { return StatusKb(vekfilt_->pid(), "VmHWM") / 1024; }

    std::string peer_program_;
    TempDir mods_;  // the module folder vekfilt runs in
    // Processes are not move-assigned: each is made once.
    std::unique_ptr<Process> vekfilt_, peer_;
};

}  // namespace xtest
