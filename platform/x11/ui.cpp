#include "ui.h"

#include "codepage.h"
#include "commands.h"
#include "labels.h"
#include "tray.h"
#include "user/backend.h"
#include "x_errors.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <X11/Xatom.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <future>
#include <map>

namespace win16::x11 {

namespace {

// The CJK font. With FLTK 1.3 a leading I, B or P of a font name is read
// as a style prefix, so the name needs its leading space.
const Fl_Font kCjkFont = FL_FREE_FONT;
const int kIconW = 76, kIconH = 64;
// The Windows 3.1 desktop, behind the icon.
const Fl_Color kDesktop = fl_rgb_color(0, 128, 128);

// The part of the screen the panels leave free (_NET_WORKAREA of the
// current desktop), or the whole screen when the window manager tells none.
struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};
Area WorkArea() {
    Area a{0, 0, Fl::w(), Fl::h()};
    Window root = RootWindow(fl_display, fl_screen);
    auto cardinals = [&](const char *name, long max) {
        std::vector<long> out;
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(fl_display, root, XInternAtom(fl_display, name, False), 0, max, False, XA_CARDINAL,
                               &type, &format, &n, &after, &data) == Success &&
            data && type == XA_CARDINAL && format == 32)
            out.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + n);
        if (data) XFree(data);
        return out;
    };
    std::vector<long> desk = cardinals("_NET_CURRENT_DESKTOP", 1);
    std::vector<long> areas = cardinals("_NET_WORKAREA", 4 * 64);
    size_t i = desk.empty() ? 0 : static_cast<size_t>(desk[0]);
    if (4 * i + 4 > areas.size()) i = 0;
    if (areas.size() >= 4 * i + 4 && areas[4 * i + 2] > 0 && areas[4 * i + 3] > 0) {
        a.x = static_cast<int>(areas[4 * i]);
        a.y = static_cast<int>(areas[4 * i + 1]);
        a.w = static_cast<int>(areas[4 * i + 2]);
        a.h = static_cast<int>(areas[4 * i + 3]);
    }
    return a;
}

// FLTK answers a drop whose list comes empty (or not at all) with neither a
// paste nor XdndFinished, and its source would wait out a limit of its own:
// such a drop is finished here. UI thread.
std::string g_windowClass = "win16";  // UseWindowClass

int FinishEmptyDrops(void *event, void *) {
    static Window source = 0;
    const XEvent &ev = *static_cast<const XEvent *>(event);
    if (ev.type == ClientMessage && ev.xclient.message_type == XInternAtom(fl_display, "XdndDrop", False)) {
        source = static_cast<Window>(ev.xclient.data.l[0]);
    } else if (ev.type == SelectionNotify && source &&
               ev.xselection.selection == XInternAtom(fl_display, "XdndSelection", False)) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, size = 0;
        unsigned char *data = nullptr;
        bool empty = ev.xselection.property == None ||
                     XGetWindowProperty(fl_display, ev.xselection.requestor, ev.xselection.property, 0, 0, False,
                                        AnyPropertyType, &type, &format, &n, &size, &data) != Success ||
                     type == None || size == 0;
        if (data) XFree(data);
        if (empty) {
            XEvent m{};
            m.xclient.type = ClientMessage;
            m.xclient.window = source;
            m.xclient.message_type = XInternAtom(fl_display, "XdndFinished", False);
            m.xclient.format = 32;
            m.xclient.data.l[0] = static_cast<long>(ev.xselection.requestor);
            XSendEvent(fl_display, source, False, NoEventMask, &m);
        }
        source = 0;
    }
    return 0;
}

}  // namespace

// A push button; the default one has the heavy frame that tells Enter's
// button, and a button can become the default one or stop being it.
class PushButton : public Fl_Button {
public:
    PushButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h) {}
    void Default(bool on) {
        if (on == default_) return;
        default_ = on;
        redraw();
    }
    void draw() override {
        if (!default_) return Fl_Button::draw();
        // The bevel inside a black frame.
        Fl_Boxtype b = value() ? down_box() ? down_box() : fl_down(box()) : box();
        draw_box(b, x() + 1, y() + 1, w() - 2, h() - 2, color());
        draw_label(x() + 1, y() + 1, w() - 2, h() - 2);
        if (Fl::focus() == this) draw_focus(b, x() + 1, y() + 1, w() - 2, h() - 2);
        fl_color(active_r() ? FL_BLACK : fl_inactive(FL_BLACK));
        fl_rect(x(), y(), w(), h());
    }

private:
    bool default_ = false;
};

// A static text or a group box's title. FLTK underlines a label's access
// key only for widgets that take shortcuts; these show it all the same (the
// key itself is the dialog manager's).
class LabelBox : public Fl_Box {
public:
    LabelBox(int x, int y, int w, int h, bool prefix) : Fl_Box(x, y, w, h) {
        if (prefix) set_flag(SHORTCUT_LABEL);
    }
};

struct Ui::Impl {
    class IconWindow;
    class DialogWindow;
    Ui *ui;
    std::map<HWND, IconWindow *> icons;
    std::map<HWND, DialogWindow *> dialogs;
    int nextSlot = 0;
    // An icon moved by the keyboard after Move (no window manager doing it):
    // its window, and where it was when the move began.
    HWND moving = 0;
    int moveFromX = 0, moveFromY = 0;
    // The tray icon, once wanted: the view of the first icon shown.
    bool trayWanted = false, trayOnly = false;
    std::unique_ptr<Tray> tray;
    HWND trayIcon = 0;
    std::string trayTip;
};

// A dialog: one FLTK widget per control, at the template's geometry. The
// widgets never change state by themselves; every click goes to the
// layer's control, and what the layer then holds comes back as a new view.
class Ui::Impl::DialogWindow : public Fl_Double_Window {
public:
    // The window at its screen place, the size of its client area (as FLTK
    // sizes a window without its frame).
    static int Width(const DialogView &v) { return std::max<int>(v.client.right - v.client.left, 20); }
    static int Height(const DialogView &v) { return std::max<int>(v.client.bottom - v.client.top, 20); }

