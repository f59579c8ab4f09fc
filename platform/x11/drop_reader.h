// Files a person drops on an icon, read away from the GUI thread: one drop
// after another, on a thread of their own, started with the first drop.
#pragma once

#include "user/person.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace win16::x11 {

class DropReader {
public:
    // Called on the reader's thread with each drop read.
    using Done = std::function<void(HWND, person::DroppedFiles, POINT)>;
    explicit DropReader(Done done) : done_(std::move(done)) {}
    // A drop still being read is given up.
    ~DropReader();
    DropReader(const DropReader &) = delete;
    DropReader &operator=(const DropReader &) = delete;

    // Any thread. False when the drop cannot be queued (no memory).
    bool Read(HWND hwnd, std::vector<std::string> paths, POINT pt);

private:
    struct Job {
        HWND hwnd;
        std::vector<std::string> paths;
        POINT pt;
    };
    void Run();

    Done done_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace win16::x11
