// A source of the desktop's clipboard: where other programs' copies come
// from and where the programs' own texts go. The X11 bridge is one; a
// native Wayland source is another. The backend holds one of them for the
// clipboard and keeps the X11 bridge for the bell and the instance claim.
//
// Every call may come from any thread; a source runs a thread of its own
// and calls back from there.
#pragma once

#include "codepage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace win16::x11 {

// What became of another program's copy.
enum class Verdict {
    Text,      // fetched and converted: the text comes with it
    Secret,    // a password manager's copy: never fetched, left with its owner
    Files,     // a file manager's list of files: left with its owner
    Image,     // an image (beside a text or not): left with its owner
    NoText,    // no text target offered
    NotCp932,  // a text code page 932 cannot hold without loss
    Failed,    // a fetch that failed or timed out (the bell rang)
    Loop,      // another transformer's answer to our own text, taken as it is
};

// One copy by another program, as the source hands it on.
struct ForeignCopy {
    Verdict verdict = Verdict::Failed;
    // The text in code page 932 with CR LF line ends, with Verdict::Text
    // (and Verdict::Loop, where it is to be taken but not converted): in
    // `cp932`, or in `shared`, the memory it was converted into, which
    // becomes the programs' clipboard block without a copy.
    std::optional<std::string> cp932;
    std::shared_ptr<SharedText> shared;

    bool HasText() const { return cp932 || shared; }
    std::string_view Text() const { return shared ? shared->View() : cp932 ? std::string_view(*cp932) : ""; }
    // The text as shared memory, whichever way it came; null for none.
    std::shared_ptr<SharedText> TakeShared() {
        if (!shared && cp932) shared = std::make_shared<SharedText>(std::move(*cp932));
        cp932.reset();
        return std::move(shared);
    }
};

class ClipboardSource {
public:
    using ForeignFn = std::function<void(ForeignCopy copy)>;
    virtual ~ClipboardSource() = default;

    // Starts watching the clipboard. The copy on it now, if any, comes as a
    // first foreign change.
    virtual void Start(ForeignFn onForeign) = 0;
    // The programs' clipboard now holds `cp932` as CF_TEXT: own the desktop
    // clipboard with it. `lfLines`: the line ends the desktop is to see
    // (true: LF alone; none: those of the last foreign text). A result equal
    // to the foreign text it came from leaves that program the owner.
    virtual void Publish(std::string cp932, std::optional<bool> lfLines = std::nullopt) = 0;
    // The same for a text the caller holds only for the call (the programs'
    // clipboard block): a source may make its own form of it on the
    // caller's thread, so that the text is not copied first.
    virtual void PublishView(std::string_view cp932, std::optional<bool> lfLines) {
        Publish(std::string(cp932), lfLines);
    }
    // The same for a shared text. `unchanged`: it is the text of the last
    // foreign copy handed on, as it came (a filter gave it back as it was).
    virtual void PublishShared(std::shared_ptr<SharedText> text, std::optional<bool> lfLines, bool unchanged) {
        (void)unchanged;
        Publish(std::string(text->View()), lfLines);
    }
    // Hands our text on (a clipboard manager, else a keeper process) and
    // ends the thread, within a time limit.
    virtual void Stop() = 0;
};

}  // namespace win16::x11
