// The X11 backend: the layer's state shown on, and fed from, an X display.
#include "x11.h"

#include "clipboard_bridge.h"
#include "codepage.h"
#include "kernel/resources.h"
#include "shell/shell_state.h"
#include "ui.h"
#include "user/backend.h"
#include "user/dialog.h"
#include "user/window_internal.h"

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

class X11Backend final : public Backend {
public:
    X11Backend(std::shared_ptr<InputQueue> input, std::unique_ptr<ClipboardBridge> bridge)
        : input_(std::move(input)), bridge_(std::move(bridge)) {
        g_live = this;
        std::shared_ptr<InputQueue> in = input_;
        // Bridge thread: a foreign text goes to the GUI thread as input.
        bridge_->Start([in](std::optional<std::string> cp932) {
            auto text = std::make_shared<std::optional<std::string>>(std::move(cp932));
            in->Post([text] {
                if (g_live) g_live->ForeignText(text);
            });
        });

        ui_ = std::make_unique<Ui>(input_);
        if (!ui_->Ok()) {
            std::fprintf(stderr, "win16: no windows on this display; the clipboard works without them\n");
            ui_.reset();
            return;
        }
        // UI thread: what the person does comes to the GUI thread as input.
        ui_->onIconClick = [in](HWND h) {
            in->Post([h] {
                if (g_live) g_live->OpenSystemMenu(h);
            });
        };
        ui_->onMenuChoice = [in](HWND h, UINT id) {
            in->Post([h, id] {
                if (g_live) g_live->Choose(h, id);
            });
        };
        ui_->onDrop = [in](HWND h, std::vector<std::string> names, POINT pt) {
            in->Post([h, names = std::move(names), pt] {
                if (g_live) g_live->Drop(h, names, pt);
            });
        };
        ui_->onIconMoved = [in](HWND h, int x, int y) {
            in->Post([h, x, y] {
                if (g_live && IsWindow(h)) MoveIcon(h, x, y);
            });
        };
        // Dialogs: each action is what the person did, posted as the input
        // the control would get; the view is taken again once it is handled.
        auto act = [in](HWND h, std::function<void()> fn) {
            in->Post([h, fn = std::move(fn)] {
                if (!g_live || !IsWindow(h)) return;
                fn();
                g_live->DialogDirty(h);
            });
        };
        ui_->onClick = [act](HWND ctl) {
            act(ctl, [ctl] {
                PostMessage(ctl, WM_LBUTTONDOWN, 0, 0);
                PostMessage(ctl, WM_LBUTTONUP, 0, 0);
            });
        };
        ui_->onPick = [act](HWND ctl, int index) {
            act(ctl, [ctl, index] { PostMessage(ctl, kCbUserPick, static_cast<WPARAM>(index), 0); });
        };
        ui_->onEdit = [act](HWND ctl, std::string utf8) {
            act(ctl, [ctl, utf8] {
                // Only what code page 932 holds reaches the program.
                if (std::optional<std::string> t = Utf8ToCp932(utf8)) SetWindowText(ctl, t->c_str());
            });
        };
        // A click into a control that takes no click of its own (an edit
        // field): the focus goes there as a press of the mouse puts it.
        ui_->onFocus = [act](HWND ctl) {
            act(ctl, [ctl] {
                if (GetFocus() != ctl && IsWindowEnabled(ctl) && IsWindowVisible(ctl))
                    PostMessage(ctl, WM_LBUTTONDOWN, 0, 0);
            });
        };
        ui_->onKey = [act, in](HWND dlg, UINT message, WPARAM key, bool shift) {
            act(dlg, [dlg, message, key, shift] {
                HWND to = GetFocus();
                if (!to || !InDialog(to, dlg)) to = dlg;
                Dialogs().shiftDown = shift;
                PostMessage(to, message, key, 0);
                if (message == WM_KEYDOWN) PostMessage(to, WM_KEYUP, key, 0);
            });
            // Input actions run once the messages posted before them are
            // handled: the key has had its effect when this one runs.
            in->Post([] {
                Dialogs().shiftDown = false;
                if (g_live) g_live->KeyHandled();
            });
        };
        ui_->onClose = [act](HWND dlg) {
            act(dlg, [dlg] { PostMessage(dlg, WM_SYSCOMMAND, SC_CLOSE, 0); });
        };
    }

