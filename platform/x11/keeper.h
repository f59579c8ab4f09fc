// The clipboard after the program: when it ends owning the X clipboard and
// no clipboard manager took the text, a process of its own keeps serving
// the text until another program takes the clipboard or the display
// closes, so that quitting loses nothing the user copied.
#pragma once

#include <string>
#include <string_view>

namespace win16::x11 {

// The name the keeper goes by (in argv, and so in ps, top and killall);
// before the threads start.
void SetKeeperName(std::string name);

// Starts the keeper with `utf8`, the text as the X side is served it, in a
// session of its own on the same display (DISPLAY). It takes the
// clipboard itself. False when it could not be started.
bool StartKeeper(std::string_view utf8);

// First thing in a program started from a shell: in a keeper started by
// StartKeeper, keeps the clipboard and gives the exit code; else -1. The
// keeper takes its process name from `argv0`, the name it was started with.
int KeepClipboardIfAsked(const char *argv0);

}  // namespace win16::x11
