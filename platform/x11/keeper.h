// The clipboard after the program: when it ends owning the X clipboard and
// no clipboard manager took the text, a process of its own keeps serving
// the text until another program takes the clipboard or the display
// closes, so that quitting loses nothing the user copied.
#pragma once

#include "codepage.h"

#include <memory>
#include <string>
#include <string_view>

namespace win16::x11 {

// The name the keeper goes by (in argv, and so in ps, top and killall);
// before the threads start.
void SetKeeperName(std::string name);

// Starts the keeper with `utf8`, the text as the X side is served it, in a
// session of its own on the same display (DISPLAY). It takes the
// clipboard itself, with `since`, the time the program took it: the
// server refuses that once another program copied after it, and the newer
// copy stands. False when it could not be started.
bool StartKeeper(std::string_view utf8, unsigned long since);

// Once the program lost the clipboard on the way out: waits up to
// `limitMs` for the keeper's word. True when the keeper owns the clipboard
// now; false when it was refused (another program copied since), gave no
// word in time, or none was started.
bool KeeperTookIt(int limitMs);

// The text the program owns on the X clipboard, as UTF-8, with the time
// it took it; null once it lost it. Any thread; the bridge tells of each
// change, so that the program's end can hand the text on even when its
// threads cannot (below).
void NoteOwnedText(std::shared_ptr<const TextBlock> utf8, unsigned long since);

// Before any thread starts, in the program itself: makes ready what an
// end without the program's own way out needs, and hands the owned text to
// a keeper when the program crashes (a fault, an abort), before it dies as
// it would have.
void PrepareEmergencyKeeper();

// Hands the owned text to a keeper, from whatever state the program is in:
// only async-signal-safe calls. Waits up to `limitMs` for the keeper's
// word; true when it took the clipboard. False at once with no text owned
// (or PrepareEmergencyKeeper not called), and at most once per process.
bool EmergencyKeeper(int limitMs);

// First thing in a program started from a shell: in a keeper started by
// StartKeeper, keeps the clipboard and gives the exit code; else -1. The
// keeper takes its process name from `argv0`, the name it was started with.
int KeepClipboardIfAsked(const char *argv0);

}  // namespace win16::x11
