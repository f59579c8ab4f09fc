// State of the shell area, one per desktop session (see core/session_state.h).
#pragma once

#include "session_state.h"

#include <memory>
#include <string>
#include <vector>

namespace win16 {

// What a drop handle holds: the dropped files' names, in drop order, and
// where in the window's client area they were let go. A drop read by the
// person module (person::ReadDroppedFiles) also holds the texts read, which
// its names name; they go with the handle.
struct DropObject {
    std::vector<std::string> names;
    POINT point{0, 0};
    std::vector<int> texts;
    DropObject() = default;
    DropObject(const DropObject &) = delete;
    DropObject &operator=(const DropObject &) = delete;
    ~DropObject();
};

struct ShellState {
    std::vector<std::unique_ptr<DropObject>> drops;
};

// A new drop handle (Kind::Drop), or 0.
HDROP NewDrop(std::vector<std::string> names, POINT pt);
// One that names the texts `texts` (descriptors it takes over, also when it
// fails), or 0.
HDROP NewTextDrop(std::vector<int> texts, POINT pt);

}  // namespace win16
