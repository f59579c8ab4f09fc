// State of the kernel area, one per desktop session (see core/session_state.h).
#pragma once

#include "session_state.h"

namespace win16 {

struct KernelState {
};

}  // namespace win16
