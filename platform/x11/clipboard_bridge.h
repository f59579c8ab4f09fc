// The bridge between the X CLIPBOARD selection and the layer's clipboard.
//
// It runs on a thread of its own with its own connection to the display,
// and never touches layer state: a text another X client puts on CLIPBOARD
// is fetched, converted to code page 932 and handed to `onForeign`, which
// posts it to the GUI thread; a text the programs put on the layer's
// clipboard comes in through Publish, and the bridge then owns CLIPBOARD
// and serves it to whoever asks.
#pragma once

#include "codepage.h"

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace win16::x11 {

// Bytes that Xlib handed out, freed as Xlib wants.
struct XFreeDeleter {
    void operator()(unsigned char *p) const {
        if (p) XFree(p);
    }
};
using XBytes = std::unique_ptr<unsigned char, XFreeDeleter>;

class ClipboardBridge {
public:
    // A foreign text, in code page 932 with CR LF line ends, or nullopt when
    // the new owner offers no text that code page 932 holds without loss.
    using ForeignFn = std::function<void(std::optional<std::string> cp932)>;

    // Takes over `dpy` (closed by the bridge) and makes its window.
    explicit ClipboardBridge(Display *dpy);
    ~ClipboardBridge();  // Stop() if still running, then closes the display
    ClipboardBridge(const ClipboardBridge &) = delete;
    ClipboardBridge &operator=(const ClipboardBridge &) = delete;

    // Claims the display-wide selection `name` for this process; false when
    // a live client holds it already. Before Start.
    bool ClaimInstance(const std::string &name);

    // Starts the thread. The current CLIPBOARD text, if any, comes as a
    // first foreign change.
    void Start(ForeignFn onForeign);

    // Any thread. The programs' clipboard now holds `cp932` as CF_TEXT.
    // `lfLines`: the line ends the X side is to see from now on (a drop's
    // result goes back with its files' own); none: those of the last
    // foreign text.
    void Publish(std::string cp932, std::optional<bool> lfLines = std::nullopt);
    // Any thread: rings the bell.
    void Bell();
    // Any thread: runs `fn` on the bridge's thread after `delay`.
    void Later(std::chrono::milliseconds delay, std::function<void()> fn);
    // Hands our text to a clipboard manager if one runs, else to a keeper
    // (keeper.h), then ends the thread. Waits for both, with a time limit.
    void Stop();

    // In a process of its own, instead of Start: owns CLIPBOARD with
    // `utf8` and serves it on this thread until another program takes the
    // clipboard or the display closes. It takes it with `since`, the time
    // the program it keeps for took it, so that a newer copy of another
    // program's stands; `told` hears whether it took it.
    void Keep(TextBlock utf8, Time since, const std::function<void(bool took)> &told);

private:
    struct Transfer;
    struct Fetch;
    using Clock = std::chrono::steady_clock;

    void Run();
    void Wake();
    void TakeCommands();
    void HandleEvent(XEvent &ev);
    void OnOwnerChange(Window owner, Time when);
    void StartFetch(Time when);
    void OnSelectionNotify(const XSelectionEvent &ev);
    void OnFetchProperty();
    void FinishFetch(bool ok);
    void OnRequest(const XSelectionRequestEvent &req);
    bool Serve(const XSelectionRequestEvent &req, Atom target, Atom property);
    bool ServeMultiple(const XSelectionRequestEvent &req);
    // A fetch that went wrong: given up, and the bell rings.
    void FailFetch(const char *why);
    void Abandon(Atom property);
    void DrainPiece(std::map<Atom, size_t>::iterator d);
    // Runs one step of the thread; an exception ends the step, not the thread.
    void Guarded(const std::function<void()> &step);
    void OnRequestorProperty(const XPropertyEvent &ev);
    void OnTimestamp(Time t);
    void Expire(Clock::time_point now);
    int PollTimeout(Clock::time_point now) const;
    void RequestTimestamp();
    void Leave();
    void HandToKeeper();
    std::shared_ptr<const TextBlock> Latin1Text();
    void ForgetRequestor(Window w);
    // Hands the property's bytes to `sink`, piece by piece; `remove`
    // deletes it once read.
    bool ReadProperty(Window w, Atom prop, bool remove, Atom *type, int *format,
                      const std::function<void(XBytes, size_t)> &sink);

    Display *dpy_;
    Window win_ = 0;
    int wakeRead_ = -1, wakeWrite_ = -1;
    int xfixesEvent_ = 0;
    size_t maxChunk_ = 0;

    Atom clipboard_, targets_, utf8_, textPlainUtf8_, text_, timestamp_, incr_, multiple_, manager_, saveTargets_,
        atomPair_, stampProp_, saveProp_, instance_ = 0;
    std::vector<Atom> fetchProps_;
    // Bytes still taken, unread, into the property of a fetch given up.
    std::map<Atom, size_t> drain_;
    size_t nextFetchProp_ = 0;

    ForeignFn onForeign_;
    std::thread thread_;

    // commands from other threads
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::optional<bool>>> publish_;  // with their line ends, if given
    int bells_ = 0;
    std::vector<std::pair<Clock::time_point, std::function<void()>>> later_;
    bool stopping_ = false;

    // X thread only
    std::unique_ptr<Fetch> fetch_;
    // Our text as UTF-8.
    std::shared_ptr<const TextBlock> pendingText_;  // waiting for a timestamp
    std::shared_ptr<const TextBlock> ownedText_;
    Time ownedSince_ = 0;
    bool owned_ = false;
    bool lfLines_ = true;    // the X side's texts end lines in LF
    AltForms altForms_ = 0;  // the forms the last text taken used
    std::map<std::pair<Window, Atom>, std::unique_ptr<Transfer>> transfers_;
    // The way out: the text to a clipboard manager, else to a keeper.
    enum class Leaving { No, Saving, Handing };
    bool stopAsked_ = false;
    Leaving leaving_ = Leaving::No;
    Clock::time_point leaveDeadline_;
    bool keeper_ = false;  // this process is the keeper
    // Our text as STRING, made when first asked for: the text itself when
    // it is ASCII, else a copy, or null when Latin-1 cannot hold it.
    std::weak_ptr<const TextBlock> latin1Of_;
    bool latin1Ascii_ = false;
    std::shared_ptr<const TextBlock> latin1_;
    bool finished_ = false;
};

}  // namespace win16::x11
