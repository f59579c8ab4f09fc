// What the X11 backend says on standard error about its connections: the
// tracing switch, and the one X error handler of the process.
//
// Xlib keeps one error handler per process, and the toolkit installs its
// own when it opens its display. Errors are therefore routed here by the
// connection they came on: the clipboard's connection talks to other
// programs' windows and properties all the time, and their going away or
// sending garbage is no fault of ours to print; the toolkit's connection
// keeps the toolkit's handler for what is its own.
#pragma once

#include <X11/Xlib.h>

namespace win16::x11 {

// VEK_X11_TRACE set to anything but "" or "0": tell what crosses the
// display on standard error.
bool Tracing();
// One line of tracing, with the time since the first: "win16 x11 1.234: ...".
void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

enum class XConnection {
    Clipboard,  // the bridge's: every request of it serves or asks another program
    Toolkit,    // the windows' (FLTK's fl_display)
};

// From now on, errors on `dpy` are handled as its kind wants. Installs the
// process's handler, taking over the one in place: call it for the
// toolkit's connection after the toolkit opened it, so that its handler is
// kept for its own errors.
void RouteXErrors(Display *dpy, XConnection kind);
// After `dpy` was closed.
void UnrouteXErrors(Display *dpy);

}  // namespace win16::x11
