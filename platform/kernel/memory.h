// Memory services other areas of the layer use.
#pragma once

#include <windows.h>

#include <cstddef>

namespace win16 {

// The clipboard marks the blocks it owns; LiveCount(Live::GlobalBlocks)
// leaves them out, since they are not leaks.
void SetClipboardHeld(HGLOBAL h, bool held);

// What the worker that first-touches large blocks has done (memory_touch.h),
// for tests.
struct FirstTouchFigures {
    bool workerStarted = false;
    size_t touchedBytes = 0;  // populated by the worker, in all
    size_t busyJobs = 0;      // blocks with pages it is to populate now
    size_t liveJobs = 0;      // blocks it still follows
    size_t lead = 0;          // how far past the module's writes it goes
};
FirstTouchFigures FirstTouchState();
// Makes the worker pause `us` microseconds after each round of steps (0:
// none), so that a test finds it in the middle of a block.
void SetFirstTouchPace(unsigned us);
// How long a block not written further is followed before it is given up,
// in milliseconds (0: the default, ten seconds).
void SetFirstTouchPatience(unsigned ms);

}  // namespace win16
