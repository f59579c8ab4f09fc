#include "tray.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#ifdef VEK_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace win16::x11 {

std::vector<uint8_t> NetworkArgb(const std::vector<uint32_t> &argb) {
    std::vector<uint8_t> out;
    out.reserve(argb.size() * 4);
    for (uint32_t p : argb) {
        out.push_back(static_cast<uint8_t>(p >> 24));
        out.push_back(static_cast<uint8_t>(p >> 16));
        out.push_back(static_cast<uint8_t>(p >> 8));
        out.push_back(static_cast<uint8_t>(p));
    }
    return out;
}

std::vector<uint32_t> ScaledIcon(const TrayView &v, int size) {
    if (size <= 0 || v.width <= 0 || v.height <= 0 || v.argb.size() != size_t(v.width) * v.height) return {};
    std::vector<uint32_t> out(size_t(size) * size, 0);
    int side = std::max(v.width, v.height);
    int ox = (side - v.width) / 2, oy = (side - v.height) / 2;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int sx = x * side / size - ox, sy = y * side / size - oy;
            if (sx >= 0 && sy >= 0 && sx < v.width && sy < v.height)
                out[size_t(y) * size + x] = v.argb[size_t(sy) * v.width + sx];
        }
    return out;
}

namespace {

Atom NamedAtom(const char *name) { return XInternAtom(fl_display, name, False); }

// The tooltip of the XEmbed icon: trays show none of their own.
class TipWindow : public Fl_Window {
public:
    TipWindow() : Fl_Window(0, 0, 10, 10) {
        border(0);
        set_override();
        end();
    }
    void Text(const std::string &t) {
        text_ = t;
        fl_font(FL_HELVETICA, 12);
        int w = 0, h = 0;
        fl_measure(text_.c_str(), w, h, 0);
        size(w + 8, h + 6);
        redraw();
    }
    void draw() override {
        fl_color(fl_rgb_color(255, 255, 225));
        fl_rectf(0, 0, w(), h());
        fl_color(FL_BLACK);
        fl_rect(0, 0, w(), h());
        fl_font(FL_HELVETICA, 12);
        fl_draw(text_.c_str(), 4, 3, w() - 8, h() - 6, FL_ALIGN_LEFT | FL_ALIGN_TOP);
    }

private:
    std::string text_;
};

// The freedesktop system tray: our window, docked into the manager's.
class XEmbedTray final : public Tray {
public:
    explicit XEmbedTray(Events ev) : events_(std::move(ev)) {
        Window root = RootWindow(fl_display, fl_screen);
        selection_ = NamedAtom(("_NET_SYSTEM_TRAY_S" + std::to_string(fl_screen)).c_str());
        XSetWindowAttributes a{};
        a.background_pixmap = ParentRelative;
        a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | EnterWindowMask |
                       LeaveWindowMask;
        win_ = XCreateWindow(fl_display, root, 0, 0, 24, 24, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixmap | CWEventMask, &a);
        long info[2] = {0, 1};  // XEmbed version 0, XEMBED_MAPPED
        XChangeProperty(fl_display, win_, NamedAtom("_XEMBED_INFO"), NamedAtom("_XEMBED_INFO"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(info), 2);
        XClassHint hint{const_cast<char *>("vektray"), const_cast<char *>("Vekfilt")};
        XSetClassHint(fl_display, win_, &hint);
        // The size a tray sizes the icon by (an XEmbed socket reads it here).
        XSizeHints *hints = XAllocSizeHints();
        if (hints) {
            hints->flags = PMinSize | PBaseSize;
            hints->min_width = hints->base_width = 24;
            hints->min_height = hints->base_height = 24;
            XSetWMNormalHints(fl_display, win_, hints);
            XFree(hints);
        }
        gc_ = XCreateGC(fl_display, win_, 0, nullptr);
        Dock();
    }
    ~XEmbedTray() override {
        delete tip_;
        if (gc_) XFreeGC(fl_display, gc_);
        if (win_) XDestroyWindow(fl_display, win_);
        XFlush(fl_display);
    }

    void Show(const TrayView &v) override {
        view_ = v;
        std::string name = v.title.empty() ? "vekfilt" : v.title;
        XChangeProperty(fl_display, win_, NamedAtom("_NET_WM_NAME"), NamedAtom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(name.data()), static_cast<int>(name.size()));
        XStoreName(fl_display, win_, name.c_str());
        if (tip_ && tip_->shown()) tip_->Text(TipText());
        Draw();
    }

    bool Shown() const override { return docked_; }

    bool HandleX(const XEvent &ev) override {
        Window root = RootWindow(fl_display, fl_screen);
        switch (ev.type) {
        case ClientMessage:
            // A tray manager came: dock into it.
            if (ev.xclient.window == root && ev.xclient.message_type == NamedAtom("MANAGER") &&
                static_cast<Atom>(ev.xclient.data.l[1]) == selection_) {
                Dock();
                return true;
            }
            return false;
        case DestroyNotify:
            if (ev.xdestroywindow.window != manager_ || !manager_) return false;
            manager_ = 0;
            SetDocked(false);
            return true;
        case ReparentNotify:
            if (ev.xreparent.window != win_) return false;
            // Back on the root when the tray went: out of sight until the next one.
            if (ev.xreparent.parent == root) XUnmapWindow(fl_display, win_);
            SetDocked(ev.xreparent.parent != root);
            return true;
        case ConfigureNotify:
            if (ev.xconfigure.window != win_) return false;
            w_ = ev.xconfigure.width;
            h_ = ev.xconfigure.height;
            Draw();
            return true;
        case Expose:
            if (ev.xexpose.window != win_) return false;
            if (ev.xexpose.count == 0) Draw();
            return true;
        case EnterNotify:
            if (ev.xcrossing.window != win_) return false;
            if (!tip_) tip_ = new TipWindow;
            tip_->Text(TipText());
            tip_->position(std::min(ev.xcrossing.x_root + 8, Fl::w() - tip_->w()),
                           ev.xcrossing.y_root + 20 + tip_->h() > Fl::h() ? ev.xcrossing.y_root - tip_->h() - 8
                                                                          : ev.xcrossing.y_root + 20);
            tip_->show();
            return true;
        case LeaveNotify:
            if (ev.xcrossing.window != win_) return false;
            if (tip_) tip_->hide();
            return true;
        case ButtonPress: return ev.xbutton.window == win_;
        case ButtonRelease:
            if (ev.xbutton.window != win_) return false;
            if (tip_) tip_->hide();
            if (ev.xbutton.button <= 3 && events_.menu) events_.menu(ev.xbutton.x_root, ev.xbutton.y_root);
            return true;
        default: return false;
        }
    }

private:
    std::string TipText() const { return view_.tip.empty() ? view_.title : view_.title + "\n" + view_.tip; }

    void Dock() {
        Window owner = XGetSelectionOwner(fl_display, selection_);
        if (!owner || owner == manager_) return;
        manager_ = owner;
        XSelectInput(fl_display, manager_, StructureNotifyMask);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = manager_;
        ev.xclient.message_type = NamedAtom("_NET_SYSTEM_TRAY_OPCODE");
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = CurrentTime;
        ev.xclient.data.l[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
        ev.xclient.data.l[2] = static_cast<long>(win_);
        XSendEvent(fl_display, manager_, False, NoEventMask, &ev);
        XFlush(fl_display);
    }

    void SetDocked(bool on) {
        if (on == docked_) return;
        docked_ = on;
        if (events_.shownChanged) events_.shownChanged();
    }

    // The icon over the tray's own background, its transparent pixels left out.
    void Draw() {
        XClearWindow(fl_display, win_);
        // The size is the tray's to give; a tray icon larger than this
        // would be a tray's mistake, not worth a screenful of memory.
        int size = std::min({w_, h_, 256});
        std::vector<uint32_t> px = ScaledIcon(view_, size);
        if (px.empty()) return XFlush(fl_display), void();
        int ox = (w_ - size) / 2, oy = (h_ - size) / 2;
        Visual *visual = DefaultVisual(fl_display, fl_screen);
        int depth = DefaultDepth(fl_display, fl_screen);
        XImage *img = XCreateImage(fl_display, visual, depth, ZPixmap, 0, nullptr, size, size, 32, 0);
        if (!img) return;
        img->data = static_cast<char *>(std::calloc(size_t(img->bytes_per_line) * size, 1));
        int stride = (size + 7) / 8;
        std::vector<char> mask(size_t(stride) * size, 0);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                uint32_t p = px[size_t(y) * size + x];
                if ((p >> 24) < 128) continue;
                mask[size_t(y) * stride + x / 8] |= static_cast<char>(1 << (x % 8));
                unsigned long rgb = ((p >> 16) & 0xFF) << 16 | ((p >> 8) & 0xFF) << 8 | (p & 0xFF);
                if (visual->red_mask != 0xFF0000) {
                    XColor c{};
                    c.red = static_cast<unsigned short>(((p >> 16) & 0xFF) * 257);
                    c.green = static_cast<unsigned short>(((p >> 8) & 0xFF) * 257);
                    c.blue = static_cast<unsigned short>((p & 0xFF) * 257);
                    XAllocColor(fl_display, DefaultColormap(fl_display, fl_screen), &c);
                    rgb = c.pixel;
                }
                XPutPixel(img, x, y, rgb);
            }
        Pixmap clip = XCreateBitmapFromData(fl_display, win_, mask.data(), size, size);
        XSetClipMask(fl_display, gc_, clip);
        XSetClipOrigin(fl_display, gc_, ox, oy);
        XPutImage(fl_display, win_, gc_, img, 0, 0, ox, oy, size, size);
        XSetClipMask(fl_display, gc_, None);
        XFreePixmap(fl_display, clip);
        XDestroyImage(img);
        XFlush(fl_display);
    }

    Events events_;
    Atom selection_ = 0;
    Window win_ = 0, manager_ = 0;
    GC gc_ = nullptr;
    int w_ = 24, h_ = 24;
    bool docked_ = false;
    TrayView view_;
    TipWindow *tip_ = nullptr;
};

#ifdef VEK_HAVE_SDBUS

const char *const kItemPath = "/StatusNotifierItem";
const char *const kItemIface = "org.kde.StatusNotifierItem";
const char *const kWatcher = "org.kde.StatusNotifierWatcher";

// A StatusNotifierItem on the session bus, served from the UI loop through
// the bus's file descriptor. The menu opens from the loop, after the call
// that asked for it is answered.
class SniTray final : public Tray {
public:
    SniTray(sd_bus *bus, Events ev) : bus_(bus), events_(std::move(ev)) {}
    ~SniTray() override {
        Fl::remove_timeout(Timeout, this);
        if (fd_ >= 0) Fl::remove_fd(fd_);
        sd_bus_slot_unref(watch_);
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }

