// What the two sides of the clipboard bridge share: the connection, the
// bridge's window, the atoms, the limits, and the reading of a property.
#pragma once

#include "fetch_ceiling.h"
#include "x_errors.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

// What crosses the clipboard, with VEK_X11_TRACE set.
#define TRACE(...)                         \
    do {                                   \
        if (Tracing()) Trace(__VA_ARGS__); \
    } while (0)

namespace win16::x11 {

// Bytes that Xlib handed out, freed as Xlib wants.
struct XFreeDeleter {
    void operator()(unsigned char *p) const {
        if (p) XFree(p);
    }
};
using XBytes = std::unique_ptr<unsigned char, XFreeDeleter>;

using Clock = std::chrono::steady_clock;

// The limits the bridge keeps, read once from the environment (the tests
// shorten them); each defaults to the value users get.
struct Limits {
    // A requestor that stops reading, or an owner that stops sending, is
    // given up after this long without progress (VEK_X11_PATIENCE_MS).
    std::chrono::milliseconds patience{10000};
    // How long the end of the program waits for a clipboard manager to take
    // the text (VEK_X11_MANAGER_MS).
    std::chrono::milliseconds manager{1000};
    // How long it waits for the keeper to take the clipboard
    // (VEK_X11_HANDOVER_MS).
    std::chrono::milliseconds handover{2000};
    static const Limits &Get();
};

struct Link {
    Display *dpy = nullptr;
    Window win = 0;
    // Our texts above this size go to requestors in pieces of maxPiece.
    size_t maxChunk = 0, maxPiece = 0;
    Atom clipboard = 0, targets = 0, timestamp = 0, multiple = 0, incr = 0, atomPair = 0, utf8 = 0, textPlainUtf8 = 0,
         text = 0;

    Atom Intern(const char *name) const { return XInternAtom(dpy, name, False); }
    // Hands the property's bytes to `sink`, piece by piece, at most
    // `limit` bytes (the rest is not read); `remove` deletes it once read.
    bool ReadProperty(Window w, Atom prop, bool remove, Atom *type, int *format,
                      const std::function<void(XBytes, size_t)> &sink, size_t limit = ~size_t{0}) const;
    // Tells the requestor of `req` that its answer is in `property` (None:
    // refused).
    void Answer(const XSelectionRequestEvent &req, Atom property) const;
};

}  // namespace win16::x11
