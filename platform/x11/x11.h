// The X11 desktop: what a program's main() asks of it.
#pragma once

#include <win16/session.h>

namespace win16::x11 {

// Chooses the backend for a program started from a shell, from the layer
// setting VEK_BACKEND ("x11" or "headless") or else from DISPLAY, and on X11
// connects, claims the display for the program (one copy per display, by
// `moduleName`, the name the program registers as) and fills in the
// screen's size. Returns -1 to go on, else the exit code, with the reason
// told on standard error.
int SetUpDesktop(SessionOptions &options, const char *argv0, const char *moduleName);

// After the session started: gives it the X11 backend, when SetUpDesktop
// chose X11.
void StartDesktop();

}  // namespace win16::x11
