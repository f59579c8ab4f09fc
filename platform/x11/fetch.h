// The fetch side of the clipboard bridge: another program's copy, judged by
// the targets its owner offers, then its best text fetched (in one piece or
// incrementally) and converted to code page 932.
//
// One request is in hand at a time. Owner changes meanwhile are coalesced:
// once the request in hand is answered or given up, only the latest owner
// is asked, and the answer to a request a newer owner made moot is dropped
// without a sound.
#pragma once

#include "clipboard_source.h"
#include "codepage.h"
#include "selection_link.h"

#include <X11/Xlib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace win16::x11 {

struct ForeignTarget;

class Fetcher {
public:
    // Idle: nothing asked. Targets: TARGETS asked. Text: a text target
    // asked. Again: a text target refused, asked again after a short wait.
    // Pieces: an incremental transfer under way.
    enum class State { Idle, Targets, Text, Again, Pieces };

    struct Result {
        ForeignCopy copy;
        LineEnds ends = LineEnds::Nothing;  // the line ends of a text read
        AltForms alt = 0;                   // the forms it used
        bool bell = false;                  // a failure the user is to hear
    };
    using DoneFn = std::function<void(Result)>;

    Fetcher(const Link &link, DoneFn done);
    ~Fetcher();
    Fetcher(const Fetcher &) = delete;
    Fetcher &operator=(const Fetcher &) = delete;

    State state() const;
    // Another program owns CLIPBOARD since `when`.
    void OwnerChanged(Time when);
    // The copy in hand, and any newer one, are no longer wanted: no result.
    void Drop();
    // Gives the copy in hand up after `why` (no memory mid-step): a failed
    // fetch, heard.
    void GiveUp(const char *why);

    // Events on the bridge's window; false when they were not ours.
    bool OnSelectionNotify(const XSelectionEvent &ev);
    void OnNewValue(Atom property);
    void Expire(Clock::time_point now);
    // When Expire has something to do; max() for nothing.
    Clock::time_point Deadline() const;

private:
    struct Job;
    void Begin(Time when);
    void Ask(Atom target);
    // The answer to a request a newer owner made moot: dropped, and the
    // newer owner asked.
    void Moot(const XSelectionEvent &ev);
    void OnTargets(const XSelectionEvent &ev);
    void OnText(const XSelectionEvent &ev);
    void NextText();
    void OnPiece();
    void Fail(const char *why);
    void Finish(Verdict verdict, bool read);
    void Abandon(Atom property);
    void DrainPiece(std::map<Atom, size_t>::iterator d);

    const Link &x_;
    DoneFn done_;
    std::vector<Atom> props_;  // the properties fetches read into, in turn
    size_t nextProp_ = 0;
    std::unordered_map<Atom, const ForeignTarget *> known_;  // the table's atoms
    std::unique_ptr<Job> job_;
    std::optional<Time> newer_;  // an owner change while a request was in hand
    // Bytes still taken, unread, into the property of a fetch given up.
    std::map<Atom, size_t> drain_;
};

}  // namespace win16::x11
