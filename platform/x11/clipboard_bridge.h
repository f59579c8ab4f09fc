// The bridge between the X CLIPBOARD selection and the layer's clipboard.
//
// It runs on a thread of its own with its own connection to the display,
// and never touches layer state: another X client's copy is judged and, if
// it is a text of ours to change, fetched, converted to code page 932 and
// handed to `onForeign`, which posts it to the GUI thread; a text the
// programs put on the layer's clipboard comes in through Publish, and the
// bridge then owns CLIPBOARD and serves it to whoever asks.
//
// Its parts: the fetch side (fetch.h), the serve side (serve.h), the
// tables of targets (targets.h), the conversions (piece_convert.h,
// codepage.h), and here the thread, the commands from other threads and
// the way out.
#pragma once

#include "clipboard_source.h"
#include "codepage.h"
#include "selection_link.h"

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace win16::x11 {

class Fetcher;
class Server;

class ClipboardBridge : public ClipboardSource {
public:
    // Takes over `dpy` (closed by the bridge) and makes its window.
    explicit ClipboardBridge(Display *dpy);
    ~ClipboardBridge() override;  // Stop() if still running, then closes the display
    ClipboardBridge(const ClipboardBridge &) = delete;
    ClipboardBridge &operator=(const ClipboardBridge &) = delete;

    // Claims the display-wide selection `name` for this process; false when
    // a live client holds it already. Before Start.
    bool ClaimInstance(const std::string &name);

    // Starts the thread, watching CLIPBOARD. The copy on it now, if any,
    // comes as a first foreign change.
    void Start(ForeignFn onForeign) override;
    // Starts the thread for the bell and Later only: another source has
    // the clipboard, and this one neither watches nor takes CLIPBOARD.
    void StartWithoutClipboard();

    void Publish(std::string cp932, std::optional<bool> lfLines = std::nullopt) override;
    // Made UTF-8 on the caller's thread.
    void PublishView(std::string_view cp932, std::optional<bool> lfLines) override;
    // An unchanged text leaves its owner the clipboard where it still has
    // it, as Publish leaves it for a text equal to the foreign one.
    void PublishShared(std::shared_ptr<SharedText> text, std::optional<bool> lfLines, bool unchanged) override;
    // Any thread: rings the bell.
    void Bell();
    // Any thread: runs `fn` on the bridge's thread after `delay`.
    void Later(std::chrono::milliseconds delay, std::function<void()> fn);
    // Hands our text to a clipboard manager if one runs, else to a keeper
    // (keeper.h), then ends the thread. Waits for both, with a time limit.
    void Stop() override;

    // In a process of its own, instead of Start: owns CLIPBOARD with
    // `utf8` and serves it on this thread until another program takes the
    // clipboard or the display closes. It takes it with `since`, the time
    // the program it keeps for took it, so that a newer copy of another
    // program's stands; `told` hears whether it took it.
    void Keep(TextBlock utf8, Time since, const std::function<void(bool took)> &told);

private:
    // The bridge's life: Running until Stop; then Stopping while a text of
    // ours waits to own the clipboard and the transfers under way end,
    // Saving while a clipboard manager takes it, Handing while a keeper
    // does; Keeping in a keeper; Finishing while the transfers begun
    // meanwhile end (each requestor reads from our window until its end);
    // Done.
    enum class Phase { Running, Stopping, Saving, Handing, Keeping, Finishing, Done };

    void Run();
    void Wake();
    // A text the programs' clipboard holds, as it comes to the thread: in
    // code page 932 (a string or shared), or made UTF-8 already.
    struct Published {
        std::string cp932;
        std::shared_ptr<SharedText> shared;
        bool unchanged = false;  // see PublishShared
        std::shared_ptr<const TextBlock> utf8;
        std::optional<bool> lfLines;  // the line ends it came with, if any
    };
    // How our texts go back to the desktop: the line ends and the forms of
    // the last foreign text (or as a drop's result gave them).
    struct Form {
        bool lfLines = true;  // the X side's texts end lines in LF
        AltForms alt = 0;     // the forms the last text taken used
    };

    void TakeCommands();
    void Enqueue(Published p);
    Form CurrentForm() const;
    // A text of ours that could not be made UTF-8: told (the bell is the
    // caller's).
    static void Unconverted(bool noMemory);
    // `lfGiven`: a text came with line ends of its own (a drop's result).
    void TakePublished(Published &text, bool lfGiven);
    void HandleEvent(XEvent &ev);
    // The owner changes seen since the last look: who owns CLIPBOARD now.
    void LookAtOwner();
    void OnFetched(ForeignCopy copy, LineEnds ends, AltForms alt, bool bell);
    void Hand(ForeignCopy copy);
    // Runs one step of the thread; an exception ends the step, not the thread.
    void Guarded(const std::function<void()> &step);
    void OnTimestamp(Time t);
    void Expire(Clock::time_point now);
    int PollTimeout(Clock::time_point now) const;
    void RequestTimestamp();
    void Leave();
    void HandToKeeper();
    // The text is handed over, or ends with the program: the transfers
    // still under way go on, within a bound, before the thread ends.
    void Finish();

    Link x_;
    int wakeRead_ = -1, wakeWrite_ = -1;
    int xfixesEvent_ = 0;
    bool watching_ = false;  // CLIPBOARD is ours to watch and take
    Atom manager_ = 0, saveTargets_ = 0, stampProp_ = 0, saveProp_ = 0, instance_ = 0;

    ForeignFn onForeign_;
    std::thread thread_;

    // commands from other threads
    mutable std::mutex mutex_;
    std::vector<Published> publish_;
    Form form_;
    int bells_ = 0;
    std::vector<std::pair<Clock::time_point, std::function<void()>>> later_;
    bool stopping_ = false;

    // X thread only
    Phase phase_ = Phase::Running;
    Clock::time_point leaveDeadline_;
    // On the way out, the transfers under way are finished by this time.
    Clock::time_point drainBy_;
    std::unique_ptr<Fetcher> fetch_;
    std::unique_ptr<Server> serve_;
    std::shared_ptr<const TextBlock> pendingText_;  // ours, waiting for a timestamp
    // A foreign text fetched on the way out, which the programs will never
    // convert: kept for the keeper should its owner be gone by then.
    std::shared_ptr<SharedText> lateText_;
    Clock::time_point lateUntil_;  // how long its owner is watched for that
    // Owner changes seen and not yet looked at: the latest one's time.
    std::optional<Time> ownerSeen_;
    // The last other program's window whose copy was looked at: a result
    // of ours may take the clipboard from it, not from a newer owner.
    Window judged_ = None;
    // The last foreign text taken, while its owner holds the clipboard: its
    // size and hash, so that a result equal to it leaves that owner be; and
    // the text itself while the programs hold it (see PublishShared).
    std::optional<std::pair<size_t, size_t>> foreign_;
    std::weak_ptr<SharedText> foreignText_;
    // Loops with another program that rewrites every copy: the rounds of
    // its answers to our texts (it read ours, then took the clipboard), and
    // the hash of the foreign text before the latest answer.
    bool lastTakeOurs_ = false;  // the last owner change was a take of ours
    Time lastTake_ = 0;
    int rounds_ = 0;
    bool answer_ = false;              // the copy in hand is such an answer
    std::optional<size_t> lastTaken_;  // the hash of the last foreign text taken
    std::optional<size_t> answered_;   // that of the text the answer in hand answers
};

}  // namespace win16::x11
