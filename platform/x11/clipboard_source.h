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
#include <optional>
#include <string>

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
    // (and Verdict::Loop, where it is to be taken but not converted).
    std::optional<std::string> cp932;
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
    // Hands our text on (a clipboard manager, else a keeper process) and
    // ends the thread, within a time limit.
    virtual void Stop() = 0;
};

}  // namespace win16::x11
