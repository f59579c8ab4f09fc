// The serve side of the clipboard bridge: our text to whoever asks for it,
// under each target of the table (targets.h), large texts in pieces.
//
// Requests for one (requestor, property) are served one after the other,
// each whole; a MULTIPLE request answers a bounded number of pairs.
#pragma once

#include "codepage.h"
#include "selection_link.h"

#include <X11/Xlib.h>

#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

namespace win16::x11 {

class Server {
public:
    explicit Server(const Link &link);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // We own CLIPBOARD since `since`, with `text` as UTF-8.
    void Own(std::shared_ptr<const TextBlock> text, Time since);
    // Another program has it: transfers under way finish with the text
    // they started with.
    void Disown();
    bool Owns() const { return text_ != nullptr; }
    const std::shared_ptr<const TextBlock> &Text() const { return text_; }
    Time Since() const { return since_; }
    // No transfer under way.
    bool Idle() const { return transfers_.empty(); }
    // Whether `w` was given our text since the last Own (a program that
    // reads our text and then takes the clipboard answers it).
    bool ReadBy(Window w) const;

    void OnRequest(const XSelectionRequestEvent &req);
    // A property of a requestor changed; false when it was none of ours.
    bool OnRequestorProperty(const XPropertyEvent &ev);
    void OnDestroy(Window w);
    void Expire(Clock::time_point now);
    Clock::time_point Deadline() const;

private:
    struct Transfer;
    using Key = std::pair<Window, Atom>;
    // Answers `req`, or refuses it (None).
    void Answer(const XSelectionRequestEvent &req);
    bool Serve(const XSelectionRequestEvent &req, Atom target, Atom property);
    bool ServeMultiple(const XSelectionRequestEvent &req);
    std::shared_ptr<const TextBlock> Latin1Text();
    // The transfer into `key` is over: the next request waiting for it is
    // served.
    void End(std::map<Key, std::unique_ptr<Transfer>>::iterator it);
    void ForgetRequestor(Window w);

    const Link &x_;
    std::unordered_map<Atom, int> answers_;  // target -> index in OwnTargets()
    std::vector<Atom> listed_;               // what TARGETS lists
    Atom latin1Target_ = None;
    std::shared_ptr<const TextBlock> text_;
    Time since_ = 0;
    std::map<Key, std::unique_ptr<Transfer>> transfers_;
    std::vector<Window> readers_;  // the first few given our text since Own
    // Our text as STRING, made when first asked for: the text itself when
    // it is ASCII, else a copy, or null when Latin-1 cannot hold it.
    std::weak_ptr<const TextBlock> latin1Of_;
    bool latin1Ascii_ = false;
    std::shared_ptr<const TextBlock> latin1_;
};

}  // namespace win16::x11
