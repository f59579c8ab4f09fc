#include "x_errors.h"

#include <X11/Xproto.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

// Last: it defines min and max as macros. It is where a connection's range
// of resource ids is kept, which tells our windows from other programs'.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace win16::x11 {

bool Tracing() {
    static const bool on = [] {
        const char *v = std::getenv("VEK_X11_TRACE");
        return v && *v && !(v[0] == '0' && v[1] == 0);
    }();
    return on;
}

void Trace(const char *format, ...) {
    if (!Tracing()) return;
    static const auto start = std::chrono::steady_clock::now();
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // One write, so that lines from two threads do not mix.
    std::fprintf(stderr, "win16 x11 %.3f: %s\n", t, line);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Route {
    Display *dpy;
    XConnection kind;
    XErrorHandler toolkit;  // the handler in place when it was routed
};

// Errors of one kind, told at most once a second with the count since.
struct Told {
    Clock::time_point last{};
    unsigned long quiet = 0;
};

std::mutex g_mutex;
std::vector<Route> g_routes;
XErrorHandler g_original = nullptr;  // Xlib's, for a connection nobody routed
bool g_installed = false;
Told g_peerTold, g_ownTold;

int Handle(Display *d, XErrorEvent *e);

bool IsOurs(Display *d, XID id) {
    auto *p = reinterpret_cast<_XDisplay *>(d);
    return (id & ~p->resource_mask) == p->resource_base;
}

// The requests whose objects (a requestor's window, its property, the atoms
// it named) belong to other programs when the bridge makes them.
bool TouchesPeers(unsigned char request) {
    switch (request) {
    case X_ChangeProperty:
    case X_GetProperty:
    case X_DeleteProperty:
    case X_SendEvent:
    case X_ChangeWindowAttributes:
    case X_ConvertSelection:
    case X_GetAtomName: return true;
    default: return false;
    }
}

bool CausedByPeer(Display *d, const XErrorEvent &e, XConnection kind) {
    // Our atoms are interned, never bad: a bad one came from a peer.
    if (e.error_code == BadAtom) return true;
    // A window that is not ours went away while we talked to it.
    if ((e.error_code == BadWindow || e.error_code == BadDrawable) && !IsOurs(d, e.resourceid)) return true;
    if (kind == XConnection::Clipboard && TouchesPeers(e.request_code))
        return !((e.error_code == BadWindow || e.error_code == BadDrawable) && IsOurs(d, e.resourceid));
    return false;
}

// Whether to print now; `*quiet` gets the errors left untold since the last.
bool TimeToTell(Told &t, unsigned long *quiet) {
    Clock::time_point now = Clock::now();
    if (t.last != Clock::time_point{} && now - t.last < std::chrono::seconds(1)) {
        ++t.quiet;
        return false;
    }
    *quiet = t.quiet;
    t.quiet = 0;
    t.last = now;
    return true;
}

void Describe(Display *d, const XErrorEvent &e, char *out, size_t size) {
    char what[128] = "?";
    XGetErrorText(d, e.error_code, what, sizeof what);
    std::snprintf(out, size, "%s in request %d.%d on 0x%lx", what, e.request_code, e.minor_code, e.resourceid);
}

int Handle(Display *d, XErrorEvent *e) {
    XConnection kind;
    XErrorHandler toolkit = nullptr, original;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        original = g_original;
        const Route *r = nullptr;
        for (const Route &x : g_routes)
            if (x.dpy == d) r = &x;
        if (!r) {
            // Not ours to judge.
            if (original) return original(d, e);
            return 0;
        }
        kind = r->kind;
        toolkit = r->toolkit;
    }
    bool peer = CausedByPeer(d, *e, kind);
    if (!peer && kind == XConnection::Toolkit && toolkit) return toolkit(d, e);
    unsigned long quiet = 0;
    bool tell;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        tell = (!peer || Tracing()) && TimeToTell(peer ? g_peerTold : g_ownTold, &quiet);
    }
    if (!tell) return 0;
    char text[256];
    Describe(d, *e, text, sizeof text);
    char more[64] = "";
    if (quiet) std::snprintf(more, sizeof more, " (and %lu more since the last)", quiet);
    if (peer)
        Trace("X error caused by another program: %s%s", text, more);
    else
        std::fprintf(stderr, "win16: X error on the %s connection: %s%s\n",
                     kind == XConnection::Clipboard ? "clipboard" : "windows", text, more);
    return 0;
}

}  // namespace

void RouteXErrors(Display *dpy, XConnection kind) {
    // Xlib's lock first, then ours, never the other way round.
    XErrorHandler before = XSetErrorHandler(Handle);
    if (before == Handle) before = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_installed) {
        g_installed = true;
        // Xlib's own, unless the toolkit came first.
        if (kind != XConnection::Toolkit) g_original = before;
    }
    for (Route &r : g_routes)
        if (r.dpy == dpy) {
            r.kind = kind;
            if (before) r.toolkit = before;
            return;
        }
    g_routes.push_back({dpy, kind, kind == XConnection::Toolkit ? before : nullptr});
}

void UnrouteXErrors(Display *dpy) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::erase_if(g_routes, [dpy](const Route &r) { return r.dpy == dpy; });
}

}  // namespace win16::x11
