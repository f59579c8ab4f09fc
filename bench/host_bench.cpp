// The clipboard path of vekfilt against vekpipe, in the same run: a 10 MB
// and a 100 MB text put on the clipboard through the desktop harness with
// veksort current (the viewer copies it, sorts it and puts the result back),
// and vekpipe sorting the same file in clipboard mode into /dev/null.
// Prints each size's ratio; the host path aims to add at most 20 %.
//
// Inputs come from bench/gen_data.py (ascii_lines.txt at scale 0.1 and 1), cached
// where bench/compare keeps them: $TMPDIR/vekfilt-bench-scale-<S>.
#include <windows.h>
#include <win16/testing/desktop.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Size {
    const char *label;
    const char *scale;
};
const Size kSizes[] = {{"10MB", "0.1"}, {"100MB", "1"}};

std::string BinDir() {
    if (const char *b = getenv("VEK_BIN"); b && *b) return b;
    return fs::canonical("/proc/self/exe").parent_path().string();
}

// The project's generator, bench/gen_data.py, beside this file.
std::string FindGenerator() {
    if (const char *g = getenv("VEK_GEN_DATA"); g && *g) return g;
    fs::path cand = fs::path(__FILE__).parent_path() / "gen_data.py";
    return fs::exists(cand) ? cand.string() : "";
}

std::string Input(const Size &size) {
    fs::path dir = fs::temp_directory_path() / ("vekfilt-bench-scale-" + std::string(size.scale));
    fs::path file = dir / "ascii_lines.txt";
    if (fs::exists(file)) return file.string();
    std::string gen = FindGenerator();
    if (gen.empty()) return "";
    fs::create_directories(dir);
    std::fprintf(stderr, "generating %s ...\n", file.c_str());
    std::string cmd = "python3 '" + gen + "' '" + dir.string() + "' --scale " + size.scale +
                      " --only ascii_lines.txt > /dev/null";
    if (std::system(cmd.c_str()) != 0 || !fs::exists(file)) return "";
    return file.string();
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A module directory holding veksort and an empty Windows directory, so
// both sides sort with the module's default key.
struct Scratch {
    fs::path root, mods, win;
    Scratch() {
        char templ[] = "/tmp/vekfilt-hostbench-XXXXXX";
        root = mkdtemp(templ);
        mods = root / "mods";
        win = root / "win";
        fs::create_directories(mods);
        fs::create_directories(win);
        fs::copy_file(BinDir() + "/veksort.dll", mods / "veksort.dll");
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void HostPath(benchmark::State &state, const Size *size) {
    std::string path = Input(*size);
    if (path.empty()) {
        state.SkipWithError("no input (gen_data.py not found)");
        return;
    }
    std::string text = ReadAll(path);
    Scratch scratch;
    win16::testing::DesktopOptions o;
    o.windowsDir = scratch.win.string();
    o.currentDir = scratch.mods.string();
    o.idleLimit = std::chrono::milliseconds(600000);
    win16::testing::Desktop desk(o);
    if (!desk.StartProgram(BinDir() + "/vekfilt.prog.so") || !desk.FindWindowByClass("vekfilt")) {
        state.SkipWithError("vekfilt did not start");
        return;
    }
    // The other program's window that owns what it puts on the clipboard.
    HWND hwndOther = desk.Query<HWND>([] {
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "hostbench";
        RegisterClass(&wc);
        return CreateWindow("hostbench", "", WS_OVERLAPPED, 0, 0, 0, 0, 0, 0, 0, NULL);
    });
    for (auto _ : state) {
        auto t0 = Clock::now();
        // What another program does: a block, the text copied in, set. The
        // action holds a pointer, so the text is not copied on its way to
        // the GUI thread. Do returns once the host is idle again: the text
        // converted and put back.
        bool ok = false;
        const std::string *lpText = &text;
        desk.Do([&ok, lpText, hwndOther] {
            if (!OpenClipboard(hwndOther)) return;
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (DWORD)lpText->size() + 1);
            if (h) {
                std::memcpy(GlobalLock(h), lpText->data(), lpText->size());
                GlobalUnlock(h);
                EmptyClipboard();
                ok = SetClipboardData(CF_TEXT, h) != 0;
            }
            CloseClipboard();
        });
        auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!ok) {
            state.SkipWithError("the clipboard could not be set");
            break;
        }
    }
    auto result = desk.ClipboardText();
    if (!result || result->size() != text.size() || *result == text)
        state.SkipWithError("the clipboard does not hold the sorted text");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void Vekpipe(benchmark::State &state, const Size *size) {
    std::string path = Input(*size);
    if (path.empty()) {
        state.SkipWithError("no input (gen_data.py not found)");
        return;
    }
    Scratch scratch;
    std::string exe = BinDir() + "/vekpipe";
    std::string mods = scratch.mods.string(), win = scratch.win.string();
    for (auto _ : state) {
        auto t0 = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            setenv("WINDIR", win.c_str(), 1);
            execl(exe.c_str(), exe.c_str(), "-d", mods.c_str(), "-m", "clipboard", "veksort", path.c_str(),
                  (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("vekpipe failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)fs::file_size(path));
}

// Keeps each run's time so the ratios can be printed at the end.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            ran.insert(r.run_name.function_name);
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                best[r.run_name.function_name] = Best(r.run_name.function_name, r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Best(const std::string &name, double t) const {
        auto it = best.find(name);
        return it == best.end() || t < it->second ? t : it->second;
    }
    std::map<std::string, double> best;
    std::set<std::string> ran;  // run, or skipped with an error
};

}  // namespace

int main(int argc, char **argv) {
    for (const Size &size : kSizes) {
        std::string label = size.label;
        // The two sides alternate, each a few times; the best run counts.
        benchmark::RegisterBenchmark(("Vekpipe/" + label).c_str(), Vekpipe, &size)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("HostPath/" + label).c_str(), HostPath, &size)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    bool pass = true;
    for (const Size &size : kSizes) {
        std::string label = size.label;
        auto host = rec.best.find("HostPath/" + label), pipe = rec.best.find("Vekpipe/" + label);
        // Neither side run: a filter left the size out.
        if (!rec.ran.count("HostPath/" + label) && !rec.ran.count("Vekpipe/" + label)) continue;
        if (host == rec.best.end() || pipe == rec.best.end()) {
            std::printf("%s: not measured FAIL\n", label.c_str());
            pass = false;
            continue;
        }
        double ratio = host->second / pipe->second;
        pass = pass && ratio <= 1.2;
        std::printf("%s: host path / vekpipe = %.2f (target: at most 1.20) %s\n", label.c_str(), ratio,
                    ratio <= 1.2 ? "pass" : "FAIL");
    }
    benchmark::Shutdown();
    return pass ? 0 : 1;
}
