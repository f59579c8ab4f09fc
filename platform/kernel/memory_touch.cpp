// The first touch of a large fresh block. A module that writes its result
// into a block of many megabytes pays the kernel for every page it first
// writes: a fault, and the page (2 MB where the block has huge pages) made
// and zeroed, on the module's own core. Where the process may use two cores
// or more, a worker thread of the layer's own populates those pages for
// writing (MADV_POPULATE_WRITE, 2 MB a step) a bounded lead ahead of the
// module, so that its writes mostly find them there.
//
// How far the module has got is told by the pages themselves: the worker
// leaves one step near the end of the lead untouched, and when mincore()
// shows that step resident, the module has reached it; the lead is then
// carried on to LEAD past it. Nothing is touched before the module writes
// the block's first step, so a spare block kept for a worst case and never
// written stays untouched, and a block filled a little holds at most LEAD
// more than the module wrote. A block not written further for ten seconds
// is given up: a program at rest is not woken for it.
//
// Measured through bench/compare on two cores: where fresh memory is slow
// (after a program that held much memory) veknkf took 0.52x and veksort on
// numbers 0.65-0.83x the time without the worker; where it is fast the
// worker gains nothing and costs up to about 5%. Populating the whole block
// from the start measured worse (vekuniq global 2.3x, veknkf 1.3x, where
// the module fills only part of its block).
//
// Populating never changes what a page holds (a page already there is left
// as it is, a new one reads as zero, as it would have), nor the block's
// virtual size, so memory limits see nothing new; a populate that fails
// (ENOMEM, EINTR, anything) ends the block's job and nothing else.
//
// Soundness: each job has a lock that the worker holds for one step and
// releases between steps. StopTouching takes it, which waits for a step
// under way, and marks the job over; the worker checks that mark under the
// lock before each step. The layer stops a block's job before the block is
// freed, resized or moved, so the worker never touches memory that is no
// longer the block's.
//
// Settings, read once per process from the environment:
//   VEK_FIRST_TOUCH=0          off (for measurements; also "off")
//   VEK_FIRST_TOUCH_LEAD_MB=N  the lead (default 16, at least 8)
#include "memory_touch.h"

#include "memory.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace win16 {

namespace {

constexpr size_t kStep = 2u << 20;
constexpr size_t kTouchFrom = 8u << 20;  // smaller blocks are left to the module
constexpr size_t kDefaultLead = 16u << 20;
constexpr size_t kNone = SIZE_MAX;
// How often a job waiting for its module is looked at: at first, and at
// most, in microseconds.
constexpr long kPollUs = 250;
constexpr long kPollMaxUs = 8000;
// A block its module has not gone on writing for this long is given up, so
// that a program at rest with a block written in part is not woken for it.
constexpr unsigned kGiveUpAfterMs = 10000;

struct Settings {
    bool on = false;
    size_t lead = kDefaultLead;
};

// The step left out lies this far before the lead's end: time for the
// worker to see it reached and go on before the module overtakes it.
constexpr size_t kMargin = 4u << 20;

}  // namespace

struct TouchJob {
    std::mutex mu;
    bool over = false;  // stopped, finished or failed: never touched again
    char *base = nullptr;
    size_t len = 0;
    size_t next = 0;      // offset of the next step to populate
    size_t limit = 0;     // populate up to here (a multiple of kStep from base's alignment, or len)
    size_t hole = kNone;  // the step left for the module: its offset
    std::chrono::steady_clock::time_point moved;  // when the module was last seen going on
};

namespace {

// Cores the process may run on: its affinity, and the cgroup's quota when
// one is set.
int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (FILE *f = std::fopen("/proc/self/cgroup", "r")) {
        char line[512];
        char path[600] = "";
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "0::", 3) == 0) {
                line[std::strcspn(line, "\n")] = 0;
                std::snprintf(path, sizeof path, "/sys/fs/cgroup%s/cpu.max", line + 3);
            }
        std::fclose(f);
        if (FILE *q = path[0] ? std::fopen(path, "r") : nullptr) {
            char quota[32] = "";
            unsigned long period = 0;
            if (std::fscanf(q, "%31s %lu", quota, &period) == 2 && std::strcmp(quota, "max") != 0 && period) {
                unsigned long cores = std::strtoul(quota, nullptr, 10) / period;
                if (cores < static_cast<unsigned long>(n)) n = static_cast<int>(cores);
            }
            std::fclose(q);
        }
    }
    return n;
}

