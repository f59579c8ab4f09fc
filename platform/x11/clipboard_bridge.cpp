#include "clipboard_bridge.h"

#include "codepage.h"
#include "keeper.h"
#include "x_errors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace win16::x11 {

namespace {

#define TRACE(...)                         \
    do {                                   \
        if (Tracing()) Trace(__VA_ARGS__); \
    } while (0)

// A requestor that stops reading, or an owner that stops sending, is given
// up after this long without progress.
constexpr std::chrono::seconds kTransferPatience{10};
// How long the end of the program waits for a clipboard manager to take
// the text; then a keeper of ours takes it.
constexpr std::chrono::seconds kSavePatience{1};
// How long it waits for the keeper to take the clipboard.
constexpr std::chrono::seconds kHandPatience{2};
// Our texts above this size go to requestors in pieces of this size, as the
// toolkits send theirs: some requestors cut a single large answer short.
constexpr size_t kServePiece = 256 * 1024;

// A foreign text is fetched up to a quarter of the machine's memory, or of
// the address space the process may use if that is less, whatever size its
// owner announces; past it the fetch is given up.
size_t FetchCeiling() {
    static const size_t ceiling = [] {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        size_t phys = pages > 0 && page > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(page) : size_t{1} << 32;
        size_t c = phys / 4;
        rlimit as{};
        if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
            c = std::min(c, static_cast<size_t>(as.rlim_cur / 4));
        return c;
    }();
    return ceiling;
}

// Whether bytes that come in pieces are well-formed UTF-8.
class Utf8Check {
public:
    void Add(std::string_view s) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()), *end = p + s.size();
        while (p < end && !bad_) {
            if (need_ == 0) {
                // ASCII runs, a word at a time
                while (end - p >= 8) {
                    uint64_t w;
                    std::memcpy(&w, p, 8);
                    if (w & 0x8080808080808080ull) break;
                    p += 8;
                }
                if (p == end) break;
                unsigned c = *p++;
                if (c < 0x80) continue;
                lo_ = 0x80;
                hi_ = 0xBF;
                if (c >= 0xC2 && c <= 0xDF) {
                    need_ = 1;
                } else if (c >= 0xE0 && c <= 0xEF) {
                    need_ = 2;
                    if (c == 0xE0) lo_ = 0xA0;
                    if (c == 0xED) hi_ = 0x9F;  // no surrogates
                } else if (c >= 0xF0 && c <= 0xF4) {
                    need_ = 3;
                    if (c == 0xF0) lo_ = 0x90;
                    if (c == 0xF4) hi_ = 0x8F;
                } else {
                    bad_ = true;
                }
            } else {
                unsigned c = *p++;
                if (c < lo_ || c > hi_) bad_ = true;
                lo_ = 0x80;
                hi_ = 0xBF;
                --need_;
            }
        }
    }
    bool Ok() const { return !bad_ && need_ == 0; }

private:
    unsigned need_ = 0, lo_ = 0x80, hi_ = 0xBF;
    bool bad_ = false;
};

// A stream made ready for `expected` bytes if there is room for that, else
// one that grows as the text comes: a size announced is no promise.
Utf8ToCp932Stream SizedStream(size_t expected) {
    try {
        return Utf8ToCp932Stream(std::min(expected, FetchCeiling()));
    } catch (const std::bad_alloc &) { return Utf8ToCp932Stream(); }
}

// A UTF-8 text as ISO 8859-1 (the STRING target), or null when some
// character lies above U+00FF or the UTF-8 is malformed. Decided before any
// room is made: a Japanese text asked for its targets costs no copy.
std::shared_ptr<const TextBlock> Utf8ToLatin1(std::string_view utf8) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
    size_t n = 0;
    for (size_t i = 0; i < utf8.size(); ++i, ++n) {
        if (at(i) < 0x80) continue;
        if ((at(i) != 0xC2 && at(i) != 0xC3) || i + 1 == utf8.size() || (at(i + 1) & 0xC0) != 0x80) return nullptr;
        ++i;
    }
    auto block = std::make_shared<TextBlock>();
    block->size = n;
    block->bytes = std::make_unique<char[]>(n + 1);
    char *o = block->bytes.get();
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned c = at(i);
        if (c >= 0x80) c = ((c & 0x1F) << 6) | (at(++i) & 0x3F);
        *o++ = static_cast<char>(c);
    }
    return block;
}

