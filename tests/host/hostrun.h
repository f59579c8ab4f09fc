// Running vekfilt through the desktop harness: a temporary module directory
// (the program's current directory) with the modules a test asks for, a
// temporary Windows directory whose vekfilt.ini carries the probe's answers
// and collects its records, and the program's two windows once it runs.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <win16/testing/desktop.h>
#include <win16/testing/dialogs.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "moddir.h"

namespace hosttest {

using win16::Live;
using win16::testing::Desktop;
using win16::testing::DesktopOptions;
using win16::testing::DialogDriver;

// The host's system-menu commands and dialog controls.
constexpr UINT IDM_ENABLE = 0xFF10;
constexpr UINT IDM_ABOUT = 0xFF20;
constexpr int IDC_VERSION = 101, IDC_FILTERLIST = 102, IDC_DROP = 103, IDC_CLIPBOARD = 104, IDC_ABOUTTEXT = 105,
              IDC_SETTING = 106, IDC_TOPMOST = 107, IDC_FILTERGROUP = 108;

inline std::string Upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

inline size_t Count(const std::vector<std::string> &v, const std::string &what) {
    return (size_t)std::count(v.begin(), v.end(), what);
}

class HostRun : public ::testing::Test {
protected:
    std::unique_ptr<vektest::ModuleDir> dir = std::make_unique<vektest::ModuleDir>();
    std::unique_ptr<Desktop> desk;
    HWND hwndMain = 0;
    HWND hwndViewer = 0;

    // The probe's answer `key` for the module file `base` ("probe").
    void Answer(const std::string &base, const std::string &key, const std::string &value) {
        dir->Profile().Set(base, key, value);
    }

    // A fresh desktop; the program is not started yet, so a test may join
    // the viewer chain before it.
    Desktop &MakeDesktop(const std::string &language = "en") {
        DesktopOptions o;
        o.windowsDir = dir->Win();
        o.currentDir = dir->Mods();
        o.language = language;
        desk = std::make_unique<Desktop>(o);
        return *desk;
    }

    // Starts vekfilt; true when it runs with its main window.
    bool Run() {
        if (!desk) MakeDesktop();
        if (!desk->StartProgram(vektest::BinDir() + "/vekfilt.prog.so")) return false;
        hwndMain = desk->FindWindowByClass("vekfilt");
        hwndViewer = desk->FindWindowByClass("ClipVIewer");
        return desk->Running() && hwndMain != 0;
    }

    // For tables of cases: ends the desktop and starts from new directories.
    void Fresh() {
        desk.reset();
        hwndMain = hwndViewer = 0;
        dir = std::make_unique<vektest::ModuleDir>();
    }

    bool Start(const std::string &language = "en") {
        MakeDesktop(language);
        return Run();
    }

    std::vector<std::string> Calls(const std::string &base = "probe") const { return dir->Profile().Calls(base); }
    std::vector<std::string> Log(const std::string &base = "probe") const { return dir->Profile().Log(base); }
    void ClearLog(const std::string &base = "probe") { dir->Profile().ClearLog(base); }

    // The records of one kind ("CONVERT"), whole.
    std::vector<std::string> Records(const std::string &kind, const std::string &base = "probe") const {
        std::vector<std::string> out;
        for (auto &r : Log(base))
            if (r.rfind(kind, 0) == 0) out.push_back(r);
        return out;
    }

    std::string WriteText(const std::string &name, const std::string &bytes) {
        std::string path = dir->Root() + "/" + name;
        dir->WriteFile(path, bytes);
        return path;
    }

    // Ends the program through its system menu's Close and waits for it.
    int Close() {
        desk->SendSysCommand(hwndMain, SC_CLOSE);
        return desk->WaitExit();
    }
};

}  // namespace hosttest
