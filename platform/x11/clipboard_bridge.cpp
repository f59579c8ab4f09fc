#include "clipboard_bridge.h"

#include "fetch.h"
#include "keeper.h"
#include "serve.h"
#include "x_errors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace win16::x11 {

namespace {

// Our texts above this size go to requestors in pieces, as the toolkits
// send theirs: some requestors cut a single large answer short.
constexpr size_t kServePiece = 256 * 1024;
// The pieces are of this size: each costs the requestor a round of
// events. xclip -o of a 100 MB text from us took 175 ms in pieces of
// 256 KB, 102 ms in 512 KB, 90 ms in 1 MB, 106 ms in 2 MB and 120 ms in
// 4 MB (medians of 9, two cores); of 10 MB, 22, 18, 19, 21 and 25 ms.
constexpr size_t kPieceSize = 1024 * 1024;
// A foreign text that comes this soon after a take of ours is another
// program's answer to it...
constexpr Time kReplyWithin = 2000;  // ms, server time
// ...and after this many such rounds for one copy, one is taken as it is:
// another program that rewrites every copy would otherwise go back and
// forth with us without end.
constexpr int kMostRounds = 3;

// The clipboard was lost while the keeper took over: to the keeper, or to
// a newer copy of another program's, which the keeper then leaves as it
// is. Its word, within the hand-over's time, tells which.
void HandedOver(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    bool kept = KeeperTookIt(static_cast<int>(std::max<long long>(left.count(), 0)));
    TRACE(kept ? "the keeper has the clipboard" : "the clipboard is another program's");
}

}  // namespace

ClipboardBridge::ClipboardBridge(Display *dpy) {
    x_.dpy = dpy;
    // Large blocks (a text, its pieces) in memory of their own, which goes
    // back to the system when they are freed: the heap's threshold for that
    // would otherwise rise with each large text and keep the next one.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Requestors vanish mid-transfer and send garbage: their errors are
    // theirs, and not printed.
    RouteXErrors(dpy, XConnection::Clipboard);
    int screen = DefaultScreen(dpy);
    XSetWindowAttributes attr{};
    attr.event_mask = PropertyChangeMask;
    x_.win = XCreateWindow(dpy, RootWindow(dpy, screen), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                           CWEventMask, &attr);
    x_.clipboard = x_.Intern("CLIPBOARD");
    x_.targets = x_.Intern("TARGETS");
    x_.timestamp = x_.Intern("TIMESTAMP");
    x_.multiple = x_.Intern("MULTIPLE");
    x_.incr = x_.Intern("INCR");
    x_.atomPair = x_.Intern("ATOM_PAIR");
    x_.utf8 = x_.Intern("UTF8_STRING");
    x_.textPlainUtf8 = x_.Intern("text/plain;charset=utf-8");
    x_.text = x_.Intern("TEXT");
    manager_ = x_.Intern("CLIPBOARD_MANAGER");
    saveTargets_ = x_.Intern("SAVE_TARGETS");
    stampProp_ = x_.Intern("_WIN16_TIMESTAMP");
    saveProp_ = x_.Intern("_WIN16_SAVE_TARGETS");
    long maxReq = XExtendedMaxRequestSize(dpy);
    if (maxReq <= 0) maxReq = XMaxRequestSize(dpy);
    // The request carries its own header besides the data.
    x_.maxChunk = std::min(kServePiece, static_cast<size_t>(maxReq) * 4 - 256);
    x_.maxPiece = std::min(kPieceSize, static_cast<size_t>(maxReq) * 4 - 256);
    fetch_ = std::make_unique<Fetcher>(
        x_, [this](Fetcher::Result r) { OnFetched(std::move(r.copy), r.ends, r.alt, r.bell); });
    serve_ = std::make_unique<Server>(x_);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    XFlush(dpy);
}

ClipboardBridge::~ClipboardBridge() {
    Stop();
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
    fetch_.reset();
    serve_.reset();
    if (x_.win) XDestroyWindow(x_.dpy, x_.win);
    XCloseDisplay(x_.dpy);
    UnrouteXErrors(x_.dpy);
}

bool ClipboardBridge::ClaimInstance(const std::string &name) {
    instance_ = XInternAtom(x_.dpy, name.c_str(), False);
    // Looking and taking under one grab: two copies started at once cannot
    // both find the selection free.
    XGrabServer(x_.dpy);
    bool free = XGetSelectionOwner(x_.dpy, instance_) == None;
    if (free) XSetSelectionOwner(x_.dpy, instance_, x_.win, CurrentTime);
    XUngrabServer(x_.dpy);
    XSync(x_.dpy, False);
    return free && XGetSelectionOwner(x_.dpy, instance_) == x_.win;
}

