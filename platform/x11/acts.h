// Requests from the command line (and the tray) carried out as a person's
// acts on the program's main window, through the person module: the
// filter chosen in About and settings and OK pressed, Enable chosen from
// the system menu. So the programs' rules hold for them as for a hand at
// the mouse: nothing reaches a window a dialog has disabled.
//
// The menu ids are those of vekfilt's system menu, the program this
// desktop serves; a program without them answers that it has no such item.
#pragma once

#include "commands.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace win16::x11 {

inline constexpr UINT kIdmEnable = 0xFF10;
inline constexpr UINT kIdmAbout = 0xFF20;

// What the acts need of the backend. GUI thread.
class ActsHost {
public:
    virtual ~ActsHost() = default;
    // The program's main window (its icon); 0 while there is none.
    virtual HWND MainWindow() = 0;
    // Whether the filter is on, as the Enable item last left it.
    virtual bool Enabled() = 0;
    // An item chosen from the window's open system menu (the backend keeps
    // count of Enable); false when the menu would not take it.
    virtual bool ChooseFromMenu(HWND h, UINT id) = 0;
    // What became of the last copy by another program, in words.
    virtual std::string LastCopy() = 0;
    // Puts back the text as copied before the last conversion; false, with
    // the reason in `why`, when there is none.
    virtual bool Undo(std::string &why) = 0;
    // `step` on the GUI thread once everything posted before it is handled.
    virtual void Later(std::function<void()> step) = 0;
};

using ReplyFn = std::function<void(bool ok, std::string text)>;

// Carries out `request`; `reply` is called once, when it is done.
void CarryOut(ActsHost &host, const DesktopRequest &request, ReplyFn reply);

// Whether `name` names the module `caption` and `moduleFile` show (its short
// name, or its file's name without .dll), case aside.
bool NamesModule(const std::string &name, const std::string &caption, const std::string &moduleFile);
// The list items (UTF-8) `name` matches as a title, case aside; -1 for none.
int TitleIndex(const std::string &name, const std::vector<std::string> &titles);

}  // namespace win16::x11
