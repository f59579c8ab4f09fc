// The X11 backend's tracing (VEK_X11_TRACE), without the Xlib names its
// header brings along.
#pragma once

namespace win16::x11 {

bool Tracing();
void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace win16::x11
