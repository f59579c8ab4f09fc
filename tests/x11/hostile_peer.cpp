// A badly behaved X client, for the clipboard tests: as CLIPBOARD's owner it
// answers wrongly or not at all, as a requestor it asks too much and then
// vanishes or never reads.
//
//   hostile_peer MODE [REPORT]
//
// Owner modes take CLIPBOARD and keep it until killed:
//   silent      never answers a request
//   format16    answers text as format 16 ("AB", "C\n")
//   format32    answers text as format 32
//   wrongtype   answers UTF8_STRING with a text of another type
//   incrstop    starts an incremental transfer, sends two pieces, then stops
//   incrforever sends pieces of 1 MB for as long as they are taken
//   hugeincr    announces 2 GB, then sends "b\na\n" in one piece and ends
//   flood       takes the clipboard 2000 times, then keeps "z\ny\n"
// Requestor modes ask CLIPBOARD's owner and end:
//   noread      asks for UTF8_STRING and never reads the answer
//   destroy     takes the first piece of a transfer, then destroys its window
//   multiple    one MULTIPLE request: 4000 pairs (UTF8_STRING, one property)
//               and garbage pairs
//   partial     reads the text (each piece of it) 64 KB at a time, and
//               writes what it read to REPORT.text
//
// REPORT, when given, is rewritten with "ready" once the peer is in place,
// then with its figures ("answered-ms N"; "sent N" after each piece, with
// ", at the bell M" once it heard the bell, M what it had sent then, and
// ", ended" once another owner took the clipboard).
#include "peer_common.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace xtest::peer;
using xtest::AnswerRequest;

int xkbEvent = -1;  // XKB's event code, once the bell is listened to

// Answers TARGETS with UTF8_STRING; true when it was a TARGETS request.
bool AnswerTargets(const XSelectionRequestEvent &r) {
    if (r.target != targets) return false;
    Atom list[2] = {targets, utf8};
    XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(list),
                    2);
    AnswerRequest(dpy, r, r.property);
    return true;
}

int Owner(const std::string &mode) {
    if (mode == "incrforever") {
        // It hears the bell itself, so that it can tell what it had sent
        // by then, whenever it is scheduled.
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(dpy, &opcode, &xkbEvent, &error, &major, &minor) ||
            !XkbSelectEvents(dpy, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask))
            return 2;
    }
    Time t = ServerTime();
    XSetSelectionOwner(dpy, clipboard, win, t);
    if (mode == "flood") {
        // Each take is a change another program hears of; each is answered
        // while the next follows.
        for (int i = 0; i < 2000; ++i) {
            XSetSelectionOwner(dpy, clipboard, None, CurrentTime);
            XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
            if (i % 50 == 0) XSync(dpy, False);
        }
    }
    XSync(dpy, False);
    if (XGetSelectionOwner(dpy, clipboard) != win) return 2;
    Report("ready");

    long sent = 0, atBell = -1;
    bool ended = false;
    auto figures = [&] {
        std::string line = "sent " + std::to_string(sent);
        if (atBell >= 0) line += ", at the bell " + std::to_string(atBell);
        if (ended) line += ", ended";
        Report(line);
    };
    // The one incremental transfer this owner runs: to whom, into what.
    Window incrWin = None;
    Atom incrProp = None;
    int pieces = 0;
    std::vector<char> piece;
    for (;;) {
        XEvent ev;
        Next(ev);
        // Our own flood clears us too; only another owner ends the peer.
        if (ev.type == SelectionClear && XGetSelectionOwner(dpy, clipboard) != win) {
            ended = true;
            if (sent) figures();
            return 0;
        }
        // The bell, heard in order with the deletions that asked for pieces.
        if (ev.type == xkbEvent && reinterpret_cast<XkbEvent *>(&ev)->any.xkb_type == XkbBellNotify) {
            if (atBell < 0) atBell = sent;
            figures();
            continue;
        }
        if (ev.type == PropertyNotify && ev.xproperty.window == incrWin && ev.xproperty.atom == incrProp &&
            ev.xproperty.state == PropertyDelete) {
            ++pieces;
            if (mode == "incrstop" && pieces > 2) continue;  // stops without a word
            if (mode == "hugeincr") {
                const char *text = pieces == 1 ? "b\na\n" : "";
                XChangeProperty(dpy, incrWin, incrProp, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char *>(text), static_cast<int>(std::strlen(text)));
                if (pieces > 1) incrWin = None;
                continue;
            }
            if (piece.empty()) {
                piece.assign(1 << 20, 'x');
                for (size_t i = 63; i < piece.size(); i += 64) piece[i] = '\n';
            }
            XChangeProperty(dpy, incrWin, incrProp, utf8, 8, PropModeReplace,
                            reinterpret_cast<unsigned char *>(piece.data()), static_cast<int>(piece.size()));
            sent += static_cast<long>(piece.size());
            figures();
            continue;
        }
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent &r = ev.xselectionrequest;
        if (mode == "silent") continue;
        if (AnswerTargets(r)) continue;
        if (r.target != utf8 && r.target != XA_STRING) {
            AnswerRequest(dpy, r, None);
            continue;
        }
        if (mode == "format16") {
            short items[2];
            std::memcpy(&items[0], "AB", 2);
            std::memcpy(&items[1], "C\n", 2);
            XChangeProperty(dpy, r.requestor, r.property, r.target, 16, PropModeReplace,
                            reinterpret_cast<unsigned char *>(items), 2);
        } else if (mode == "format32") {
            long items[2] = {0x0a620a61, 0x0a630a64};
            XChangeProperty(dpy, r.requestor, r.property, r.target, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(items), 2);
        } else if (mode == "wrongtype") {
            Atom other = XInternAtom(dpy, "image/png", False);
            XChangeProperty(dpy, r.requestor, r.property, other, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>("b\na\n"), 4);
        } else if (mode == "flood") {
            XChangeProperty(dpy, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>("z\ny\n"), 4);
        } else {
            // incremental: the announcement; pieces follow each deletion
            long size = mode == "hugeincr" ? 0x7FFFFFFFL : 64L << 20;
            XSelectInput(dpy, r.requestor, PropertyChangeMask);
            XChangeProperty(dpy, r.requestor, r.property, incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&size), 1);
            incrWin = r.requestor;
            incrProp = r.property;
            pieces = 0;
        }
        AnswerRequest(dpy, r, r.property);
    }
}