void ClipboardBridge::Start(ForeignFn onForeign) {
    onForeign_ = std::move(onForeign);
    int evBase = 0, errBase = 0;
    if (XFixesQueryExtension(x_.dpy, &evBase, &errBase)) {
        xfixesEvent_ = evBase + XFixesSelectionNotify;
        XFixesSelectSelectionInput(x_.dpy, x_.win, x_.clipboard, XFixesSetSelectionOwnerNotifyMask);
    } else {
        std::fprintf(stderr, "win16: the X server lacks XFIXES; changes by other programs are not seen\n");
    }
    watching_ = true;
    XFlush(x_.dpy);
    thread_ = std::thread([this] { Run(); });
}

void ClipboardBridge::StartWithoutClipboard() {
    watching_ = false;
    thread_ = std::thread([this] { Run(); });
}

void ClipboardBridge::Wake() {
    if (wakeWrite_ < 0) return;
    char c = 1;
    while (write(wakeWrite_, &c, 1) < 0 && errno == EINTR) {}
}

void ClipboardBridge::Publish(std::string cp932, std::optional<bool> lfLines) {
    Published p;
    p.cp932 = std::move(cp932);
    p.lfLines = lfLines;
    Enqueue(std::move(p));
}

void ClipboardBridge::PublishView(std::string_view cp932, std::optional<bool> lfLines) {
    Form form;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        form = form_;
    }
    std::optional<TextBlock> utf8;
    bool noMemory = false;
    try {
        utf8 = Cp932ToUtf8Block(cp932, lfLines.value_or(form.lfLines), form.alt);
    } catch (const std::bad_alloc &) { noMemory = true; }
    if (!utf8) {
        Unconverted(noMemory);
        Bell();
        return;
    }
    Published p;
    p.lfLines = lfLines;
    try {
        p.utf8 = std::make_shared<const TextBlock>(std::move(*utf8));
    } catch (const std::bad_alloc &) {
        Unconverted(true);
        Bell();
        return;
    }
    Enqueue(std::move(p));
}

void ClipboardBridge::PublishShared(std::shared_ptr<SharedText> text, std::optional<bool> lfLines, bool unchanged) {
    Published p;
    p.shared = std::move(text);
    p.unchanged = unchanged;
    p.lfLines = lfLines;
    Enqueue(std::move(p));
}

void ClipboardBridge::Enqueue(Published p) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Kept as if seen on a foreign text: the clipboard pass over a
        // drop's result goes back the same way.
        if (p.lfLines) form_.lfLines = *p.lfLines;
        try {
            publish_.push_back(std::move(p));
        } catch (const std::bad_alloc &) {
            ++bells_;  // the X side keeps what it has, and that is heard
        }
    }
    Wake();
}

ClipboardBridge::Form ClipboardBridge::CurrentForm() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return form_;
}

void ClipboardBridge::Unconverted(bool noMemory) {
    // The X clipboard keeps what it holds, which is heard: the result the
    // user waits for does not come.
    std::fprintf(stderr, noMemory ? "win16: no memory for the clipboard text as UTF-8; "
                                    "the X clipboard keeps what it holds\n"
                                  : "win16: the clipboard text is no code page 932 text; "
                                    "the X clipboard keeps what it holds\n");
    if (noMemory) malloc_trim(0);
}

void ClipboardBridge::Bell() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++bells_;
    }
    Wake();
}

void ClipboardBridge::Later(std::chrono::milliseconds delay, std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        later_.emplace_back(Clock::now() + delay, std::move(fn));
    }
    Wake();
}

void ClipboardBridge::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    Wake();
    thread_.join();
}

// ---- the thread ----