// The pieces of an incremental transfer, converted on a thread of their
// own and in order, so that the bridge reads the next piece meanwhile.
class PieceConverter {
public:
    PieceConverter(size_t expected, bool latin1)
        : latin1_(latin1), text_(SizedStream(expected)), thread_([this] { Run(); }) {}
    ~PieceConverter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
            ended_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    PieceConverter(const PieceConverter &) = delete;
    PieceConverter &operator=(const PieceConverter &) = delete;

    void Add(XBytes data, size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.emplace_back(std::move(data), bytes);
        }
        wake_.notify_one();
    }
    // Waits for the pieces given so far. `failed`: the text was no UTF-8,
    // or there was no memory for it.
    std::optional<std::string> Finish(LineEnds *ends, AltForms *alt, bool *failed) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        wake_.notify_one();
        thread_.join();
        *failed = noMemory_ || !check_.Ok();
        if (*failed) return std::nullopt;
        return text_.Finish(ends, alt);
    }

private:
    void Run() {
        for (;;) {
            std::pair<XBytes, size_t> piece;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty() || ended_; });
                if (cancelled_ || queue_.empty()) return;
                piece = std::move(queue_.front());
                queue_.pop_front();
            }
            std::string_view bytes(reinterpret_cast<const char *>(piece.first.get()), piece.second);
            if (noMemory_) continue;  // the rest is only taken off the queue
            try {
                if (latin1_) {
                    text_.Add(Latin1ToUtf8(bytes));
                } else {
                    check_.Add(bytes);
                    text_.Add(bytes);
                }
            } catch (const std::bad_alloc &) {
                // The text is given up, not the program: what it holds so
                // far goes now.
                noMemory_ = true;
                text_ = Utf8ToCp932Stream();
            }
        }
    }

    const bool latin1_;
    Utf8ToCp932Stream text_;  // the thread's until it ends
    Utf8Check check_;
    bool noMemory_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<XBytes, size_t>> queue_;
    bool ended_ = false, cancelled_ = false;
    std::thread thread_;
};

}  // namespace

struct ClipboardBridge::Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const TextBlock> data;
    size_t offset = 0;
    Clock::time_point deadline;
};

struct ClipboardBridge::Fetch {
    Atom target;
    Atom property;
    Time time;
    bool incr = false;
    size_t announced = 0;  // the size an incremental transfer gave
    size_t bytes = 0;
    // A text in one piece is converted at once; the pieces of an
    // incremental transfer while the owner sends the next one.
    std::optional<Utf8ToCp932Stream> text;
    Utf8Check check;
    std::unique_ptr<PieceConverter> converter;
    Clock::time_point deadline;
};

ClipboardBridge::ClipboardBridge(Display *dpy) : dpy_(dpy) {
    // Requestors vanish mid-transfer and send garbage: their errors are
    // theirs, and not printed.
    RouteXErrors(dpy_, XConnection::Clipboard);
    int screen = DefaultScreen(dpy_);
    XSetWindowAttributes attr{};
    attr.event_mask = PropertyChangeMask;
    win_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                         CWEventMask, &attr);
    auto intern = [&](const char *n) { return XInternAtom(dpy_, n, False); };
    clipboard_ = intern("CLIPBOARD");
    targets_ = intern("TARGETS");
    utf8_ = intern("UTF8_STRING");
    textPlainUtf8_ = intern("text/plain;charset=utf-8");
    text_ = intern("TEXT");
    timestamp_ = intern("TIMESTAMP");
    incr_ = intern("INCR");
    multiple_ = intern("MULTIPLE");
    manager_ = intern("CLIPBOARD_MANAGER");
    saveTargets_ = intern("SAVE_TARGETS");
    atomPair_ = intern("ATOM_PAIR");
    stampProp_ = intern("_WIN16_TIMESTAMP");
    saveProp_ = intern("_WIN16_SAVE_TARGETS");
    // Each fetch reads into its own property, so the late pieces of a
    // fetch that was given up cannot mix into the next one.
    for (const char *n : {"_WIN16_CLIP0", "_WIN16_CLIP1", "_WIN16_CLIP2", "_WIN16_CLIP3"})
        fetchProps_.push_back(intern(n));

    int evBase = 0, errBase = 0;
    if (XFixesQueryExtension(dpy_, &evBase, &errBase)) {
        xfixesEvent_ = evBase + XFixesSelectionNotify;
        XFixesSelectSelectionInput(dpy_, win_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    } else {
        std::fprintf(stderr, "win16: the X server lacks XFIXES; changes by other programs are not seen\n");
    }
    long maxReq = XExtendedMaxRequestSize(dpy_);
    if (maxReq <= 0) maxReq = XMaxRequestSize(dpy_);
    // The request carries its own header besides the data.
    maxChunk_ = std::min(kServePiece, static_cast<size_t>(maxReq) * 4 - 256);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    XFlush(dpy_);
}

