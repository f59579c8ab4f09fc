#include "user_state.h"

namespace win16 {

void Session::AreaDeleter::operator()(UserState *p) const { delete p; }

UserState &User() {
    Session &s = S();
    if (!s.user) s.user.reset(new UserState);
    return *s.user;
}

}  // namespace win16

namespace win16 {

size_t BeepCount() { return User().beeps.size(); }

}  // namespace win16