// Waits for the answer to a conversion into `prop`; its property, or None.
// `asked` is reported once the request is on its way.
Atom Ask(Atom target, Atom prop, Time t, const char *asked = nullptr) {
    XConvertSelection(dpy, clipboard, target, prop, win, t);
    XSync(dpy, False);
    if (asked) Report(asked);
    XEvent ev;
    for (;;) {
        Next(ev);
        if (ev.type == SelectionNotify && ev.xselection.target == target) return ev.xselection.property;
    }
}

// A property read 64 KB at a time, then deleted; false when it is gone.
bool ReadProperty(Atom prop, Atom *type, std::string &into) {
    for (long offset = 0;; offset += 16384) {
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, win, prop, offset, 16384, False, AnyPropertyType, type, &format, &items, &after,
                               &data) != Success ||
            *type == None)
            return false;
        if (*type != incr) into.append(reinterpret_cast<char *>(data), items * static_cast<unsigned long>(format / 8));
        if (data) XFree(data);
        if (after == 0) break;
    }
    XDeleteProperty(dpy, win, prop);
    XFlush(dpy);
    return true;
}

int ReadInParts(Atom prop) {
    std::string text;
    Atom type;
    if (!ReadProperty(prop, &type, text)) return 3;
    if (type == incr) {
        // The pieces follow, each one as the one before is deleted.
        text.clear();
        for (size_t before = 0;; before = text.size()) {
            XEvent ev;
            do {
                Next(ev);
            } while (
                !(ev.type == PropertyNotify && ev.xproperty.atom == prop && ev.xproperty.state == PropertyNewValue));
            if (!ReadProperty(prop, &type, text)) return 3;
            if (text.size() == before) break;  // the empty piece ends it
        }
    }
    if (FILE *f = std::fopen((reportFile + ".text").c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    Report("read " + std::to_string(text.size()) + " bytes, 64 KB at a time");
    return 0;
}

int Requestor(const std::string &mode) {
    Atom prop = XInternAtom(dpy, "HOSTILE_PROP", False);
    Time t = ServerTime();
    if (mode == "multiple") {
        // 4000 times the same pair, then garbage: atoms that name nothing,
        // a None property, a target we never heard of.
        std::vector<long> pairs;
        for (int i = 0; i < 4000; ++i) {
            pairs.push_back(static_cast<long>(utf8));
            pairs.push_back(static_cast<long>(prop));
        }
        Atom unknown = XInternAtom(dpy, "HOSTILE_UNKNOWN_TARGET", False);
        for (long i = 0; i < 2000; ++i) {
            pairs.push_back(0x7fff0000 + i);
            pairs.push_back(0x7ffe0000 + i);
            pairs.push_back(static_cast<long>(utf8));
            pairs.push_back(None);
            pairs.push_back(static_cast<long>(unknown));
            pairs.push_back(static_cast<long>(prop));
        }
        Atom mprop = XInternAtom(dpy, "HOSTILE_MULTIPLE", False);
        XChangeProperty(dpy, win, mprop, atomPair, 32, PropModeReplace, reinterpret_cast<unsigned char *>(pairs.data()),
                        static_cast<int>(pairs.size()));
        XSync(dpy, False);
        auto start = std::chrono::steady_clock::now();
        Atom got = Ask(multiple, mprop, t, "ready");
        long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        Report("answered-ms " + std::to_string(ms) + (got == None ? " refused" : ""));
        return 0;
    }
    Atom got = Ask(utf8, prop, t);
    if (got == None) return 3;
    if (mode == "partial") return ReadInParts(prop);
    if (mode == "noread") {
        Report("ready");
        // Holds the first answer and never takes it.
        for (;;) pause();
    }
    // destroy: the announcement, then one piece, then gone
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    XGetWindowProperty(dpy, win, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after, &data);
    if (data) XFree(data);
    if (type != incr) {
        Report("ready, answered at once");
        return 0;
    }
    XEvent ev;
    do {
        Next(ev);
    } while (!(ev.type == PropertyNotify && ev.xproperty.atom == prop && ev.xproperty.state == PropertyNewValue));
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    Report("ready, destroyed mid-transfer");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostile_peer MODE [REPORT]\n");
        return 2;
    }
    std::string mode = argv[1];
    if (argc > 2) reportFile = argv[2];
    if (!Open()) return 2;
    if (mode == "noread" || mode == "destroy" || mode == "multiple" || mode == "partial") return Requestor(mode);
    return Owner(mode);
}