    DialogWindow(Ui::Impl *impl, const DialogView &v)
        : Fl_Double_Window(v.rect.left, v.rect.top, Width(v), Height(v)),
          impl_(impl),
          hwnd_(v.hwnd),
          client_(v.client) {
        end();
        callback(
            [](Fl_Widget *w, void *) {
                auto *d = static_cast<DialogWindow *>(w);
                // Esc comes here as well as the close box.
                if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)
                    d->Key(WM_KEYDOWN, VK_ESCAPE);
                else if (d->impl_->ui->onClose)
                    d->impl_->ui->onClose(d->hwnd_);
            },
            nullptr);
    }

    void Set(const DialogView &v) {
        caption_ = v.caption;
        label(caption_.c_str());
        client_ = v.client;
        if (w() != Width(v) || h() != Height(v)) size(Width(v), Height(v));
        for (const ControlView &c : v.controls) {
            auto &slot = items_[c.hwnd];
            if (!slot) slot = Make(c);
            if (slot->widget) Update(*slot, c);
        }
        if (v.focus != layerFocus_) ApplyFocus(v.focus);
        redraw();
    }

    int handle(int e) override {
        if (e == FL_FOCUS) {
            // The window got the keyboard: it goes to the layer's focus,
            // not to the first control that would take it.
            if (Fl_Widget *w = WidgetOf(layerFocus_); w && w->take_focus()) return 1;
        }
        if (e == FL_KEYBOARD || e == FL_SHORTCUT) {
            // What the focused widget did not take itself belongs to the
            // dialog manager; FLTK's own navigation and shortcuts would put
            // the focus where the layer does not know it.
            int k = Fl::event_key();
            if (k == FL_Enter || k == FL_KP_Enter) return Key(WM_KEYDOWN, VK_RETURN);
            if (k == FL_Escape) return Key(WM_KEYDOWN, VK_ESCAPE);
            if (k == FL_Tab) return Key(WM_KEYDOWN, VK_TAB);
            if (k == FL_Left || k == FL_Right) return 1;  // no control of the layer's moves by them
            if (k == FL_Up) return Key(WM_KEYDOWN, VK_UP);
            if (k == FL_Down) return Key(WM_KEYDOWN, VK_DOWN);
            if (Fl::event_alt() && k < 128 && std::isalnum(k)) return Key(WM_SYSCHAR, static_cast<WPARAM>(k));
            const char *t = Fl::event_text();
            if (t && !(Fl::event_state() & (FL_CTRL | FL_ALT | FL_META)) && Fl::event_length() == 1 && t[0] > 0x20 &&
                t[0] < 0x7F)
                return Key(WM_CHAR, static_cast<BYTE>(t[0]));  // an access key off an edit field
        }
        int r = Fl_Double_Window::handle(e);
        NoteFocus();
        return r;
    }

    int Key(UINT message, WPARAM key) {
        Ui *ui = impl_->ui;
        if (!ui->onKey) return 1;
        ui->onKey(hwnd_, message, key, Fl::event_shift() != 0);
        // Keys typed meanwhile wait in the X queue until the layer has moved
        // the focus, as they would wait in the system queue on Windows.
        ui->WaitHandled();
        return 1;
    }