ClipboardBridge::~ClipboardBridge() {
    Stop();
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
    if (win_) XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
    UnrouteXErrors(dpy_);
}

bool ClipboardBridge::ClaimInstance(const std::string &name) {
    instance_ = XInternAtom(dpy_, name.c_str(), False);
    // Looking and taking under one grab: two copies started at once cannot
    // both find the selection free.
    XGrabServer(dpy_);
    bool free = XGetSelectionOwner(dpy_, instance_) == None;
    if (free) XSetSelectionOwner(dpy_, instance_, win_, CurrentTime);
    XUngrabServer(dpy_);
    XSync(dpy_, False);
    return free && XGetSelectionOwner(dpy_, instance_) == win_;
}

void ClipboardBridge::Start(ForeignFn onForeign) {
    onForeign_ = std::move(onForeign);
    thread_ = std::thread([this] { Run(); });
}

void ClipboardBridge::Wake() {
    if (wakeWrite_ < 0) return;
    char c = 1;
    while (write(wakeWrite_, &c, 1) < 0 && errno == EINTR) {}
}

void ClipboardBridge::Publish(std::string cp932, std::optional<bool> lfLines) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            publish_.emplace_back(std::move(cp932), lfLines);
        } catch (const std::bad_alloc &) {
            ++bells_;  // the X side keeps what it has, and that is heard
        }
    }
    Wake();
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
    Window owner = XGetSelectionOwner(dpy_, clipboard_);
    if (owner != None && owner != win_) OnOwnerChange(owner, CurrentTime);

    while (!finished_) {
        // Commands and timers first: their round trips may read events into
        // Xlib's queue, which the poll below would not see.
        Guarded([&] { TakeCommands(); });
        Guarded([&] { Expire(Clock::now()); });
        if (finished_) break;
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            Guarded([&] { HandleEvent(ev); });
            if (finished_) break;
        }
        if (finished_) break;
        // The way out, once a text of ours on its way owns the clipboard;
        // its round trips may read events, so round again before waiting.
        if (stopAsked_ && leaving_ == Leaving::No && !pendingText_) {
            Leave();
            continue;
        }
        // A keeper is done when another program has the clipboard.
        if (keeper_ && !owned_ && !pendingText_ && transfers_.empty()) break;
        pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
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
        std::fprintf(stderr, "win16: the X clipboard gave up a transfer: %s\n", e.what());
        if (fetch_) {
            Abandon(fetch_->property);
            fetch_.reset();
            malloc_trim(0);
            // As for any failed fetch: no text the programs can take.
            try {
                if (onForeign_) onForeign_(std::nullopt);
            } catch (const std::exception &) {}
        }
        XBell(dpy_, 0);
    }
}

void ClipboardBridge::TakeCommands() {
    std::vector<std::pair<std::string, std::optional<bool>>> texts;
    int bells;
    bool stop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        texts.swap(publish_);
        bells = bells_;
        bells_ = 0;
        stop = stopping_;
    }
    for (; bells > 0; --bells) XBell(dpy_, 0);
    // Kept as if seen on a foreign text: the clipboard pass over a drop's
    // result goes back the same way.
    for (const auto &t : texts)
        if (t.second) lfLines_ = *t.second;
    if (!texts.empty()) {
        // Only the last one matters; the earlier ones were replaced on the
        // programs' clipboard already.
        const std::string &cp932 = texts.back().first;
        TRACE("the programs' clipboard holds %zu bytes", cp932.size());
        // The server tells the time for the ownership while the text is
        // converted.
        RequestTimestamp();
        XFlush(dpy_);
        std::optional<TextBlock> utf8;
        bool noMemory = false, taken = false;
        try {
            utf8 = Cp932ToUtf8Block(cp932, lfLines_, altForms_);
            if (utf8) {
                pendingText_ = std::make_shared<const TextBlock>(std::move(*utf8));
                taken = true;
            }
        } catch (const std::bad_alloc &) { noMemory = true; }
        TRACE("as UTF-8: %zu bytes", taken ? pendingText_->size : 0);
        if (!taken) {
            // The X clipboard keeps what it holds, which is heard: the
            // result the user waits for does not come.
            std::fprintf(stderr, noMemory ? "win16: no memory for the clipboard text as UTF-8; "
                                            "the X clipboard keeps what it holds\n"
                                          : "win16: the clipboard text is no code page 932 text; "
                                            "the X clipboard keeps what it holds\n");
            XBell(dpy_, 0);
            utf8.reset();
            malloc_trim(0);
        }
    }
    if (stop) stopAsked_ = true;
}

