#include "serve.h"

#include "keeper.h"
#include "piece_convert.h"
#include "targets.h"
#include "x_errors.h"

#include <X11/Xatom.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <unordered_set>

namespace win16::x11 {

namespace {

// A MULTIPLE request is answered for this many pairs at most; the pairs
// after them are not read, and left out of the answer.
constexpr size_t kMostPairs = 64;
// Requests waiting for a transfer into the same property, at most.
constexpr size_t kMostWaiting = 8;

}  // namespace

struct Server::Transfer {
    // Sending: pieces go as the requestor deletes them. Ending: the empty
    // piece is written, and its deletion ends the transfer.
    enum class State { Sending, Ending } state = State::Sending;
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const TextBlock> data;
    size_t offset = 0;
    Clock::time_point deadline;
    // Requests that name the same property, answered in turn.
    std::deque<XSelectionRequestEvent> waiting;
};

Server::Server(const Link &link) : x_(link) {
    const auto &table = OwnTargets();
    for (size_t i = 0; i < table.size(); ++i) {
        Atom a = x_.Intern(table[i].name);
        answers_[a] = static_cast<int>(i);
        listed_.push_back(a);
        if (table[i].answer == Answer::Latin1) latin1Target_ = a;
    }
}

Server::~Server() = default;

void Server::Own(std::shared_ptr<const TextBlock> text, Time since) {
    text_ = std::move(text);
    since_ = since;
    NoteOwnedText(text_, since);
    std::vector<Window> old = std::move(readers_);
    readers_.clear();
    for (Window w : old) ForgetRequestor(w);
}

bool Server::ReadBy(Window w) const { return std::find(readers_.begin(), readers_.end(), w) != readers_.end(); }

void Server::Disown() {
    bool large = text_ && text_->size > (16u << 20);
    text_.reset();
    NoteOwnedText(nullptr, 0);
    latin1_.reset();
    // A large text gone leaves its memory to the system, not the heap.
    if (large && transfers_.empty()) malloc_trim(0);
}

void Server::OnRequest(const XSelectionRequestEvent &req) {
    TRACE("request from 0x%lx for atom %lu", req.requestor, req.target);
    // Obsolete clients leave the property out and mean the target.
    Atom property = req.property != None ? req.property : req.target;
    auto busy = transfers_.find({req.requestor, property});
    if (busy != transfers_.end()) {
        // Its property is still in use by a transfer: this answer comes
        // once that one has ended, as a whole of its own.
        if (busy->second->waiting.size() < kMostWaiting) {
            busy->second->waiting.push_back(req);
            return;
        }
        return x_.Answer(req, None);
    }
    Answer(req);
}

void Server::Answer(const XSelectionRequestEvent &req) {
    Atom property = req.property != None ? req.property : req.target;
    bool ok = false;
    if (req.selection == x_.clipboard && text_ && (req.time == CurrentTime || req.time >= since_)) {
        try {
            if (req.target == x_.multiple && req.property != None)
                ok = ServeMultiple(req);
            else
                ok = Serve(req, req.target, property);
        } catch (const std::bad_alloc &) {
            // No room for the answer: refused, and heard.
            transfers_.erase({req.requestor, property});
            ok = false;
            XBell(x_.dpy, 0);
        }
    }
    x_.Answer(req, ok ? property : None);
}

bool Server::ServeMultiple(const XSelectionRequestEvent &req) {
    // Pairs of (target, property); a refused one gets None. Only the first
    // pairs are read: what a requestor makes us do is bounded by what it
    // can take.
    Atom type = None;
    int format = 0;
    std::vector<long> atoms;
    if (!x_.ReadProperty(
            req.requestor, req.property, false, &type, &format,
            [&](XBytes data, size_t bytes) {
                if (format != 32) return;
                const long *p = reinterpret_cast<const long *>(data.get());
                size_t n = std::min(bytes / sizeof(long), 2 * kMostPairs - atoms.size());
                atoms.insert(atoms.end(), p, p + n);
            },
            2 * kMostPairs * 4) ||
        format != 32)
        return false;
    atoms.resize(atoms.size() & ~size_t{1});
    // Each property is answered once: a pair that names it again gets None.
    std::unordered_set<Atom> answered;
    for (size_t i = 0; i < atoms.size(); i += 2) {
        Atom target = static_cast<Atom>(atoms[i]), prop = static_cast<Atom>(atoms[i + 1]);
        bool served = false;
        if (prop != None && target != x_.multiple && answered.insert(prop).second &&
            !transfers_.count({req.requestor, prop}))
            served = Serve(req, target, prop);
        if (!served) atoms[i + 1] = None;
    }
    XChangeProperty(x_.dpy, req.requestor, req.property, x_.atomPair, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(atoms.data()), static_cast<int>(atoms.size()));
    return true;
}

bool Server::Serve(const XSelectionRequestEvent &req, Atom target, Atom property) {
    if (property == None) return false;
    auto a = answers_.find(target);
    if (a == answers_.end()) return false;
    const OwnTarget &row = OwnTargets()[static_cast<size_t>(a->second)];
    switch (row.answer) {
    case Answer::Targets: {
        std::vector<long> list;
        for (Atom t : listed_)
            if (t != latin1Target_ || Latin1Text()) list.push_back(static_cast<long>(t));
        XChangeProperty(x_.dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(list.data()), static_cast<int>(list.size()));
        return true;
    }
    case Answer::Timestamp: {
        long t = static_cast<long>(since_);
        XChangeProperty(x_.dpy, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&t), 1);
        return true;
    }
    case Answer::Multiple: return false;  // not inside a MULTIPLE
    case Answer::Utf8:
    case Answer::Latin1: break;
    }
    Atom type = x_.Intern(row.type);
    std::shared_ptr<const TextBlock> data = row.answer == Answer::Latin1 ? Latin1Text() : text_;
    if (!data) return false;  // no STRING for a text beyond Latin-1
    if (readers_.size() < 16 && !ReadBy(req.requestor)) {
        // Watched for its end: a window of a program that has ended may
        // come again, under the same id, as another program's.
        readers_.push_back(req.requestor);
        XSelectInput(x_.dpy, req.requestor, StructureNotifyMask);
    }
    size_t size = data->size;
    if (size <= x_.maxChunk) {
        XChangeProperty(x_.dpy, req.requestor, property, type, 8, PropModeReplace,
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
    t->deadline = Clock::now() + Limits::Get().patience;
    // Its deletions ask for the pieces; its end ends the transfer.
    XSelectInput(x_.dpy, req.requestor, PropertyChangeMask | StructureNotifyMask);
    long announced = static_cast<long>(size);
    XChangeProperty(x_.dpy, req.requestor, property, x_.incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&announced), 1);
    transfers_[{req.requestor, property}] = std::move(t);
    return true;
}

std::shared_ptr<const TextBlock> Server::Latin1Text() {
    if (!text_) return nullptr;
    // Looked at once for each text we own; the weak reference tells which
    // one that was.
    if (latin1Of_.lock() != text_) {
        latin1Of_ = text_;
        latin1_.reset();
        std::string_view v = text_->View();
        latin1Ascii_ = std::all_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!latin1Ascii_) latin1_ = Utf8ToLatin1(v);
    }
    // ASCII is its own Latin-1.
    return latin1Ascii_ ? text_ : latin1_;
}

