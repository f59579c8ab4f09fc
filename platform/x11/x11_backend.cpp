// The X11 backend: the layer's state shown on, and fed from, an X display.
#include "x11.h"

#include "acts.h"
#include "clipboard_bridge.h"
#include "clipboard_source.h"
#include "codepage.h"
#include "commands.h"
#include "drop_reader.h"
#include "keeper.h"
#include "labels.h"
#include "ui.h"
#include "user/backend.h"
#include "user/person.h"
#ifdef VEK_HAVE_WAYLAND
#include "../wayland/wayland_source.h"
#endif

#include <windows.h>
#include <win16/sharedblock.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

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

// The tray menu's own item, handled here: no program's menu has it.
constexpr UINT kIdmUndo = 0xFE00;

std::string g_claim;  // the program's claim on the display, made by SetUpDesktop

// The foreign text that waits for the GUI thread, if any. Only the latest
// one waits: while the GUI thread is busy (a long conversion), a newer
// text replaces the one before it.
struct WaitingForeign {
    std::mutex mutex;
    std::shared_ptr<ForeignCopy> copy;
};

void PassForeign(const std::shared_ptr<InputQueue> &in, ClipboardBridge *bell,
                 const std::shared_ptr<WaitingForeign> &waiting) noexcept;

// GUI thread: the waiting text, if any, to the program. Not before the
// program first waits for input: a program starting up is shown the
// clipboard once it is ready for it (a text that came meanwhile would be
// seen before the program could convert it), as any later change is.
void TakeForeign(const std::shared_ptr<InputQueue> &in, ClipboardBridge *bell,
                 const std::shared_ptr<WaitingForeign> &waiting);