    bool Begin() {
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        if (sd_bus_add_object_vtable(bus_, &slot_, kItemPath, kItemIface, kVtable, this) < 0) return false;
        if (sd_bus_request_name(bus_, name_.c_str(), 0) < 0) return false;
        // The watcher may go (the panel ends) and come back (it restarts).
        if (sd_bus_match_signal(bus_, &watch_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameOwnerChanged", WatcherChanged, this) < 0)
            return false;
        if (!Register()) return false;
        fd_ = sd_bus_get_fd(bus_);
        if (fd_ < 0) return false;
        Fl::add_fd(fd_, FL_READ, Readable, this);
        // The watcher's answer is heard from the loop, once Start has
        // returned: its events reach a caller that holds the tray.
        sd_bus_flush(bus_);
        Fl::add_timeout(0.0, Timeout, this);
        return true;
    }

    void Show(const TrayView &v) override {
        bool title = v.title != view_.title, icon = v.argb != view_.argb, tip = title || v.tip != view_.tip;
        view_ = v;
        if (title) sd_bus_emit_signal(bus_, kItemPath, kItemIface, "NewTitle", "");
        if (icon) sd_bus_emit_signal(bus_, kItemPath, kItemIface, "NewIcon", "");
        if (tip) sd_bus_emit_signal(bus_, kItemPath, kItemIface, "NewToolTip", "");
        Pump();
    }

    bool Shown() const override { return registered_; }

private:
    bool Register() {
        return sd_bus_call_method_async(bus_, nullptr, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                        "RegisterStatusNotifierItem", Registered, this, "s", name_.c_str()) >= 0;
    }

    static int WatcherChanged(sd_bus_message *m, void *data, sd_bus_error *) {
        auto *self = static_cast<SniTray *>(data);
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name || std::strcmp(name, kWatcher) != 0)
            return 0;
        if (after && *after) {
            self->Register();
        } else if (self->registered_) {
            self->registered_ = false;
            if (self->events_.shownChanged) self->events_.shownChanged();
        }
        return 0;
    }

    static int Registered(sd_bus_message *m, void *data, sd_bus_error *) {
        auto *self = static_cast<SniTray *>(data);
        if (sd_bus_message_is_method_error(m, nullptr)) {
            std::fprintf(stderr, "win16: the tray's watcher refused the icon: %s\n",
                         sd_bus_message_get_error(m)->message);
            return 0;
        }
        if (self->registered_) return 0;
        self->registered_ = true;
        if (self->events_.shownChanged) self->events_.shownChanged();
        return 0;
    }

    static void Readable(int, void *data) { static_cast<SniTray *>(data)->Pump(); }
    static void Timeout(void *data) { static_cast<SniTray *>(data)->Pump(); }

    // Everything the bus has for us, then wake for its next deadline.
    void Pump() {
        for (int i = 0; i < 64 && sd_bus_process(bus_, nullptr) > 0; ++i) {}
        sd_bus_flush(bus_);
        Fl::remove_timeout(Timeout, this);
        uint64_t usec = 0;
        if (sd_bus_get_timeout(bus_, &usec) > 0 && usec != UINT64_MAX) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
            double wait = usec > nowUs ? double(usec - nowUs) / 1e6 : 0.0;
            Fl::add_timeout(std::min(wait, 60.0), Timeout, this);
        }
    }

