// The X11 backend: the layer's state shown on, and fed from, an X display.
#include "x11.h"

#include "clipboard_bridge.h"
#include "clipboard_source.h"
#include "codepage.h"
#include "keeper.h"
#include "labels.h"
#include "ui.h"
#include "user/backend.h"
#include "user/person.h"
#ifdef VEK_HAVE_WAYLAND
#include "wayland/wayland_source.h"
#endif

#include <windows.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

namespace win16::x11 {

namespace {

class X11Backend;
X11Backend *g_live = nullptr;  // GUI thread; the backend of the running session

// Runs `fn` on whichever thread; what it throws (no memory, mostly) gives
// up what it was doing, with a bell: nothing leaves a thread of ours. The
// layer's calls fail by their results; what throws is a copy of ours.
void GivenUp(ClipboardBridge *bell, const char *what) noexcept {
    std::fprintf(stderr, "win16: out of memory; %s given up\n", what);
    try {
        if (bell) bell->Bell();
    } catch (...) {}
}

template <class F>
void Safely(ClipboardBridge *bell, const char *what, F &&fn) noexcept {
    try {
        fn();
    } catch (...) { GivenUp(bell, what); }
}

// Posts `fn` to the GUI thread, run there as Safely runs it.
template <class F>
void PostSafely(const std::shared_ptr<InputQueue> &in, ClipboardBridge *bell, const char *what, F &&fn) noexcept {
    Safely(bell, what, [&] { in->Post([bell, what, fn = std::forward<F>(fn)] { Safely(bell, what, fn); }); });
}

class X11Backend final : public Backend {
public:
    // `source`: the desktop's clipboard when it is not the X11 bridge's;
    // the bridge then rings the bell and keeps time only.
    X11Backend(std::shared_ptr<InputQueue> input, std::unique_ptr<ClipboardBridge> bridge,
               std::unique_ptr<ClipboardSource> source = nullptr)
        : input_(std::move(input)), bridge_(std::move(bridge)), other_(std::move(source)) {
        g_live = this;
        std::shared_ptr<InputQueue> in = input_;
        ClipboardBridge *bell = bridge_.get();  // outlives the windows and the input
        // Bridge thread: a foreign text goes to the GUI thread as input.
        // With no room to pass it on, the programs keep the text they had.
        auto onText = [in, bell](std::optional<std::string> cp932) {
            Safely(bell, "another program's clipboard text", [&] {
                auto text = std::make_shared<std::optional<std::string>>(std::move(cp932));
                PostSafely(in, bell, "another program's clipboard text", [text] {
                    if (g_live) g_live->ForeignText(text);
                });
            });
        };
        if (other_) {
            // The other source sees Xwayland's copies too: the bridge's own
            // sight of them is not used.
            bridge_->Start([](std::optional<std::string>) {});
            // Another transformer's answer to our text is left with its owner.
            other_->Start([onText](ForeignCopy copy) {
                if (copy.verdict != Verdict::Loop) onText(std::move(copy.cp932));
            });
        } else {
            bridge_->Start(onText);
        }

        ui_ = std::make_unique<Ui>(input_);
        if (!ui_->Ok()) {
            std::fprintf(stderr, "win16: no windows on this display; the clipboard works without them\n");
            ui_.reset();
            return;
        }
        // UI thread: what the person does comes to the GUI thread as input.
        ui_->onIconClick = [in, bell](HWND h) {
            PostSafely(in, bell, "the click", [h] {
                if (g_live) g_live->OpenSystemMenu(h);
            });
        };
        ui_->onMenuChoice = [in, bell](HWND h, UINT id) {
            PostSafely(in, bell, "the menu choice", [h, id] {
                if (g_live) g_live->Choose(h, id);
            });
        };
        ui_->onDrop = [in, bell](HWND h, std::vector<std::string> names, POINT pt) {
            PostSafely(in, bell, "the drop", [h, names = std::move(names), pt] {
                if (g_live) g_live->Drop(h, names, pt);
            });
        };
        ui_->onIconMoved = [in, bell](HWND h, int x, int y) {
            PostSafely(in, bell, "the move", [h, x, y] {
                if (g_live) person::IconMoved(h, x, y);
            });
        };
        // Dialogs: each action is what the person did, posted as the input
        // the control would get; the view is taken again once it is handled.
        auto act = [in, bell](HWND h, auto fn) {
            PostSafely(in, bell, "the dialog input", [h, fn = std::move(fn)] {
                if (!g_live || !IsWindow(h)) return;
                fn();
                g_live->DialogDirty(h);
            });
        };
        ui_->onClick = [act](HWND ctl) { act(ctl, [ctl] { person::Click(ctl); }); };
        ui_->onPick = [act](HWND ctl, int index) { act(ctl, [ctl, index] { person::PickItem(ctl, index); }); };
        ui_->onEdit = [act](HWND ctl, std::string utf8) {
            act(ctl, [ctl, utf8] {
                // Only what code page 932 holds reaches the program.
                if (std::optional<std::string> t = Utf8ToCp932(utf8)) person::EditText(ctl, *t);
            });
        };
        // A click into a control that takes no click of its own (an edit
        // field): the focus goes there as a press of the mouse puts it.
        ui_->onFocus = [act](HWND ctl) { act(ctl, [ctl] { person::Focus(ctl); }); };
        ui_->onKey = [act, in, bell](HWND dlg, UINT message, WPARAM key, bool shift) {
            act(dlg, [dlg, message, key, shift] { person::PressKey(dlg, message, key, message == WM_KEYDOWN, shift); });
            // Input actions run once the messages posted before them are
            // handled: the key has had its effect when this one runs.
            PostSafely(in, bell, "the key", [] {
                person::ReleaseShift();
                if (g_live) g_live->KeyHandled();
            });
        };
        ui_->onClose = [act](HWND dlg) { act(dlg, [dlg] { person::CloseWindow(dlg); }); };
    }