    ~X11Backend() override {
        g_live = nullptr;
        ui_.reset();
        // The program has ended its session; with the server gone there is
        // no clipboard manager to hand the text to, and a thread may wait
        // in the display-loss handler for the process to go.
        if (Ui::DisplayGone()) _exit(1);
        // Hands the last text to a clipboard manager before the thread ends.
        bridge_->Stop();
    }

    void Beep(UINT) override { bridge_->Bell(); }

    void WindowCreated(HWND h) override { Changed(h); }
    void WindowChanged(HWND h, WindowChange c) override {
        // An icon's view holds no place: its window is where the person put it.
        if (c == WindowChange::Moved && !FindDialog(TopOf(h))) return;
        Changed(h);
    }
    void WindowDestroyed(HWND h) override {
        if (!ui_) return;
        // The dialog's own record may be gone already; both are cheap.
        dirty_.erase(h);
        ui_->ForgetDialog(h);
        ui_->ForgetIcon(h);
    }
    void MessageBoxShown(HWND h) override { DialogDirty(h); }
    void FocusChanged(HWND lost, HWND got) override {
        if (lost && IsWindow(lost)) DialogDirty(lost);
        if (got) DialogDirty(got);
    }

    // GUI thread: a dialog (or one of its controls) changed; its view is
    // taken once the GUI thread is idle again, so a burst of changes makes
    // one update.
    void DialogDirty(HWND h) {
        if (!ui_) return;
        HWND top = TopOf(h);
        if (!FindDialog(top)) return;
        bool first = dirty_.empty();
        dirty_.insert(top);
        if (first)
            input_->Post([] {
                if (g_live) g_live->ShowDirtyDialogs();
            });
    }

    // GUI thread: the system menu as it opens, then shown as a popup.
    void OpenSystemMenu(HWND h) {
        if (!ui_ || !IsWindow(h)) return;
        HMENU m = GetSystemMenu(h, FALSE);
        if (!m) return;
        SendMessage(h, WM_INITMENU, m, 0);
        if (!IsWindow(h)) return;
        SendMessage(h, WM_INITMENUPOPUP, m, MAKELPARAM(0, TRUE));
        if (!IsWindow(h)) return;
        m = GetSystemMenu(h, FALSE);
        std::vector<MenuItemView> items;
        int n = GetMenuItemCount(m);
        for (int i = 0; i < n; ++i) {
            MenuItemView v;
            UINT state = GetMenuState(m, static_cast<UINT>(i), MF_BYPOSITION);
            v.id = GetMenuItemID(m, i);
            v.separator = (state & MF_SEPARATOR) != 0;
            v.checked = (state & MF_CHECKED) != 0;
            v.greyed = (state & (MF_GRAYED | MF_DISABLED)) != 0;
            if (!v.separator) {
                char text[256] = {};
                GetMenuString(m, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
                v.label = MenuLabel(text);
            }
            items.push_back(std::move(v));
        }
        ui_->PopupMenu(h, std::move(items));
    }

    void Choose(HWND h, UINT id) {
        if (!IsWindow(h)) return;
        UINT state = GetMenuState(GetSystemMenu(h, FALSE), id, MF_BYCOMMAND);
        if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) return;
        PostMessage(h, WM_SYSCOMMAND, static_cast<WPARAM>(id), 0);
    }