private:
    struct Item {
        ControlView view;
        Fl_Widget *widget = nullptr;
        std::string label;
        std::vector<std::string> items;
    };

    Fl_Widget *WidgetOf(HWND ctl) const {
        auto it = items_.find(ctl);
        return it == items_.end() ? nullptr : it->second->widget;
    }

    // The person put the focus on a control (a click, mostly): the layer
    // is told, unless it put it there itself.
    void NoteFocus() {
        Fl_Widget *f = Fl::focus();
        if (!f || f == fltkFocusWidget_) return;
        for (auto &[ctl, item] : items_) {
            if (item->widget != f) continue;
            fltkFocusWidget_ = f;
            if (ctl != fltkFocus_) {
                fltkFocus_ = ctl;
                if (impl_->ui->onFocus) impl_->ui->onFocus(ctl);
            }
            return;
        }
    }

    // The layer moved the focus: the control's widget takes FLTK's. An
    // edit field shows the layer's text and selection (all of it, after
    // Tab), unless the person is typing in it already.
    void ApplyFocus(HWND ctl) {
        layerFocus_ = fltkFocus_ = ctl;
        auto it = items_.find(ctl);
        if (it == items_.end()) return;
        Item &item = *it->second;
        Fl_Widget *w = item.widget;
        if (!w) return;
        if (Fl::focus() == w) {
            fltkFocusWidget_ = w;
            return;
        }
        auto *in = item.view.kind == ControlView::Kind::Edit ? static_cast<Fl_Input *>(w) : nullptr;
        if (in) in->value(item.view.text.c_str());
        if (!w->take_focus()) return;
        fltkFocusWidget_ = w;
        if (in)
            in->position(static_cast<int>(std::min(item.view.selEnd, item.view.text.size())),
                         static_cast<int>(std::min(item.view.selStart, item.view.text.size())));
    }

    static void Clicked(Fl_Widget *w, void *data) {
        auto *d = static_cast<DialogWindow *>(w->window());
        HWND ctl = static_cast<HWND>(reinterpret_cast<uintptr_t>(data));
        auto it = d->items_.find(ctl);
        if (it == d->items_.end()) return;
        Item &item = *it->second;
        Ui *ui = d->impl_->ui;
        switch (item.view.kind) {
        case ControlView::Kind::CheckBox:
        case ControlView::Kind::RadioButton:
            // The state is the layer's: the click only tells the control.
            static_cast<Fl_Button *>(w)->value(item.view.check != 0);
            if (ui->onClick) ui->onClick(ctl);
            break;
        case ControlView::Kind::ComboBox:
            if (ui->onPick) ui->onPick(ctl, static_cast<Fl_Choice *>(w)->value());
            break;
        case ControlView::Kind::Edit:
            if (ui->onEdit) ui->onEdit(ctl, static_cast<Fl_Input *>(w)->value());
            break;
        default:
            if (ui->onClick) ui->onClick(ctl);
            break;
        }
    }

    // A widget for a control, at its place in the client area; none for a
    // control of a kind the layer does not make.
    std::unique_ptr<Item> Make(const ControlView &c) {
        auto item = std::make_unique<Item>();
        item->view = c;
        int x = c.rect.left - client_.left, y = c.rect.top - client_.top;
        int cw = c.rect.right - c.rect.left, ch = c.rect.bottom - c.rect.top;
        begin();
        Fl_Widget *w = nullptr;
        switch (c.kind) {
        case ControlView::Kind::PushButton:
        case ControlView::Kind::DefButton: w = new PushButton(x, y, cw, ch); break;
        case ControlView::Kind::CheckBox: w = new Fl_Check_Button(x, y, cw, ch); break;
        case ControlView::Kind::RadioButton:
            // Drawn round, but a toggle to FLTK: its FL_RADIO_BUTTON
            // type would clear the others itself, and a group is the
            // dialog manager's.
            w = new Fl_Round_Button(x, y, cw, ch);
            break;
        case ControlView::Kind::GroupBox: {
            auto *b = new LabelBox(x, y + 6, cw, ch - 6, true);
            b->box(FL_ENGRAVED_FRAME);
            b->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
            w = b;
            break;
        }
        case ControlView::Kind::Static: {
            auto *b = new LabelBox(x, y, cw, ch, !(c.style & SS_NOPREFIX));
            Fl_Align a = FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP;
            DWORD kind = c.style & kControlTypeMask;
            a |= kind == SS_CENTER ? FL_ALIGN_CENTER : kind == SS_RIGHT ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT;
            b->align(a);
            w = b;
            break;
        }
        case ControlView::Kind::Edit: {
            auto *in = new Fl_Input(x, y, cw, ch);
            in->when(FL_WHEN_CHANGED);
            in->textfont(kCjkFont);
            in->textsize(12);
            w = in;
            break;
        }
        case ControlView::Kind::ComboBox: {
            // The template gives the height with the list open; closed,
            // it is one line.
            auto *box = new Fl_Choice(x, y, cw, std::min(ch, 24));
            box->textfont(kCjkFont);
            box->textsize(12);
            w = box;
            break;
        }
        case ControlView::Kind::Other: break;
        }
        end();
        if (w) {
            w->labelfont(kCjkFont);
            w->labelsize(12);
            w->callback(Clicked, reinterpret_cast<void *>(static_cast<uintptr_t>(c.hwnd)));
        }
        item->widget = w;
        return item;
    }

    // The widget takes what the layer now holds for its control.
    void Update(Item &item, const ControlView &c) {
        item.view = c;
        Fl_Widget *w = item.widget;
        if (c.kind == ControlView::Kind::Edit) {
            auto *in = static_cast<Fl_Input *>(w);
            // What the person is typing stays; the layer's text follows it.
            if (Fl::focus() != in && c.text != in->value()) in->value(c.text.c_str());
        } else if (c.kind == ControlView::Kind::ComboBox) {
            w->label(nullptr);  // its text is the selection, shown by the list
        } else {
            item.label = c.text;
            w->label(item.label.c_str());
        }
        // Not under a press: a new value then would make FLTK take the
        // release for no click at all.
        if ((c.kind == ControlView::Kind::CheckBox || c.kind == ControlView::Kind::RadioButton) && Fl::pushed() != w)
            static_cast<Fl_Button *>(w)->value(c.check != 0);
        if (c.kind == ControlView::Kind::PushButton || c.kind == ControlView::Kind::DefButton)
            static_cast<PushButton *>(w)->Default(c.kind == ControlView::Kind::DefButton);
        if (c.kind == ControlView::Kind::ComboBox) {
            auto *ch = static_cast<Fl_Choice *>(w);
            if (item.items != c.items) {
                item.items = c.items;
                ch->clear();
                for (const std::string &t : item.items) {
                    // add() reads '/', '\\', '&' and '_' itself.
                    int i = ch->add("x");
                    ch->replace(i, t.c_str());
                }
            }
            ch->value(c.selection);
        }
        if (c.enabled)
            w->activate();
        else
            w->deactivate();
        if (c.visible)
            w->show();
        else
            w->hide();
    }

    Ui::Impl *impl_;
    HWND hwnd_;
    RECT client_;  // the client area on the screen, where the controls' places count from
    std::string caption_;
    std::map<HWND, std::unique_ptr<Item>> items_;
    HWND layerFocus_ = 0;  // the focus in the last view
    HWND fltkFocus_ = 0;   // the focus the layer knows of, told or shown
    Fl_Widget *fltkFocusWidget_ = nullptr;
};

class Ui::Impl::IconWindow : public Fl_Window {
public:
    IconWindow(Ui::Impl *impl, HWND hwnd, int x, int y) : Fl_Window(x, y, kIconW, kIconH), impl_(impl), hwnd_(hwnd) {
        border(0);
        color(kDesktop);
        end();
        // The window manager's close (WM_DELETE_WINDOW) is the icon's Close;
        // the window stays until the program ends or refuses. Esc, which
        // FLTK sends here too, closes nothing.
        callback(
            [](Fl_Widget *w, void *) {
                auto *icon = static_cast<IconWindow *>(w);
                if (Fl::event() == FL_SHORTCUT || Fl::event() == FL_KEYBOARD) return;
                if (icon->impl_->ui->onIconClose) icon->impl_->ui->onIconClose(icon->hwnd_);
            },
            nullptr);
    }

    // Back inside `a` when the icon lies (partly) outside it.
    void KeepInside(const Area &a) {
        int nx = std::max(a.x, std::min(x(), a.x + a.w - w()));
        int ny = std::max(a.y, std::min(y(), a.y + a.h - h()));
        if (nx != x() || ny != y()) position(nx, ny);
    }

