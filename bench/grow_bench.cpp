// Growing one global block a byte at a time, as the modules' output texts
// grow: GlobalReAlloc to size + 1, GlobalLock, store, GlobalUnlock for every
// byte, against std::vector<char>::push_back of the same bytes in the same
// run. Prints the ratio of the two; the layer aims at 10 or less.
#include <windows.h>
#include <win16/session.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr DWORD kBytes = 64u << 20;

void GlobalGrow(benchmark::State &state) {
    for (auto _ : state) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
        for (DWORD size = 0; size < kBytes; ++size) {
            if (GlobalReAlloc(h, size + 1, GMEM_MOVEABLE | GMEM_ZEROINIT) != h) {
                state.SkipWithError("GlobalReAlloc failed");
                break;
            }
            char *p = static_cast<char *>(GlobalLock(h));
            p[size] = static_cast<char>(size);
            GlobalUnlock(h);
        }
        benchmark::DoNotOptimize(GlobalSize(h));
        GlobalFree(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void VectorGrow(benchmark::State &state) {
    for (auto _ : state) {
        std::vector<char> v;
        for (DWORD size = 0; size < kBytes; ++size) v.push_back(static_cast<char>(size));
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

BENCHMARK(GlobalGrow)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorGrow)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so the ratio can be printed.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred) errors = true;
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                times[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The best run of a benchmark: the least disturbed by other work.
    double Best(const std::string &name) const {
        auto it = times.find(name);
        if (it == times.end() || it->second.empty()) return 0;
        double best = it->second.front();
        for (double t : it->second) best = t < best ? t : best;
        return best;
    }
    std::map<std::string, std::vector<double>> times;
    bool errors = false;
};

}  // namespace

int main(int argc, char **argv) {
    win16::SessionOptions o;
    o.windowsDir = "/nonexistent";  // the benchmark writes no profile
    win16::StartSession(o);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    double global = rec.Best("GlobalGrow"), vec = rec.Best("VectorGrow");
    // Both are measured unless a filter left one out.
    bool pass = !rec.errors;
    if (global > 0 && vec > 0) {
        pass = pass && global / vec <= 10;
        std::printf("GlobalGrow / VectorGrow: %.2f (target: at most 10) %s\n", global / vec, pass ? "pass" : "FAIL");
    }
    benchmark::Shutdown();
    win16::EndSession();
    return pass ? 0 : 1;
}