    ~X11Backend() override {
        g_live = nullptr;
        ui_.reset();
        // The program has ended its session; with the server gone there is
        // no clipboard manager to hand the text to, and a thread may wait
        // in the display-loss handler for the process to go.
        if (Ui::DisplayGone()) _exit(1);
        // Hands the last text to a clipboard manager before the thread ends.
        Safely(nullptr, "handing the clipboard text on", [&] {
            if (other_) other_->Stop();
            bridge_->Stop();
        });
    }

    // The layer tells of its changes from inside its calls: what the view
    // cannot take is left out of it, and the program goes on.
    void Beep(UINT) override {
        Safely(nullptr, "the bell", [&] { bridge_->Bell(); });
    }

    void WindowCreated(HWND h) override {
        Safely(Bell(), "the window's view", [&] { Changed(h); });
    }
    void WindowChanged(HWND h, WindowChange c) override {
        // An icon's view holds no place: its window is where the person put it.
        if (c == WindowChange::Moved && !person::DialogOf(h)) return;
        Safely(Bell(), "the window's view", [&] { Changed(h); });
    }
    void WindowDestroyed(HWND h) override {
        if (!ui_) return;
        // The dialog's own record may be gone already; both are cheap.
        dirty_.erase(h);
        Safely(Bell(), "the window's view", [&] {
            ui_->ForgetDialog(h);
            ui_->ForgetIcon(h);
        });
    }
    void MessageBoxShown(HWND h) override {
        Safely(Bell(), "the message box's view", [&] { DialogDirty(h); });
    }
    void MoveStarted(HWND h) override {
        if (ui_) Safely(Bell(), "the move", [&] { ui_->StartMove(h); });
    }
    void FocusChanged(HWND lost, HWND got) override {
        Safely(Bell(), "the dialog's view", [&] {
            if (lost && IsWindow(lost)) DialogDirty(lost);
            if (got) DialogDirty(got);
        });
    }

    // GUI thread: a dialog (or one of its controls) changed; its view is
    // taken once the GUI thread is idle again, so a burst of changes makes
    // one update.
    void DialogDirty(HWND h) {
        if (!ui_) return;
        HWND top = person::DialogOf(h);
        if (!top) return;
        bool first = dirty_.empty();
        dirty_.insert(top);
        if (first)
            PostSafely(input_, Bell(), "the dialog's view", [] {
                if (g_live) g_live->ShowDirtyDialogs();
            });
    }

    // GUI thread: the system menu as it opens, then shown as a popup.
    void OpenSystemMenu(HWND h) {
        if (!ui_) return;
        HMENU m = person::OpenSystemMenu(h);
        if (!m) return;
        std::vector<MenuItemView> items;
        for (const ::win16::MenuItemView &it : person::MenuItems(m)) {
            MenuItemView v;
            v.id = it.id;
            v.separator = it.separator;
            v.checked = it.checked;
            v.greyed = it.greyed;
            if (!v.separator) v.label = MenuLabel(it.text);
            items.push_back(std::move(v));
        }
        ui_->PopupMenu(h, std::move(items));
    }