void ClipboardBridge::Run() {
    // What is on CLIPBOARD already counts as the first change, as a viewer
    // joining the chain is shown what the clipboard holds.
    if (watching_) {
        Window owner = XGetSelectionOwner(x_.dpy, x_.clipboard);
        if (owner != None && owner != x_.win) ownerSeen_ = CurrentTime;
    }
    while (phase_ != Phase::Done) {
        // Commands and timers first: their round trips may read events into
        // Xlib's queue, which the poll below would not see.
        Guarded([&] { TakeCommands(); });
        Guarded([&] { Expire(Clock::now()); });
        if (phase_ == Phase::Done) break;
        // A run of owner changes is looked at once, after the events that
        // told of them.
        if (ownerSeen_) Guarded([&] { LookAtOwner(); });
        while (phase_ != Phase::Done && XPending(x_.dpy)) {
            XEvent ev;
            XNextEvent(x_.dpy, &ev);
            Guarded([&] { HandleEvent(ev); });
        }
        if (phase_ == Phase::Done) break;
        if (ownerSeen_) continue;
        // The way out, once a text of ours on its way owns the clipboard
        // and the requestors reading it have their whole text (a hand-over
        // would leave them waiting for pieces that never come); its round
        // trips may read events, so round again before waiting.
        if (phase_ == Phase::Stopping && !pendingText_ &&
            ((serve_->Idle() && fetch_->state() == Fetcher::State::Idle) || Clock::now() >= drainBy_)) {
            Guarded([&] { Leave(); });
            // Still watching a late text's owner: the poll below waits.
            if (phase_ != Phase::Stopping || pendingText_ || !lateText_) continue;
        }
        if (phase_ == Phase::Finishing && (serve_->Idle() || Clock::now() >= drainBy_)) break;
        // A keeper is done when another program has the clipboard.
        if (phase_ == Phase::Keeping && !serve_->Owns() && !pendingText_ && serve_->Idle()) break;
        pollfd fds[2] = {{ConnectionNumber(x_.dpy), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int n = poll(fds, wakeRead_ >= 0 ? 2 : 1, PollTimeout(Clock::now()));
        if (n > 0 && (fds[1].revents & POLLIN)) {
            char buf[64];
            while (read(wakeRead_, buf, sizeof buf) > 0) {}
        }
        if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            std::fprintf(stderr, "win16: the connection to the X display was lost\n");
            break;
        }
    }
}

void ClipboardBridge::Guarded(const std::function<void()> &step) {
    // Out of memory in the middle of a step: the fetch in hand is given up,
    // what we serve stays as it was, and the bell tells of it.
    try {
        step();
    } catch (const std::exception &e) {
        if (fetch_->state() != Fetcher::State::Idle) {
            try {
                fetch_->GiveUp(e.what());
            } catch (const std::exception &) {}
        } else {
            std::fprintf(stderr, "win16: the X clipboard gave up a transfer: %s\n", e.what());
            XBell(x_.dpy, 0);
        }
    }
}

void ClipboardBridge::TakeCommands() {
    std::vector<Published> texts;
    int bells;
    bool stop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        texts.swap(publish_);
        bells = bells_;
        bells_ = 0;
        stop = stopping_;
    }
    for (; bells > 0; --bells) XBell(x_.dpy, 0);
    bool lfGiven = std::any_of(texts.begin(), texts.end(), [](const Published &t) { return t.lfLines.has_value(); });
    // Only the last text matters; the earlier ones were replaced on the
    // programs' clipboard already.
    if (!texts.empty() && watching_) TakePublished(texts.back(), lfGiven);
    if (stop && phase_ == Phase::Running) {
        phase_ = Phase::Stopping;
        // A requestor that keeps reading is given as long as one that
        // stops: the end of the program waits for no one without bound.
        drainBy_ = Clock::now() + Limits::Get().patience;
    }
}

void ClipboardBridge::TakePublished(Published &text, bool lfGiven) {
    std::string_view cp932 = text.shared ? text.shared->View() : std::string_view(text.cp932);
    if (text.utf8)
        TRACE("the programs' clipboard holds a text of %zu bytes as UTF-8", text.utf8->size);
    else
        TRACE("the programs' clipboard holds %zu bytes", cp932.size());
    // A result equal to the foreign text it was made from changes nothing:
    // its owner keeps the clipboard, and the formats it offers beside it.
    // The programs tell it of their own; a text in code page 932 is looked
    // at here.
    if (foreign_ && !lfGiven && !pendingText_ && fetch_->state() == Fetcher::State::Idle && !ownerSeen_) {
        bool same = false;
        if (text.unchanged) {
            std::shared_ptr<SharedText> f = foreignText_.lock();
            same = f && f == text.shared;
        } else if (!text.utf8) {
            same = foreign_->first == cp932.size() && foreign_->second == std::hash<std::string_view>{}(cp932);
        }
        if (same) {
            TRACE("the result is the text as it came: its owner keeps the clipboard");
            return;
        }
    }
    // A newer copy by another program is on its way to the programs, and
    // replaces this text there: it is not to replace that copy here.
    if (fetch_->state() != Fetcher::State::Idle || ownerSeen_) {
        TRACE("a newer copy by another program comes: the result stays off the X clipboard");
        return;
    }
    // The server tells the time for the ownership while the text is
    // converted.
    RequestTimestamp();
    XFlush(x_.dpy);
    if (text.utf8) {
        pendingText_ = std::move(text.utf8);
        return;
    }
    Form form = CurrentForm();
    std::optional<TextBlock> utf8;
    bool noMemory = false, taken = false;
    try {
        utf8 = Cp932ToUtf8Block(cp932, text.lfLines.value_or(form.lfLines), form.alt);
        if (utf8) {
            pendingText_ = std::make_shared<const TextBlock>(std::move(*utf8));
            taken = true;
        }
    } catch (const std::bad_alloc &) { noMemory = true; }
    TRACE("as UTF-8: %zu bytes", taken ? pendingText_->size : 0);
    if (!taken) {
        utf8.reset();
        Unconverted(noMemory);
        XBell(x_.dpy, 0);
    }
}

