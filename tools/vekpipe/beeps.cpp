#include "beeps.h"

#include "user/user_state.h"

size_t SessionBeeps() { return win16::User().beeps.size(); }
