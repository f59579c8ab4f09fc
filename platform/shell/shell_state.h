// State of the shell area, one per desktop session (see core/session_state.h).
#pragma once

#include "session_state.h"

namespace win16 {

struct ShellState {
};

}  // namespace win16