void ClipboardBridge::Leave() {
    Window owner = lateText_ && !serve_->Owns() ? XGetSelectionOwner(x_.dpy, x_.clipboard) : None;
    // An owner that serves its text once leaves right after: it is given
    // a moment for that.
    if (lateText_ && owner != None && owner != x_.win && Clock::now() < lateUntil_) return;
    if (!serve_->Owns() && lateText_ && owner == None) {
        // The copy fetched as the program ended had an owner that is gone
        // now (it served its text once): that text is what the user
        // copied, and the keeper keeps it as it came.
        Form form = CurrentForm();
        std::optional<TextBlock> utf8 = Cp932ToUtf8Block(lateText_->View(), form.lfLines, form.alt);
        lateText_.reset();
        if (utf8) {
            pendingText_ = std::make_shared<const TextBlock>(std::move(*utf8));
            RequestTimestamp();
            XFlush(x_.dpy);
            return;  // Leave comes again once the text owns the clipboard
        }
    }
    lateText_.reset();
    if (!serve_->Owns()) {
        Finish();
        return;
    }
    if (XGetSelectionOwner(x_.dpy, manager_) != None) {
        // Ask the manager to take every text target we serve; it reads
        // them from us before it answers.
        Atom keep[2] = {x_.utf8, x_.textPlainUtf8};
        XChangeProperty(x_.dpy, x_.win, saveProp_, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(keep), 2);
        XConvertSelection(x_.dpy, manager_, saveTargets_, saveProp_, x_.win, serve_->Since());
        phase_ = Phase::Saving;
        leaveDeadline_ = Clock::now() + Limits::Get().manager;
        XFlush(x_.dpy);
        return;
    }
    HandToKeeper();
}

void ClipboardBridge::HandToKeeper() {
    // Another program may have taken the clipboard meanwhile.
    if (!serve_->Owns()) {
        Finish();
        return;
    }
    if (!StartKeeper(serve_->Text()->View(), serve_->Since())) {
        std::fprintf(stderr, "win16: the clipboard text ends with the program\n");
        Finish();
        return;
    }
    // Done when the keeper has taken the clipboard from us.
    phase_ = Phase::Handing;
    leaveDeadline_ = Clock::now() + Limits::Get().handover;
}

void ClipboardBridge::Finish() {
    phase_ = Phase::Finishing;
    // Transfers begun while the text was handed over get a bound of their
    // own.
    drainBy_ = std::max(drainBy_, Clock::now() + Limits::Get().patience);
}

void ClipboardBridge::Keep(TextBlock utf8, Time since, const std::function<void(bool took)> &told) {
    phase_ = Phase::Keeping;
    watching_ = false;
    // The server refuses the program's own time once another program
    // copied after it.
    XSetSelectionOwner(x_.dpy, x_.clipboard, x_.win, since);
    bool took = XGetSelectionOwner(x_.dpy, x_.clipboard) == x_.win;
    if (told) told(took);
    if (!took) {
        TRACE("another program copied after %lu: its copy stands", since);
        return;
    }
    serve_->Own(std::make_shared<const TextBlock>(std::move(utf8)), since);
    Run();
}

