/*
 * Turns command-line options into at most one request and carries it over X to the copy already
 * running. TakeDesktopOptions fills a file-wide record that Requested hands out, so it has to run
 * first. RequestText and ParseRequest are the two ends of one text format: command, newline,
 * argument. SendRequest leaves that text on a window of its own, finds the control window through
 * the claim's owner, then waits for a reply and makes an exit code of it. Both waits have a time
 * limit.
 */
#include "commands.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#ifndef VEK_PACKAGE_VERSION
#define VEK_PACKAGE_VERSION "1.0"
#endif

namespace win16::x11 {

namespace {

// Set only when a command line was read to its end; help, version and errors leave it as it was.
DesktopRequest g_requested;

void Usage(const std::string &prog) {
    std::printf(
        "Usage: %s [OPTION]\n"
        "Starts %s on the X display DISPLAY names, or controls the copy running there.\n"
        "\n"
        "  --filter NAME  make the filter NAME current (a module's file name without\n"
        "                 .dll, its short name or its title); at start, in place of\n"
        "                 the first module found\n"
        "  --toggle       switch the filter on or off, as Enable in the menu does\n"
        "  --enable       switch it on\n"
        "  --disable      switch it off\n"
        "  --undo         put back the text as it was copied before the last conversion\n"
        "  --status       print the current filter, whether it is on, and what became\n"
        "                 of the last copy\n"
        "  --tray-only    at start: show the tray icon alone while a tray shows it\n"
        "  --help         print this help and end\n"
        "  --version      print the version and end\n"
        "\n"
        "Each option but --tray-only acts on the running copy; none but --filter\n"
        "starts one. They end with 1 when none runs.\n",
        prog.c_str(), prog.c_str());
}

// "/usr/bin/foo" gives "foo", a name without a slash stays whole, and a null argv0 gives
// "program".
std::string BaseOf(const char *argv0) {
    std::string s = argv0 ? argv0 : "program";
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

const DesktopRequest &Requested() { return g_requested; }

// Compacts argv in place: `kept` is the next slot to fill and never passes `i`, so no argument is
// overwritten before it is read. "prog --toggle a.txt" ends as "prog a.txt" with argc 2.
int TakeDesktopOptions(int &argc, char **argv) {
    std::string prog = BaseOf(argc > 0 ? argv[0] : nullptr);
    DesktopRequest r;
    r.program = prog;
    int kept = 1;
    // Refuses a second command even when it equals the first, so "--toggle --toggle" gives 2.
    // --tray-only does not come through here and can go with a command.
    auto command = [&](const char *name, std::string arg = "") {
        if (!r.command.empty()) {
            std::fprintf(stderr, "%s: one request at a time: --%s and --%s\n", prog.c_str(), r.command.c_str(), name);
            return false;
        }
        r.command = name;
        r.argument = std::move(arg);
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        bool ok = true;
        if (a == "--help" || a == "-h") {
            Usage(prog);
            return 0;
        } else if (a == "--version") {
            std::printf("%s %s\n", prog.c_str(), VEK_PACKAGE_VERSION);
            // Ends the scan at once: arguments after this one are not checked.
            return 0;
        } else if (a == "--filter" || a.substr(0, 9) == "--filter=") {
            std::string name;
            if (a == "--filter") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "%s: --filter needs the name of a filter\n", prog.c_str());
                    return 2;
                }
                // The next argument is the name whatever it looks like: "--filter --undo" asks for
                // a filter called "--undo".
                name = argv[++i];
            } else {
                name = std::string(a.substr(9));
            }
            if (name.empty()) {
                std::fprintf(stderr, "%s: --filter needs the name of a filter\n", prog.c_str());
                return 2;
            }
            ok = command("filter", name);
        } else if (a == "--toggle" || a == "--enable" || a == "--disable" || a == "--undo" || a == "--status") {
            // Skipping the two dashes leaves the very word ParseRequest knows, "undo" for
            // "--undo".
            ok = command(argv[i] + 2);
        } else if (a == "--tray-only") {
            r.trayOnly = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s (--help lists them)\n", prog.c_str(), argv[i]);
            return 2;
        } else {
            // A lone "-" and an empty argument land here too and are kept for the program.
            argv[kept++] = argv[i];
        }
        if (!ok) return 2;
    }
    argc = kept;
    argv[argc] = nullptr;
    g_requested = r;
    return -1;
}

// Only these two fields travel; trayOnly and program stay behind. The newline is there even
// without an argument: "toggle\n".
std::string RequestText(const DesktopRequest &r) { return r.command + "\n" + r.argument; }

