// Other programs beside vekfilt, for the tests of how it judges each copy:
//
//   judge_peer MODE REPORT [TEXT]
//
// Owner modes take CLIPBOARD with TEXT (UTF-8) under the targets of the
// mode, answer every request, and end when another program takes it; each
// target asked for is added to REPORT as a line "asked NAME":
//   secret    TARGETS, UTF8_STRING, x-kde-passwordManagerHint ("secret")
//   files     text/uri-list, x-special/gnome-copied-files, UTF8_STRING
//   image     image/png, UTF8_STRING
//   html      text/html, UTF8_STRING
//   string    STRING alone
//   plain     text/plain;charset=utf-8 alone
//   refuse    UTF8_STRING and STRING, refuses the first UTF8_STRING request
//             and gives STRING as "\u3044"-style escapes, as gvim may
// Programs that live beside vekfilt until killed; REPORT is rewritten
// with "round N" after each take:
//   takeback  reads every new owner's text and takes the clipboard back at
//             once with CurrentTime, serving what it read
//   rewrite   reads every new owner's text and takes the clipboard with its
//             lines reversed; stops after 40 rounds
// Others, which end by themselves:
//   flood     takes the clipboard 100 times a millisecond for two seconds,
//             answering every request with "z\ny\n"; REPORT: "done N"
//   twice     asks for UTF8_STRING twice on one property before it reads
//             the first answer, then reads both; REPORT: "got N M"
//   multiple  one MULTIPLE request of 1,000,000 pairs (UTF8_STRING, a
//             property of its own each); REPORT: "answered-ms N"
#include "peer_common.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace xtest::peer;
using xtest::AnswerRequest;

Atom prop;