void ClipboardBridge::RequestTimestamp() {
    // A zero-length append makes the server report the time, which is what
    // the ownership must carry (CurrentTime would confuse requestors).
    XChangeProperty(x_.dpy, x_.win, stampProp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
}

void ClipboardBridge::OnTimestamp(Time t) {
    if (!pendingText_) return;
    std::shared_ptr<const TextBlock> text = std::move(pendingText_);
    // Another program took the clipboard since: its copy is newer than
    // this text, and replaces it on the programs' side too.
    if (phase_ == Phase::Running && (fetch_->state() != Fetcher::State::Idle || ownerSeen_)) {
        TRACE("a newer copy by another program came: ours stays off the X clipboard");
        return;
    }
    if (phase_ == Phase::Running) {
        // A copy made since the one this result answers, that we have not
        // heard of yet: its owner is one we never looked at. The look and
        // the take under one grab, so that none comes between them.
        XGrabServer(x_.dpy);
        Window now = XGetSelectionOwner(x_.dpy, x_.clipboard);
        bool newer = now != None && now != x_.win && now != judged_;
        if (!newer) XSetSelectionOwner(x_.dpy, x_.clipboard, x_.win, t);
        XUngrabServer(x_.dpy);
        if (newer) {
            TRACE("0x%lx copied since: ours stays off the X clipboard", now);
            ownerSeen_ = CurrentTime;  // looked at next
            return;
        }
    } else {
        XSetSelectionOwner(x_.dpy, x_.clipboard, x_.win, t);
    }
    TRACE("took CLIPBOARD at %lu with %zu bytes", t, text->size);
    if (XGetSelectionOwner(x_.dpy, x_.clipboard) != x_.win) {
        std::fprintf(stderr, "win16: could not take the X clipboard\n");
        return;
    }
    serve_->Own(std::move(text), t);
    // Whatever was being fetched is older than our take: asked now, we
    // would be asking ourselves.
    fetch_->Drop();
    foreign_.reset();
    foreignText_.reset();
    lastTakeOurs_ = true;
    lastTake_ = t;
}

int ClipboardBridge::PollTimeout(Clock::time_point now) const {
    Clock::time_point next = std::min(serve_->Deadline(), fetch_->Deadline());
    if (phase_ == Phase::Saving || phase_ == Phase::Handing) next = std::min(next, leaveDeadline_);
    if (phase_ == Phase::Stopping && lateText_) next = std::min(next, now + std::chrono::milliseconds(50));
    if (((phase_ == Phase::Stopping && !pendingText_) || phase_ == Phase::Finishing) && !serve_->Idle())
        next = std::min(next, drainBy_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &l : later_) next = std::min(next, l.first);
    }
    if (next == Clock::time_point::max()) return -1;
    if (next <= now) return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
}

void ClipboardBridge::Expire(Clock::time_point now) {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = later_.begin(); it != later_.end();) {
            if (it->first <= now) {
                due.push_back(std::move(it->second));
                it = later_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &fn : due) fn();
    serve_->Expire(now);
    fetch_->Expire(now);
    if (phase_ == Phase::Saving && leaveDeadline_ <= now) {
        std::fprintf(stderr, "win16: the clipboard manager did not answer in time\n");
        HandToKeeper();
    } else if (phase_ == Phase::Handing && leaveDeadline_ <= now) {
        std::fprintf(stderr, "win16: the clipboard was not taken over; its text ends with the program\n");
        Finish();
    }
}

void ClipboardBridge::HandleEvent(XEvent &ev) {
    if (xfixesEvent_ && ev.type == xfixesEvent_) {
        auto &fe = reinterpret_cast<XFixesSelectionNotifyEvent &>(ev);
        TRACE("CLIPBOARD owner 0x%lx at %lu", fe.owner, fe.selection_timestamp);
        // Our own takes are no change by another program; an owner that
        // went away leaves the programs' clipboard as it is.
        if (fe.selection == x_.clipboard && fe.owner != x_.win && fe.owner != None) ownerSeen_ = fe.selection_timestamp;
        return;
    }
    switch (ev.type) {
    case SelectionNotify:
        if (ev.xselection.selection == manager_ && ev.xselection.target == saveTargets_) {
            // Taken; or refused, and then the keeper takes it.
            if (phase_ == Phase::Saving) {
                if (ev.xselection.property != None)
                    Finish();
                else
                    HandToKeeper();
            }
        } else {
            fetch_->OnSelectionNotify(ev.xselection);
        }
        break;
    case SelectionRequest: serve_->OnRequest(ev.xselectionrequest); break;
    case DestroyNotify:
        if (ev.xdestroywindow.window != x_.win) serve_->OnDestroy(ev.xdestroywindow.window);
        break;
    case SelectionClear:
        // Only the server's word counts: a clear that comes after a take of
        // ours made since is an old one.
        if (ev.xselectionclear.selection == x_.clipboard && ev.xselectionclear.window == x_.win && serve_->Owns() &&
            XGetSelectionOwner(x_.dpy, x_.clipboard) != x_.win) {
            serve_->Disown();
            if (phase_ == Phase::Handing) {
                HandedOver(leaveDeadline_);
                Finish();
            }
        }
        break;
    case PropertyNotify:
        if (ev.xproperty.window == x_.win) {
            if (ev.xproperty.atom == stampProp_)
                OnTimestamp(ev.xproperty.time);
            else if (ev.xproperty.state == PropertyNewValue)
                fetch_->OnNewValue(ev.xproperty.atom);
        } else {
            serve_->OnRequestorProperty(ev.xproperty);
        }
        break;
    default: break;
    }
}

