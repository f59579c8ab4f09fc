// The X11 backend: the real vekfilt on a private Xvfb. xclip is the other
// program, xdotool the user's mouse and keys, our own XDND source drops the
// files, and the bell is heard through XKB. The program runs on its own, so
// every observation waits (within a limit) for what it expects.
#include "driver.h"

#include <gtest/gtest.h>

#include "xtest.h"

#include <unistd.h>

#include <X11/Xatom.h>

#include <csignal>

using namespace std::chrono_literals;

namespace scen {

namespace {

using xtest::Win;

// The settings dialog's template in dialog units: x, y, cx, cy.
struct Rect {
    int x, y, cx, cy;
};
constexpr int kDialogCx = 210, kDialogCy = 102;
constexpr Rect kFilterList{9, 54, 99, 12};  // closed: one line
constexpr Rect kDrop{111, 69, 93, 12}, kClipboard{111, 84, 90, 12}, kTopmost{87, 9, 84, 12};
constexpr Rect kCancel{174, 24, 32, 15};

class X11Driver : public Driver {
public:
    ~X11Driver() override {
        program_.reset();
        clip_ = xtest::Xclip();
        ear_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }

    std::string Prepare() override {
        if (xtest::Which("xclip").empty() || xtest::Which("xdotool").empty())
            return "xclip or xdotool is not installed";
        if (access((xtest::Bin() + "/vekfilt").c_str(), X_OK) != 0) return "no vekfilt";
        std::string why = StartServer();
        // Under CI=true the X11 cases must run: not skipped, failed (a
        // fatal failure, so that the case does not go on).
        if (!why.empty() && xtest::UnderCi()) [&] { GTEST_FAIL() << why << " (CI=true: the X11 tests must run)"; }();
        return why;
    }

    void Copy(const std::string &utf8) override {
        mark_ = Handled();
        EXPECT_TRUE(clip_.Copy(utf8));
    }
    std::string Paste() override {
        xtest::Pasted p = clip_.Paste();
        return p.Ok() ? p.text : "";
    }
    std::string PasteWhen(const std::string &want) override {
        xtest::Pasted p = clip_.PasteWhen(want);
        EXPECT_TRUE(p.Ok()) << p;
        return p.text;
    }
    // The program has handled the last copy, drop or menu choice, and
    // whatever that set off on its GUI thread.
    void Settle() override {
        EXPECT_TRUE(xtest::WaitFor([&] { return Handled() != mark_; }, 10s)) << "nothing handled since " << mark_;
    }

    // Taken effect before the next copy comes.
    bool ToggleEnable() override {
        unsigned before = Handled();
        return MenuKey("e") && xtest::WaitFor([&] { return Handled() != before; }, 10s);
    }
    bool OpenSettings() override {
        size_t before = xtest::Windows(dpy_).size();
        if (!MenuKey("a")) return false;
        std::vector<Win> wins;
        if (!xtest::WaitFor([&] { return (wins = xtest::Windows(dpy_)).size() > before; }, 10s)) return false;
        dialog_ = wins.back();
        // 210 by 102 dialog units of the system font.
        EXPECT_EQ(dialog_.w, 420);
        EXPECT_EQ(dialog_.h, 204);
        return true;
    }
    bool ChooseFilter(int index) override {
        // The list opens on the current item: up to the first, then down.
        if (!ClickIn(kFilterList) || !xtest::WaitFor([&] { return xtest::PopupShown(dpy_); }, 5s)) return false;
        std::vector<std::string> keys(16, "Up");
        keys.insert(keys.end(), static_cast<size_t>(index), "Down");
        keys.push_back("Return");
        return hands_.Key(keys);
    }
    bool Click(Box box) override {
        const Rect &r = box == Box::Drop ? kDrop : box == Box::Clipboard ? kClipboard : kTopmost;
        return ClickIn(r);
    }
    // Enter is OK, the default button's; Cancel is clicked.
    bool Ok() override { return hands_.Key({"Return"}) && DialogGone(); }
    bool Cancel() override { return ClickIn(kCancel) && DialogGone(); }
    bool Drop(const std::vector<std::string> &paths) override {
        Win icon = Icon();
        std::string uris;
        for (const std::string &p : paths) uris += xtest::FileUri(p) + "\r\n";
        mark_ = Handled();
        return icon.id && xtest::XdndDrop(dpy_, icon.id, icon.x + 10, icon.y + 10, uris);
    }
    bool MoveIcon(int dx, int dy) override {
        if (!MenuKey("m")) return false;
        // The first step shows that the icon has the keys.
        const char *xKey = dx < 0 ? "Left" : "Right";
        Win start = Icon();
        bool first = xtest::WaitFor(
            [&] {
                Win before = Icon();
                if (!hands_.Key({xKey})) return false;
                Win now = Icon();
                return now.x != before.x;
            },
            10s);
        if (!first) return false;
        int sx = (Icon().x - start.x) / 8;
        std::vector<std::string> keys;
        for (int i = sx; i < std::abs(dx) / 8; ++i) keys.push_back(xKey);
        for (int i = 0; i < std::abs(dy) / 8; ++i) keys.push_back(dy < 0 ? "Up" : "Down");
        keys.push_back("Return");
        return hands_.Key(keys);
    }
    int Close() override {
        if (!MenuKey("c")) return -1;
        return program_->Wait(10s);
    }
    // The layer takes SIGTERM for the end of the session.
    int EndSession() override {
        program_->Signal(SIGTERM);
        return program_->Wait(10s);
    }