// Adds `line` to the report.
void Append(const std::string &line) {
    if (FILE *f = std::fopen(reportFile.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string Name(Atom a) {
    char *n = XGetAtomName(dpy, a);
    std::string s = n ? n : "?";
    if (n) XFree(n);
    return s;
}

// A text as this owner serves it: one piece, or pieces for a large one.
struct Offered {
    std::vector<Atom> targets;
    std::map<Atom, std::string> data;
};

// One incremental answer of ours under way.
struct Sending {
    Window w = None;
    Atom property = None, type = None;
    std::string data;
    size_t at = 0;
};
std::vector<Sending> sending;
// What this program offers while it owns the clipboard.
struct Offered;
const Offered *offered = nullptr;

void Serve(const XSelectionRequestEvent &r, const Offered &o) {
    if (r.target == targets) {
        std::vector<Atom> list = o.targets;
        list.insert(list.begin(), targets);
        XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(list.data()), static_cast<int>(list.size()));
        return AnswerRequest(dpy, r, r.property);
    }
    auto d = o.data.find(r.target);
    if (d == o.data.end()) return AnswerRequest(dpy, r, None);
    if (d->second.size() > 200000) {
        XSelectInput(dpy, r.requestor, PropertyChangeMask);
        long n = static_cast<long>(d->second.size());
        XChangeProperty(dpy, r.requestor, r.property, incr, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&n),
                        1);
        sending.push_back({r.requestor, r.property, r.target, d->second, 0});
    } else {
        XChangeProperty(dpy, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(d->second.data()), static_cast<int>(d->second.size()));
    }
    AnswerRequest(dpy, r, r.property);
}

void NextPiece(const XPropertyEvent &e) {
    if (e.state != PropertyDelete) return;
    for (auto it = sending.begin(); it != sending.end(); ++it) {
        if (it->w != e.window || it->property != e.atom) continue;
        size_t n = std::min<size_t>(65536, it->data.size() - it->at);
        XChangeProperty(dpy, it->w, it->property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(it->data.data() + it->at), static_cast<int>(n));
        it->at += n;
        if (n == 0) sending.erase(it);
        return;
    }
}

// The events a read came upon and left for the loop after it (a change of
// owner among them), oldest first.
std::deque<XEvent> later;

// The next event: one a read left first.
void NextOrLater(XEvent &ev) {
    if (later.empty()) {
        Next(ev);
        return;
    }
    ev = later.front();
    later.pop_front();
}

// Reads the answer to a request of ours into `into`, whole (INCR too);
// false when refused or not answered in time. Requests to us meanwhile are
// answered; other events are left for later.
bool Read(Atom target, Atom into, Time t, std::string *out) {
    XConvertSelection(dpy, clipboard, target, into, win, t);
    XEvent ev;
    for (;;) {
        if (!Next(ev, 5000)) return false;
        if (ev.type == SelectionNotify && ev.xselection.target == target) break;
        if (ev.type == SelectionRequest && offered)
            Serve(ev.xselectionrequest, *offered);
        else if (ev.type == PropertyNotify && ev.xproperty.window != win)
            NextPiece(ev.xproperty);
        else
            later.push_back(ev);
    }
    if (ev.xselection.property == None) return false;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    XGetWindowProperty(dpy, win, into, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after, &data);
    if (type != incr) {
        out->assign(reinterpret_cast<char *>(data), items);
        if (data) XFree(data);
        return true;
    }
    if (data) XFree(data);
    out->clear();
    for (;;) {
        if (!Next(ev, 5000)) return false;
        if (ev.type != PropertyNotify || ev.xproperty.window != win) {
            later.push_back(ev);
            continue;
        }
        if (ev.xproperty.atom != into || ev.xproperty.state != PropertyNewValue) continue;
        XGetWindowProperty(dpy, win, into, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after, &data);
        if (items == 0) {
            if (data) XFree(data);
            return true;
        }
        out->append(reinterpret_cast<char *>(data), items);
        XFree(data);
    }
}

std::string Reversed(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size() - 1;
        lines.push_back(text.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    std::reverse(lines.begin(), lines.end());
    std::string s;
    for (auto &l : lines) s += l;
    return s;
}

int Owner(const std::string &mode, const std::string &text) {
    Offered o;
    if (mode == "secret") {
        o.targets = {utf8, A("x-kde-passwordManagerHint")};
        o.data[utf8] = text;
        o.data[A("x-kde-passwordManagerHint")] = "secret";
    } else if (mode == "files") {
        o.targets = {A("text/uri-list"), A("x-special/gnome-copied-files"), utf8};
        o.data[A("text/uri-list")] = "file:///tmp/b\r\nfile:///tmp/a\r\n";
        o.data[A("x-special/gnome-copied-files")] = "copy\nfile:///tmp/b\nfile:///tmp/a";
        o.data[utf8] = text;
    } else if (mode == "image") {
        o.targets = {A("image/png"), utf8};
        o.data[A("image/png")] = "\x89PNG";
        o.data[utf8] = text;
    } else if (mode == "html") {
        o.targets = {A("text/html"), utf8};
        o.data[A("text/html")] = "<b>" + text + "</b>";
        o.data[utf8] = text;
    } else if (mode == "string") {
        o.targets = {XA_STRING};
        o.data[XA_STRING] = text;
    } else if (mode == "plain") {
        o.targets = {A("text/plain;charset=utf-8")};
        o.data[A("text/plain;charset=utf-8")] = text;
    } else if (mode == "refuse") {
        o.targets = {utf8, XA_STRING};
        o.data[utf8] = text;
        o.data[XA_STRING] = "\\u3044\n\\u3042\n";
    } else {
        return 2;
    }
    XSetSelectionOwner(dpy, clipboard, win, ServerTime());
    XSync(dpy, False);
    if (XGetSelectionOwner(dpy, clipboard) != win) return 2;
    Append("ready");
    bool refused = false;
    for (;;) {
        XEvent ev;
        Next(ev);
        if (ev.type == SelectionClear) return 0;
        if (ev.type == PropertyNotify) NextPiece(ev.xproperty);
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent &r = ev.xselectionrequest;
        Append("asked " + Name(r.target));
        if (mode == "refuse" && r.target == utf8 && !refused) {
            refused = true;
            AnswerRequest(dpy, r, None);
            continue;
        }
        Serve(r, o);
    }
}

// takeback and rewrite: a program that answers every other program's copy.
int Answerer(const std::string &mode) {
    int evBase = 0, errBase = 0;
    if (!XFixesQueryExtension(dpy, &evBase, &errBase)) return 2;
    XFixesSelectSelectionInput(dpy, win, clipboard, XFixesSetSelectionOwnerNotifyMask);
    Offered o;
    o.targets = {utf8};
    offered = &o;
    int rounds = 0;
    Report("round 0");
    for (;;) {
        XEvent ev;
        NextOrLater(ev);
        if (ev.type == evBase + XFixesSelectionNotify) {
            auto &fe = reinterpret_cast<XFixesSelectionNotifyEvent &>(ev);
            if (fe.owner == win || fe.owner == None) continue;
            if (mode == "rewrite" && rounds >= 40) continue;
            std::string text;
            if (!Read(utf8, prop, fe.selection_timestamp, &text)) continue;
            o.data[utf8] = mode == "rewrite" ? Reversed(text) : text;
            XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
            Report("round " + std::to_string(++rounds));
            continue;
        }
        if (ev.type == PropertyNotify) NextPiece(ev.xproperty);
        if (ev.type == SelectionRequest) Serve(ev.xselectionrequest, o);
    }
}

int Flood() {
    Offered o;
    o.targets = {utf8};
    o.data[utf8] = "z\ny\n";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    long takes = 0;
    Report("ready");
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 100; ++i, ++takes) XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
        XFlush(dpy);
        XEvent ev;
        while (Next(ev, 0))
            if (ev.type == SelectionRequest) Serve(ev.xselectionrequest, o);
        usleep(1000);
    }
    Report("done " + std::to_string(takes));
    return 0;
}