class X11Backend final : public Backend, public ActsHost {
public:
    // `source`: the desktop's clipboard when it is not the X11 bridge's;
    // the bridge then rings the bell and keeps time only.
    X11Backend(std::shared_ptr<InputQueue> input, std::unique_ptr<ClipboardBridge> bridge,
               std::unique_ptr<ClipboardSource> source = nullptr)
        : input_(std::move(input)), bridge_(std::move(bridge)), other_(std::move(source)) {
        g_live = this;
        clip_ = other_ ? other_.get() : static_cast<ClipboardSource *>(bridge_.get());
        std::shared_ptr<InputQueue> in = input_;
        ClipboardBridge *bell = bridge_.get();  // outlives the windows and the input
        // Source thread: another program's copy, with what became of it,
        // goes to the GUI thread as input. With no room to pass it on, the
        // programs keep the text they had.
        auto waiting = std::make_shared<WaitingForeign>();
        waiting_ = waiting;
        auto onForeign = [in, bell, waiting](ForeignCopy copy) {
            Safely(bell, "another program's clipboard text", [&] {
                auto shared = std::make_shared<ForeignCopy>(std::move(copy));
                std::shared_ptr<ForeignCopy> replaced;
                {
                    std::lock_guard<std::mutex> lock(waiting->mutex);
                    replaced = std::exchange(waiting->copy, shared);
                    if (replaced) return;  // it goes as the one before it would have
                }
                PassForeign(in, bell, waiting);
            });
        };
        if (other_) {
            bridge_->StartWithoutClipboard();
            other_->Start(onForeign);
        } else {
            bridge_->Start(onForeign);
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
        // The files are read on the reader's thread, then dropped.
        drops_ = std::make_unique<DropReader>([in, bell](HWND h, person::DroppedFiles files, POINT pt) {
            auto read = std::make_shared<person::DroppedFiles>(std::move(files));
            PostSafely(in, bell, "the drop", [h, read, pt] {
                if (g_live) g_live->Drop(h, std::move(*read), pt);
            });
        });
        ui_->onDrop = [reader = drops_.get(), bell](HWND h, std::vector<std::string> names, POINT pt) {
            if (!reader->Read(h, std::move(names), pt)) GivenUp(bell, "the drop");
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
            act(ctl, [ctl, utf8 = std::move(utf8)] {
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
        // The window manager's close of an icon is its Close, as the
        // system menu's: the program ends, or refuses as it may.
        ui_->onIconClose = [in, bell](HWND h) {
            PostSafely(in, bell, "the close", [h] {
                if (!g_live) return;
                person::CloseWindow(h);
                g_live->Handled();
            });
        };
        ui_->onRequest = [in, bell](std::string text, unsigned long replyTo) {
            PostSafely(in, bell, "the request", [text = std::move(text), replyTo] {
                if (g_live) g_live->Request(text, replyTo);
            });
        };
        if (!g_claim.empty()) ui_->ListenForRequests(g_claim);
        // The tray icon's menu is the icon's, with the backend's Undo.
        ui_->onTrayMenu = [in, bell](HWND h, POINT at) {
            PostSafely(in, bell, "the tray's menu", [h, at] {
                if (g_live) g_live->OpenSystemMenu(h, at);
            });
        };
        ui_->UseTray(Requested().trayOnly);
        UpdateTip();
    }

    ~X11Backend() override {
        g_live = nullptr;
        ui_.reset();
        drops_.reset();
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
    void OpenSystemMenu(HWND h, std::optional<POINT> fromTray = std::nullopt) {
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
        if (fromTray) {
            MenuItemView sep, undo;
            sep.separator = true;
            undo.id = kIdmUndo;
            undo.label = "&Undo last conversion";
            undo.greyed = !undo_;
            items.push_back(sep);
            items.push_back(undo);
        }
        ui_->PopupMenu(h, std::move(items), fromTray);
    }

    void Choose(HWND h, UINT id) {
        if (id == kIdmUndo) {
            std::string why;
            if (!Undo(why)) bridge_->Bell();
        } else {
            ChooseItem(h, id);
        }
        Handled();
    }

    // ---- what the requests of the command line need (acts.h) ----

    HWND MainWindow() override { return main_ && IsWindow(main_) ? main_ : 0; }
    bool Enabled() override { return enabled_; }
    bool ChooseFromMenu(HWND h, UINT id) override { return ChooseItem(h, id); }
    bool ChooseItem(HWND h, UINT id) {
        bool chosen = person::ChooseMenuItem(h, id);
        // Enable switches as the program's menu item says; its check mark
        // is refreshed only as the menu opens.
        if (chosen && id == kIdmEnable && h == main_) {
            enabled_ = !enabled_;
            UpdateTip();
        }
        return chosen;
    }
    std::string LastCopy() override {
        switch (last_) {
        case Outcome::Nothing: return "none yet";
        case Outcome::Converted: return "converted";
        case Outcome::Unchanged: return "left as it was: the filter changed nothing";
        case Outcome::Off: return "left as it was: the filter is off";
        case Outcome::Undone: return "converted, then put back as it was copied";
        case Outcome::Other: break;
        }
        switch (verdict_) {
        case Verdict::Secret: return "left as it was: a secret (a password manager's copy)";
        case Verdict::Files: return "left as it was: a list of files";
        case Verdict::Image: return "left as it was: an image";
        case Verdict::NoText: return "left as it was: no text";
        case Verdict::NotCp932: return "left as it was: it holds characters code page 932 cannot hold";
        case Verdict::Failed: return "left as it was: it could not be fetched";
        case Verdict::Loop: return "left as it was: another program's answer to our own text";
        case Verdict::Text: break;
        }
        return "left as it was";
    }
    bool Undo(std::string &why) override {
        if (!undo_) {
            why = last_ == Outcome::Undone ? "the last conversion is undone already" : "no conversion to undo";
            return false;
        }
        // The X side alone gets it back: the programs' clipboard keeps the
        // result, so the filter does not see the text again. The next copy
        // by another program is converted as any.
        clip_->PublishShared(std::move(undo_), std::nullopt, false);
        undo_.reset();
        last_ = Outcome::Undone;
        UpdateTip();
        return true;
    }
    void Later(std::function<void()> step) override { PostSafely(input_, Bell(), "the request", std::move(step)); }

    // GUI thread: a request from the command line, answered on `replyTo`.
    void Request(const std::string &text, unsigned long replyTo) {
        std::optional<DesktopRequest> r = ParseRequest(text);
        if (!r) {
            if (ui_) ui_->Reply(replyTo, false, "not a request this program takes");
            return;
        }
        CarryOut(*this, *r, [replyTo](bool ok, std::string answer) {
            if (g_live && g_live->ui_) g_live->ui_->Reply(replyTo, ok, std::move(answer));
            if (g_live) g_live->Handled();
        });
    }

    // The window may have stopped taking files since the drag began (a
    // dialog opened): the drop is refused, and that is heard. Its result
    // goes back with the files' line ends; the action after it runs once
    // the drop is handled.
    void Drop(HWND h, person::DroppedFiles files, POINT pt) {
        bool refused = files.Refused();
        unsigned seq = ++dropSeq_;
        dropLf_ = files.LfLines();
        if (!person::DropFiles(h, std::move(files), pt) && !refused) bridge_->Bell();
        PostSafely(input_, Bell(), "the drop", [seq] {
            if (!g_live) return;
            if (g_live->dropSeq_ == seq) g_live->dropLf_.reset();  // else a later drop's
            g_live->Handled();
        });
    }

    void ClipboardChanged() override {
        unsigned change = ++changes_;
        if (applyingForeign_) {
            // This change is the one another X client made (Apply); it is
            // theirs on the X side already. What it sets off is ours.
            applyingForeign_ = false;
            return;
        }
        // A program's change: the X side gets the text. Read after the
        // program closed the clipboard, so promised data is rendered now.
        if (!OpenClipboard(0)) return;
        bool open = true;
        try {
            // The result of a copy that a newer one has replaced already
            // (it waits to be taken next) must not take the desktop's
            // clipboard from that newer copy's program.
            bool replaced = false;
            if (converting_ && waiting_) {
                std::lock_guard<std::mutex> lock(waiting_->mutex);
                replaced = waiting_->copy != nullptr;
            }
            // The text is read where it lies and made the desktop's form
            // from there: a large result is neither copied nor held twice
            // for that. Told apart from the foreign text here.
            std::shared_ptr<SharedText> foreign = lastForeign_.lock();
            bool any = person::ReadClipboardText(CF_TEXT, [&](std::string_view text) {
                bool same = foreign && text == foreign->View();
                if (converting_)
                    converted_ = foreign && !same;
                else
                    undo_.reset();  // a program's own text (a drop's result) replaced it
                if (replaced) return;
                if (same)
                    clip_->PublishShared(foreign, dropLf_, true);
                else
                    clip_->PublishView(text, dropLf_);
            });
            // A clipboard emptied or left without text leaves the X side as
            // it is: nothing there is lost for it.
            if (!any) undo_.reset();
            open = false;
            CloseClipboard();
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

    // GUI thread: another program's copy, and what became of it.
    void Foreign(const std::shared_ptr<ForeignCopy> &copy) {
        verdict_ = copy->verdict;
        last_ = Outcome::Other;
        // What came before is no longer on the clipboard to undo.
        undo_.reset();
        if (copy->verdict == Verdict::Loop) {
            // Another transformer's answer to our own text: left with its
            // owner and kept from the programs, which would convert it
            // again.
            UpdateTip();
            return Handled();
        }
        // Any other copy without a text leaves the programs' clipboard
        // empty: what it held is no longer what the user copied.
        std::shared_ptr<SharedText> text = copy->TakeShared();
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
        // A window disabled (by a dialog) takes no drop: the icon refuses it.
        v.acceptFiles = w->acceptFiles && w->enabled;
        v.topmost = w->topmost;
        if (v.shown && !MainWindow()) {
            main_ = h;
            // A filter asked for at start is chosen once the program waits
            // for input, as a person would choose it.
            if (Requested().command == "filter")
                Later([] {
                    if (!g_live) return;
                    CarryOut(*g_live, Requested(), [](bool ok, std::string text) {
                        if (!ok) std::fprintf(stderr, "%s: --filter: %s\n", Requested().program.c_str(), text.c_str());
                    });
                });
        }
        ui_->ShowIcon(std::move(v));
    }

    void Apply(const std::shared_ptr<SharedText> &text, unsigned seq) {
        if (seq != foreignSeq_) return Handled();  // a newer text came meanwhile
        // The text becomes the programs' clipboard block where it lies, as
        // the other program's own block would be. One that no block can
        // hold (4 GB or more) is one there is no room for.
        HGLOBAL h = 0;
        if (text && text->size() < 0xFFFFFFFFu)
            h = GlobalAllocShared(text, text->Bytes(), static_cast<DWORD>(text->size() + 1),
                                  GMEM_MOVEABLE | GMEM_DDESHARE);
        // The change this makes is the other X client's: it is theirs on
        // the X side already.
        // The viewers hear of it as it closes, and the filter's result
        // comes back from inside.
        applyingForeign_ = true;
        converting_ = true;
        converted_.reset();
        lastForeign_ = text;
        person::Copied copied;
        {
            // Not left converting whatever happens in there.
            struct Done {
                X11Backend &b;
                ~Done() { b.converting_ = b.applyingForeign_ = false; }
            } done{*this};
            copied = text && !h ? person::Copied::NoMemory : person::OtherProgramCopies(0, h);
        }
        if (copied == person::Copied::Busy) {
            converted_.reset();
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
        if (copied == person::Copied::NoMemory) {
            // The programs keep the clipboard they had, or (no room to set
            // it) an empty one, and the X side's text is the one to use.
            std::fprintf(stderr, "win16: no memory for the %zu-byte clipboard text of another program\n",
                         text ? text->size() : size_t(0));
            bridge_->Bell();
        }
        if (copied == person::Copied::Done && h && text) {
            if (converted_ && *converted_) {
                last_ = Outcome::Converted;
                undo_ = text;
            } else {
                last_ = enabled_ ? Outcome::Unchanged : Outcome::Off;
            }
        }
        converted_.reset();
        UpdateTip();
        Handled();
    }

    // The tray icon's tooltip, beside the filter's name.
    void UpdateTip() {
        if (!ui_) return;
        ui_->SetTrayTip(std::string(enabled_ ? "" : "off; ") + "last copy: " + LastCopy());
    }

    std::shared_ptr<InputQueue> input_;
    std::shared_ptr<WaitingForeign> waiting_;  // the next copy by another program
    std::unique_ptr<ClipboardBridge> bridge_;
    std::unique_ptr<ClipboardSource> other_;  // the clipboard, when not the bridge's
    ClipboardSource *clip_ = nullptr;         // the one that has the clipboard
    std::unique_ptr<Ui> ui_;
    std::unique_ptr<DropReader> drops_;
    std::optional<bool> dropLf_;  // the line ends of the drop being handled
    unsigned dropSeq_ = 0;        // the drops made
    std::set<HWND> dirty_;
    bool applyingForeign_ = false;
    unsigned foreignSeq_ = 0;
    unsigned handled_ = 0;  // see Ui::ShowHandled
    unsigned changes_ = 0;  // the changes to the programs' clipboard, ours too
    HWND main_ = 0;         // the program's first icon: what requests act on
    bool enabled_ = true;   // Enable, as the program starts with it
    // What became of the last copy by another program, and its text as
    // copied while its conversion may be undone (in memory only).
    enum class Outcome { Nothing, Converted, Unchanged, Off, Undone, Other };
    Outcome last_ = Outcome::Nothing;
    Verdict verdict_ = Verdict::Text;
    std::shared_ptr<SharedText> undo_;
    bool converting_ = false;
    std::optional<bool> converted_;  // a result came; whether it differs from the foreign text
    // The last foreign text given to the programs, while anything holds it
    // (their clipboard, the conversion, Undo).
    std::weak_ptr<SharedText> lastForeign_;
};

void PassForeign(const std::shared_ptr<InputQueue> &in, ClipboardBridge *bell,
                 const std::shared_ptr<WaitingForeign> &waiting) noexcept {
    bool posted = false;
    Safely(bell, "another program's clipboard text", [&] {
        posted = in->Post([in, bell, waiting] {
            Safely(bell, "another program's clipboard text", [&] { TakeForeign(in, bell, waiting); });
        });
    });
    // No GUI thread yet, or no room to post: tried again shortly.
    if (!posted)
        Safely(bell, "another program's clipboard text", [&] {
            bell->Later(std::chrono::milliseconds(20), [in, bell, waiting] { PassForeign(in, bell, waiting); });
        });
}

void TakeForeign(const std::shared_ptr<InputQueue> &in, ClipboardBridge *bell,
                 const std::shared_ptr<WaitingForeign> &waiting) {
    if (!in->EverIdle()) {
        bell->Later(std::chrono::milliseconds(20), [in, bell, waiting] { PassForeign(in, bell, waiting); });
        return;
    }
    std::shared_ptr<ForeignCopy> latest;
    {
        std::lock_guard<std::mutex> lock(waiting->mutex);
        latest = std::move(waiting->copy);
        waiting->copy.reset();
    }
    if (g_live && latest) g_live->Foreign(latest);
}

std::unique_ptr<ClipboardBridge> g_bridge;  // made by SetUpDesktop, taken by the backend
std::unique_ptr<ClipboardSource> g_source;  // the same, for a clipboard not the bridge's

std::string BaseName(const char *argv0) {
    std::string s = argv0 ? argv0 : "program";
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

int SetUpDesktop(SessionOptions &options, const char *argv0, const char *moduleName) {
    if (int rc = KeepClipboardIfAsked(argv0); rc >= 0) return rc;
#ifdef VEK_HAVE_WAYLAND
    if (int rc = wayland::KeepSelectionIfAsked(argv0); rc >= 0) return rc;
    wayland::SetKeeperName(options.keeperName);
#endif
    SetKeeperName(options.keeperName);
    UseWindowClass(options.windowClass.empty() ? BaseName(argv0) : options.windowClass);
    std::string prog = BaseName(argv0);
    const char *choice = std::getenv("VEK_BACKEND");
    std::string backend = choice ? choice : "";
    const DesktopRequest &asked = Requested();
    if (backend == "headless") {
        if (asked.command.empty()) return -1;
        std::fprintf(stderr, "%s: --%s needs the X11 desktop (VEK_BACKEND is \"headless\")\n", prog.c_str(),
                     asked.command.c_str());
        return 1;
    }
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
    Ui::PrimeToolkit();
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "%s: cannot open the X display \"%s\"\n", prog.c_str(), display);
        return 1;
    }
    int screen = DefaultScreen(dpy);
    options.screenWidth = DisplayWidth(dpy, screen);
    options.screenHeight = DisplayHeight(dpy, screen);
    auto bridge = std::make_unique<ClipboardBridge>(dpy);
    // Two copies on one display would each convert every change. The claim
    // names the program as it registers itself, whatever file it was
    // started from, so a copy or a link of it under another name is the
    // same program.
    std::string claim = "_WIN16_" + std::string(moduleName && *moduleName ? moduleName : prog.c_str()) + "_S" +
                        std::to_string(screen);
    // A request from the command line goes to the copy running here; only
    // --filter starts one when none runs.
    if (!asked.command.empty()) {
        std::optional<int> rc = SendRequest(dpy, claim, asked, prog);
        if (rc) return *rc;  // the bridge closes the display
        if (asked.command != "filter") {
            std::fprintf(stderr, "%s: not running on display %s: start it first\n", prog.c_str(), display);
            return 1;
        }
    }
    // A copy that is ending holds its claim while it hands its text on, for
    // a few seconds at most: one started meanwhile waits for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!bridge->ClaimInstance(claim)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "%s: already running on display %s\n", prog.c_str(), display);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
    // A crash, or an end the program cannot make itself, still hands the
    // text it owns on.
    PrepareEmergencyKeeper();
    g_bridge = std::move(bridge);
    g_claim = claim;
    return -1;
}

void StartDesktop() {
    if (g_bridge) SetBackend(std::make_unique<X11Backend>(SessionInput(), std::move(g_bridge), std::move(g_source)));
}

}  // namespace win16::x11