    void Choose(HWND h, UINT id) {
        person::ChooseMenuItem(h, id);
        Handled();
    }

    // The window may have stopped taking files since the drag began.
    void Drop(HWND h, const std::vector<std::string> &names, POINT pt) {
        person::DropFiles(h, names, pt);
        Handled();
    }

    void ClipboardChanged() override {
        unsigned change = ++changes_;
        if (applyingForeign_) {
            // This change is the one another X client made; it is theirs
            // on the X side already.
            applyingForeign_ = false;
            return;
        }
        // A program's change: the X side gets the text. Read after the
        // program closed the clipboard, so promised data is rendered now.
        if (!OpenClipboard(0)) return;
        bool open = true;
        try {
            std::optional<std::string> text = person::ClipboardText(CF_TEXT);
            open = false;
            CloseClipboard();
            // A clipboard emptied or left without text leaves the X side as
            // it is: nothing there is lost for it.
            if (text && other_)
                other_->Publish(std::move(*text), person::TakeDropLineFeeds());
            else if (text)
                bridge_->Publish(std::move(*text), person::TakeDropLineFeeds());
        } catch (...) {
            if (open) CloseClipboard();
            // No room to hand the text over: the X side keeps what it has,
            // and so, once this change is undone, do the programs.
            GivenUp(Bell(), "the programs' clipboard text");
            PostSafely(input_, Bell(), "the programs' clipboard text", [change] {
                if (g_live) g_live->Unpublished(change);
            });
        }
    }

    // GUI thread: a text another X client put on CLIPBOARD.
    void ForeignText(const std::shared_ptr<std::optional<std::string>> &text) {
        unsigned seq = ++foreignSeq_;
        Apply(text, seq);
    }

    // One more of the acts ShowHandled counts is done, with what it set
    // off on this thread.
    void Handled() {
        ++handled_;
        if (ui_) ui_->ShowHandled(handled_);
    }

private:
    ClipboardBridge *Bell() const { return bridge_.get(); }

    // The programs' clipboard holds a text the X side could not be given:
    // it is emptied, as a program empties it, unless it changed again
    // since. An empty clipboard of the programs' leaves the X side's text
    // as the one to use, on both sides.
    void Unpublished(unsigned change) {
        if (change != changes_ || !OpenClipboard(0)) return;
        EmptyClipboard();
        CloseClipboard();
    }

    void Changed(HWND h) {
        if (!ui_) return;
        if (HWND dlg = person::DialogOf(h))
            DialogDirty(dlg);
        else if (person::TopLevel(h) == h)
            Refresh(h);
    }

public:
    void KeyHandled() {
        ShowDirtyDialogs();
        if (ui_) ui_->InputHandled();
    }

private:
    void ShowDirtyDialogs() {
        if (!ui_) return;
        std::set<HWND> dirty;
        dirty.swap(dirty_);
        for (HWND d : dirty)
            if (std::optional<DialogView> v = person::ViewDialog(d)) ui_->ShowDialog(std::move(*v));
    }

    // For display: UTF-8, or the bytes as they are when they do not convert.
    static std::string Shown(const std::string &cp932) {
        std::optional<std::string> u = Cp932ToUtf8(cp932);
        return u ? *u : cp932;
    }

    // A program's top-level window, not owned by another: its icon.
    void Refresh(HWND h) {
        if (!ui_) return;
        std::optional<WindowView> w = person::ViewWindow(h);
        if (!w || w->parent || w->owner || !w->instance) return;
        IconView v;
        v.hwnd = h;
        v.shown = w->visible;
        v.caption = Shown(w->text);
        if (const Win16Icon *img = w->image) {
            v.width = img->width;
            v.height = img->height;
            v.argb.resize(size_t(img->width) * img->height);
            for (size_t i = 0; i < v.argb.size(); ++i) {
                BYTE px = img->pixels[i];
                v.argb[i] = px == 0xFF || px >= img->ncolors ? 0 : 0xFF000000u | img->palette[px];
            }
        }
        v.acceptFiles = w->acceptFiles;
        v.topmost = w->topmost;
        ui_->ShowIcon(std::move(v));
    }

