/*
 * Carries out the desktop's text commands by driving the main window the way a user would, and
 * answers each through a reply callback. Status and undo are answered at once from the host.
 * Switching the filter on or off takes one system menu choice, with the answer posted behind it.
 * Choosing a filter is a chain of short steps, each queued through the host's Later so that the
 * GUI thread can open, fill and close the dialog in between. The chain shares its state in one
 * object, which the queued step keeps alive.
 */
#include "acts.h"

#include "codepage.h"
#include "user/person.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace win16::x11 {

namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7F give where char is signed.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Text that does not convert is passed on byte for byte, so a caption still shows up in an answer.
std::string Utf8(const std::string &cp932) {
    std::optional<std::string> u = Cp932ToUtf8(cp932);
    return u ? *u : cp932;
}

// The file of the module whose icon the window shows, without its
// directory and extension: the picture lies in the module's own image.
std::string ModuleFileOf(HWND h) {
    std::optional<WindowView> v = person::ViewWindow(h);
    Dl_info info{};
    // dladdr maps the image address back to the shared object loaded there. An empty result
    // matches no name, since NamesModule refuses empty names.
    if (!v || !v->image || !dladdr(v->image, &info) || !info.dli_fname) return "";
    std::string f = info.dli_fname;
    // The layer loads a library through the descriptor of the file it
    // checked, which stays open while it is loaded: the name is the file's.
    if (f.rfind("/proc/", 0) == 0 && f.find("/fd/") != std::string::npos) {
        char real[4096];
        // readlink writes no terminating zero, so the length it returns sets the end of the
        // string.
        ssize_t n = readlink(f.c_str(), real, sizeof real - 1);
        if (n > 0) f.assign(real, static_cast<size_t>(n));
    }
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so nothing is erased.
    f.erase(0, f.find_last_of('/') + 1);
    size_t dot = f.rfind('.');
    if (dot != std::string::npos && dot > 0) f.erase(dot);
    return f;
}

const char *kBusy = "a dialog of the program is open: finish it first";

std::string EnabledText(bool on) { return on ? "enabled" : "disabled"; }

// Choosing a filter: in About and settings, the list item picked and OK
// pressed. A name that is no title is found by trying the other filters in
// turn, as a person who knows only its short name would, and the one
// current before is put back when none is it.
class FilterChoice : public std::enable_shared_from_this<FilterChoice> {
public:
    FilterChoice(ActsHost &host, std::string name, ReplyFn reply)
        : host_(host), name_(std::move(name)), reply_(std::move(reply)) {}

    void Start() {
        main_ = host_.MainWindow();
        if (!main_ || !IsWindow(main_)) return Done(false, "the program shows no window yet");
        // A filter that is already current is answered without opening the dialog, even while
        // another dialog blocks the window.
        if (Matches()) return Done(true, "filter: " + Utf8(person::WindowText(main_)));
        Open();
    }

private:
    void Open() {
        if (!person::Usable(main_)) return Done(false, kBusy);
        if (!person::OpenSystemMenu(main_) || !host_.ChooseFromMenu(main_, kIdmAbout))
            return Done(false, "the menu offers no About and settings");
        waits_ = 0;
        Next(&FilterChoice::InDialog);
    }

    void InDialog() {
        HWND dlg = person::TopDialog();
        if (!dlg) return Wait(&FilterChoice::InDialog, "the About and settings dialog did not open");
        std::optional<DialogView> view = person::ViewDialog(dlg);
        const ControlView *list = nullptr;
        for (const ControlView &c : view->controls)
            if (c.kind == ControlView::Kind::ComboBox && !list) list = &c;
        if (!list) {
            Press(dlg, IDCANCEL);
            return Done(false, "the dialog holds no list of filters");
        }
        // Only the first opening reads the list and plans the tries; later openings carry on with
        // what is left. Titles keep the list's order, so their index is also the item to pick.
        if (!listed_) {
            listed_ = true;
            for (const std::string &t : list->items) titles_.push_back(Utf8(t));
            original_ = list->selection;
            if (int t = TitleIndex(name_, titles_); t >= 0) {
                byTitle_ = true;
                tries_ = {t};
            } else {
                // The current filter is left out because Start has already found that it does not
                // match.
                for (int i = 0; i < static_cast<int>(titles_.size()); ++i)
                    if (i != original_) tries_.push_back(i);
            }
        }
        int pick;
        if (restoring_) {
            pick = original_;
        } else if (tries_.empty()) {
            Press(dlg, IDCANCEL);
            return Done(false, NoSuch());
        } else {
            pick = tries_.front();
            tries_.erase(tries_.begin());
        }
        person::PickItem(list->hwnd, pick);
        Next(&FilterChoice::PressOk);
    }

    void PressOk() {
        HWND dlg = person::TopDialog();
        if (!dlg || !Press(dlg, IDOK)) return Done(false, "the dialog's OK could not be pressed");
        waits_ = 0;
        Next(&FilterChoice::Check);
    }

