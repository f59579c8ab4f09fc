// vekfilt as a person and the other programs on a desktop meet it, written
// once for every backend: a driver starts the program, copies and pastes as
// another program does, works the icon's menu and the settings dialog,
// drops files, listens for the bell and ends the program. Texts are UTF-8
// on this side on every backend; each driver converts them where they meet
// the program, as the desktop would.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "moddir.h"

namespace scen {

struct Answer {
    std::string section, key, value;
};

struct Session {
    std::string language = "en";  // "en" or "ja"
    // Built module files ("veksort.dll", "probe.dll") copied into the
    // program's directory under their own names.
    std::vector<std::string> modules;
    // vekfilt.ini entries written before the start: the probe's answers.
    std::vector<Answer> answers;
};

// The settings dialog's check boxes.
enum class Box { Drop, Clipboard, AlwaysOnTop };

class Driver {
public:
    virtual ~Driver() = default;

    // Readies the backend (on X11, starts the private server); why it
    // cannot run here (a tool or the program missing), empty when it can.
    virtual std::string Prepare() = 0;

    // Copies the modules, writes the answers and starts vekfilt; true once
    // it runs with its icon.
    bool Start(const Session &session) {
        for (const std::string &m : session.modules) dir_.Add(m, m);
        for (const Answer &a : session.answers) dir_.Profile().Set(a.section, a.key, a.value);
        language_ = session.language;
        return Launch();
    }
    // Starts it again in the same directories once it has ended.
    bool Restart() { return Launch(); }

    // ---- another program and the clipboard ----
    virtual void Copy(const std::string &utf8) = 0;
    // What the clipboard holds now; empty when it holds no text.
    virtual std::string Paste() = 0;
    // What it holds once it reads `want`, or when the time is up.
    virtual std::string PasteWhen(const std::string &want) = 0;
    // Lets whatever the program does with the last action happen, where
    // the backend cannot tell when it is done (before checking that
    // something did not happen).
    virtual void Settle() {}

    // ---- the user ----
    virtual bool ToggleEnable() = 0;  // the system menu's Enable
    virtual bool OpenSettings() = 0;  // the system menu's About and settings
    // In the open settings dialog: the filter at `index` of its sorted list.
    virtual bool ChooseFilter(int index) = 0;
    virtual bool Click(Box box) = 0;
    virtual bool Ok() = 0;      // true once the dialog has gone
    virtual bool Cancel() = 0;  // the same
    virtual bool Drop(const std::vector<std::string> &paths) = 0;
    // Move from the system menu, then the icon moved by (dx, dy) pixels,
    // multiples of 8 (a keyboard step), and let go.
    virtual bool MoveIcon(int dx, int dy) = 0;
    // Close from the system menu; the exit status (-1 when it did not end).
    virtual int Close() = 0;
    // The end of the session; the exit status.
    virtual int EndSession() = 0;

    // ---- what the user sees and hears ----
    // The icon's caption (or Always On Top) once it is `want`, or when the
    // time is up.
    virtual std::string CaptionWhen(const std::string &want) = 0;
    virtual bool TopmostWhen(bool want) = 0;
    // The icon's top-left corner on the screen; once it is `want`, or when
    // the time is up.
    virtual std::pair<int, int> IconPlace() = 0;
    virtual std::pair<int, int> IconPlaceWhen(std::pair<int, int> want) = 0;
    // The open settings dialog's caption.
    virtual std::string SettingsCaption() = 0;
    // The beeps heard since the start, once there are at least `want` or
    // the time is up.
    virtual size_t BeepsWhen(size_t want) = 0;
    // What the program said on standard error, for failure messages.
    virtual std::string Err() { return ""; }

    // ---- the modules' records (the probe's, in vekfilt.ini) ----
    std::vector<std::string> Log(const std::string &base = "probe") const { return dir_.Profile().Log(base); }
    std::vector<std::string> Calls(const std::string &base = "probe") const { return dir_.Profile().Calls(base); }
    void ClearLog(const std::string &base = "probe") { dir_.Profile().ClearLog(base); }
    // The records once they are `want`, or when the time is up: on a backend
    // whose program runs on its own, a record may still be on its way.
    std::vector<std::string> LogWhen(const std::vector<std::string> &want, const std::string &base = "probe") const;
    std::vector<std::string> CallsWhen(const std::vector<std::string> &want, const std::string &base = "probe") const;
    // An answer given while the program runs; the probe reads its answers
    // at each call.
    void SetAnswer(const Answer &a) { dir_.Profile().Set(a.section, a.key, a.value); }
    // The module files in the program's directory, in the order it finds them.
    std::vector<std::string> DirectoryOrder() const { return dir_.DirectoryOrder(); }

    // A file named `name` in a folder of its own holding `utf8` as a
    // Windows program's file would: code page 932, CR LF line ends. Its path.
    std::string TextFile(const std::string &name, const std::string &utf8);

protected:
    virtual bool Launch() = 0;

    vektest::ModuleDir dir_;
    std::string language_ = "en";
};

std::unique_ptr<Driver> MakeHeadlessDriver();
// nullptr when the tests were built without the X11 backend.
std::unique_ptr<Driver> MakeX11Driver();

// Code page 932 with CR LF line ends, as the programs hold texts, and back.
// A text with no code-page-932 form fails the test and gives "".
std::string ToProgram(const std::string &utf8);
std::string FromProgram(const std::string &cp932);

}  // namespace scen
