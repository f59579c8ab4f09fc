#include "shell_state.h"

namespace win16 {

void Session::AreaDeleter::operator()(ShellState *p) const { delete p; }

ShellState &Shell() {
    Session &s = S();
    if (!s.shell) s.shell.reset(new ShellState);
    return *s.shell;
}

}  // namespace win16