    void Set(const IconView &v) {
        view_ = v;
        image_.reset();
        rgba_.clear();
        if (v.width > 0 && v.height > 0 && v.argb.size() == size_t(v.width) * v.height) {
            rgba_.resize(v.argb.size() * 4);
            for (size_t i = 0; i < v.argb.size(); ++i) {
                uint32_t p = v.argb[i];
                rgba_[4 * i] = static_cast<uchar>(p >> 16);
                rgba_[4 * i + 1] = static_cast<uchar>(p >> 8);
                rgba_[4 * i + 2] = static_cast<uchar>(p);
                rgba_[4 * i + 3] = static_cast<uchar>(p >> 24);
            }
            image_ = std::make_unique<Fl_RGB_Image>(rgba_.data(), v.width, v.height, 4);
        }
        // The window manager's icon for it (_NET_WM_ICON): FLTK keeps a copy.
        icon(image_.get());
        label(view_.caption.c_str());
        xclass(g_windowClass.c_str());
        redraw();
    }

    void draw() override {
        fl_color(kDesktop);
        fl_rectf(0, 0, w(), h());
        if (image_)
            image_->draw((w() - image_->w()) / 2, 2);
        else {
            fl_color(FL_WHITE);
            fl_rectf((w() - 32) / 2, 2, 32, 32);
        }
        fl_font(kCjkFont, 11);
        int tw = 0, th = 0;
        fl_measure(view_.caption.c_str(), tw, th, 0);
        tw = std::min(tw + 4, w());
        fl_color(FL_BLACK);
        fl_rectf((w() - tw) / 2, 36, tw, th + 2);
        fl_color(FL_WHITE);
        fl_draw(view_.caption.c_str(), 0, 36, w(), th + 2, FL_ALIGN_CENTER | FL_ALIGN_CLIP);
    }

    int handle(int e) override {
        if (e >= FL_DND_ENTER && e <= FL_DND_RELEASE)
            Trace("drag event %d, files %s", e, view_.acceptFiles ? "taken" : "refused");
        switch (e) {
        case FL_PUSH:
            pressX_ = Fl::event_x_root();
            pressY_ = Fl::event_y_root();
            startX_ = x();
            startY_ = y();
            moved_ = false;
            return 1;
        case FL_DRAG: {
            int dx = Fl::event_x_root() - pressX_, dy = Fl::event_y_root() - pressY_;
            if (moved_ || std::abs(dx) > 3 || std::abs(dy) > 3) {
                moved_ = true;
                position(startX_ + dx, startY_ + dy);
            }
            return 1;
        }
        case FL_RELEASE:
            // A click opens the system menu; a double click does nothing,
            // as the programs want of an icon. A drag ends at its place.
            if (moved_)
                TellPlace();
            else if (Fl::event_clicks() == 0 && impl_->ui->onIconClick)
                impl_->ui->onIconClick(hwnd_);
            moved_ = false;
            return 1;
        case FL_DND_ENTER:
        case FL_DND_DRAG:
            // The release goes to the widget below the mouse, which for a
            // window without children FLTK does not set by itself.
            if (!view_.acceptFiles) return 0;
            Fl::belowmouse(this);
            return 1;
        case FL_DND_RELEASE: return view_.acceptFiles ? 1 : 0;
        case FL_DND_LEAVE: return 1;
        case FL_PASTE: {
            if (!view_.acceptFiles) return 0;
            std::string text(Fl::event_text() ? Fl::event_text() : "", Fl::event_length());
            Trace("dropped list of %zu bytes", text.size());
            std::vector<std::string> names = DroppedFiles(text);
            if (!names.empty() && impl_->ui->onDrop)
                impl_->ui->onDrop(hwnd_, std::move(names),
                                  POINT{static_cast<int16_t>(Fl::event_x()), static_cast<int16_t>(Fl::event_y())});
            return 1;
        }
        default: return Fl_Window::handle(e);
        }
    }

    // The window manager moved it (or our own move came back from the
    // server); a drag is told once, when it ends.
    void resize(int X, int Y, int W, int H) override {
        Fl_Window::resize(X, Y, W, H);
        if (!moved_) TellPlace();
    }

    // The layer's icon rectangle starts where the icon's window does.
    void TellPlace() {
        if (!shown() || (told_ && x() == toldX_ && y() == toldY_)) return;
        told_ = true;
        toldX_ = x();
        toldY_ = y();
        if (impl_->ui->onIconMoved) impl_->ui->onIconMoved(hwnd_, toldX_, toldY_);
    }

