// The desktop as the tests see it on a private X server: our windows, the
// user's hands (xdotool, through XTEST), a drag source that speaks XDND
// itself, and an ear for the bell.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xtest {

struct Win {
    Window id = 0;
    int x = 0, y = 0, w = 0, h = 0;
};

// The environment our programs and the X tools run in on `display`: the
// backend chosen from DISPLAY, as in a user's session, and leak reports that
// pass over the font library's process-long caches. WINDIR and LANG only
// when given.
std::map<std::string, std::string> ProgramEnv(const std::string &display, const std::string &windir = "",
                                              const std::string &lang = "");

// The mapped top-level windows of class "vekicon" (icons and dialogs), widest last.
std::vector<Win> Windows(Display *d);

// Whether a popup menu is up: a mapped override-redirect top-level window
// that is none of our icons and dialogs.
bool PopupShown(Display *d);

// Whether another client holds the keyboard, as a popup menu does once its
// grab is in place (only then do keys reach it). Asked without taking it.
bool KeyboardGrabbed(Display *d);

// The window's title (_NET_WM_NAME, else WM_NAME), as UTF-8.
std::string Title(Display *d, Window w);

// Whether the window's _NET_WM_STATE holds the named state ("_NET_WM_STATE_ABOVE").
bool HasWmState(Display *d, Window w, const char *state);

// What came of a drag: the target took the drop, asked for the list, and
// said it was done.
struct XdndResult {
    bool accepted = false, served = false, finished = false;
};
// Drags `uris` (a text/uri-list) to `target` at a root position, as a drag
// source of our own that speaks XDND itself (no pointer needed): enter,
// position, then the drop when the target takes it (else a leave), the list
// served, and the target's word that it is done awaited for `patience`.
XdndResult XdndDrag(Display *d, Window target, int rootX, int rootY, const std::string &uris,
                    std::chrono::milliseconds patience = std::chrono::seconds(10));
// The same: true when the target accepted and asked for the data.
inline bool XdndDrop(Display *d, Window target, int rootX, int rootY, const std::string &uris) {
    XdndResult r = XdndDrag(d, target, rootX, rootY, uris);
    return r.accepted && r.served;
}

// A local path as a file:// URI, percent-encoded.
std::string FileUri(const std::string &path);

// The user's mouse and keyboard through xdotool on the display that `env`
// names. An action returns once the server has it: the program takes the
// events in order, but later, so a test waits for what an action shows
// (a window, a popup) before acting on it.
class Hands {
public:
    Hands() = default;
    Hands(std::string xdotool, std::map<std::string, std::string> env)
        : xdotool_(std::move(xdotool)), env_(std::move(env)) {}
    // True when xdotool ran and succeeded.
    bool Do(const std::vector<std::string> &args);
    bool ClickAt(int x, int y) { return Do({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
    bool Key(const std::vector<std::string> &keys);

private:
    std::string xdotool_;
    std::map<std::string, std::string> env_;
};

// Counts the changes of CLIPBOARD's owner (XFixes), on a connection of its
// own: who took the clipboard, and how often, since it began to listen.
class OwnerWatch {
public:
    explicit OwnerWatch(const std::string &display);
    ~OwnerWatch();
    OwnerWatch(const OwnerWatch &) = delete;
    OwnerWatch &operator=(const OwnerWatch &) = delete;
    bool Ok() const { return dpy_ != nullptr; }
    // The changes so far.
    size_t Count();

private:
    Display *dpy_ = nullptr;
    int fixesEvent_ = 0;
    size_t count_ = 0;
};

// Counts the bells rung on the display (XKB bell notifications), on a
// connection of its own so nothing else reads its events.
class BellEar {
public:
    explicit BellEar(const std::string &display);
    ~BellEar();
    BellEar(const BellEar &) = delete;
    BellEar &operator=(const BellEar &) = delete;
    bool Ok() const { return dpy_ != nullptr; }
    // The bells heard so far.
    size_t Count();

private:
    Display *dpy_ = nullptr;
    int xkbEvent_ = 0;
    size_t count_ = 0;
};

}  // namespace xtest