Settings ReadSettings() {
    Settings s;
    const char *mode = std::getenv("VEK_FIRST_TOUCH");
    if (mode && (std::strcmp(mode, "0") == 0 || std::strcmp(mode, "off") == 0)) return s;
    if (UsableCores() < 2) return s;
    s.on = true;
    if (const char *lead = std::getenv("VEK_FIRST_TOUCH_LEAD_MB")) {
        unsigned long mb = std::strtoul(lead, nullptr, 10);
        if (mb >= 4 * kStep >> 20 && mb < (SIZE_MAX >> 20)) s.lead = mb << 20;
    }
    return s;
}

// The worker: one thread for the process, made at the first large block.
// It is never joined; at exit it is found waiting or between steps.
class Worker {
public:
    explicit Worker(const Settings &s) : settings_(s), pid_(getpid()) {}

    bool InThisProcess() const { return pid_ == getpid(); }

    bool Add(const std::shared_ptr<TouchJob> &job) {
        std::lock_guard<std::mutex> g(mu_);
        if (!started_) {
            try {
                std::thread(&Worker::Run, this).detach();
            } catch (...) { return false; }
            started_ = true;
        }
        jobs_.push_back(job);
        ++added_;
        wake_.notify_one();
        return true;
    }

    void SetPace(unsigned us) { pace_ = us; }
    void SetPatience(unsigned ms) { patienceMs_ = ms ? ms : kGiveUpAfterMs; }

    FirstTouchFigures Figures() {
        FirstTouchFigures f;
        std::lock_guard<std::mutex> g(mu_);
        f.workerStarted = started_;
        f.touchedBytes = touched_.load();
        for (const auto &j : jobs_) {
            std::lock_guard<std::mutex> jg(j->mu);
            if (!j->over && j->next < j->limit) ++f.busyJobs;
            if (!j->over) ++f.liveJobs;
        }
        f.lead = settings_.lead;
        return f;
    }

private:
    void Run() {
        std::vector<std::shared_ptr<TouchJob>> jobs;
        long pollUs = kPollUs;
        unsigned long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> g(mu_);
                jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                                           [](const std::shared_ptr<TouchJob> &j) {
                                               std::lock_guard<std::mutex> jg(j->mu);
                                               return j->over;
                                           }),
                            jobs_.end());
                if (jobs_.empty()) {
                    wake_.wait(g);
                    continue;
                }
                jobs = jobs_;
                if (added_ != seen) {  // a new block: looked at often again
                    seen = added_;
                    pollUs = kPollUs;
                }
            }
            bool worked = false;
            for (auto &j : jobs) worked |= Step(*j);
            jobs.clear();
            if (worked) {
                pollUs = kPollUs;
                if (unsigned us = pace_.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
            } else {
                // Every job waits for its module to reach the step left out.
                // A block that stays unwritten (a spare kept for a worst
                // case) is looked at less and less often.
                std::unique_lock<std::mutex> g(mu_);
                wake_.wait_for(g, std::chrono::microseconds(pollUs));
                pollUs = std::min(pollUs * 2, kPollMaxUs);
            }
        }
    }

    // One step of a job: 2 MB populated, or a look at the step left for the
    // module. Whether it did work.
    bool Step(TouchJob &j) {
        std::lock_guard<std::mutex> g(j.mu);
        if (j.over) return false;
        if (j.next < j.limit) {
            size_t at = j.next;
            size_t end = std::min(j.limit, (reinterpret_cast<uintptr_t>(j.base + at) / kStep + 1) * kStep -
                                               reinterpret_cast<uintptr_t>(j.base));
            j.next = end;
            if (at == j.hole) return true;
            if (madvise(j.base + at, end - at, MADV_POPULATE_WRITE) != 0) {
                j.over = true;  // out of memory, interrupted, or not known here: given up
                return false;
            }
            touched_ += end - at;
            return true;
        }
        if (j.hole == kNone || j.limit >= j.len) {
            j.over = true;
            return false;
        }
        unsigned char in = 0;
        if (mincore(j.base + j.hole, 1, &in) != 0) {
            j.over = true;
            return false;
        }
        if (!(in & 1)) {
            if (std::chrono::steady_clock::now() - j.moved > std::chrono::milliseconds(patienceMs_.load()))
                j.over = true;
            return false;
        }
        j.moved = std::chrono::steady_clock::now();
        // The module has reached the step left out: the lead goes on to
        // LEAD past it, with a step near its new end left out next.
        size_t reached = j.hole;
        j.limit = std::min(j.len, StepAfter(j, reached + settings_.lead - kStep));
        j.hole = j.limit < j.len ? std::max(StepAt(j, j.limit - std::min(kMargin, settings_.lead / 2)), j.next) : kNone;
        return true;
    }