    // How the icon lives on a desktop: off the taskbar and the pager, on
    // every desktop, above other windows when the program asks for it.
    // FLTK maps the window as it creates it, so a window manager hears of
    // this by the desktop conventions' messages; without one, the
    // properties and a raise do it.
    void ApplyState() {
        if (!shown()) return;
        Window xid = fl_xid(this);
        Window root = RootWindow(fl_display, fl_screen);
        auto atom = [](const char *name) { return XInternAtom(fl_display, name, False); };
        Atom state = atom("_NET_WM_STATE"), desktop = atom("_NET_WM_DESKTOP");
        Atom skipTaskbar = atom("_NET_WM_STATE_SKIP_TASKBAR"), skipPager = atom("_NET_WM_STATE_SKIP_PAGER");
        Atom sticky = atom("_NET_WM_STATE_STICKY"), above = atom("_NET_WM_STATE_ABOVE");
        auto ask = [&](Atom type, long a0, long a1, long a2) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = xid;
            ev.xclient.message_type = type;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = a0;
            ev.xclient.data.l[1] = a1;
            ev.xclient.data.l[2] = a2;
            ev.xclient.data.l[3] = 1;  // from an application
            XSendEvent(fl_display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        };
        const long kAdd = 1, kRemove = 0, kAllDesktops = 0xFFFFFFFF;
        if (WindowManagerRuns()) {
            ask(state, kAdd, static_cast<long>(skipTaskbar), static_cast<long>(skipPager));
            ask(state, kAdd, static_cast<long>(sticky), 0);
            ask(state, view_.topmost ? kAdd : kRemove, static_cast<long>(above), 0);
            ask(desktop, kAllDesktops, 0, 0);
        } else {
            std::vector<Atom> states = {skipTaskbar, skipPager, sticky};
            if (view_.topmost) states.push_back(above);
            XChangeProperty(fl_display, xid, state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(states.data()), static_cast<int>(states.size()));
            long all = kAllDesktops;
            XChangeProperty(fl_display, xid, desktop, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&all), 1);
        }
        if (view_.topmost) XRaiseWindow(fl_display, xid);
        XFlush(fl_display);
    }

    // A window manager of the desktop conventions runs: it keeps the
    // state of the windows it manages, so they ask it.
    static bool WindowManagerRuns() {
        Atom check = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *data = nullptr;
        bool runs = XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), check, 0, 1, False, XA_WINDOW,
                                       &type, &format, &n, &after, &data) == Success &&
                    type == XA_WINDOW && n == 1;
        if (data) XFree(data);
        return runs;
    }

    // Where the icon is on the screen, as the server has it: FLTK's x() and
    // y() are off by a frame under a window manager that reparents.
    POINT RootPlace() {
        int rx = x(), ry = y();
        Window child;
        if (shown())
            XTranslateCoordinates(fl_display, fl_xid(this), RootWindow(fl_display, fl_screen), 0, 0, &rx, &ry, &child);
        return POINT{static_cast<int16_t>(rx), static_cast<int16_t>(ry)};
    }

    const IconView &view() const { return view_; }
    const Fl_RGB_Image *Image() const { return image_.get(); }

private:
    Ui::Impl *impl_;
    HWND hwnd_;
    IconView view_;
    std::vector<uchar> rgba_;
    std::unique_ptr<Fl_RGB_Image> image_;
    int pressX_ = 0, pressY_ = 0, startX_ = 0, startY_ = 0;
    bool moved_ = false;
    bool told_ = false;
    int toldX_ = 0, toldY_ = 0;
};

namespace {
// The running UI, for the display-loss handler (one per process).
std::atomic<Ui *> g_lostHandlerUi{nullptr};
std::atomic<Ui *> g_keyMoves{nullptr};  // the running UI, for MoveKeys
std::atomic<bool> g_displayLost{false};
std::thread::id g_guiThread;  // where the program runs (it makes the Ui)
}  // namespace

bool Ui::DisplayGone() { return g_displayLost; }

void Ui::PrimeToolkit() {
    // FLTK reads its options from the user's preferences the first time
    // one is asked for, and writes the file back under ~/.fltk. Read once
    // here, with HOME where nothing can be made; the system's options
    // still count. No other thread runs yet to read the environment.
    const char *home = std::getenv("HOME");
    std::string saved = home ? home : "";
    setenv("HOME", "/nonexistent/vekfilt-no-fltk-preferences", 1);
    Fl::option(Fl::OPTION_ARROW_FOCUS);
    if (home)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

// Xlib calls this when a display connection breaks (the UI's or the
// clipboard bridge's: the handler is the process's), and ends the process
// when it returns. The program must still shut down cleanly (its modules get
// GOODNIGHT and DELETE), so the session is ended on the GUI thread while this
// thread waits here for the process to go. Should the shutdown wait on this
// very thread, the process ends after ten seconds all the same.
int Ui::DisplayLost(Display *) {
    // The GUI thread talks to the server only once the program's session
    // is over (the teardown's farewell): nothing is left to end.
    if (std::this_thread::get_id() == g_guiThread) _exit(1);
    // The other connection broke as well: the first thread to hear of it
    // is ending the session, and this one must not cut that short.
    if (g_displayLost.exchange(true))
        for (;;) pause();
    std::fprintf(stderr, "win16: the X display went away; ending the session\n");
    if (Ui *ui = g_lostHandlerUi) {
        ui->lost_ = true;
        ui->input_->Post([] { EndUserSession(true); });
    }
    for (int i = 0; i < 100; ++i) usleep(100 * 1000);
    static const char late[] = "win16: the session did not end within ten seconds; the program ends now\n";
    if (write(2, late, sizeof late - 1) < 0) {}
    _exit(1);
}

void UseWindowClass(std::string name) {
    if (!name.empty()) g_windowClass = std::move(name);
}

Ui::Ui(std::shared_ptr<InputQueue> input) : input_(std::move(input)), impl_(std::make_unique<Impl>()) {
    impl_->ui = this;
    g_guiThread = std::this_thread::get_id();
    // The thread tells once it is up; the promise outlives this call for
    // as long as the thread holds it.
    auto started = std::make_shared<std::promise<bool>>();
    std::future<bool> ready = started->get_future();
    thread_ = std::thread([this, started] {
        Fl::lock();  // FLTK's multithreading: Fl::awake from other threads
        fl_open_display();
        bool up = fl_display != nullptr;
        if (up) {
            g_lostHandlerUi = this;
            XSetIOErrorHandler(&Ui::DisplayLost);
            // After the toolkit set its own: errors are sorted by connection.
            RouteXErrors(fl_display, XConnection::Toolkit);
            Fl::set_font(kCjkFont, " IPAGothic");
            Fl::add_system_handler(FinishEmptyDrops, nullptr);
            Fl_Window::default_xclass(g_windowClass.c_str());
            Fl::visual(FL_RGB);
            // The work area's changes, and requests to the control window.
            Window root = RootWindow(fl_display, fl_screen);
            XWindowAttributes a;
            if (XGetWindowAttributes(fl_display, root, &a))
                XSelectInput(fl_display, root, a.your_event_mask | PropertyChangeMask);
            Fl::add_system_handler(&Ui::RawEvent, this);
        }
        started->set_value(up);
        if (up) Loop();
        Fl::unlock();
    });
    ok_ = ready.get();
}

Ui::~Ui() {
    Ui *self = this;
    g_lostHandlerUi.compare_exchange_strong(self, nullptr);
    self = this;
    g_keyMoves.compare_exchange_strong(self, nullptr);
    if (lost_) {
        // The UI thread waits in DisplayLost for the process to end; there
        // is no FLTK left to stop. What the views hold stays as it is: its
        // teardown would wait for the dead connection that thread holds.
        thread_.detach();
        (void)impl_.release();
        return;
    }
    Call([this] { stop_ = true; });
    // An open popup menu runs a loop of its own; the program's end closes
    // it as Esc would, from inside that loop.
    Fl::awake(
        [](void *) {
            if (Fl_Window *g = Fl::grab()) {
                Fl::e_keysym = FL_Escape;
                g->handle(FL_KEYBOARD);
            }
        },
        nullptr);
    if (thread_.joinable()) thread_.join();
}

void Ui::Call(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(fn));
    }
    callsCv_.notify_all();
    Fl::awake();
}

