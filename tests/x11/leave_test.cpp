// vekfilt quitting while other programs read its clipboard text: a paste in
// progress is finished, by vekfilt or by the keeper, before vekfilt leaves.
// vekfilt sorts with veksort; the readers are xclip and one of the test's
// own, which reads piece by piece, slowly.
#include <gtest/gtest.h>

#include "xtest.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

// Marks the programs this test process starts, and what they leave.
constexpr const char *kOwnerVar = "VEK_TEST_OWNER";

// Lines in descending order, and the same sorted.
std::pair<std::string, std::string> Lines(size_t bytes) {
    std::string in, out;
    size_t n = bytes / 9;
    char line[32];
    for (size_t i = n; i-- > 0;) {
        std::snprintf(line, sizeof line, "%08zu\n", i);
        in += line;
    }
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "%08zu\n", i);
        out += line;
    }
    return {in, out};
}

// What a reader of ours got.
struct Read {
    std::string text;
    bool whole = false;  // the end piece came
    size_t pieces = 0;
};

// Reads CLIPBOARD as UTF8_STRING on a connection of its own, in pieces,
// `pause` after each; `onPiece` is called after each piece with their
// count. Gives up after `quiet` without a piece.
Read ReadSlowly(const std::string &display, std::chrono::milliseconds pause, std::chrono::milliseconds quiet,
                const std::function<void(size_t)> &onPiece) {
    Read r;
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return r;
    XSetWindowAttributes attr{};
    attr.event_mask = PropertyChangeMask;
    Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                               CWEventMask, &attr);
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False),
         incr = XInternAtom(dpy, "INCR", False), prop = XInternAtom(dpy, "LEAVE_TEST", False);
    XConvertSelection(dpy, clipboard, utf8, prop, win, CurrentTime);
    XFlush(dpy);
    // The next event of `type`, within `quiet`.
    auto next = [&](int type, XEvent *ev) {
        auto end = std::chrono::steady_clock::now() + quiet;
        while (std::chrono::steady_clock::now() < end) {
            while (XPending(dpy)) {
                XNextEvent(dpy, ev);
                if (ev->type == type &&
                    (type != PropertyNotify || (ev->xproperty.atom == prop && ev->xproperty.state == PropertyNewValue)))
                    return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };
    auto take = [&](Atom *type) {
        unsigned long n = 0, after = 0;
        int format = 0;
        unsigned char *data = nullptr;
        std::string got;
        if (XGetWindowProperty(dpy, win, prop, 0, 0x7fffffff, True, AnyPropertyType, type, &format, &n, &after,
                               &data) == Success &&
            data) {
            got.assign(reinterpret_cast<char *>(data), n * (format == 32 ? sizeof(long) : format / 8));
            XFree(data);
        }
        XFlush(dpy);
        return got;
    };
    XEvent ev;
    if (next(SelectionNotify, &ev) && ev.xselection.property == prop) {
        Atom type = None;
        std::string first = take(&type);
        if (type != incr) {
            r.text = first;
            r.whole = true;
        } else {
            for (;;) {
                if (!next(PropertyNotify, &ev)) break;
                std::string piece = take(&type);
                if (piece.empty()) {
                    r.whole = true;
                    break;
                }
                r.text += piece;
                onPiece(++r.pieces);
                std::this_thread::sleep_for(pause);
            }
        }
    }
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return r;
}

// Owns CLIPBOARD with `utf8` on a connection of its own and serves it once,
// in pieces `pause` apart (`onPiece` after each), as UTF8_STRING; TARGETS
// as often as asked. Then it gives the clipboard up and ends.
void ServeOnce(const std::string &display, const std::string &utf8, std::chrono::milliseconds pause,
               const std::function<void(size_t)> &onPiece) {
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False), utf8Atom = XInternAtom(dpy, "UTF8_STRING", False),
         targets = XInternAtom(dpy, "TARGETS", False), incr = XInternAtom(dpy, "INCR", False);
    XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
    XSync(dpy, False);
    constexpr size_t kPiece = 64 * 1024;
    auto end = std::chrono::steady_clock::now() + 10s;
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < end) {
        if (!XPending(dpy)) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != SelectionRequest) continue;
        XSelectionRequestEvent r = ev.xselectionrequest;
        XSelectionEvent n{};
        n.type = SelectionNotify;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.property = r.property;
        n.time = r.time;
        if (r.target == targets) {
            Atom list[2] = {targets, utf8Atom};
            XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(list), 2);
        } else if (r.target == utf8Atom) {
            XSelectInput(dpy, r.requestor, PropertyChangeMask);
            long size = static_cast<long>(utf8.size());
            XChangeProperty(dpy, r.requestor, r.property, incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&size), 1);
            served = true;
        } else {
            n.property = None;
        }
        XSendEvent(dpy, r.requestor, False, 0, reinterpret_cast<XEvent *>(&n));
        XFlush(dpy);
        if (!served) continue;
        // Each piece once the one before is deleted; the empty one ends it.
        size_t at = 0, pieces = 0;
        for (bool last = false; !last && std::chrono::steady_clock::now() < end;) {
            if (!XPending(dpy)) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            XNextEvent(dpy, &ev);
            if (ev.type != PropertyNotify || ev.xproperty.window != r.requestor || ev.xproperty.atom != r.property ||
                ev.xproperty.state != PropertyDelete)
                continue;
            size_t len = std::min(kPiece, utf8.size() - at);
            last = len == 0;
            XChangeProperty(dpy, r.requestor, r.property, utf8Atom, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(utf8.data() + at), static_cast<int>(len));
            XFlush(dpy);
            at += len;
            if (!last) onPiece(++pieces);
            std::this_thread::sleep_for(pause);
        }
    }
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}