void ClipboardBridge::Leave() {
    if (!owned_ || !ownedText_) {
        finished_ = true;
        return;
    }
    if (XGetSelectionOwner(dpy_, manager_) != None) {
        // Ask the manager to take every text target we serve; it reads
        // them from us before it answers.
        Atom keep[2] = {utf8_, textPlainUtf8_};
        XChangeProperty(dpy_, win_, saveProp_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(keep),
                        2);
        XConvertSelection(dpy_, manager_, saveTargets_, saveProp_, win_, ownedSince_);
        leaving_ = Leaving::Saving;
        leaveDeadline_ = Clock::now() + kSavePatience;
        XFlush(dpy_);
        return;
    }
    HandToKeeper();
}

void ClipboardBridge::HandToKeeper() {
    // Another program may have taken the clipboard meanwhile.
    if (!owned_ || !ownedText_) {
        finished_ = true;
        return;
    }
    if (!StartKeeper(ownedText_->View(), ownedSince_)) {
        std::fprintf(stderr, "win16: the clipboard text ends with the program\n");
        finished_ = true;
        return;
    }
    // Done when the keeper has taken the clipboard from us.
    leaving_ = Leaving::Handing;
    leaveDeadline_ = Clock::now() + kHandPatience;
}

void ClipboardBridge::Keep(TextBlock utf8, Time since, const std::function<void(bool took)> &told) {
    keeper_ = true;
    // The server refuses the program's own time once another program
    // copied after it.
    XSetSelectionOwner(dpy_, clipboard_, win_, since);
    bool took = XGetSelectionOwner(dpy_, clipboard_) == win_;
    if (told) told(took);
    if (!took) {
        TRACE("another program copied after %lu: its copy stands", since);
        return;
    }
    ownedText_ = std::make_shared<const TextBlock>(std::move(utf8));
    ownedSince_ = since;
    owned_ = true;
    Run();
}

void ClipboardBridge::RequestTimestamp() {
    // A zero-length append makes the server report the time, which is what
    // the ownership must carry (CurrentTime would confuse requestors).
    XChangeProperty(dpy_, win_, stampProp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
}

void ClipboardBridge::OnTimestamp(Time t) {
    if (!pendingText_) return;
    std::shared_ptr<const TextBlock> text = std::move(pendingText_);
    TRACE("taking CLIPBOARD at %lu with %zu bytes", t, text->size);
    XSetSelectionOwner(dpy_, clipboard_, win_, t);
    if (XGetSelectionOwner(dpy_, clipboard_) != win_) {
        std::fprintf(stderr, "win16: could not take the X clipboard\n");
        return;
    }
    ownedText_ = std::move(text);
    ownedSince_ = t;
    owned_ = true;
    NoteOwnedText(ownedText_, t);
}

int ClipboardBridge::PollTimeout(Clock::time_point now) const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto &[key, t] : transfers_) next = std::min(next, t->deadline);
    if (fetch_) next = std::min(next, fetch_->deadline);
    if (leaving_ != Leaving::No) next = std::min(next, leaveDeadline_);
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
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (it->second->deadline <= now) {
            Window w = it->second->requestor;
            it = transfers_.erase(it);
            ForgetRequestor(w);
        } else {
            ++it;
        }
    }
    if (fetch_ && fetch_->deadline <= now) {
        std::fprintf(stderr, "win16: the X clipboard's owner did not hand over its text\n");
        XDeleteProperty(dpy_, win_, fetch_->property);
        FailFetch("no answer in time");
    }
    if (leaving_ == Leaving::Saving && leaveDeadline_ <= now) {
        std::fprintf(stderr, "win16: the clipboard manager did not answer in time\n");
        HandToKeeper();
    } else if (leaving_ == Leaving::Handing && leaveDeadline_ <= now) {
        std::fprintf(stderr, "win16: the clipboard was not taken over; its text ends with the program\n");
        finished_ = true;
    }
}