void Ui::RunCalls() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.swap(calls_);
    }
    for (auto &c : calls) c();
}

void Ui::InputHandled() {
    Call([this] { ++handled_; });
}

void Ui::ShowHandled(unsigned count) {
    Call([this, count] {
        Atom handled = XInternAtom(fl_display, "_WIN16_HANDLED", False);
        long n = count;
        for (auto &[h, w] : impl_->icons)
            if (w->shown())
                XChangeProperty(fl_display, fl_xid(w), handled, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<unsigned char *>(&n), 1);
        XFlush(fl_display);
    });
}

void Ui::WaitHandled() {
    unsigned want = ++asked_;
    // A GUI thread busy for longer (a long conversion) only costs the
    // type-ahead its order; the UI does not freeze for it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        RunCalls();
        if (static_cast<int>(handled_ - want) >= 0 || stop_) return;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!callsCv_.wait_until(lock, end, [this] { return !calls_.empty(); })) return;
    }
}

void Ui::Loop() {
    // Asleep until something happens: the server's events, and a call from
    // another thread (Call wakes the loop through Fl::awake). A broken
    // connection makes the display readable, which wakes it too. Not
    // Fl::wait() with no time: it returns at once while no window is shown.
    for (;;) {
        RunCalls();
        if (stop_) break;
        Fl::wait(1e20);
    }
    impl_->tray.reset();
    Fl::remove_system_handler(&Ui::RawEvent);
    if (control_) XDestroyWindow(fl_display, control_);
    for (auto &[h, w] : impl_->dialogs) {
        w->hide();
        delete w;
    }
    impl_->dialogs.clear();
    for (auto &[h, w] : impl_->icons) {
        w->hide();
        delete w;
    }
    impl_->icons.clear();
    Fl::flush();
}

void Ui::ShowIcon(IconView view) {
    Call([this, view = std::move(view)] {
        auto it = impl_->icons.find(view.hwnd);
        if (!view.shown) {
            if (it != impl_->icons.end()) it->second->hide();
            return;
        }
        Impl::IconWindow *w;
        if (it == impl_->icons.end()) {
            // Icons line up along the bottom of the work area, as
            // minimised windows do on Windows 3.1.
            Area a = WorkArea();
            int slot = impl_->nextSlot++;
            int x = a.x + 8 + slot * (kIconW + 8);
            int y = a.y + a.h - kIconH - 8;
            w = new Impl::IconWindow(impl_.get(), view.hwnd, x, y);
            impl_->icons[view.hwnd] = w;
        } else {
            w = it->second;
        }
        bool wasAbove = w->view().topmost;
        w->Set(view);
        if (impl_->trayWanted && (!impl_->trayIcon || impl_->trayIcon == view.hwnd)) {
            impl_->trayIcon = view.hwnd;
            ShowTray();
            // Only the tray shows it: the window stays made, out of sight.
            if (impl_->trayOnly && impl_->tray && impl_->tray->Shown()) {
                if (w->shown()) w->hide();
                Fl::flush();
                return;
            }
        }
        if (!w->shown()) {
            w->show();
            w->ApplyState();
            w->TellPlace();
        } else if (wasAbove != view.topmost) {
            w->ApplyState();
        }
        Fl::flush();
    });
}

void Ui::ForgetIcon(HWND hwnd) {
    Call([this, hwnd] {
        auto it = impl_->icons.find(hwnd);
        if (it == impl_->icons.end()) return;
        it->second->hide();
        Fl::delete_widget(it->second);
        impl_->icons.erase(it);
    });
}

void Ui::ShowDialog(DialogView layerView) {
    Call([this, view = ShownDialog(std::move(layerView))] {
        auto it = impl_->dialogs.find(view.hwnd);
        if (!view.visible) {
            if (it != impl_->dialogs.end()) it->second->hide();
            return;
        }
        Impl::DialogWindow *w;
        bool made = it == impl_->dialogs.end();
        if (made) {
            w = new Impl::DialogWindow(impl_.get(), view);
            // The layer's dialogs keep their size: no maximize button for them.
            if (!(view.style & WS_THICKFRAME))
                w->size_range(Impl::DialogWindow::Width(view), Impl::DialogWindow::Height(view),
                              Impl::DialogWindow::Width(view), Impl::DialogWindow::Height(view));
            impl_->dialogs[view.hwnd] = w;
        } else {
            w = it->second;
        }
        w->Set(view);
        if (!w->shown()) {
            w->set_modal();
            w->show();
        }
        if (made) {
            // The program's icon as its window icon: the owner's, or the
            // first icon's for a dialog a dialog owns. Set once the window
            // is made, so FLTK sends it at once.
            auto owner = impl_->icons.find(view.owner);
            if (owner == impl_->icons.end()) owner = impl_->icons.begin();
            if (owner != impl_->icons.end() && owner->second->Image()) w->icon(owner->second->Image());
        }
        Fl::flush();
    });
}