class Leave : public X11Test {
protected:
    void SetUp() override {
        SetUpForVekfilt();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::copy_file(Bin() + "/veksort.dll", dir_.File("veksort.dll"));
    }

    // vekfilt, once its icon shows.
    Process StartVekfilt() {
        std::map<std::string, std::string> env = env_;
        env[kOwnerVar] = std::to_string(getpid());
        Process p({Bin() + "/vekfilt"}, env, dir_.Path());
        std::vector<Win> w;
        EXPECT_TRUE(WaitFor([&] { return !(w = Windows(dpy_)).empty(); }, 10s)) << p.Err();
        return p;
    }
};

// The result of a large copy is being read, piece by piece, when vekfilt
// is told to quit: the reader gets the whole of it, its end piece too, and
// the keeper has the text afterwards.
TEST_F(Leave, APasteInProgressIsFinishedBeforeVekfiltLeaves) {
    // 8 pieces, 150 ms apart: the hand-over to the keeper is done long
    // before the last of them. The size does not matter; the pace does.
    auto [in, sorted] = Lines(2u << 20);
    Process vekfilt = StartVekfilt();
    Copy(in);
    ASSERT_EQ(PasteWhen(sorted, 60s), sorted) << vekfilt.Err();
    Read r = ReadSlowly(server_->Display(), 150ms, 5s, [&](size_t pieces) {
        if (pieces == 2) vekfilt.Signal(SIGTERM);
    });
    EXPECT_TRUE(r.whole) << r.text.size() << " of " << sorted.size() << " bytes in " << r.pieces << " pieces";
    EXPECT_EQ(r.text.size(), sorted.size());
    EXPECT_TRUE(r.text == sorted);
    EXPECT_EQ(vekfilt.Wait(30s), 0) << vekfilt.Err();
    EXPECT_EQ(PasteWhen(sorted, 20s), sorted);
}

// xclip asks for a large result just as vekfilt is told to quit: it gets
// the whole text, from vekfilt or from the keeper.
TEST_F(Leave, APasteAskedAsVekfiltQuitsGetsTheWholeText) {
    auto [in, sorted] = Lines(40u << 20);
    Process vekfilt = StartVekfilt();
    Copy(in);
    ASSERT_EQ(PasteWhen(sorted, 120s), sorted) << vekfilt.Err();
    std::string out = dir_.File("pasted");
    std::map<std::string, std::string> env = env_;
    Process xclip(
        {"/bin/sh", "-c", "exec '" + Which("xclip") + "' -o -selection clipboard -t UTF8_STRING > '" + out + "'"}, env);
    std::this_thread::sleep_for(20ms);
    vekfilt.Signal(SIGTERM);
    EXPECT_EQ(xclip.Wait(30s), 0) << xclip.Err();
    std::string got = ReadFile(out);
    EXPECT_EQ(got.size(), sorted.size());
    EXPECT_TRUE(got == sorted);
    EXPECT_EQ(vekfilt.Wait(30s), 0) << vekfilt.Err();
}

// An owner that serves its text once and then leaves: vekfilt is told to
// quit while it fetches that text. The text is not lost: the keeper has it
// (as it came: the programs convert nothing once the session has ended).
TEST_F(Leave, ACopyFetchedAsVekfiltQuitsIsKept) {
    auto [in, sorted] = Lines(2u << 20);
    Process vekfilt = StartVekfilt();
    ServeOnce(server_->Display(), in, 100ms, [&](size_t pieces) {
        if (pieces == 2) vekfilt.Signal(SIGTERM);
    });
    EXPECT_EQ(vekfilt.Wait(30s), 0) << vekfilt.Err();
    Pasted p = Paste();
    EXPECT_TRUE(p == in || p == sorted) << p << vekfilt.Err();
}

}  // namespace