void ClipboardBridge::HandleEvent(XEvent &ev) {
    if (xfixesEvent_ && ev.type == xfixesEvent_) {
        auto &fe = reinterpret_cast<XFixesSelectionNotifyEvent &>(ev);
        if (fe.selection == clipboard_) OnOwnerChange(fe.owner, fe.selection_timestamp);
        return;
    }
    switch (ev.type) {
    case SelectionNotify:
        if (ev.xselection.selection == manager_ && ev.xselection.target == saveTargets_) {
            // Taken; or refused, and then the keeper takes it.
            if (leaving_ == Leaving::Saving) {
                if (ev.xselection.property != None)
                    finished_ = true;
                else
                    HandToKeeper();
            }
        } else if (ev.xselection.selection == clipboard_) {
            OnSelectionNotify(ev.xselection);
        }
        break;
    case SelectionRequest: OnRequest(ev.xselectionrequest); break;
    case DestroyNotify:
        // A requestor gone mid-transfer: its transfers go with it.
        if (ev.xdestroywindow.window != win_) {
            Window w = ev.xdestroywindow.window;
            std::erase_if(transfers_, [w](const auto &kv) { return kv.first.first == w; });
        }
        break;
    case SelectionClear:
        if (ev.xselectionclear.selection == clipboard_ && ev.xselectionclear.window == win_) {
            // Transfers under way finish with the text they started with.
            owned_ = false;
            ownedText_.reset();
            NoteOwnedText(nullptr, 0);
            // Lost to the keeper, or to a newer copy of another program's,
            // which the keeper then leaves as it is: its word tells which.
            if (leaving_ == Leaving::Handing) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(leaveDeadline_ - Clock::now());
                bool kept = KeeperTookIt(static_cast<int>(std::max<long long>(left.count(), 0)));
                TRACE(kept ? "the keeper has the clipboard" : "the clipboard is another program's");
                finished_ = true;
            }
        }
        break;
    case PropertyNotify:
        if (ev.xproperty.window == win_) {
            if (ev.xproperty.atom == stampProp_) {
                OnTimestamp(ev.xproperty.time);
            } else if (ev.xproperty.state == PropertyNewValue) {
                if (fetch_ && fetch_->incr && ev.xproperty.atom == fetch_->property)
                    OnFetchProperty();
                else if (auto d = drain_.find(ev.xproperty.atom);
                         d != drain_.end() && (!fetch_ || ev.xproperty.atom != fetch_->property))
                    DrainPiece(d);
            }
        } else {
            OnRequestorProperty(ev.xproperty);
        }
        break;
    default: break;
    }
}

// ---- foreign texts ----

void ClipboardBridge::OnOwnerChange(Window owner, Time when) {
    // Our own ownership is no change by another program; an owner that
    // went away leaves the programs' clipboard as it is.
    TRACE("CLIPBOARD owner 0x%lx at %lu", owner, when);
    // On the way out, and in a keeper, nothing more is fetched.
    if (owner == win_ || owner == None || stopAsked_ || keeper_) return;
    owned_ = false;
    ownedText_.reset();
    NoteOwnedText(nullptr, 0);
    if (fetch_) {
        XDeleteProperty(dpy_, win_, fetch_->property);
        Abandon(fetch_->property);
    }
    fetch_ = std::make_unique<Fetch>();
    fetch_->target = utf8_;
    fetch_->property = fetchProps_[nextFetchProp_++ % fetchProps_.size()];
    fetch_->time = when;
    StartFetch(when);
}

void ClipboardBridge::Abandon(Atom property) {
    // Its owner may still be sending, and serves nobody else meanwhile.
    drain_[property] = FetchCeiling();
}

void ClipboardBridge::DrainPiece(std::map<Atom, size_t>::iterator d) {
    // A piece of a fetch given up or replaced: taking it, unread, lets
    // that owner finish. Up to the fetch ceiling again: an owner that
    // would send forever is then left to its own patience.
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *raw = nullptr;
    if (XGetWindowProperty(dpy_, win_, d->first, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &raw) ==
        Success) {
        XBytes none(raw);
        if (after > d->second) {
            drain_.erase(d);
            return;
        }
        d->second -= after;
    }
    XDeleteProperty(dpy_, win_, d->first);
}

void ClipboardBridge::StartFetch(Time when) {
    fetch_->deadline = Clock::now() + kTransferPatience;
    drain_.erase(fetch_->property);
    XDeleteProperty(dpy_, win_, fetch_->property);
    XConvertSelection(dpy_, clipboard_, fetch_->target, fetch_->property, win_, when);
}