public:
    // The offset of the step boundary at or after `off` (steps are 2 MB of
    // address, so that a huge page is made by one populate).
    static size_t StepAfter(const TouchJob &j, size_t off) {
        uintptr_t a = reinterpret_cast<uintptr_t>(j.base) + off;
        uintptr_t r = (a + kStep - 1) / kStep * kStep;
        return r - reinterpret_cast<uintptr_t>(j.base);
    }
    // The offset of the start of the step that holds `off`, or 0.
    static size_t StepAt(const TouchJob &j, size_t off) {
        uintptr_t a = reinterpret_cast<uintptr_t>(j.base) + off;
        uintptr_t r = a / kStep * kStep;
        uintptr_t b = reinterpret_cast<uintptr_t>(j.base);
        return r > b ? r - b : 0;
    }

private:
    Settings settings_;
    pid_t pid_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<TouchJob>> jobs_;
    bool started_ = false;
    unsigned long added_ = 0;  // jobs added, in all
    std::atomic<size_t> touched_{0};
    std::atomic<unsigned> pace_{0};  // a pause after each round of steps, for tests
    std::atomic<unsigned> patienceMs_{kGiveUpAfterMs};
};

Worker *TheWorker() {
    static Worker *w = [] {
        Settings s = ReadSettings();
        return s.on ? new Worker(s) : nullptr;
    }();
    return w && w->InThisProcess() ? w : nullptr;
}

}  // namespace

std::shared_ptr<TouchJob> StartTouching(char *data, size_t len) {
    if (len < kTouchFrom) return nullptr;
    Worker *w = TheWorker();
    if (!w) return nullptr;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    uintptr_t to = (reinterpret_cast<uintptr_t>(data) + len) / page * page;
    if (to <= from) return nullptr;
    std::shared_ptr<TouchJob> job;
    try {
        job = std::make_shared<TouchJob>();
    } catch (...) { return nullptr; }
    job->base = reinterpret_cast<char *>(from);
    job->len = to - from;
    // Nothing is touched before the module writes the block's first step.
    job->limit = 0;
    job->hole = 0;
    job->moved = std::chrono::steady_clock::now();
    if (!w->Add(job)) return nullptr;
    return job;
}

void StopTouching(std::shared_ptr<TouchJob> &job) {
    if (!job) return;
    if (TheWorker()) {
        std::lock_guard<std::mutex> g(job->mu);
        job->over = true;
    }
    job.reset();
}

void SetFirstTouchPace(unsigned us) {
    if (Worker *w = TheWorker()) w->SetPace(us);
}

void SetFirstTouchPatience(unsigned ms) {
    if (Worker *w = TheWorker()) w->SetPatience(ms);
}

FirstTouchFigures FirstTouchState() {
    Worker *w = TheWorker();
    return w ? w->Figures() : FirstTouchFigures{};
}

}  // namespace win16