    static int Menu(sd_bus_message *m, void *data, sd_bus_error *) {
        auto *self = static_cast<SniTray *>(data);
        int32_t x = 0, y = 0;
        int r = sd_bus_message_read(m, "ii", &x, &y);
        if (r < 0) return r;
        self->menuX_ = x;
        self->menuY_ = y;
        // Outside the bus's processing: the menu runs a loop of its own.
        Fl::add_timeout(0.0, OpenMenu, self);
        return sd_bus_reply_method_return(m, "");
    }
    static void OpenMenu(void *data) {
        auto *self = static_cast<SniTray *>(data);
        if (self->events_.menu) self->events_.menu(self->menuX_, self->menuY_);
    }
    static int Nothing(sd_bus_message *m, void *, sd_bus_error *) { return sd_bus_reply_method_return(m, ""); }

    static int AppendPixmaps(sd_bus_message *reply, const TrayView &v) {
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        if (r < 0) return r;
        if (v.width > 0 && v.height > 0 && v.argb.size() == size_t(v.width) * v.height) {
            std::vector<uint8_t> bytes = NetworkArgb(v.argb);
            if ((r = sd_bus_message_open_container(reply, 'r', "iiay")) < 0 ||
                (r = sd_bus_message_append(reply, "ii", int32_t(v.width), int32_t(v.height))) < 0 ||
                (r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size())) < 0 ||
                (r = sd_bus_message_close_container(reply)) < 0)
                return r;
        }
        return sd_bus_message_close_container(reply);
    }

