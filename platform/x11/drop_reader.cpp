/*
 * Queues drops from callers and reads them in order on a single worker, which hands each result to
 * the callback; one mutex guards the queue and the worker's start.
 */
#include "drop_reader.h"

#include "codepage.h"

#include <new>
#include <system_error>

namespace win16::x11 {

DropReader::~DropReader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so Run cannot test its condition, miss the change and then sleep
        // through the wake-up.
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool DropReader::Read(HWND hwnd, std::vector<std::string> paths, POINT pt) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        jobs_.push_back(Job{hwnd, std::move(paths), pt});
    } catch (const std::bad_alloc &) { return false; } catch (const std::system_error &) {
        return false;
    }
    cv_.notify_one();
    return true;
}

void DropReader::Run() {
    // A UTF-8 file is read as a copied UTF-8 text is.
    const person::TextConverter utf8 = [](std::string_view text) { return Utf8ToCp932(text); };
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        person::DroppedFiles files = person::ReadDroppedFiles(job.paths, utf8, &stop_);
        // A stop during the read discards its result, and drops still queued are never read.
        if (stop_) return;
        done_(job.hwnd, std::move(files), job.pt);
    }
}

}  // namespace win16::x11
