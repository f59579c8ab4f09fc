// The first touch of a large fresh block's pages, done by a thread of the
// layer's own on another core, a bounded lead ahead of where the program
// writes (see memory_touch.cpp).
#pragma once

#include <cstddef>
#include <memory>

namespace win16 {

struct TouchJob;

// Starts touching the pages of [data, data + len) that lie wholly inside it,
// when the block is large, the worker is on and the process may use two
// cores. The returned job (empty when none) is the block's to stop.
std::shared_ptr<TouchJob> StartTouching(char *data, size_t len);

// After this returns, the worker touches none of the job's pages again: it
// waits for a step under way to end. Called before the block's pages are
// given back, shrunk or moved. The job is left empty.
void StopTouching(std::shared_ptr<TouchJob> &job);

}  // namespace win16