void Ui::ForgetDialog(HWND hwnd) {
    Call([this, hwnd] {
        auto it = impl_->dialogs.find(hwnd);
        if (it == impl_->dialogs.end()) return;
        it->second->hide();
        Fl::delete_widget(it->second);
        impl_->dialogs.erase(it);
    });
}

namespace {

// Whether a window manager runs that moves a window by the keyboard for its
// client.
bool WmMovesByKeyboard() {
    Atom supported = XInternAtom(fl_display, "_NET_SUPPORTED", False);
    Atom moveresize = XInternAtom(fl_display, "_NET_WM_MOVERESIZE", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), supported, 0, 4096, False, XA_ATOM, &type,
                           &format, &n, &after, &data) == Success &&
        data && format == 32) {
        const Atom *atoms = reinterpret_cast<const Atom *>(data);
        for (unsigned long i = 0; i < n && !found; ++i) found = atoms[i] == moveresize;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace

// The keys of a move the icon does itself: an arrow moves it a step (the
// layer hears of each new place), Enter lets it go, Esc puts it back.
int Ui::MoveKeys(int event) {
    Ui *ui = g_keyMoves;
    Ui::Impl *impl = ui ? ui->impl_.get() : nullptr;
    if (!impl || !impl->moving || (event != FL_KEYBOARD && event != FL_SHORTCUT)) return 0;
    auto it = impl->icons.find(impl->moving);
    if (it == impl->icons.end()) {
        impl->moving = 0;
        return 0;
    }
    Impl::IconWindow *w = it->second;
    const int step = 8;
    switch (Fl::event_key()) {
    case FL_Left: w->position(w->x() - step, w->y()); break;
    case FL_Right: w->position(w->x() + step, w->y()); break;
    case FL_Up: w->position(w->x(), w->y() - step); break;
    case FL_Down: w->position(w->x(), w->y() + step); break;
    case FL_Escape: w->position(impl->moveFromX, impl->moveFromY); [[fallthrough]];
    case FL_Enter:
    case FL_KP_Enter:
        impl->moving = 0;
        XUngrabKeyboard(fl_display, CurrentTime);
        break;
    default: break;  // other keys do nothing while it moves
    }
    Fl::flush();
    return 1;
}

void Ui::StartMove(HWND hwnd) {
    Call([this, hwnd] {
        auto it = impl_->icons.find(hwnd);
        if (it == impl_->icons.end() || !it->second->shown()) return;
        Impl::IconWindow *w = it->second;
        Window xid = fl_xid(w);
        if (WmMovesByKeyboard()) {
            // _NET_WM_MOVERESIZE_MOVE_KEYBOARD, from a normal application.
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = xid;
            ev.xclient.message_type = XInternAtom(fl_display, "_NET_WM_MOVERESIZE", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = w->x() + w->w() / 2;
            ev.xclient.data.l[1] = w->y() + w->h() / 2;
            ev.xclient.data.l[2] = 10;
            ev.xclient.data.l[3] = 0;
            ev.xclient.data.l[4] = 1;
            XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &ev);
            XFlush(fl_display);
            return;
        }
        if (!g_keyMoves) Fl::add_handler(MoveKeys);
        g_keyMoves = this;
        impl_->moving = hwnd;
        impl_->moveFromX = w->x();
        impl_->moveFromY = w->y();
        XGrabKeyboard(fl_display, xid, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XFlush(fl_display);
    });
}

void Ui::PopupMenu(HWND hwnd, std::vector<MenuItemView> items, std::optional<POINT> atPointer) {
    Call([this, hwnd, items = std::move(items), atPointer] {
        auto it = impl_->icons.find(hwnd);
        if (it == impl_->icons.end() || (!atPointer && !it->second->shown())) return;
        Impl::IconWindow *w = it->second;
        std::vector<Fl_Menu_Item> menu;
        std::vector<std::string> labels;
        labels.reserve(items.size());
        for (const MenuItemView &m : items) {
            if (m.separator) {
                if (!menu.empty()) menu.back().flags |= FL_MENU_DIVIDER;
                continue;
            }
            labels.push_back(m.label);
            Fl_Menu_Item item{};
            item.user_data_ = reinterpret_cast<void *>(static_cast<uintptr_t>(m.id));
            item.labelfont_ = kCjkFont;
            item.labelsize_ = 13;
            item.labelcolor_ = FL_BLACK;
            if (m.checked) item.flags |= FL_MENU_TOGGLE | FL_MENU_VALUE;
            if (m.greyed) item.flags |= FL_MENU_INACTIVE;
            menu.push_back(item);
        }
        if (menu.empty()) return;
        for (size_t i = 0; i < menu.size(); ++i) menu[i].text = labels[i].c_str();
        menu.push_back(Fl_Menu_Item{});
        // popup() places the menu relative to the window of the last event.
        int ox = Fl::event_x_root() - Fl::event_x(), oy = Fl::event_y_root() - Fl::event_y();
        // Below the icon, or above it when the screen ends first.
        POINT at = atPointer ? *atPointer : w->RootPlace();
        // As FLTK lays the menu out: each item as high as the highest, with
        // its leading, within the box's borders.
        int itemH = 0;
        fl_font(kCjkFont, 13);
        for (const Fl_Menu_Item &m : menu) {
            if (!m.text) continue;
            int h = 0;
            m.measure(&h, nullptr);
            itemH = std::max(itemH, h + 4);
        }
        int tall = static_cast<int>(menu.size() - 1) * itemH + 2 * Fl::box_dy(FL_UP_BOX);
        int below = atPointer ? 0 : w->h();
        int y = at.y + below;
        if (y + tall > Fl::h()) y = std::max(0, at.y - tall);
        // FLTK grabs the pointer for a menu through a window of its own on
        // the screen: with the icon in the tray alone, a speck at the
        // pointer is that window while the menu is up.
        std::unique_ptr<Fl_Window> anchor;
        if (!Fl::first_window()) {
            anchor = std::make_unique<Fl_Window>(at.x, at.y, 1, 1);
            anchor->border(0);
            anchor->set_override();
            anchor->end();
            anchor->show();
            Fl::flush();
        }
        // FLTK grabs for the menu at the time of the last event it saw. A
        // menu from the tray may be asked over the bus, with no event of
        // ours behind it: a grab another client (the panel's click) took
        // since then would make the menu's grabs fail, and it would take
        // no key and no click outside it. So those grab at the server's time.
        if (atPointer) fl_event_time = CurrentTime;
        const Fl_Menu_Item *picked = menu[0].popup(at.x - ox, y - oy);
        if (anchor) anchor->hide();
        if (picked && onMenuChoice)
            onMenuChoice(hwnd, static_cast<UINT>(reinterpret_cast<uintptr_t>(picked->user_data_)));
    });
}

}  // namespace win16::x11

namespace win16::x11 {

namespace {
Atom NamedAtom(const char *name) { return XInternAtom(fl_display, name, False); }
}  // namespace

int Ui::RawEvent(void *event, void *data) {
    auto *ui = static_cast<Ui *>(data);
    const XEvent &ev = *static_cast<XEvent *>(event);
    if (ui->impl_->tray && ui->impl_->tray->HandleX(ev)) return 1;
    if (ev.type == PropertyNotify && ev.xproperty.window == RootWindow(fl_display, fl_screen) &&
        (ev.xproperty.atom == NamedAtom("_NET_WORKAREA") || ev.xproperty.atom == NamedAtom("_NET_CURRENT_DESKTOP"))) {
        ui->WorkAreaChanged();
        return 0;
    }
    if (ev.type != ClientMessage || !ui->control_ || ev.xclient.window != ui->control_ ||
        ev.xclient.message_type != NamedAtom(kRequestAtom) || ev.xclient.format != 32)
        return 0;
    // The request waits on the client's window; what is not a short text
    // there is no request. A window that went away meanwhile reads as none.
    Window from = static_cast<Window>(ev.xclient.data.l[0]);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *bytes = nullptr;
    std::string request;
    bool got = XGetWindowProperty(fl_display, from, NamedAtom(kRequestAtom), 0, kRequestMax / 4, True,
                                  NamedAtom("UTF8_STRING"), &type, &format, &n, &after, &bytes) == Success &&
               bytes && format == 8 && after == 0;
    if (got) request.assign(reinterpret_cast<char *>(bytes), n);
    if (bytes) XFree(bytes);
    if (!got)
        ui->Reply(from, false, "the request could not be read");
    else if (ui->onRequest)
        ui->onRequest(std::move(request), from);
    return 1;
}

void Ui::WorkAreaChanged() {
    Area a = WorkArea();
    for (auto &[h, w] : impl_->icons)
        if (w->shown()) w->KeepInside(a);
    Fl::flush();
}

void Ui::ListenForRequests(std::string claim) {
    Call([this, claim = std::move(claim)] {
        Window root = RootWindow(fl_display, fl_screen);
        Window owner = XGetSelectionOwner(fl_display, NamedAtom(claim.c_str()));
        if (!owner) return;
        if (!control_) control_ = XCreateSimpleWindow(fl_display, root, -1, -1, 1, 1, 0, 0, 0);
        long id = static_cast<long>(control_);
        XChangeProperty(fl_display, owner, NamedAtom(kControlAtom), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&id), 1);
        XFlush(fl_display);
    });
}

void Ui::Reply(unsigned long window, bool ok, std::string text) {
    Call([window, answer = std::string(ok ? "ok\n" : "error\n") + text] {
        XChangeProperty(fl_display, window, NamedAtom(kReplyAtom), NamedAtom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(answer.data()), static_cast<int>(answer.size()));
        XFlush(fl_display);
    });
}

}  // namespace win16::x11

