#include "fetch.h"

#include "piece_convert.h"
#include "targets.h"
#include "x_errors.h"

#include <X11/Xatom.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace win16::x11 {

namespace {

// An owner that refused a text target it offers is asked again after this
// long: some refuse a request that comes right after they took the
// clipboard.
constexpr std::chrono::milliseconds kAgainAfter{150};
// A request that a newer owner made moot waits this long at most for its
// answer before the newer owner is asked.
constexpr std::chrono::milliseconds kMootPatience{300};
// At most this many targets of an offer are looked at.
constexpr size_t kMostTargets = 1024;

}  // namespace

struct Fetcher::Job {
    State state = State::Targets;
    Time time = CurrentTime;
    Atom property = None;
    Atom target = None;
    // The text targets to ask for, best first; `offered`: named by TARGETS.
    std::vector<Atom> texts;
    size_t next = 0;
    bool offered = false;
    bool askedAgain = false;
    size_t announced = 0;  // the size an incremental transfer gave
    size_t bytes = 0;
    // A text in one piece is converted at once; the pieces of an
    // incremental transfer while the owner sends the next one.
    std::optional<Utf8ToCp932Stream> text;
    std::unique_ptr<PieceConverter> converter;
    Clock::time_point deadline;
};

Fetcher::Fetcher(const Link &link, DoneFn done) : x_(link), done_(std::move(done)) {
    // Each fetch reads into its own property, so the late pieces of a
    // fetch that was given up cannot mix into the next one.
    for (const char *n : {"_WIN16_CLIP0", "_WIN16_CLIP1", "_WIN16_CLIP2", "_WIN16_CLIP3"})
        props_.push_back(x_.Intern(n));
    for (const ForeignTarget &t : ForeignTargets()) {
        std::string_view n(t.name);
        if (!n.empty() && n.back() != '*') known_[x_.Intern(t.name)] = &t;
    }
}

Fetcher::~Fetcher() = default;

Fetcher::State Fetcher::state() const { return job_ ? job_->state : State::Idle; }

void Fetcher::OwnerChanged(Time when) {
    if (!job_) return Begin(when);
    switch (job_->state) {
    case State::Targets:
    case State::Text:
        // Its answer is waited for, briefly, so that it cannot be taken for
        // the next one's.
        newer_ = when;
        job_->deadline = std::min(job_->deadline, Clock::now() + std::min(kMootPatience, Limits::Get().patience));
        return;
    case State::Pieces: Abandon(job_->property); break;
    case State::Again:
    case State::Idle: break;
    }
    job_.reset();
    Begin(when);
}

void Fetcher::Drop() {
    newer_.reset();
    if (!job_) return;
    if (job_->state == State::Pieces || job_->state == State::Targets || job_->state == State::Text)
        Abandon(job_->property);
    XDeleteProperty(x_.dpy, x_.win, job_->property);
    job_.reset();
}

void Fetcher::GiveUp(const char *why) {
    if (!job_) return;
    std::fprintf(stderr, "win16: the X clipboard gave up a transfer: %s\n", why);
    Abandon(job_->property);
    job_.reset();
    malloc_trim(0);
    Result r;
    r.copy.verdict = Verdict::Failed;
    r.bell = true;
    done_(std::move(r));
}

void Fetcher::Begin(Time when) {
    newer_.reset();
    job_ = std::make_unique<Job>();
    job_->time = when;
    job_->property = props_[nextProp_++ % props_.size()];
    job_->state = State::Targets;
    Ask(x_.targets);
}

void Fetcher::Ask(Atom target) {
    job_->target = target;
    job_->deadline = Clock::now() + Limits::Get().patience;
    drain_.erase(job_->property);
    XDeleteProperty(x_.dpy, x_.win, job_->property);
    XConvertSelection(x_.dpy, x_.clipboard, target, job_->property, x_.win, job_->time);
}

bool Fetcher::OnSelectionNotify(const XSelectionEvent &ev) {
    if (!job_ || ev.requestor != x_.win || ev.selection != x_.clipboard) return false;
    if (job_->state != State::Targets && job_->state != State::Text) return false;
    if (ev.target != job_->target) return false;
    if (ev.property != None && ev.property != job_->property) return false;  // an answer to a fetch given up
    // The fetch properties are used in turn: the answer to a request given
    // up can name the property a later fetch uses. The time tells whose
    // answer it is.
    if (ev.time != CurrentTime && ev.time != job_->time) return false;
    if (newer_) {
        Moot(ev);
    } else if (job_->state == State::Targets) {
        OnTargets(ev);
    } else {
        OnText(ev);
    }
    return true;
}

void Fetcher::Moot(const XSelectionEvent &ev) {
    TRACE("an answer made moot by a newer owner");
    if (ev.property != None) {
        // An incremental transfer it began is taken, unread, to its end.
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *raw = nullptr;
        if (XGetWindowProperty(x_.dpy, x_.win, job_->property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                               &after, &raw) == Success) {
            XBytes none(raw);
            if (type == x_.incr) Abandon(job_->property);
        }
        XDeleteProperty(x_.dpy, x_.win, job_->property);
    }
    Time when = *newer_;
    job_.reset();
    Begin(when);
}

