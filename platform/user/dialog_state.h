// State of dialogs, controls and message boxes, one per session.
#pragma once

#include "user_state.h"

namespace win16 {

struct DialogState {
};

DialogState &Dialogs();

}  // namespace win16
