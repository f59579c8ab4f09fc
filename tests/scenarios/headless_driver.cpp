// The headless backend: vekfilt.prog.so on the desktop harness, in this
// process. Every action returns once the program is idle again, so nothing
// here needs to wait for anything.
#include "driver.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <win16/testing/desktop.h>
#include <win16/testing/dialogs.h>

#include <unistd.h>

namespace scen {

namespace {

using win16::testing::Desktop;
using win16::testing::DesktopOptions;
using win16::testing::DialogDriver;

// The host's system-menu commands and dialog controls.
constexpr UINT IDM_ENABLE = 0xFF10;
constexpr UINT IDM_ABOUT = 0xFF20;
constexpr int IDC_FILTERLIST = 102, IDC_DROP = 103, IDC_CLIPBOARD = 104, IDC_TOPMOST = 107;

class HeadlessDriver : public Driver {
public:
    std::string Prepare() override {
        return access((vektest::BinDir() + "/vekfilt.prog.so").c_str(), R_OK) == 0 ? "" : "no vekfilt.prog.so";
    }

    void Copy(const std::string &utf8) override { EXPECT_TRUE(desk_->SetClipboardText(ToProgram(utf8))); }
    std::string Paste() override {
        auto text = desk_->ClipboardText();
        return text ? FromProgram(*text) : "";
    }
    std::string PasteWhen(const std::string &) override { return Paste(); }

    bool ToggleEnable() override { return desk_->ChooseSystemMenuItem(hwndMain_, IDM_ENABLE); }
    bool OpenSettings() override { return desk_->ChooseSystemMenuItem(hwndMain_, IDM_ABOUT) && dlg_->Top(); }
    bool ChooseFilter(int index) override {
        auto top = dlg_->Top();
        if (!top || !top->Find(IDC_FILTERLIST)) return false;
        const auto &items = (*top)[IDC_FILTERLIST].items;
        if (index < 0 || static_cast<size_t>(index) >= items.size()) return false;
        return dlg_->Choose(IDC_FILTERLIST, items[static_cast<size_t>(index)]);
    }
    bool Click(Box box) override {
        return dlg_->Click(box == Box::Drop ? IDC_DROP : box == Box::Clipboard ? IDC_CLIPBOARD : IDC_TOPMOST);
    }
    bool Ok() override { return End(IDOK); }
    bool Cancel() override { return End(IDCANCEL); }
    bool Drop(const std::vector<std::string> &paths) override { return desk_->DropFiles(hwndMain_, paths); }
    bool MoveIcon(int dx, int dy) override {
        RECT r = desk_->Rect(hwndMain_);
        return desk_->ChooseSystemMenuItem(hwndMain_, SC_MOVE) &&
               desk_->MoveTo(hwndMain_, POINT{static_cast<int16_t>(r.left + dx), static_cast<int16_t>(r.top + dy)});
    }
    int Close() override {
        if (!desk_->ChooseSystemMenuItem(hwndMain_, SC_CLOSE)) return -1;
        return desk_->WaitExit();
    }
    int EndSession() override { return desk_->EndSession() ? desk_->WaitExit() : -1; }

    std::string CaptionWhen(const std::string &) override { return FromProgram(desk_->Caption(hwndMain_)); }
    bool TopmostWhen(bool) override { return desk_->IsTopmost(hwndMain_); }
    std::pair<int, int> IconPlace() override {
        RECT r = desk_->Rect(hwndMain_);
        return {r.left, r.top};
    }
    std::pair<int, int> IconPlaceWhen(std::pair<int, int>) override { return IconPlace(); }
    std::string SettingsCaption() override {
        auto top = dlg_->Top();
        return top ? FromProgram(top->caption) : "";
    }
    size_t BeepsWhen(size_t) override { return desk_->Beeps().size(); }

protected:
    bool Launch() override {
        // One desktop session at a time: the last one goes first.
        dlg_.reset();
        desk_.reset();
        DesktopOptions o;
        o.windowsDir = dir_.Win();
        o.currentDir = dir_.Mods();
        o.language = language_;
        desk_ = std::make_unique<Desktop>(o);
        dlg_ = std::make_unique<DialogDriver>(*desk_);
        if (!desk_->StartProgram(vektest::BinDir() + "/vekfilt.prog.so")) return false;
        hwndMain_ = desk_->FindWindowByClass("vekfilt");
        return desk_->Running() && hwndMain_ != 0;
    }

private:
    bool End(int button) {
        if (!dlg_->Click(button)) return false;
        return !dlg_->Top();
    }

    std::unique_ptr<Desktop> desk_;
    std::unique_ptr<DialogDriver> dlg_;
    HWND hwndMain_ = 0;
};

}  // namespace

std::unique_ptr<Driver> MakeHeadlessDriver() { return std::make_unique<HeadlessDriver>(); }

}  // namespace scen
