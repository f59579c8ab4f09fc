// State of the shell area, one per desktop session (see core/session_state.h).
#pragma once

#include "session_state.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace win16 {

// What a drop handle holds: the dropped files' names, in drop order, and
// where in the window's client area they were let go.
struct DropObject {
    std::vector<std::string> names;
    POINT point{0, 0};
    std::vector<std::pair<dev_t, ino_t>> files;  // as marked for the kernel (kernel/files.h)
};

struct ShellState {
    std::vector<std::unique_ptr<DropObject>> drops;
};

// A new drop handle (Kind::Drop), or 0.
HDROP NewDrop(std::vector<std::string> names, POINT pt);

}  // namespace win16