void Fetcher::OnTargets(const XSelectionEvent &ev) {
    std::vector<Atom> atoms;
    bool listed = false;
    if (ev.property != None) {
        Atom type = None;
        int format = 0;
        bool read = x_.ReadProperty(
            x_.win, job_->property, true, &type, &format,
            [&](XBytes data, size_t bytes) {
                if (format != 32 || (type != XA_ATOM && type != x_.targets)) return;
                const long *p = reinterpret_cast<const long *>(data.get());
                for (size_t i = 0; i < bytes / sizeof(long) && atoms.size() < kMostTargets; ++i)
                    atoms.push_back(static_cast<Atom>(p[i]));
            },
            kMostTargets * 4);
        if (read && type == x_.incr) Abandon(job_->property);  // a list in pieces: not looked at
        listed = read && format == 32 && (type == XA_ATOM || type == x_.targets);
    }
    if (!listed) {
        // No list of targets: asked as owners have always been, UTF-8
        // first, then the older Latin-1 STRING.
        TRACE("no TARGETS from the owner");
        job_->texts = {x_.utf8, XA_STRING};
        job_->offered = false;
        return NextText();
    }
    // The names, for the table; the atoms it names itself need none.
    std::vector<std::string> names;
    std::vector<Atom> unknown;
    for (Atom a : atoms) {
        if (auto k = known_.find(a); k != known_.end())
            names.emplace_back(k->second->name);
        else if (a != None)
            unknown.push_back(a);
    }
    if (!unknown.empty()) {
        std::vector<char *> got(unknown.size(), nullptr);
        if (XGetAtomNames(x_.dpy, unknown.data(), static_cast<int>(unknown.size()), got.data())) {}
        for (char *n : got) {
            if (!n) continue;
            names.emplace_back(n);
            XFree(n);
        }
    }
    Judgement j = JudgeOffer(names);
    TRACE("the owner offers %zu targets: %d", names.size(), static_cast<int>(j.verdict));
    if (j.verdict != Verdict::Text) return Finish(j.verdict, false);
    job_->texts.clear();
    for (const std::string &n : j.texts) job_->texts.push_back(x_.Intern(n.c_str()));
    job_->offered = true;
    NextText();
}

void Fetcher::NextText() {
    if (job_->next >= job_->texts.size()) {
        // Every text refused: the owner keeps its copy, as for one without
        // text.
        return Finish(Verdict::NoText, false);
    }
    job_->state = State::Text;
    job_->askedAgain = false;
    Ask(job_->texts[job_->next]);
}

void Fetcher::OnText(const XSelectionEvent &ev) {
    if (ev.property == None) {
        if (job_->offered && !job_->askedAgain) {
            // Offered, yet refused: once more after a short wait.
            job_->state = State::Again;
            job_->askedAgain = true;
            job_->deadline = Clock::now() + kAgainAfter;
            return;
        }
        ++job_->next;
        return NextText();
    }
    const bool latin1 = job_->target == XA_STRING;
    Atom type = None;
    int format = 0;
    // Text is taken only as 8-bit bytes of the type asked for: anything
    // else would be read as other characters than the owner holds.
    bool wrong = false, tooBig = false;
    // Read and deleted in one: for an incremental transfer, the deletion
    // asks for the first piece.
    bool read = x_.ReadProperty(x_.win, job_->property, true, &type, &format, [&](XBytes data, size_t bytes) {
        if (type == x_.incr) {
            if (format == 32 && bytes >= sizeof(long)) {
                long n;
                std::memcpy(&n, data.get(), sizeof n);
                job_->announced = n > 0 ? static_cast<size_t>(n) : 0;
            }
            return;
        }
        if (type != job_->target || format != 8) wrong = true;
        if (bytes > FetchCeiling() - std::min(job_->bytes, FetchCeiling())) tooBig = true;
        if (wrong || tooBig) return;
        std::string_view text(reinterpret_cast<const char *>(data.get()), bytes);
        job_->bytes += bytes;
        if (!job_->text) job_->text.emplace(SizedStream(bytes));
        if (latin1) {
            job_->text->Add(Latin1ToUtf8(text));
        } else {
            job_->text->Add(text);
        }
    });
    if (wrong || tooBig) return Fail(wrong ? "not 8-bit text of the type asked for" : "larger than the fetch ceiling");
    if (!read) return Fail("unreadable answer");
    if (type == x_.incr) {
        // Pieces follow, each announced by a new value of the property;
        // deleting the INCR value above asked for the first.
        job_->state = State::Pieces;
        TRACE("incremental transfer of %zu bytes", job_->announced);
        job_->deadline = Clock::now() + Limits::Get().patience;
        return;
    }
    Finish(Verdict::Text, true);
}

void Fetcher::OnNewValue(Atom property) {
    if (job_ && job_->state == State::Pieces && property == job_->property) return OnPiece();
    if (auto d = drain_.find(property); d != drain_.end() && (!job_ || property != job_->property)) DrainPiece(d);
}

