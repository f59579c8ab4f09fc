// An ear for the bell on the compositor's Xwayland, where vekfilt rings it:
// run as the user Xwayland admits, it says "listening", then "bell" for each
// bell rung, on standard error, until it is ended.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdio>

int main() {
    int event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
    Display *d = XkbOpenDisplay(nullptr, &event, &error, &major, &minor, &reason);
    if (!d || !XkbSelectEvents(d, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSync(d, False);
    std::fprintf(stderr, "listening\n");
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == event && reinterpret_cast<XkbEvent *>(&ev)->any.xkb_type == XkbBellNotify)
            std::fprintf(stderr, "bell\n");
    }
}