    std::string CaptionWhen(const std::string &want) override {
        std::string got;
        xtest::WaitFor([&] { return (got = xtest::Title(dpy_, Icon().id)) == want; }, 5s);
        return got;
    }
    bool TopmostWhen(bool want) override {
        bool got = !want;
        xtest::WaitFor([&] { return (got = xtest::HasWmState(dpy_, Icon().id, "_NET_WM_STATE_ABOVE")) == want; }, 5s);
        return got;
    }
    std::pair<int, int> IconPlace() override {
        Win icon = Icon();
        return {icon.x, icon.y};
    }
    std::pair<int, int> IconPlaceWhen(std::pair<int, int> want) override {
        std::pair<int, int> got;
        xtest::WaitFor([&] { return (got = IconPlace()) == want; }, 5s);
        return got;
    }
    std::string SettingsCaption() override { return dialog_.id ? xtest::Title(dpy_, dialog_.id) : ""; }
    size_t BeepsWhen(size_t want) override { return want ? xtest::BellsWhen(*ear_, want) : ear_->Count(); }
    std::string Err() override { return program_ ? program_->Err() : ""; }

protected:
    bool Launch() override {
        std::map<std::string, std::string> env = env_;
        env["WINDIR"] = dir_.Win();
        std::string locale = language_ == "ja" ? "ja_JP.UTF-8" : "C";
        env["LANG"] = env["LC_ALL"] = env["LC_MESSAGES"] = locale;
        program_ = std::make_unique<xtest::Process>(std::vector<std::string>{xtest::Bin() + "/vekfilt"}, env,
                                                    dir_.Mods());
        return xtest::WaitFor([&] { return Icon().id != 0 || !program_->Running(); }, 10s) && Icon().id != 0;
    }

private:
    // The narrowest of our windows is the icon.
    Win Icon() {
        std::vector<Win> w = xtest::Windows(dpy_);
        return w.empty() ? Win{} : w.front();
    }
    // What the program has handled (its icon's _WIN16_HANDLED): copies,
    // drops, menu choices.
    unsigned Handled() {
        Window icon = Icon().id;
        if (!icon) return 0;
        Atom type = None;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char *data = nullptr;
        unsigned count = 0;
        if (XGetWindowProperty(dpy_, icon, XInternAtom(dpy_, "_WIN16_HANDLED", False), 0, 1, False, XA_CARDINAL, &type,
                               &format, &n, &left, &data) == Success &&
            data && format == 32 && n == 1)
            count = static_cast<unsigned>(*reinterpret_cast<long *>(data));
        if (data) XFree(data);
        return count;
    }

    // Opens the icon's menu with a click and picks an item by its access
    // key; false when no menu opens.
    bool MenuKey(const char *key) {
        Win icon = Icon();
        if (!icon.id || !hands_.ClickAt(icon.x + icon.w / 2, icon.y + icon.h / 2)) return false;
        if (!xtest::WaitFor([&] { return xtest::PopupShown(dpy_); }, 3s)) return false;
        return hands_.Key({key});
    }
    // A click in the middle of a control of the open dialog.
    bool ClickIn(const Rect &r) {
        if (!dialog_.id) return false;
        int x = dialog_.x + (2 * r.x + r.cx) * dialog_.w / (2 * kDialogCx);
        int y = dialog_.y + (2 * r.y + r.cy) * dialog_.h / (2 * kDialogCy);
        return hands_.ClickAt(x, y);
    }
    bool DialogGone() {
        bool gone = xtest::WaitFor([&] { return xtest::Windows(dpy_).size() == 1; }, 10s);
        if (gone) dialog_ = Win{};
        return gone;
    }

    // A server, its connections and the environment on it; "" or why not.
    std::string StartServer() {
        server_ = std::make_unique<xtest::XServer>();
        if (!server_->Ok()) return server_->Why();
        dpy_ = XOpenDisplay(server_->Display().c_str());
        if (!dpy_) return "cannot open " + server_->Display();
        ear_ = std::make_unique<xtest::BellEar>(server_->Display());
        if (!ear_->Ok()) return "no XKB on " + server_->Display();
        env_ = xtest::ProgramEnv(server_->Display());
        hands_ = xtest::Hands(xtest::Which("xdotool"), env_);
        clip_ = xtest::Xclip(env_, dir_.Root());
        return "";
    }

    std::unique_ptr<xtest::XServer> server_;
    Display *dpy_ = nullptr;
    std::unique_ptr<xtest::BellEar> ear_;
    std::map<std::string, std::string> env_;
    xtest::Hands hands_;
    xtest::Xclip clip_;
    std::unique_ptr<xtest::Process> program_;
    Win dialog_;
    unsigned mark_ = 0;  // Handled() before the last copy or drop
};

}  // namespace

std::unique_ptr<Driver> MakeX11Driver() { return std::make_unique<X11Driver>(); }

}  // namespace scen
