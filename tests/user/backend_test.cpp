#include "fixture.h"

#include "user/backend.h"
#include "user/user_state.h"

#include <cstring>

using namespace win16;

namespace {

struct Recording : Backend {
    std::vector<std::string> *log;
    explicit Recording(std::vector<std::string> *l) : log(l) {}
    void WindowCreated(HWND) override { log->push_back("created"); }
    void WindowChanged(HWND, WindowChange c) override { log->push_back("changed " + std::to_string(int(c))); }
    void WindowDestroyed(HWND) override { log->push_back("destroyed"); }
    void Beep(UINT u) override { log->push_back("beep " + std::to_string(u)); }
    void ClipboardChanged() override { log->push_back("clipboard"); }
};

using BackendSeam = UserTest;

TEST_F(BackendSeam, TheBackendHearsWhatAPersonWouldSee) {
    std::vector<std::string> log;
    SetBackend(std::make_unique<Recording>(&log));
    RegisterRecorder();
    auto changed = [](WindowChange c) { return "changed " + std::to_string(int(c)); };

    HWND h = Make(WS_SYSMENU);
    ShowWindow(h, SW_SHOWMINIMIZED);
    SetWindowText(h, "x");
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    MessageBeep(0x30);
    OpenClipboard(h);
    CloseClipboard();  // no change, nothing to tell
    OpenClipboard(h);
    EmptyClipboard();
    CloseClipboard();
    DestroyWindow(h);
    EXPECT_EQ(log, (std::vector<std::string>{"created", changed(WindowChange::Shown), changed(WindowChange::State),
                                             changed(WindowChange::Text), changed(WindowChange::ZOrder), "beep 48",
                                             "clipboard", changed(WindowChange::Hidden), "destroyed"}));
    EXPECT_EQ(User().beeps, std::vector<UINT>{0x30});  // recorded whatever the backend
}

}  // namespace
