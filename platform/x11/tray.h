// A tray icon: another view of the program's icon, in the panel's tray.
// A StatusNotifierItem on the session bus when a StatusNotifierWatcher is
// there, else an XEmbed system-tray icon, docked whenever a tray manager
// is (or comes) on the screen. It shows the icon and a tooltip, and asks
// for the menu; it changes nothing itself. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

union _XEvent;  // Xlib's XEvent

namespace win16::x11 {

struct TrayView {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;  // width * height, alpha 0 for transparent
    std::string title;           // UTF-8: the filter's name
    std::string tip;             // UTF-8: what became of the last copy
};

class Tray {
public:
    struct Events {
        std::function<void(int rootX, int rootY)> menu;  // the person asks for the menu there
        std::function<void()> shownChanged;              // Shown() changed
    };
    // On the toolkit's display, once it is open. The events come from the
    // UI loop, never from within Start.
    static std::unique_ptr<Tray> Start(Events events);
    virtual ~Tray() = default;
    virtual void Show(const TrayView &view) = 0;
    // A tray shows the icon now.
    virtual bool Shown() const = 0;
    // An X event FLTK does not know: true when it was the tray's.
    virtual bool HandleX(const _XEvent &) { return false; }
};

// The ARGB pixels as StatusNotifierItem's IconPixmap carries them: each
// pixel's bytes in network order, alpha first.
std::vector<uint8_t> NetworkArgb(const std::vector<uint32_t> &argb);
// The icon scaled to `size` × `size` by the nearest pixel, centred, with
// transparent margins; empty for no icon.
std::vector<uint32_t> ScaledIcon(const TrayView &view, int size);

}  // namespace win16::x11
