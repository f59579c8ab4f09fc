// The desktop round trip: text copied with xclip, converted by vekfilt with
// the sort module, read back with xclip; against the same copy and paste
// without vekfilt, and against vekpipe sorting the same text, all in one
// run. Prints times and the ratio
//   (round trip with vekfilt - round trip without) / vekpipe,
// whose target is at most 1.2: the desktop may add no more than the
// conversion itself costs, plus a fifth.
//
// The text is ordinary lines of about 65 bytes (words, numbers, now and
// then a Japanese word), at 1 KB, 10 MB and 100 MB: on such lines the sort
// is real work, as it is for a user.
//
// Two private Xvfb servers: vekfilt runs on one, xclip alone copies and
// pastes on the other. Each round times all three, one after the other, so
// that load elsewhere on the shared machine falls on them alike; each
// figure is the median of its rounds, and the ratio is taken from those.
// The ratio of the best times is printed beside it, the ratios of the
// single rounds below, and vekfilt's memory after each size (VmRSS, and the
// peak so far, VmHWM). Exits 1 when a target is missed or vekfilt gave
// back the wrong text.
//
// What is timed is the programs' own work: each is timed to the moment it
// ends (the kernel tells), what vekpipe and a paste write goes to
// /dev/null, and each paste is checked by another one after the round. The
// input files are on disk before the first round, and the bench holds no
// text of its own while it times, so that starting a program costs the
// same at every size.
//
//   x11_bench [BIN] [SIZE...]   SIZE: 1KB, 10MB or 100MB (default: all three)
#include "../tests/x11/xenv.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace xtest;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Waits until the file's bytes are written out: its pages being written
// back while a round runs would slow whatever touches them.
void OnDisk(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    fdatasync(fd);
    close(fd);
}

size_t Hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