void ClipboardBridge::OnSelectionNotify(const XSelectionEvent &ev) {
    if (!fetch_ || ev.requestor != win_ || ev.target != fetch_->target) return;
    if (ev.property != None && ev.property != fetch_->property) return;  // an answer to a fetch given up
    // The fetch properties are used in turn: under a quick run of owner
    // changes, the answer to a request given up can name the property a
    // later fetch uses. The time tells whose answer it is.
    if (ev.time != CurrentTime && ev.time != fetch_->time) return;
    if (ev.property == None) {
        // No UTF-8 from this owner: the older Latin-1 STRING, then nothing.
        if (fetch_->target == utf8_) {
            fetch_->target = XA_STRING;
            StartFetch(fetch_->time);
        } else {
            FinishFetch(false);
        }
        return;
    }
    Atom type = None;
    int format = 0;
    // Text is taken only as 8-bit bytes of the type asked for: anything
    // else would be read as other characters than the owner holds.
    bool wrong = false, tooBig = false;
    // Read and deleted in one: for an incremental transfer, the deletion
    // asks for the first piece.
    bool read = ReadProperty(win_, fetch_->property, true, &type, &format, [&](XBytes data, size_t bytes) {
        if (type == incr_) {
            if (format == 32 && bytes >= sizeof(long)) {
                long n;
                std::memcpy(&n, data.get(), sizeof n);
                fetch_->announced = n > 0 ? static_cast<size_t>(n) : 0;
            }
            return;
        }
        if (type != fetch_->target || format != 8) wrong = true;
        if (bytes > FetchCeiling() - std::min(fetch_->bytes, FetchCeiling())) tooBig = true;
        if (wrong || tooBig) return;
        std::string_view text(reinterpret_cast<const char *>(data.get()), bytes);
        fetch_->bytes += bytes;
        if (!fetch_->text) fetch_->text.emplace(SizedStream(bytes));
        if (fetch_->target == XA_STRING) {
            fetch_->text->Add(Latin1ToUtf8(text));
        } else {
            fetch_->check.Add(text);
            fetch_->text->Add(text);
        }
    });
    if (wrong || tooBig) {
        FailFetch(wrong ? "not 8-bit text of the type asked for" : "larger than the fetch ceiling");
        return;
    }
    if (!read) {
        FailFetch("unreadable answer");
        return;
    }
    if (type == incr_) {
        // Pieces follow, each announced by a new value of the property;
        // deleting the INCR value above asked for the first.
        fetch_->incr = true;
        TRACE("incremental transfer of %zu bytes", fetch_->announced);
        fetch_->deadline = Clock::now() + kTransferPatience;
        return;
    }
    FinishFetch(true);
}

void ClipboardBridge::OnFetchProperty() {
    Atom type = None;
    int format = 0;
    size_t got = 0;
    bool wrong = false, tooBig = false;
    // Deleting it asks for the next piece, which comes while this one is
    // converted.
    bool read = ReadProperty(win_, fetch_->property, true, &type, &format, [&](XBytes data, size_t bytes) {
        got += bytes;
        if (!bytes || wrong || tooBig) return;
        if (type != fetch_->target || format != 8) {
            wrong = true;
            return;
        }
        if (bytes > FetchCeiling() - std::min(fetch_->bytes, FetchCeiling())) {
            tooBig = true;
            return;
        }
        fetch_->bytes += bytes;
        if (!fetch_->converter) {
            // Owners rarely tell the size; room is made as if for sixteen
            // such pieces, which costs nothing until used.
            size_t expect = std::max(fetch_->announced, bytes * 16);
            fetch_->converter = std::make_unique<PieceConverter>(expect, fetch_->target == XA_STRING);
        }
        fetch_->converter->Add(std::move(data), bytes);
    });
    if (wrong || tooBig || !read) {
        TRACE("piece refused after %zu bytes", fetch_->bytes);
        FailFetch(wrong    ? "a piece not 8-bit text of the type asked for"
                  : tooBig ? "larger than the fetch ceiling"
                           : "unreadable piece");
        return;
    }
    fetch_->deadline = Clock::now() + kTransferPatience;
    if (got == 0) FinishFetch(true);  // the empty piece is the end
}

void ClipboardBridge::FailFetch(const char *why) {
    std::fprintf(stderr, "win16: the X clipboard's text was not taken (%s)\n", why);
    Abandon(fetch_->property);
    // The owner keeps its text; the programs are told the clipboard holds
    // none they can take, as for a text that does not convert.
    FinishFetch(false);
    XBell(dpy_, 0);
}