int Twice() {
    Time t = ServerTime();
    XConvertSelection(dpy, clipboard, utf8, prop, win, t);
    XConvertSelection(dpy, clipboard, utf8, prop, win, t);
    // Both answers, each read whole before the next is looked at.
    std::vector<size_t> got;
    std::string cur;
    bool incrOn = false;
    int notifies = 0;
    XEvent ev;
    while (got.size() < 2) {
        if (!Next(ev, 10000)) break;
        if (ev.type == SelectionNotify && ev.xselection.target == utf8) {
            ++notifies;
            if (ev.xselection.property == None) {
                got.push_back(0);
                continue;
            }
            if (incrOn) continue;  // read once the one under way has ended
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char *data = nullptr;
            XGetWindowProperty(dpy, win, prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after,
                               &data);
            if (type == incr) {
                incrOn = true;
                cur.clear();
            } else {
                got.push_back(type == None ? 0 : items);
            }
            if (data) XFree(data);
        } else if (ev.type == PropertyNotify && incrOn && ev.xproperty.atom == prop &&
                   ev.xproperty.state == PropertyNewValue) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char *data = nullptr;
            XGetWindowProperty(dpy, win, prop, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after,
                               &data);
            if (type == incr) {
                // The second answer's announcement, once the first ended.
                cur.clear();
            } else if (items == 0) {
                got.push_back(cur.size());
                incrOn = false;
            } else {
                cur.append(reinterpret_cast<char *>(data), items);
            }
            if (data) XFree(data);
        }
    }
    std::string s = "got";
    for (size_t n : got) {
        s += ' ';
        s += std::to_string(n);
    }
    Report(s);
    return 0;
}

int Multiple() {
    // Property atoms that name nothing yet: a requestor may send any, and
    // interning a million would take the server longer than the test.
    const long kPairs = 1000000;
    std::vector<long> pairs;
    for (long i = 0; i < kPairs; ++i) {
        pairs.push_back(static_cast<long>(utf8));
        pairs.push_back(0x20000000L + i);
    }
    Report("ready");
    Atom mprop = A("JUDGE_MULTIPLE");
    XChangeProperty(dpy, win, mprop, atomPair, 32, PropModeReplace, reinterpret_cast<unsigned char *>(pairs.data()),
                    static_cast<int>(pairs.size()));
    Time t = ServerTime();
    auto start = std::chrono::steady_clock::now();
    XConvertSelection(dpy, clipboard, multiple, mprop, win, t);
    XEvent ev;
    for (;;) {
        if (!Next(ev, 30000)) {
            Report("no answer");
            return 1;
        }
        if (ev.type == SelectionNotify && ev.xselection.target == multiple) break;
    }
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    Report("answered-ms " + std::to_string(ms));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: judge_peer MODE REPORT [TEXT]\n");
        return 2;
    }
    std::string mode = argv[1];
    reportFile = argv[2];
    std::string text = argc > 3 ? argv[3] : "b\na\n";
    if (!Open()) return 2;
    prop = A("JUDGE_PROP");
    if (mode == "takeback" || mode == "rewrite") return Answerer(mode);
    if (mode == "flood") return Flood();
    if (mode == "twice") return Twice();
    if (mode == "multiple") return Multiple();
    return Owner(mode, text);
}