    static int Property(sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply, void *data,
                        sd_bus_error *) {
        auto *self = static_cast<SniTray *>(data);
        const TrayView &v = self->view_;
        std::string p = property;
        std::string title = v.title.empty() ? "vekfilt" : v.title;
        if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
        if (p == "Id") return sd_bus_message_append(reply, "s", "vekfilt");
        if (p == "Title") return sd_bus_message_append(reply, "s", title.c_str());
        if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
        if (p == "WindowId") return sd_bus_message_append(reply, "i", int32_t(0));
        if (p == "IconName") return sd_bus_message_append(reply, "s", "");
        if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
        if (p == "IconPixmap") return AppendPixmaps(reply, v);
        if (p == "ToolTip") {
            int r;
            if ((r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss")) < 0 ||
                (r = sd_bus_message_append(reply, "s", "")) < 0 || (r = AppendPixmaps(reply, TrayView{})) < 0 ||
                (r = sd_bus_message_append(reply, "ss", title.c_str(), v.tip.c_str())) < 0)
                return r;
            return sd_bus_message_close_container(reply);
        }
        return -ENOENT;
    }

    static const sd_bus_vtable kVtable[];

    sd_bus *bus_;
    sd_bus_slot *slot_ = nullptr, *watch_ = nullptr;
    Events events_;
    std::string name_;
    int fd_ = -1;
    bool registered_ = false;
    int menuX_ = 0, menuY_ = 0;
    TrayView view_;
};

const sd_bus_vtable SniTray::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", Property, 0, 0),
    SD_BUS_PROPERTY("Status", "s", Property, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", Property, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Property, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", Property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", Property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", Menu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", Menu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", Nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", Nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// Whether a watcher is on the session bus `bus`.
bool WatcherRuns(sd_bus *bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error, &reply, "s", kWatcher) >= 0)
        sd_bus_message_read(reply, "b", &has);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return has != 0;
}

#endif

}  // namespace

std::unique_ptr<Tray> Tray::Start(Events events) {
#ifdef VEK_HAVE_SDBUS
    sd_bus *bus = nullptr;
    if (sd_bus_open_user(&bus) >= 0) {
        if (WatcherRuns(bus)) {
            auto sni = std::make_unique<SniTray>(bus, events);
            if (sni->Begin()) return sni;
            std::fprintf(stderr, "win16: the tray icon could not be offered on the session bus\n");
        } else {
            sd_bus_flush_close_unref(bus);
        }
    }
#endif
    return std::make_unique<XEmbedTray>(std::move(events));
}

}  // namespace win16::x11