void ClipboardBridge::FinishFetch(bool ok) {
    std::unique_ptr<Fetch> f = std::move(fetch_);
    TRACE("fetched %zu bytes (%s)%s", f->bytes, f->target == XA_STRING ? "STRING" : "UTF8_STRING",
          ok ? "" : ", failed");
    std::optional<std::string> cp932;
    bool failed = false;  // heard, unlike a text code page 932 cannot hold
    if (ok) {
        LineEnds ends = LineEnds::Nothing;
        AltForms alt = 0;
        try {
            if (f->converter) {
                cp932 = f->converter->Finish(&ends, &alt, &failed);
            } else if (f->text) {
                failed = !f->check.Ok();
                if (!failed) cp932 = f->text->Finish(&ends, &alt);
            } else {
                cp932.emplace();  // an empty text
            }
        } catch (const std::bad_alloc &) { failed = true; }
        if (cp932) altForms_ = alt;
        // The way back follows the line ends of the last text seen. A text
        // that mixes both keeps its bytes: which LF was meant how cannot be
        // told, and the way back could not restore it.
        if (ends == LineEnds::BareLf)
            lfLines_ = true;
        else if (ends != LineEnds::Nothing)
            lfLines_ = false;
        TRACE("converted: %s", cp932 ? "code page 932" : "refused");
    }
    bool large = f->bytes > (16u << 20);
    f.reset();
    // A large fetch leaves the heap's free memory with the process
    // otherwise; idle, it goes back.
    if (!ok || failed || large) malloc_trim(0);
    if (failed) {
        std::fprintf(stderr, "win16: the X clipboard's text was not taken (no UTF-8, or no memory for it)\n");
        cp932.reset();
    }
    if (onForeign_) onForeign_(std::move(cp932));
    if (failed) XBell(dpy_, 0);
}

bool ClipboardBridge::ReadProperty(Window w, Atom prop, bool remove, Atom *type, int *formatOut,
                                   const std::function<void(XBytes, size_t)> &sink) {
    long offset = 0;  // in 32-bit units, as the protocol counts
    const long chunk = 4 * 1024 * 1024;
    for (;;) {
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *raw = nullptr;
        // With `remove`, the server deletes the property with the last read.
        if (XGetWindowProperty(dpy_, w, prop, offset, chunk, remove ? True : False, AnyPropertyType, &actualType,
                               &format, &items, &after, &raw) != Success)
            return false;
        XBytes data(raw);
        if (actualType == None) return false;
        *type = actualType;
        *formatOut = format;
        // The owner hears of the deletion while the data is taken care of.
        if (remove && after == 0) XFlush(dpy_);
        // Text is 8-bit; other formats come back as native shorts or longs.
        size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
        sink(std::move(data), raw ? items * unit : 0);
        if (after == 0) return true;
        offset += static_cast<long>(items * (format / 8) / 4);
    }
}

// ---- serving our text ----

void ClipboardBridge::OnRequest(const XSelectionRequestEvent &req) {
    TRACE("request from 0x%lx for atom %lu", req.requestor, req.target);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // Obsolete clients leave the property out and mean the target.
    Atom property = req.property != None ? req.property : req.target;
    bool ok = false;
    if (req.selection == clipboard_ && owned_ && ownedText_ && (req.time == CurrentTime || req.time >= ownedSince_)) {
        try {
            if (req.target == multiple_ && req.property != None)
                ok = ServeMultiple(req);
            else
                ok = Serve(req, req.target, property);
        } catch (const std::bad_alloc &) {
            // No room for the answer: refused, and heard.
            transfers_.erase({req.requestor, property});
            ok = false;
            XBell(dpy_, 0);
        }
    }
    reply.property = ok ? property : None;
    XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
}