namespace win16::x11 {

void Ui::UseTray(bool trayOnly) {
    Call([this, trayOnly] {
        impl_->trayWanted = true;
        impl_->trayOnly = trayOnly;
        // A tray manager that starts later says so to the root window.
        Window root = RootWindow(fl_display, fl_screen);
        XWindowAttributes a;
        if (XGetWindowAttributes(fl_display, root, &a))
            XSelectInput(fl_display, root, a.your_event_mask | StructureNotifyMask);
        if (impl_->trayIcon || !impl_->icons.empty()) {
            if (!impl_->trayIcon) impl_->trayIcon = impl_->icons.begin()->first;
            ShowTray();
        }
    });
}

void Ui::SetTrayTip(std::string utf8) {
    Call([this, tip = std::move(utf8)] {
        impl_->trayTip = tip;
        if (impl_->tray) ShowTray();
    });
}

void Ui::ShowTray() {
    auto it = impl_->icons.find(impl_->trayIcon);
    if (it == impl_->icons.end()) return;
    if (!impl_->tray) {
        Tray::Events ev;
        ev.menu = [this](int x, int y) {
            if (onTrayMenu) onTrayMenu(impl_->trayIcon, POINT{static_cast<int16_t>(x), static_cast<int16_t>(y)});
        };
        // With --tray-only the window shows again when no tray shows it.
        ev.shownChanged = [this] {
            auto i = impl_->icons.find(impl_->trayIcon);
            if (!impl_->trayOnly || i == impl_->icons.end()) return;
            Impl::IconWindow *w = i->second;
            if (impl_->tray->Shown()) {
                if (w->shown()) w->hide();
            } else if (!w->shown() && w->view().shown) {
                w->show();
                w->ApplyState();
                w->TellPlace();
            }
            Fl::flush();
        };
        impl_->tray = Tray::Start(std::move(ev));
    }
    const IconView &v = it->second->view();
    TrayView t;
    t.width = v.width;
    t.height = v.height;
    t.argb = v.argb;
    t.title = v.caption;
    t.tip = impl_->trayTip;
    impl_->tray->Show(t);
}

}  // namespace win16::x11
