// What a person sees: the programs' top-level windows as desktop icons, and
// their system menus as popups, drawn by FLTK on a thread of its own.
//
// The UI thread never touches layer state. The GUI thread hands it
// snapshots (IconView, MenuView); what the person does goes back to the GUI
// thread as actions on the session's input queue.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace win16 {
class InputQueue;
}

namespace win16::x11 {

struct IconView {
    HWND hwnd = 0;
    bool shown = false;
    std::string caption;          // UTF-8
    int width = 0, height = 0;    // icon size; 0: none
    std::vector<uint32_t> argb;   // width * height, alpha 0 for transparent
    bool acceptFiles = false;
    bool topmost = false;
};

struct MenuItemView {
    UINT id = 0;
    std::string label;  // UTF-8, FLTK's '&' marks the access key
    bool separator = false, checked = false, greyed = false;
};

class Ui {
public:
    // Starts the UI thread on the display named by DISPLAY; Ok() tells
    // whether it came up.
    explicit Ui(std::shared_ptr<InputQueue> input);
    ~Ui();
    bool Ok() const { return ok_; }

    // GUI thread.
    void ShowIcon(IconView view);
    void ForgetIcon(HWND hwnd);
    void PopupMenu(HWND hwnd, std::vector<MenuItemView> items);

    // UI thread -> GUI thread, set by the backend.
    std::function<void(HWND)> onIconClick;                            // open the system menu
    std::function<void(HWND, UINT)> onMenuChoice;                     // WM_SYSCOMMAND
    std::function<void(HWND, std::vector<std::string>, POINT)> onDrop;  // file names

private:
    struct Impl;
    void Call(std::function<void()> fn);
    void Loop();

    std::shared_ptr<InputQueue> input_;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::function<void()>> calls_;
    bool stop_ = false;
    bool ok_ = false;
};

// A menu label in code page 932 as FLTK shows it: UTF-8, the Japanese
// access-key group (0x1E, letter, 0x1F, kana) as the letter in parentheses,
// a tab as a gap before the key name.
std::string MenuLabel(const std::string &cp932);

// The names in an XDND drop: file:// URIs, percent-decoded, or plain
// absolute paths as some sources send them; anything else is left out.
std::vector<std::string> DroppedFiles(const std::string &uriList);

}  // namespace win16::x11
