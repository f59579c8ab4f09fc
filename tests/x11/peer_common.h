// What the tests' peers on the clipboard (hostile_peer.cpp, judge_peer.cpp)
// share: a connection and a window of their own, the atoms they speak, the
// report file a test reads, and the wait for the next event. Each peer is
// a program of its own, one thread: the state is the program's.
#pragma once

#include "xselection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace xtest::peer {

inline Display *dpy = nullptr;
inline Window win = None;
inline std::string reportFile;
inline Atom clipboard, utf8, targets, incr, multiple, atomPair;

inline Atom A(const char *name) { return XInternAtom(dpy, name, False); }

// Rewrites the report with `line`, whole at once: a test never reads half
// of it. Nothing without a report file.
inline void Report(const std::string &line) {
    if (reportFile.empty()) return;
    std::string tmp = reportFile + ".tmp";
    if (FILE *f = std::fopen(tmp.c_str(), "w")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
        std::rename(tmp.c_str(), reportFile.c_str());
    }
}

// The next event; false when none came within `ms` (-1: wait forever). A
// server that goes ends the peer.
inline bool Next(XEvent &ev, int ms = -1) {
    XFlush(dpy);
    while (!XPending(dpy)) {
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        if (poll(&p, 1, ms) == 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) _exit(0);
        XEventsQueued(dpy, QueuedAfterReading);
    }
    XNextEvent(dpy, &ev);
    return true;
}

// The server's time now, from a zero-length append to our window.
inline Time ServerTime() {
    XChangeProperty(dpy, win, XA_STRING, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    for (;;) {
        XWindowEvent(dpy, win, PropertyChangeMask, &ev);
        if (ev.xproperty.atom == XA_STRING) return ev.xproperty.time;
    }
}

// Opens the display of the environment and the peer's window (its
// property changes heard), X errors ignored (a peer's requests may fail
// on purpose), and the atoms; false without a display.
inline bool Open() {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    XSetWindowAttributes attr{};
    attr.event_mask = PropertyChangeMask;
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                        CWEventMask, &attr);
    clipboard = A("CLIPBOARD");
    utf8 = A("UTF8_STRING");
    targets = A("TARGETS");
    incr = A("INCR");
    multiple = A("MULTIPLE");
    atomPair = A("ATOM_PAIR");
    return true;
}

}  // namespace xtest::peer