double Best(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Lines of 10 to 120 bytes, about 65 on average: blank-separated words and
// numbers, one word in ten Japanese, nearly all lines distinct.
std::string Text(size_t bytes) {
    static const char *const kWords[] = {"lorem", "kata", "bin",  "sora", "umi",  "text", "filter", "sort",
                                         "kawa",  "mori", "yama", "line", "data", "note", "clip",   "vek"};
    // In the same order as UTF-8 and as code page 932, so that vekpipe on
    // the UTF-8 bytes sorts as vekfilt does on what it converts them to.
    static const char *const kJapanese[] = {"漢字", "かな", "カタカナ", "かな"};
    std::string t;
    t.reserve(bytes + 256);
    uint32_t x = 2463534242u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    while (t.size() < bytes) {
        size_t want = 10 + next() % 111, start = t.size();
        t += std::to_string(next() % 1000000);
        while (t.size() - start < want) {
            t += (next() % 5 == 0) ? "\t" : " ";
            uint32_t r = next();
            if (r % 10 == 0)
                t += kJapanese[(r >> 8) % 4];
            else if (r % 3 == 0)
                t += std::to_string(r >> 12);
            else
                t += kWords[(r >> 8) % 16];
        }
        t += "\n";
    }
    return t;
}

// "VmRSS 12.3 MB, VmHWM 491.9 MB" of process `pid`.
std::string Memory(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line, out;
    while (std::getline(in, line)) {
        for (const char *key : {"VmRSS:", "VmHWM:"}) {
            if (line.rfind(key, 0) != 0) continue;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s%.*s %.1f MB", out.empty() ? "" : ", ",
                          static_cast<int>(std::strlen(key) - 1), key,
                          std::atof(line.c_str() + std::strlen(key)) / 1024);
            out += buf;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string bin = std::getenv("VEK_BIN") ? std::getenv("VEK_BIN") : "";
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "1KB" || a == "10MB" || a == "100MB")
            only.push_back(a);
        else if (i == 1)
            bin = a;
        else {
            std::fprintf(stderr, "x11_bench: %s is no size (1KB, 10MB or 100MB)\n", a.c_str());
            return 2;
        }
    }
    if (bin.empty()) bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    // The programs run in a directory of their own: a relative path would
    // name nothing there.
    bin = std::filesystem::absolute(bin).string();
    if (!std::filesystem::exists(bin + "/vekfilt") || !std::filesystem::exists(bin + "/vekpipe")) {
        std::fprintf(stderr, "x11_bench: no vekfilt and vekpipe in %s\n", bin.c_str());
        return 2;
    }
    std::string xclip = Which("xclip");
    if (xclip.empty()) {
        std::printf("x11_bench: skipped, xclip is not installed\n");
        return 0;
    }
    XServer server, plain;
    if (!server.Ok() || !plain.Ok()) {
        std::printf("x11_bench: skipped, %s\n", (server.Ok() ? plain : server).Why().c_str());
        return 0;
    }
    Display *dpy = XOpenDisplay(server.Display().c_str());
    int fixesBase = 0, fixesError = 0;
    if (!dpy || !XFixesQueryExtension(dpy, &fixesBase, &fixesError)) {
        std::printf("x11_bench: skipped, no XFIXES on the private server\n");
        return 0;
    }
    XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(dpy, False);
    TempDir dir;
    std::filesystem::copy_file(bin + "/veksort.dll", dir.File("veksort.dll"));
    std::map<std::string, std::string> env = {
        {"DISPLAY", server.Display()}, {"WINDIR", dir.Path()}, {"VEK_BACKEND", "x11"}, {"LANG", "C"}};
    std::map<std::string, std::string> plainEnv = env;
    plainEnv["DISPLAY"] = plain.Display();
    constexpr auto kPause = 300ms;

    std::printf("medians of the rounds, interleaved; ratio of the best times in brackets\n");
    std::printf("%-8s %6s %12s %12s %12s %8s %9s %8s\n", "size", "rounds", "xclip only", "with vekfilt", "vekpipe",
                "ratio", "(best)", "target");
    bool pass = true;
    Process vekfilt({bin + "/vekfilt"}, env, dir.Path());
    std::this_thread::sleep_for(500ms);
    struct Size {
        size_t bytes;
        int rounds;
        const char *name;
    };
    for (Size sz : {Size{1024, 25, "1KB"}, Size{10000000, 15, "10MB"}, Size{100000000, 7, "100MB"}}) {
        if (!only.empty() && std::find(only.begin(), only.end(), sz.name) == only.end()) continue;
        const int rounds = sz.rounds;
        std::string in = dir.File("in.txt"), inCrlf = dir.File("in-crlf.txt");
        // What each paste must give back, kept as a hash: the bench stays
        // small, so that starting a program (a fork of it) costs the same
        // at every size.
        size_t textHash = 0, sortedHash = 0, sortedSize = 0;
        {
            std::string text = Text(sz.bytes);
            WriteFile(in, text);
            textHash = Hash(text);
            // The module sees CR LF line ends, as vekfilt hands it the X
            // text; vekpipe is given the same bytes.
            std::string crlf;
            crlf.reserve(text.size() + text.size() / 16);
            for (char c : text) {
                if (c == '\n') crlf += '\r';
                crlf += c;
            }
            WriteFile(inCrlf, crlf);
            OnDisk(in);
            OnDisk(inCrlf);
            // What vekfilt must hand back: the module's result, in LF again.
            Result want = Run({bin + "/vekpipe", "-d", dir.Path(), "veksort", inCrlf}, plainEnv, 120s);
            std::string sorted;
            sorted.reserve(want.out.size());
            for (size_t i = 0; i < want.out.size(); ++i)
                if (!(want.out[i] == '\r' && i + 1 < want.out.size() && want.out[i + 1] == '\n')) sorted += want.out[i];
            sortedHash = Hash(sorted);
            sortedSize = sorted.size();
        }
        std::vector<double> peer, with, pipe, perRound;
        // The parts of the round trips: xclip -i, xclip -o; with vekfilt
        // also the wait for its answer between them.
        std::vector<double> peerIn, peerOut, withIn, withWait, withOut;
        // Timed up to each program's end; what is pasted goes to /dev/null
        // and is checked by another paste after the round, untimed.
        const std::string null = "/dev/null";
        for (int r = 0; r < rounds; ++r) {
            // Each of the three starts after the same pause, which the one
            // through vekfilt needs to see its answer to the change before.
            std::this_thread::sleep_for(kPause);
            auto t0 = Clock::now();
            Result p = Run({bin + "/vekpipe", "-d", dir.Path(), "veksort", inCrlf}, plainEnv, 120s, "", null);
            pipe.push_back(Seconds(p.ended - t0));

            std::this_thread::sleep_for(kPause);
            t0 = Clock::now();
            auto tp = Run({xclip, "-selection", "clipboard", "-i", in}, plainEnv, 60s).ended;
            auto te = Run({xclip, "-selection", "clipboard", "-o"}, plainEnv, 60s, "", null).ended;
            peer.push_back(Seconds(te - t0));
            peerIn.push_back(Seconds(tp - t0));
            peerOut.push_back(Seconds(te - tp));
            if (Hash(Run({xclip, "-selection", "clipboard", "-o"}, plainEnv, 60s).out) != textHash)
                std::printf("  (xclip alone gave back other text)\n");

            // Something else first, so each round is a change.
            WriteFile(dir.File("other.txt"), "x\n");
            Run({xclip, "-selection", "clipboard", "-i", dir.File("other.txt")}, env, 60s);
            WaitFor([&] { return Run({xclip, "-selection", "clipboard", "-o"}, env, 60s).out == "x\n"; }, 10s);
            // vekfilt's answer to it (the same one line) must be in too.
            std::this_thread::sleep_for(kPause);
            XSync(dpy, False);
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
            }
            t0 = Clock::now();
            auto t1 = Run({xclip, "-selection", "clipboard", "-i", in}, env, 60s).ended;
            // Waits for the owner after xclip's, told by XFixes: asking
            // xclip anything while it still hands vekfilt the text
            // would upset its one transfer at a time.
            bool ok = false;
            int seen = 0;
            auto until = Clock::now() + 60s;
            while (!ok && Clock::now() < until) {
                while (XPending(dpy)) {
                    XEvent ev;
                    XNextEvent(dpy, &ev);
                    if (ev.type == fixesBase + XFixesSelectionNotify && ++seen >= 2) ok = true;
                }
                pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
                if (!ok) poll(&pfd, 1, 50);
            }
            auto t2 = Clock::now();
            auto t3 = Run({xclip, "-selection", "clipboard", "-o"}, env, 60s, "", null).ended;
            with.push_back(Seconds(t3 - t0));
            withIn.push_back(Seconds(t1 - t0));
            withWait.push_back(Seconds(t2 - t1));
            withOut.push_back(Seconds(t3 - t2));
            perRound.push_back((with.back() - peer.back()) / pipe.back());
            std::string got = ok ? Run({xclip, "-selection", "clipboard", "-o"}, env, 60s).out : "";
            if (!ok || got.size() != sortedSize || Hash(got) != sortedHash) {
                std::printf("  (round %d: vekfilt gave back %zu bytes, vekpipe %zu)\n", r, got.size(), sortedSize);
                pass = false;
            }
        }
        double ratio = (Median(with) - Median(peer)) / Median(pipe);
        double best = (Best(with) - Best(peer)) / Best(pipe);
        bool ok = ratio <= 1.2;
        pass = pass && ok;
        std::printf("%-8s %6d %11.4fs %11.4fs %11.4fs %8.2f  (%5.2f) %8s %s\n", sz.name, rounds, Median(peer),
                    Median(with), Median(pipe), ratio, best, "<= 1.20", ok ? "pass" : "FAIL");
        std::printf(
            "         parts, median (best) ms: xclip only in %.1f (%.1f) out %.1f (%.1f); "
            "with vekfilt in %.1f (%.1f) converted %.1f (%.1f) out %.1f (%.1f)\n",
            Median(peerIn) * 1e3, Best(peerIn) * 1e3, Median(peerOut) * 1e3, Best(peerOut) * 1e3, Median(withIn) * 1e3,
            Best(withIn) * 1e3, Median(withWait) * 1e3, Best(withWait) * 1e3, Median(withOut) * 1e3,
            Best(withOut) * 1e3);
        std::printf("         ratio of each round: median %.2f, from %.2f to %.2f\n", Median(perRound),
                    *std::min_element(perRound.begin(), perRound.end()),
                    *std::max_element(perRound.begin(), perRound.end()));
        std::printf("         vekfilt holding the text: %s\n", Memory(vekfilt.pid()).c_str());
    }
    // Its memory at rest: the large text is replaced by a small copy.
    WriteFile(dir.File("other.txt"), "rest\n");
    Run({xclip, "-selection", "clipboard", "-i", dir.File("other.txt")}, env, 60s);
    WaitFor([&] { return Run({xclip, "-selection", "clipboard", "-o"}, env, 60s).out == "rest\n"; }, 10s);
    std::this_thread::sleep_for(1s);
    std::printf("vekfilt after a small copy: %s\n", Memory(vekfilt.pid()).c_str());
    vekfilt.Signal(SIGTERM);
    vekfilt.Wait(10s);
    std::printf("x11_bench: %s\n", pass ? "all targets met" : "targets missed");
    return pass ? 0 : 1;
}
