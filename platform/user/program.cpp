// Running a program: a task, its WinMain, and the clean-up a real system
// does when a program ends.
#include "window_internal.h"

#include "user/backend.h"
#include "kernel/modules.h"

#include <string>

namespace win16 {

int RunProgram(const Win16Module *image, const char *cmdLine, int nCmdShow) {
    if (!image || image->magic != WIN16_MODULE_MAGIC || !image->winMain) return 0;
    HINSTANCE hinst = NewTask(image);
    if (!hinst) return 0;
    UserState &u = User();
    HINSTANCE savedTask = u.currentTask;
    u.currentTask = hinst;
    // WinMain may write into its command line.
    std::string cmd = cmdLine ? cmdLine : "";
    int rc = image->winMain(hinst, 0, cmd.data(), nCmdShow);

    EndTaskWindows(hinst);
    // What the program left in its queue dies with it; a quit it posted
    // but never read does not end the next program's first loop.
    std::erase_if(u.posted, [](const MSG &m) { return m.hwnd == 0 || !IsWindow(m.hwnd); });
    u.quitPending = false;
    u.currentTask = savedTask;
    EndTask(hinst);
    return rc;
}

}  // namespace win16