bool ClipboardBridge::ServeMultiple(const XSelectionRequestEvent &req) {
    // Pairs of (target, property); a refused one gets None.
    Atom type = None;
    int format = 0;
    std::vector<long> atoms;
    if (!ReadProperty(req.requestor, req.property, false, &type, &format,
                      [&](XBytes data, size_t bytes) {
                          if (format != 32) return;
                          const long *p = reinterpret_cast<const long *>(data.get());
                          atoms.insert(atoms.end(), p, p + bytes / sizeof(long));
                      }) ||
        format != 32)
        return false;
    // Each property is answered once: a pair that names it again gets the
    // same answer if it asks the same, else None. Garbage costs a lookup.
    std::unordered_map<Atom, std::pair<Atom, bool>> answered;
    for (size_t i = 0; i + 1 < atoms.size(); i += 2) {
        Atom target = static_cast<Atom>(atoms[i]), prop = static_cast<Atom>(atoms[i + 1]);
        bool served = false;
        if (prop != None && target != multiple_) {
            auto [it, fresh] = answered.try_emplace(prop, target, false);
            if (fresh)
                served = it->second.second = Serve(req, target, prop);
            else
                served = it->second.first == target && it->second.second;
        }
        if (!served) atoms[i + 1] = None;
    }
    XChangeProperty(dpy_, req.requestor, req.property, atomPair_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(atoms.data()), static_cast<int>(atoms.size()));
    return true;
}

bool ClipboardBridge::Serve(const XSelectionRequestEvent &req, Atom target, Atom property) {
    if (property == None) return false;
    if (target == targets_) {
        long list[] = {static_cast<long>(targets_), static_cast<long>(timestamp_),     static_cast<long>(multiple_),
                       static_cast<long>(utf8_),    static_cast<long>(textPlainUtf8_), static_cast<long>(text_),
                       static_cast<long>(XA_STRING)};
        int n = Latin1Text() ? 7 : 6;
        XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(list), n);
        return true;
    }
    if (target == timestamp_) {
        long t = static_cast<long>(ownedSince_);
        XChangeProperty(dpy_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&t), 1);
        return true;
    }
    if (target != utf8_ && target != textPlainUtf8_ && target != text_ && target != XA_STRING) return false;
    // TEXT lets the owner choose; UTF-8 it is.
    Atom type = target == textPlainUtf8_ ? textPlainUtf8_ : target == XA_STRING ? XA_STRING : utf8_;
    std::shared_ptr<const TextBlock> data = target == XA_STRING ? Latin1Text() : ownedText_;
    if (!data) return false;  // no STRING for a text beyond Latin-1
    size_t size = data->size;
    if (size <= maxChunk_) {
        XChangeProperty(dpy_, req.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(data->bytes.get()), static_cast<int>(size));
        return true;
    }
    // Too big for one request: in pieces, each sent when the requestor has
    // deleted the one before. State is kept per requestor and property.
    auto t = std::make_unique<Transfer>();
    t->requestor = req.requestor;
    t->property = property;
    t->type = type;
    t->data = std::move(data);
    t->deadline = Clock::now() + kTransferPatience;
    // Its deletions ask for the pieces; its end ends the transfer.
    XSelectInput(dpy_, req.requestor, PropertyChangeMask | StructureNotifyMask);
    long announced = static_cast<long>(size);
    XChangeProperty(dpy_, req.requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&announced), 1);
    transfers_[{req.requestor, property}] = std::move(t);
    return true;
}

std::shared_ptr<const TextBlock> ClipboardBridge::Latin1Text() {
    if (!ownedText_) return nullptr;
    // Looked at once for each text we own; the weak reference tells which
    // one that was.
    if (latin1Of_.lock() != ownedText_) {
        latin1Of_ = ownedText_;
        latin1_.reset();
        std::string_view v = ownedText_->View();
        latin1Ascii_ = std::all_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!latin1Ascii_) latin1_ = Utf8ToLatin1(v);
    }
    // ASCII is its own Latin-1.
    return latin1Ascii_ ? ownedText_ : latin1_;
}

void ClipboardBridge::ForgetRequestor(Window w) {
    for (const auto &[key, t] : transfers_)
        if (key.first == w) return;  // still reading another property
    XSelectInput(dpy_, w, NoEventMask);
}

void ClipboardBridge::OnRequestorProperty(const XPropertyEvent &ev) {
    if (ev.state != PropertyDelete) return;
    auto it = transfers_.find({ev.window, ev.atom});
    if (it == transfers_.end()) return;
    Transfer &t = *it->second;
    size_t left = t.data->size - std::min(t.offset, t.data->size);
    size_t n = std::min(left, maxChunk_);
    XChangeProperty(dpy_, t.requestor, t.property, t.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(t.data->bytes.get() + t.offset), static_cast<int>(n));
    t.deadline = Clock::now() + kTransferPatience;
    if (n == 0) {
        // The empty piece was the end.
        Window w = t.requestor;
        transfers_.erase(it);
        ForgetRequestor(w);
        return;
    }
    t.offset += n;
}

}  // namespace win16::x11