// ---- other programs' copies ----

void ClipboardBridge::LookAtOwner() {
    Time when = *ownerSeen_;
    ownerSeen_.reset();
    Window owner = XGetSelectionOwner(x_.dpy, x_.clipboard);
    TRACE("CLIPBOARD is 0x%lx's", owner);
    // Ours: the changes seen came before a take of ours. Nobody's: the
    // programs' clipboard stays as it is.
    if (owner == x_.win || owner == None) return;
    judged_ = owner;
    if (serve_->Owns()) {
        serve_->Disown();
        if (phase_ == Phase::Handing) {
            HandedOver(leaveDeadline_);
            Finish();
        }
    }
    // On the way out, and in a keeper, nothing more is fetched.
    if (phase_ != Phase::Running) return;
    // Another program that read our text and took the clipboard right
    // after us answers it; round after round, one answer is taken as it is
    // (left with its owner), and the back and forth ends there.
    bool answer = lastTakeOurs_ && when != CurrentTime && when - lastTake_ <= kReplyWithin && serve_->ReadBy(owner);
    lastTakeOurs_ = false;
    rounds_ = answer ? rounds_ + 1 : 0;
    if (!answer) answered_.reset();
    answer_ = answer;
    // The text before this answer: an answer that repeats it is a loop.
    if (answer) answered_ = lastTaken_;
    foreign_.reset();
    foreignText_.reset();
    if (rounds_ >= kMostRounds) {
        TRACE("round %d with another program's answers: left with its owner", rounds_);
        fetch_->Drop();
        ForeignCopy copy;
        copy.verdict = Verdict::Loop;
        Hand(std::move(copy));
        return;
    }
    fetch_->OwnerChanged(when);
}

void ClipboardBridge::OnFetched(ForeignCopy copy, LineEnds ends, AltForms alt, bool bell) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (copy.HasText()) form_.alt = alt;
        // The way back follows the line ends of the last text seen. A text
        // that mixes both keeps its bytes: which LF was meant how cannot be
        // told, and the way back could not restore it.
        if (ends == LineEnds::BareLf)
            form_.lfLines = true;
        else if (ends != LineEnds::Nothing)
            form_.lfLines = false;
    }
    std::shared_ptr<SharedText> taken;
    if (copy.verdict == Verdict::Text && copy.HasText()) copy.shared = taken = copy.TakeShared();
    // Its hash tells a result equal to it, and an answer that repeats it.
    bool noted = false;
    auto note = [&] {
        size_t hash = std::hash<std::string_view>{}(taken->View());
        foreign_.emplace(taken->size(), hash);
        lastTaken_ = hash;
        noted = true;
        return hash;
    };
    // An answer that is the text it answered, or the one before it, goes
    // round in a circle: taken as it is.
    if (taken && answer_ && answered_ && note() == *answered_) {
        TRACE("another program's answer repeats a text: left with its owner");
        copy.verdict = Verdict::Loop;
        copy.shared.reset();
        taken.reset();
    }
    // On the way out the programs convert no more copies.
    if (phase_ != Phase::Running && phase_ != Phase::Keeping) {
        if (taken) {
            if (!noted) note();
            lateText_ = std::move(taken);
            lateUntil_ = Clock::now() + Limits::Get().manager;
        }
        return;
    }
    foreignText_ = taken;
    Hand(std::move(copy));
    // Any other text is looked at once it has gone on, while the programs
    // convert it: nothing that the hash decides comes before that.
    if (taken && !noted) note();
    if (bell) XBell(x_.dpy, 0);
}

void ClipboardBridge::Hand(ForeignCopy copy) {
    if (onForeign_) onForeign_(std::move(copy));
}

}  // namespace win16::x11
