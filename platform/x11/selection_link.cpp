#include "selection_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace win16::x11 {

namespace {

std::chrono::milliseconds FromEnv(const char *name, std::chrono::milliseconds fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end || ms <= 0) {
        std::fprintf(stderr, "win16: %s=%s is no number of milliseconds; %ld it is\n", name, v,
                     static_cast<long>(fallback.count()));
        return fallback;
    }
    return std::chrono::milliseconds(ms);
}

}  // namespace

const Limits &Limits::Get() {
    static const Limits limits = [] {
        Limits l;
        l.patience = FromEnv("VEK_X11_PATIENCE_MS", l.patience);
        l.manager = FromEnv("VEK_X11_MANAGER_MS", l.manager);
        l.handover = FromEnv("VEK_X11_HANDOVER_MS", l.handover);
        return l;
    }();
    return limits;
}

bool Link::ReadProperty(Window w, Atom prop, bool remove, Atom *type, int *formatOut,
                        const std::function<void(XBytes, size_t)> &sink, size_t limit) const {
    long offset = 0;  // in 32-bit units, as the protocol counts
    const long chunk = static_cast<long>(std::min<size_t>(4 * 1024 * 1024, std::max<size_t>(limit / 4, 1)));
    size_t taken = 0;
    for (;;) {
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *raw = nullptr;
        // With `remove`, the server deletes the property with the last read.
        if (XGetWindowProperty(dpy, w, prop, offset, chunk, remove ? True : False, AnyPropertyType, &actualType,
                               &format, &items, &after, &raw) != Success)
            return false;
        XBytes data(raw);
        if (actualType == None) return false;
        *type = actualType;
        *formatOut = format;
        // The owner hears of the deletion while the data is taken care of.
        if (remove && after == 0) XFlush(dpy);
        // Text is 8-bit; other formats come back as native shorts or longs.
        size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
        size_t bytes = raw ? items * unit : 0;
        sink(std::move(data), bytes);
        taken += items * static_cast<size_t>(format / 8);
        if (after == 0 || taken >= limit) {
            if (after && remove) XDeleteProperty(dpy, w, prop);
            return true;
        }
        offset += static_cast<long>(items * static_cast<unsigned long>(format / 8) / 4);
    }
}

void Link::Answer(const XSelectionRequestEvent &req, Atom property) const {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = property;
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
}

}  // namespace win16::x11