void Fetcher::OnPiece() {
    Atom type = None;
    int format = 0;
    size_t got = 0;
    bool wrong = false, tooBig = false;
    // Deleting it asks for the next piece, which comes while this one is
    // converted.
    bool read = x_.ReadProperty(x_.win, job_->property, true, &type, &format, [&](XBytes data, size_t bytes) {
        got += bytes;
        if (!bytes || wrong || tooBig) return;
        if (type != job_->target || format != 8) {
            wrong = true;
            return;
        }
        if (bytes > FetchCeiling() - std::min(job_->bytes, FetchCeiling())) {
            tooBig = true;
            return;
        }
        job_->bytes += bytes;
        if (!job_->converter) {
            // Owners rarely tell the size; room is made as if for sixteen
            // such pieces, which costs nothing until used.
            size_t expect = std::max(job_->announced, bytes * 16);
            job_->converter = std::make_unique<PieceConverter>(expect, job_->target == XA_STRING);
        }
        job_->converter->Add(std::move(data), bytes);
    });
    if (wrong || tooBig || !read) {
        TRACE("piece refused after %zu bytes", job_->bytes);
        return Fail(wrong    ? "a piece not 8-bit text of the type asked for"
                    : tooBig ? "larger than the fetch ceiling"
                             : "unreadable piece");
    }
    job_->deadline = Clock::now() + Limits::Get().patience;
    if (got == 0) Finish(Verdict::Text, true);  // the empty piece is the end
}

void Fetcher::Expire(Clock::time_point now) {
    if (!job_ || job_->deadline > now) return;
    switch (job_->state) {
    case State::Again: job_->state = State::Text; return Ask(job_->target);
    case State::Targets:
    case State::Text:
        if (newer_) {
            // A newer owner made it moot: no answer is no failure.
            Abandon(job_->property);
            XDeleteProperty(x_.dpy, x_.win, job_->property);
            Time when = *newer_;
            job_.reset();
            return Begin(when);
        }
        break;
    default: break;
    }
    std::fprintf(stderr, "win16: the X clipboard's owner did not hand over its text\n");
    XDeleteProperty(x_.dpy, x_.win, job_->property);
    Fail("no answer in time");
}

Clock::time_point Fetcher::Deadline() const { return job_ ? job_->deadline : Clock::time_point::max(); }

void Fetcher::Fail(const char *why) {
    std::fprintf(stderr, "win16: the X clipboard's text was not taken (%s)\n", why);
    Abandon(job_->property);
    // The owner keeps its text; the programs are told the clipboard holds
    // none they can take, as for a text that does not convert.
    Finish(Verdict::Failed, false);
}

void Fetcher::Finish(Verdict verdict, bool read) {
    std::unique_ptr<Job> f = std::move(job_);
    TRACE("fetched %zu bytes (atom %lu), verdict %d", f->bytes, f->target, static_cast<int>(verdict));
    Result r;
    r.copy.verdict = verdict;
    bool failed = verdict == Verdict::Failed;  // heard, unlike a text code page 932 cannot hold
    if (read) {
        try {
            // The text stays in the memory it was converted into.
            if (f->converter) {
                r.copy.shared = f->converter->Finish(&r.ends, &r.alt, &failed);
            } else if (f->text) {
                failed = f->text->Malformed();
                if (!failed) r.copy.shared = f->text->FinishShared(&r.ends, &r.alt);
            } else {
                r.copy.shared = std::make_shared<SharedText>(std::string());  // an empty text
            }
        } catch (const std::bad_alloc &) { failed = true; }
        if (failed) {
            std::fprintf(stderr, "win16: the X clipboard's text was not taken (no UTF-8, or no memory for it)\n");
            r.copy.shared.reset();
            r.copy.verdict = Verdict::Failed;
        } else if (!r.copy.HasText()) {
            r.copy.verdict = Verdict::NotCp932;
        }
        TRACE("converted: %s", r.copy.HasText() ? "code page 932" : "refused");
    }
    r.bell = failed;
    bool large = f->bytes > (16u << 20);
    f.reset();
    // A large fetch leaves the heap's free memory with the process
    // otherwise; idle, it goes back.
    if (failed || large) malloc_trim(0);
    done_(std::move(r));
}

void Fetcher::Abandon(Atom property) {
    // Its owner may still be sending, and serves nobody else meanwhile.
    drain_[property] = FetchCeiling();
}

void Fetcher::DrainPiece(std::map<Atom, size_t>::iterator d) {
    // A piece of a fetch given up or replaced: taking it, unread, lets
    // that owner finish. Up to the fetch ceiling again: an owner that
    // would send forever is then left to its own patience.
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *raw = nullptr;
    if (XGetWindowProperty(x_.dpy, x_.win, d->first, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                           &raw) == Success) {
        XBytes none(raw);
        if (after > d->second) {
            drain_.erase(d);
            return;
        }
        d->second -= after;
    }
    XDeleteProperty(x_.dpy, x_.win, d->first);
}

}  // namespace win16::x11