void Server::ForgetRequestor(Window w) {
    for (const auto &[key, t] : transfers_)
        if (key.first == w) return;  // still reading another property
    XSelectInput(x_.dpy, w, ReadBy(w) ? StructureNotifyMask : NoEventMask);
}

void Server::End(std::map<Key, std::unique_ptr<Transfer>>::iterator it) {
    std::deque<XSelectionRequestEvent> waiting = std::move(it->second->waiting);
    Window w = it->second->requestor;
    transfers_.erase(it);
    if (waiting.empty()) {
        ForgetRequestor(w);
        if (transfers_.empty() && !text_) malloc_trim(0);
        return;
    }
    // The next request on this property: a transfer of its own, with the
    // others still waiting behind it.
    XSelectionRequestEvent next = waiting.front();
    waiting.pop_front();
    Answer(next);
    Atom property = next.property != None ? next.property : next.target;
    auto t = transfers_.find({next.requestor, property});
    if (t != transfers_.end()) {
        t->second->waiting = std::move(waiting);
    } else {
        for (const XSelectionRequestEvent &r : waiting) OnRequest(r);
        ForgetRequestor(w);
    }
}

bool Server::OnRequestorProperty(const XPropertyEvent &ev) {
    if (ev.state != PropertyDelete) return false;
    auto it = transfers_.find({ev.window, ev.atom});
    if (it == transfers_.end()) return false;
    Transfer &t = *it->second;
    if (t.state == Transfer::State::Ending) {
        End(it);
        return true;
    }
    size_t left = t.data->size - std::min(t.offset, t.data->size);
    size_t n = std::min(left, x_.maxPiece);
    XChangeProperty(x_.dpy, t.requestor, t.property, t.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(t.data->bytes.get() + t.offset), static_cast<int>(n));
    t.deadline = Clock::now() + Limits::Get().patience;
    t.offset += n;
    // The empty piece is the end; its deletion tells it was read.
    if (n == 0) t.state = Transfer::State::Ending;
    return true;
}

void Server::OnDestroy(Window w) {
    // A requestor gone mid-transfer: its transfers go with it.
    std::erase_if(transfers_, [w](const auto &kv) { return kv.first.first == w; });
    std::erase(readers_, w);
}

void Server::Expire(Clock::time_point now) {
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (it->second->deadline > now) {
            ++it;
            continue;
        }
        // Given up; whoever waited behind it is refused.
        for (const XSelectionRequestEvent &r : it->second->waiting) x_.Answer(r, None);
        Window w = it->second->requestor;
        it = transfers_.erase(it);
        ForgetRequestor(w);
    }
}

Clock::time_point Server::Deadline() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto &[key, t] : transfers_) next = std::min(next, t->deadline);
    return next;
}

}  // namespace win16::x11
