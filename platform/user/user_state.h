// State of the user area, one per desktop session (see core/session_state.h).
#pragma once

#include "session_state.h"

namespace win16 {

// Dialogs, controls and message boxes keep their state here
// (platform/user/dialog_state.h).
struct DialogState;
struct DialogStateDeleter {
    void operator()(DialogState *) const;  // defined with DialogState
};

struct UserState {
    std::unique_ptr<DialogState, DialogStateDeleter> dialogs;
};

}  // namespace win16
