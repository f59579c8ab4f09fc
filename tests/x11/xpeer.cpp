// Another program on the display, in one of its modes:
//   xpeer garbage-multiple N   asks the CLIPBOARD owner for a MULTIPLE of N
//                              pairs of UTF8_STRING and atoms that do not exist
//   xpeer gone-requestors N    asks for the text from N windows, each
//                              destroyed before the answer can come
//   xpeer manager save|refuse|silent
//                              the display's clipboard manager: asked to save,
//                              it takes the text and then serves it, says it
//                              cannot, or never answers
// The requests end with the owner's answer to one last, sound request
// (exit 0), or exit 1 when none came. The manager says "ready" on standard
// error once it manages, "saved N" for each text it took, and runs until
// it is ended.
#include "xselection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

Display *g_dpy;
Atom g_clipboard, g_utf8;

// The next event for `w` of `type`, within the time limit.
bool WaitEvent(Window w, int type, XEvent *ev, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (XPending(g_dpy)) {
            XNextEvent(g_dpy, ev);
            if (ev->type == type && ev->xany.window == w) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(g_dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

// One sound request from a live window, answered once the owner got to it.
int LastRequest() {
    Window w = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom prop = XInternAtom(g_dpy, "XPEER_LAST", False);
    XConvertSelection(g_dpy, g_clipboard, g_utf8, prop, w, CurrentTime);
    XFlush(g_dpy);
    XEvent ev;
    if (!WaitEvent(w, SelectionNotify, &ev, std::chrono::seconds(60))) {
        std::fprintf(stderr, "xpeer: no answer from the clipboard owner\n");
        return 1;
    }
    return 0;
}

int GarbageMultiple(long n) {
    Window w = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom prop = XInternAtom(g_dpy, "XPEER_PAIRS", False);
    std::vector<long> pairs;
    for (long i = 0; i < n; ++i) {
        pairs.push_back(static_cast<long>(g_utf8));
        pairs.push_back(0x1FFFFFF0L - i);  // no such atom
    }
    XChangeProperty(g_dpy, w, prop, XInternAtom(g_dpy, "ATOM_PAIR", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(pairs.data()), static_cast<int>(pairs.size()));
    XConvertSelection(g_dpy, g_clipboard, XInternAtom(g_dpy, "MULTIPLE", False), prop, w, CurrentTime);
    XFlush(g_dpy);
    XEvent ev;
    if (!WaitEvent(w, SelectionNotify, &ev, std::chrono::seconds(60))) return 1;
    return LastRequest();
}

int GoneRequestors(long n) {
    Atom prop = XInternAtom(g_dpy, "XPEER_GONE", False);
    for (long i = 0; i < n; ++i) {
        Window w = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(g_dpy, g_clipboard, g_utf8, prop, w, CurrentTime);
        XDestroyWindow(g_dpy, w);
    }
    XFlush(g_dpy);
    return LastRequest();
}

int Manager(const std::string &mode) {
    Window w = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom mgr = XInternAtom(g_dpy, "CLIPBOARD_MANAGER", False);
    Atom saveTargets = XInternAtom(g_dpy, "SAVE_TARGETS", False);
    Atom prop = XInternAtom(g_dpy, "XPEER_SAVED", False);
    XSetSelectionOwner(g_dpy, mgr, w, CurrentTime);
    XSync(g_dpy, False);
    if (XGetSelectionOwner(g_dpy, mgr) != w) return 1;
    std::fprintf(stderr, "ready\n");
    XSelectionRequestEvent saving{};
    std::string text;
    for (;;) {
        XEvent ev;
        XNextEvent(g_dpy, &ev);
        if (ev.type == SelectionRequest && ev.xselectionrequest.selection == mgr) {
            if (ev.xselectionrequest.target != saveTargets) {
                xtest::AnswerRequest(g_dpy, ev.xselectionrequest, None);
            } else if (mode == "refuse") {
                xtest::AnswerRequest(g_dpy, ev.xselectionrequest, None);
            } else if (mode == "save") {
                saving = ev.xselectionrequest;
                XConvertSelection(g_dpy, g_clipboard, g_utf8, prop, w, saving.time);
                XFlush(g_dpy);
            }
        } else if (ev.type == SelectionNotify && ev.xselection.selection == g_clipboard) {
            Atom type;
            int format;
            unsigned long n, after;
            unsigned char *data = nullptr;
            bool got = ev.xselection.property != None &&
                       XGetWindowProperty(g_dpy, w, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                                          &data) == Success &&
                       data;
            if (got) {
                text.assign(reinterpret_cast<char *>(data), n);
                XFree(data);
                XSetSelectionOwner(g_dpy, g_clipboard, w, CurrentTime);
                std::fprintf(stderr, "saved %zu\n", text.size());
            }
            xtest::AnswerRequest(g_dpy, saving, got ? saving.property : None);
        } else if (ev.type == SelectionRequest && ev.xselectionrequest.selection == g_clipboard) {
            const XSelectionRequestEvent &r = ev.xselectionrequest;
            if (r.target == g_utf8) {
                XChangeProperty(g_dpy, r.requestor, r.property, g_utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
                xtest::AnswerRequest(g_dpy, r, r.property);
            } else {
                xtest::AnswerRequest(g_dpy, r, None);
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: xpeer garbage-multiple N | gone-requestors N | manager save|refuse|silent\n");
        return 2;
    }
    // Answers to windows that are gone are no news here.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    g_dpy = XOpenDisplay(nullptr);
    if (!g_dpy) return 1;
    g_clipboard = XInternAtom(g_dpy, "CLIPBOARD", False);
    g_utf8 = XInternAtom(g_dpy, "UTF8_STRING", False);
    std::string mode = argv[1];
    if (mode == "garbage-multiple") return GarbageMultiple(std::atol(argv[2]));
    if (mode == "gone-requestors") return GoneRequestors(std::atol(argv[2]));
    if (mode == "manager") return Manager(argv[2]);
    return 2;
}
