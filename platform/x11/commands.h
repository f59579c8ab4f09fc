// The desktop's own command line: options that control a running copy of
// the program on this display, or how it starts, and the way a request
// reaches the running copy.
//
// A request goes through the display the program already claims: the
// window that owns its claim names a control window of the UI's
// (kControlAtom); the client puts its request as a UTF-8 text on a window
// of its own (kRequestAtom), sends the control window a client message of
// that type with its window in data.l[0], and waits for the answer on the
// same window (kReplyAtom: "ok\n" or "error\n", then the text to show).
#pragma once

#include <optional>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace win16::x11 {

inline constexpr const char *kControlAtom = "_WIN16_CONTROL";
inline constexpr const char *kRequestAtom = "_WIN16_REQUEST";
inline constexpr const char *kReplyAtom = "_WIN16_REPLY";
inline constexpr long kRequestMax = 4096;  // bytes of a request a copy reads

// What the command line asks of the desktop (not of the program).
struct DesktopRequest {
    // "" (none), "filter", "toggle", "enable", "disable", "undo", "status".
    std::string command;
    std::string argument;  // the filter's name, for "filter"
    bool trayOnly = false;
    std::string program;  // the program's name, for what it tells
};

// Takes the desktop's options out of argv, as toolkits take theirs; what is
// left is the program's. --help and --version print and give 0, a bad
// option is told and gives 2; -1 to go on.
int TakeDesktopOptions(int &argc, char **argv);
// What TakeDesktopOptions found.
const DesktopRequest &Requested();

// The request as it travels, and back; nullopt for what is no request.
std::string RequestText(const DesktopRequest &r);
std::optional<DesktopRequest> ParseRequest(const std::string &text);

// Hands the request to the copy that owns `claim` on `dpy` and prints its
// answer: the exit code; nullopt when no copy runs there.
std::optional<int> SendRequest(_XDisplay *dpy, const std::string &claim, const DesktopRequest &r,
                               const std::string &prog);

}  // namespace win16::x11