    void Check() {
        if (person::TopDialog()) return Wait(&FilterChoice::Check, "the dialog did not close");
        if (restoring_) return Done(false, NoSuch());
        // A pick by title needs no check, as the title may differ from both caption and file name.
        // A guessed pick counts only if the window now shows the name asked for.
        if (byTitle_ || Matches()) return Done(true, "filter: " + Utf8(person::WindowText(main_)));
        // Out of guesses: one more round puts the first filter back. With three titles and item 1
        // current, the tries are 0 and 2, and a third opening picks 1 again before the failure is
        // reported.
        if (tries_.empty()) {
            if (original_ < 0) return Done(false, NoSuch());
            restoring_ = true;
        }
        Open();
    }

    bool Matches() { return NamesModule(name_, Utf8(person::WindowText(main_)), ModuleFileOf(main_)); }

    std::string NoSuch() {
        std::string s = "no filter \"" + name_ + "\"; the filters are:";
        for (const std::string &t : titles_) s += "\n  " + t;
        return s;
    }

    bool Press(HWND dlg, int id) {
        std::optional<DialogView> v = person::ViewDialog(dlg);
        if (!v) return false;
        for (const ControlView &c : v->controls)
            if (c.id == id) return person::Click(c.hwnd);
        return false;
    }

    void Next(void (FilterChoice::*step)()) {
        // The captured shared pointer is what keeps this object alive between steps; CarryOut
        // holds none after Start returns.
        host_.Later([self = shared_from_this(), step] { (self.get()->*step)(); });
    }
    void Wait(void (FilterChoice::*step)(), const char *why) {
        // The count restarts for each wait, so a step is queued again up to 100 times and the
        // 101st call gives up.
        if (++waits_ > 100) return Done(false, why);
        Next(step);
    }
    void Done(bool ok, std::string text) {
        // The callback is moved out before it is called, so a second Done would find nothing to
        // call.
        if (ReplyFn r = std::move(reply_)) r(ok, std::move(text));
        reply_ = nullptr;
    }

    ActsHost &host_;
    std::string name_;
    ReplyFn reply_;
    HWND main_ = 0;
    bool listed_ = false, byTitle_ = false, restoring_ = false;
    std::vector<std::string> titles_;
    std::vector<int> tries_;
    int original_ = -1;
    int waits_ = 0;
};

}  // namespace

bool NamesModule(const std::string &name, const std::string &caption, const std::string &moduleFile) {
    std::string n = Lower(name);
    // "Foo.DLL" becomes "foo" here, while a bare ".dll" is too short to be cut and stays as it is.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dll") == 0) n.erase(n.size() - 4);
    return !n.empty() && (n == Lower(caption) || n == Lower(moduleFile));
}

int TitleIndex(const std::string &name, const std::vector<std::string> &titles) {
    std::string n = Lower(name);
    for (size_t i = 0; i < titles.size(); ++i)
        if (Lower(titles[i]) == n) return static_cast<int>(i);
    return -1;
}

void CarryOut(ActsHost &host, const DesktopRequest &r, ReplyFn reply) {
    if (r.command == "filter") {
        // The object must be owned by a shared pointer before Start runs, because Next calls
        // shared_from_this.
        std::make_shared<FilterChoice>(host, r.argument, std::move(reply))->Start();
        return;
    }
    if (r.command == "status") {
        HWND m = host.MainWindow();
        std::string s = "filter: " + (m ? Utf8(person::WindowText(m)) : std::string("(none yet)")) + "\n";
        s += std::string("enabled: ") + (host.Enabled() ? "yes" : "no") + "\n";
        s += "last copy: " + host.LastCopy() + "\n";
        if (m && !person::Usable(m)) s += "a dialog is open\n";
        return reply(true, s);
    }
    if (r.command == "undo") {
        std::string why;
        if (host.Undo(why)) return reply(true, "the last copy is back on the clipboard as it was copied");
        return reply(false, why);
    }
    // Enable, as the menu switches it.
    HWND m = host.MainWindow();
    if (!m || !IsWindow(m)) return reply(false, "the program shows no window yet");
    // Any command other than toggle and enable that gets this far means off.
    bool want = r.command == "toggle" ? !host.Enabled() : r.command == "enable";
    // The same menu item serves both directions, so it is chosen only when the state has to
    // change.
    if (want == host.Enabled()) return reply(true, EnabledText(want));
    if (!person::Usable(m)) return reply(false, kBusy);
    if (!person::OpenSystemMenu(m) || !host.ChooseFromMenu(m, kIdmEnable))
        return reply(false, "the menu offers no Enable");
    // The state is read once the menu choice has been handled, so the answer tells what actually
    // holds, not what was asked. The host is captured by reference and must outlive the queued
    // step.
    host.Later([&host, reply] { reply(true, EnabledText(host.Enabled())); });
}

}  // namespace win16::x11
