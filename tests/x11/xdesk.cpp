#include "xdesk.h"

#include "xenv.h"
#include "xselection.h"

#include <X11/XKBlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace xtest {

std::map<std::string, std::string> ProgramEnv(const std::string &display, const std::string &windir,
                                              const std::string &lang) {
    std::map<std::string, std::string> env = {
        {"DISPLAY", display}, {"VEK_BACKEND", "\x01unset"}, {"LSAN_OPTIONS", "suppressions=" VEK_LSAN_SUPPRESSIONS}};
    if (!windir.empty()) env["WINDIR"] = windir;
    if (!lang.empty()) env["LANG"] = lang;
    return env;
}

std::vector<Win> Windows(Display *d) {
    std::vector<Win> out;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XSync(d, False);
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XClassHint hint{};
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
        if (!XGetClassHint(d, kids[i], &hint)) continue;
        bool ours = hint.res_name && std::string(hint.res_name) == "vekicon";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (ours) out.push_back(Win{kids[i], a.x, a.y, a.width, a.height});
    }
    if (kids) XFree(kids);
    std::stable_sort(out.begin(), out.end(), [](const Win &a, const Win &b) { return a.w < b.w; });
    return out;
}

bool PopupShown(Display *d) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XSync(d, False);
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return false;
    bool shown = false;
    for (unsigned i = 0; i < n && !shown; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
        XClassHint hint{};
        bool ours = false;
        if (XGetClassHint(d, kids[i], &hint)) {
            ours = hint.res_name && std::string(hint.res_name) == "vekicon";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        shown = !ours;
    }
    if (kids) XFree(kids);
    return shown;
}

bool KeyboardGrabbed(Display *d) {
    // A grab at a time before the server's last one can only fail, and it
    // fails as AlreadyGrabbed while another client holds the keyboard. A
    // real grab, even for a moment, would move that time past the event
    // time the program grabs with, and the program's grab would then fail.
    const Time longAgo = 1;
    int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, longAgo);
    if (r == GrabSuccess) XUngrabKeyboard(d, CurrentTime);  // a server no grab has reached yet
    XSync(d, False);
    return r == AlreadyGrabbed;
}

namespace {

std::string Property(Display *d, Window w, Atom prop, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &actual, &format, &items, &after, &data) == Success &&
        data) {
        if (actual != None && format == 8) out.assign(reinterpret_cast<const char *>(data), items);
        XFree(data);
    }
    return out;
}

}  // namespace

std::string Title(Display *d, Window w) {
    std::string t = Property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False));
    return t.empty() ? Property(d, w, XA_WM_NAME, AnyPropertyType) : t;
}

bool HasWmState(Display *d, Window w, const char *state) {
    Atom want = XInternAtom(d, state, False);
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &actual, &format,
                           &items, &after, &data) == Success &&
        data) {
        if (format == 32) {
            const Atom *atoms = reinterpret_cast<const Atom *>(data);
            found = std::find(atoms, atoms + items, want) != atoms + items;
        }
        XFree(data);
    }
    return found;
}

XdndResult XdndDrag(Display *d, Window target, int rootX, int rootY, const std::string &uris,
                    std::chrono::milliseconds patience) {
    Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char *n) { return XInternAtom(d, n, False); };
    Atom uriList = atom("text/uri-list");
    XSetSelectionOwner(d, atom("XdndSelection"), src, CurrentTime);
    auto send = [&](const char *type, long l1, long l2, long l3, long l4) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = atom(type);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(src);
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &ev);
        XFlush(d);
    };
    send("XdndEnter", 5L << 24, static_cast<long>(uriList), 0, 0);
    send("XdndPosition", 0, (long(rootX) << 16) | rootY, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
    XdndResult r;
    bool answered = false;
    auto until = std::chrono::steady_clock::now() + patience;
    while (!r.finished && std::chrono::steady_clock::now() < until) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndStatus") && !answered) {
                answered = true;
                r.accepted = ev.xclient.data.l[1] & 1;
                send(r.accepted ? "XdndDrop" : "XdndLeave", 0, CurrentTime, 0, 0);
                if (!r.accepted) until = std::chrono::steady_clock::now();
            } else if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndFinished")) {
                r.finished = true;
            } else if (ev.type == SelectionRequest) {
                const XSelectionRequestEvent &q = ev.xselectionrequest;
                bool ours = q.target == uriList || q.target == atom("UTF8_STRING") || q.target == XA_STRING;
                if (ours)
                    XChangeProperty(d, q.requestor, q.property, q.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(uris.data()),
                                    static_cast<int>(uris.size()));
                r.served = r.served || ours;
                AnswerRequest(d, q, ours ? q.property : None);
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    XDestroyWindow(d, src);
    XFlush(d);
    return r;
}

std::string FileUri(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool Hands::Do(const std::vector<std::string> &args) {
    std::vector<std::string> argv{xdotool_};
    argv.insert(argv.end(), args.begin(), args.end());
    return !xdotool_.empty() && Run(argv, env_, 10s).status == 0;
}

bool Hands::Key(const std::vector<std::string> &keys) {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Do(args);
}

OwnerWatch::OwnerWatch(const std::string &display) {
    dpy_ = XOpenDisplay(display.c_str());
    int error = 0;
    if (dpy_ && !XFixesQueryExtension(dpy_, &fixesEvent_, &error)) {
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
    if (!dpy_) return;
    XFixesSelectSelectionInput(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(dpy_, False);
}

OwnerWatch::~OwnerWatch() {
    if (dpy_) XCloseDisplay(dpy_);
}

size_t OwnerWatch::Count() {
    if (!dpy_) return 0;
    // A round trip first: every change made before now has been sent to us.
    XSync(dpy_, False);
    while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == fixesEvent_ + XFixesSelectionNotify) ++count_;
    }
    return count_;
}

BellEar::BellEar(const std::string &display) {
    int error = 0, major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
    dpy_ = XkbOpenDisplay(const_cast<char *>(display.c_str()), &xkbEvent_, &error, &major, &minor, &reason);
    if (!dpy_) return;
    if (!XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask)) {
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
        return;
    }
    XSync(dpy_, False);
}

BellEar::~BellEar() {
    if (dpy_) XCloseDisplay(dpy_);
}

size_t BellEar::Count() {
    if (!dpy_) return 0;
    // A round trip first: every bell rung before now has been sent to us.
    XSync(dpy_, False);
    while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == xkbEvent_ && reinterpret_cast<XkbEvent *>(&ev)->any.xkb_type == XkbBellNotify) ++count_;
    }
    return count_;
}

}  // namespace xtest