std::optional<DesktopRequest> ParseRequest(const std::string &text) {
    // The first newline splits, so later ones belong to the argument.
    size_t nl = text.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    DesktopRequest r;
    r.command = text.substr(0, nl);
    r.argument = text.substr(nl + 1);
    static const char *const known[] = {"filter", "toggle", "enable", "disable", "undo", "status"};
    bool found = false;
    for (const char *k : known) found = found || r.command == k;
    if (!found || r.argument.find('\0') != std::string::npos) return std::nullopt;
    // True in both bad cases: "filter" without a name, and another command with an argument, such
    // as "undo\nx".
    if ((r.command == "filter") == r.argument.empty()) return std::nullopt;
    return r;
}

std::optional<int> SendRequest(Display *dpy, const std::string &claim, const DesktopRequest &r,
                               const std::string &prog) {
    Atom claimAtom = XInternAtom(dpy, claim.c_str(), False);
    Atom control = XInternAtom(dpy, kControlAtom, False);
    Atom request = XInternAtom(dpy, kRequestAtom, False);
    Atom reply = XInternAtom(dpy, kReplyAtom, False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Window root = DefaultRootWindow(dpy);
    Window me = XCreateSimpleWindow(dpy, root, -1, -1, 1, 1, 0, 0, 0);
    // Selected before the request goes out, or a quick reply could be written with no event to
    // tell of it.
    XSelectInput(dpy, me, PropertyChangeMask);
    std::string text = RequestText(r);
    XChangeProperty(dpy, me, request, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char *>(text.data()),
                    static_cast<int>(text.size()));
    // A copy that has just started names its control window once its
    // windows are up: a few seconds at most.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Window target = 0;
    for (;;) {
        // Asked anew each round, since the running copy may end while we wait; no owner gives
        // nullopt, not an error code.
        Window owner = XGetSelectionOwner(dpy, claimAtom);
        if (!owner) {
            XDestroyWindow(dpy, me);
            return std::nullopt;
        }
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        // The owner's window can vanish before it is read, and Xlib's default handler would end
        // the process on that error. The handler is process-wide, so the old one goes back after
        // the XSync below has brought in any error.
        XErrorHandler old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        // Xlib returns format 32 items as longs, whatever the size of long, hence the cast below.
        if (XGetWindowProperty(dpy, owner, control, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
                Success &&
            data && type == XA_WINDOW && format == 32 && n == 1)
            target = static_cast<Window>(*reinterpret_cast<long *>(data));
        if (data) XFree(data);
        XSync(dpy, False);
        XSetErrorHandler(old);
        if (target) break;
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "%s: the copy running on this display takes no requests (it shows no windows)\n",
                         prog.c_str());
            return 1;
        }
        struct timespec ts = {0, 100 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = request;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(me);
    // With no event mask, the message goes to the client that created the target window.
    XSendEvent(dpy, target, False, NoEventMask, &ev);
    XFlush(dpy);
    // A filter chosen through the dialog takes a few steps; a copy that
    // hangs gets an answer of ours.
    until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Emptied before poll, because events Xlib has already queued do not make the socket
        // readable. Unrelated events on this connection are dropped here.
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type != PropertyNotify || e.xproperty.window != me || e.xproperty.atom != reply ||
                e.xproperty.state != PropertyNewValue)
                continue;
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char *data = nullptr;
            std::string answer;
            // The length counts 32-bit units, so up to 262144 bytes are read. An answer of another
            // type leaves `answer` empty, which counts as failure.
            if (XGetWindowProperty(dpy, me, reply, 0, 1 << 16, True, utf8, &type, &format, &n, &after, &data) ==
                    Success &&
                data && format == 8)
                answer.assign(reinterpret_cast<char *>(data), n);
            if (data) XFree(data);
            XDestroyWindow(dpy, me);
            // "ok\ndone" prints "done" to stdout and gives 0; "error\nbusy" goes to stderr and
            // gives 1. Text without a newline is a failure shown whole.
            bool ok = answer.rfind("ok\n", 0) == 0;
            size_t nl = answer.find('\n');
            std::string body = nl == std::string::npos ? answer : answer.substr(nl + 1);
            if (!body.empty() && body.back() != '\n') body += '\n';
            if (ok)
                std::fputs(body.c_str(), stdout);
            else
                std::fprintf(stderr, "%s: %s", prog.c_str(), body.empty() ? "the request failed\n" : body.c_str());
            return ok ? 0 : 1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        // The result is not needed: after an event, a timeout or a signal the loop looks at the
        // queue and the deadline again.
        poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    }
    XDestroyWindow(dpy, me);
    std::fprintf(stderr, "%s: the running copy gave no answer\n", prog.c_str());
    return 1;
}

}  // namespace win16::x11