    void Apply(const std::shared_ptr<std::optional<std::string>> &text, unsigned seq) {
        if (seq != foreignSeq_) return Handled();  // a newer text came meanwhile
        if (!OpenClipboard(0)) {
            // A program holds the clipboard open; try again shortly, from
            // the bridge's clock, as another program would.
            std::shared_ptr<InputQueue> in = input_;
            ClipboardBridge *bell = Bell();
            bridge_->Later(std::chrono::milliseconds(50), [in, bell, text, seq] {
                PostSafely(in, bell, "another program's clipboard text", [text, seq] {
                    if (g_live) g_live->Apply(text, seq);
                });
            });
            return;
        }
        HGLOBAL h = 0;
        if (*text) {
            const std::string &s = **text;
            h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, static_cast<DWORD>(s.size() + 1));
            if (!h) {
                // No room for it: the programs keep the clipboard they had.
                CloseClipboard();
                std::fprintf(stderr, "win16: no memory for the %zu-byte clipboard text of another program\n", s.size());
                bridge_->Bell();
                return Handled();
            }
            char *p = static_cast<char *>(GlobalLock(h));
            std::memcpy(p, s.data(), s.size());
            p[s.size()] = 0;
            GlobalUnlock(h);
        }
        // The owner is no window of ours: another program's change.
        EmptyClipboard();
        if (h && !SetClipboardData(CF_TEXT, h)) {
            // Left empty: the X side's text is the one to use.
            GlobalFree(h);
            bridge_->Bell();
        }
        applyingForeign_ = true;
        CloseClipboard();
        applyingForeign_ = false;
        Handled();
    }

    std::shared_ptr<InputQueue> input_;
    std::unique_ptr<ClipboardBridge> bridge_;
    std::unique_ptr<ClipboardSource> other_;  // the clipboard, when not the bridge's
    std::unique_ptr<Ui> ui_;
    std::set<HWND> dirty_;
    bool applyingForeign_ = false;
    unsigned foreignSeq_ = 0;
    unsigned handled_ = 0;  // see Ui::ShowHandled
    unsigned changes_ = 0;  // the changes to the programs' clipboard, ours too
};

std::unique_ptr<ClipboardBridge> g_bridge;  // made by SetUpDesktop, taken by the backend
std::unique_ptr<ClipboardSource> g_source;  // the same, for a clipboard not the bridge's

std::string BaseName(const char *argv0) {
    std::string s = argv0 ? argv0 : "program";
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

int SetUpDesktop(SessionOptions &options, const char *argv0) {
    if (int rc = KeepClipboardIfAsked(); rc >= 0) return rc;
#ifdef VEK_HAVE_WAYLAND
    if (int rc = wayland::KeepSelectionIfAsked(); rc >= 0) return rc;
#endif
    std::string prog = BaseName(argv0);
    const char *choice = std::getenv("VEK_BACKEND");
    std::string backend = choice ? choice : "";
    if (backend == "headless") return -1;
    if (!backend.empty() && backend != "x11") {
        std::fprintf(stderr, "%s: VEK_BACKEND is \"%s\"; it can be \"x11\" or \"headless\"\n", prog.c_str(),
                     backend.c_str());
        return 1;
    }
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr,
                     "%s: no X display to run on: DISPLAY is not set "
                     "(VEK_BACKEND=headless runs it without one)\n",
                     prog.c_str());
        return 1;
    }
    // The clipboard bridge and the windows talk to the server from
    // threads of their own.
    XInitThreads();
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "%s: cannot open the X display \"%s\"\n", prog.c_str(), display);
        return 1;
    }
    int screen = DefaultScreen(dpy);
    options.screenWidth = DisplayWidth(dpy, screen);
    options.screenHeight = DisplayHeight(dpy, screen);
    auto bridge = std::make_unique<ClipboardBridge>(dpy);
    // Two copies on one display would each convert every change.
    std::string claim = "_WIN16_" + prog + "_S" + std::to_string(screen);
    if (!bridge->ClaimInstance(claim)) {
        std::fprintf(stderr, "%s: already running on display %s\n", prog.c_str(), display);
        return 0;
    }
#ifdef VEK_HAVE_WAYLAND
    // On a Wayland compositor with a data-control manager the clipboard is
    // its own, whichever window has the focus; else Xwayland's as on X11.
    if (auto wl = wayland::WaylandSource::Connect()) {
        ClipboardBridge *bell = bridge.get();
        wl->SetBell([bell] { bell->Bell(); });
        g_source = std::move(wl);
    }
#endif
    g_bridge = std::move(bridge);
    return -1;
}

void StartDesktop() {
    if (g_bridge) SetBackend(std::make_unique<X11Backend>(SessionInput(), std::move(g_bridge), std::move(g_source)));
}

}  // namespace win16::x11