    void Drop(HWND h, const std::vector<std::string> &names, POINT pt) {
        // The window may have stopped taking files since the drag began.
        if (!IsWindow(h) || !(GetWindowLong(h, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) return;
        if (HDROP d = NewDrop(names, pt)) PostMessage(h, WM_DROPFILES, d, 0);
    }

    void ClipboardChanged() override {
        if (applyingForeign_) {
            // This change is the one another X client made; it is theirs
            // on the X side already.
            applyingForeign_ = false;
            return;
        }
        // A program's change: the X side gets the text. Read after the
        // program closed the clipboard, so promised data is rendered now.
        if (!OpenClipboard(0)) return;
        std::optional<std::string> text;
        if (HANDLE h = GetClipboardData(CF_TEXT)) {
            DWORD size = GlobalSize(h);
            if (const char *p = static_cast<const char *>(GlobalLock(h))) {
                size_t n = strnlen(p, size);
                text.emplace(p, n);
                GlobalUnlock(h);
            }
        }
        CloseClipboard();
        // A clipboard emptied or left without text leaves the X side as it
        // is: nothing there is lost for it.
        if (text) bridge_->Publish(std::move(*text));
    }

    // GUI thread: a text another X client put on CLIPBOARD.
    void ForeignText(const std::shared_ptr<std::optional<std::string>> &text) {
        unsigned seq = ++foreignSeq_;
        Apply(text, seq);
    }

private:
    static HWND TopOf(HWND h) {
        Window *w = PeekWindow(h);
        while (w && w->parent) {
            h = w->parent;
            w = PeekWindow(h);
        }
        return w ? h : 0;
    }

    void Changed(HWND h) {
        if (!ui_) return;
        HWND top = TopOf(h);
        if (top && FindDialog(top))
            DialogDirty(top);
        else if (top == h)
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
            if (IsWindow(d) && FindDialog(d)) ui_->ShowDialog(SnapDialog(d));
    }

    // A window's whole text, however long, in code page 932.
    static std::string TextOf(HWND h) {
        std::string t(size_t(std::max(0, GetWindowTextLength(h))) + 1, '\0');
        t.resize(size_t(std::max(0, GetWindowText(h, t.data(), int(t.size())))));
        return t;
    }
    // For display: UTF-8, or the bytes as they are when they do not convert.
    static std::string Shown(const std::string &cp932) {
        std::optional<std::string> u = Cp932ToUtf8(cp932);
        return u ? *u : cp932;
    }

    static DialogView SnapDialog(HWND d) {
        DialogView v;
        Window *w = PeekWindow(d);
        v.hwnd = d;
        v.shown = IsWindowVisible(d) != 0;
        v.caption = Shown(TextOf(d));
        RECT rc{};
        GetClientRect(d, &rc);
        v.x = w->rect.left;
        v.y = w->rect.top;
        v.w = std::max<int>(rc.right, 20);
        v.h = std::max<int>(rc.bottom, 20);
        for (HWND ctl : DialogControls(d)) {
            Window *cw = PeekWindow(ctl);
            auto rec = Dialogs().controls.find(ctl);
            if (!cw || rec == Dialogs().controls.end()) continue;
            ControlView c;
            c.hwnd = ctl;
            c.x = cw->rect.left;
            c.y = cw->rect.top;
            c.w = cw->rect.right - cw->rect.left;
            c.h = cw->rect.bottom - cw->rect.top;
            c.style = cw->style;
            std::string t = TextOf(ctl);
            switch (rec->second.type) {
            case ControlRec::Type::Button: {
                DWORD b = cw->style & 0x0F;
                c.kind = b == BS_DEFPUSHBUTTON                           ? ControlView::Kind::DefButton
                         : b == BS_GROUPBOX                              ? ControlView::Kind::GroupBox
                         : b == BS_RADIOBUTTON || b == BS_AUTORADIOBUTTON ? ControlView::Kind::RadioButton
                         : b == BS_CHECKBOX || b == BS_AUTOCHECKBOX || b == BS_3STATE || b == BS_AUTO3STATE
                             ? ControlView::Kind::CheckBox
                             : ControlView::Kind::PushButton;
                break;
            }
            case ControlRec::Type::Static: c.kind = ControlView::Kind::Static; break;
            case ControlRec::Type::Edit: c.kind = ControlView::Kind::Edit; break;
            case ControlRec::Type::ComboBox: c.kind = ControlView::Kind::ComboBox; break;
            }
            if (c.kind == ControlView::Kind::Edit) {
                std::optional<std::string> u = Cp932ToUtf8(t);
                c.text = u ? *u : t;
                // The selection in bytes of the UTF-8 text shown.
                auto at = [&](size_t n) {
                    n = std::min(n, t.size());
                    std::optional<std::string> head = u ? Cp932ToUtf8(std::string_view(t).substr(0, n)) : std::nullopt;
                    return head ? head->size() : n;
                };
                c.selStart = at(rec->second.selStart);
                c.selEnd = at(rec->second.selEnd);
            } else {
                c.text = WidgetLabel(t);
            }
            c.checked = rec->second.check != 0;
            c.enabled = IsWindowEnabled(ctl) != 0;
            c.visible = IsWindowVisible(ctl) != 0;
            for (const ListItem &it : rec->second.items) c.items.push_back(Shown(it.text));
            c.cur = rec->second.cur;
            v.controls.push_back(std::move(c));
        }
        HWND focus = GetFocus();
        if (focus && focus != d && InDialog(focus, d)) {
            while (focus && GetParent(focus) != d) focus = GetParent(focus);
            v.focus = focus;
        }
        return v;
    }

    // A program's top-level window, not owned by another: its icon.
    void Refresh(HWND h) {
        if (!ui_ || !IsWindow(h) || GetParent(h) != 0) return;
        if (Window *w = PeekWindow(h); !w || w->owner) return;
        if (!GetWindowWord(h, GWW_HINSTANCE)) return;
        IconView v;
        v.hwnd = h;
        v.shown = IsWindowVisible(h) != 0;
        v.caption = Shown(TextOf(h));
        HICON icon = static_cast<HICON>(GetClassWord(h, GCW_HICON));
        if (const Win16Icon *img = icon ? IconImage(icon) : nullptr) {
            v.width = img->width;
            v.height = img->height;
            v.argb.resize(size_t(img->width) * img->height);
            for (size_t i = 0; i < v.argb.size(); ++i) {
                BYTE px = img->pixels[i];
                v.argb[i] = px == 0xFF || px >= img->ncolors ? 0 : 0xFF000000u | img->palette[px];
            }
        }
        DWORD ex = static_cast<DWORD>(GetWindowLong(h, GWL_EXSTYLE));
        v.acceptFiles = (ex & WS_EX_ACCEPTFILES) != 0;
        v.topmost = (ex & WS_EX_TOPMOST) != 0;
        ui_->ShowIcon(std::move(v));
    }

    void Apply(const std::shared_ptr<std::optional<std::string>> &text, unsigned seq) {
        if (seq != foreignSeq_) return;  // a newer text came meanwhile
        if (!OpenClipboard(0)) {
            // A program holds the clipboard open; try again shortly, from
            // the bridge's clock, as another program would.
            std::shared_ptr<InputQueue> in = input_;
            bridge_->Later(std::chrono::milliseconds(50), [in, text, seq] {
                in->Post([text, seq] {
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
                std::fprintf(stderr, "win16: no memory for the %zu-byte clipboard text of another program\n",
                             s.size());
                bridge_->Bell();
                return;
            }
            char *p = static_cast<char *>(GlobalLock(h));
            std::memcpy(p, s.data(), s.size());
            p[s.size()] = 0;
            GlobalUnlock(h);
        }
        // The owner is no window of ours: another program's change.
        EmptyClipboard();
        if (h) SetClipboardData(CF_TEXT, h);
        applyingForeign_ = true;
        CloseClipboard();
        applyingForeign_ = false;
    }

    std::shared_ptr<InputQueue> input_;
    std::unique_ptr<ClipboardBridge> bridge_;
    std::unique_ptr<Ui> ui_;
    std::set<HWND> dirty_;
    bool applyingForeign_ = false;
    unsigned foreignSeq_ = 0;
};

std::unique_ptr<ClipboardBridge> g_bridge;  // made by SetUpDesktop, taken by the backend

std::string BaseName(const char *argv0) {
    std::string s = argv0 ? argv0 : "program";
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

int SetUpDesktop(SessionOptions &options, const char *argv0) {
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
    g_bridge = std::move(bridge);
    return -1;
}

void StartDesktop() {
    if (g_bridge) SetBackend(std::make_unique<X11Backend>(SessionInput(), std::move(g_bridge)));
}

}  // namespace win16::x11
