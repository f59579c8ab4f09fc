// Long runs through vekfilt: 10,000 clipboard changes in a row with each
// delivered module current, then 1,000 drops of 20 files each. For every
// change the clipboard must end with that change's conversion, made once
// (a viewer behind ours hears the change and our result, nothing more).
// Prints, per module and path, the process's resident memory and the
// layer's live objects after the first 100 operations and at the end, and
// their ratio; the target is a memory ratio of at most 1.05.
//
//   longrun_bench [--changes N] [--drops N] [--files N] [--only veksort|vekuniq|veknkf]
#include <windows.h>
#include <win16/testing/desktop.h>
#include <win16/testing/dialogs.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include "reliability/module_texts.h"

namespace fs = std::filesystem;
using win16::testing::Desktop;
using win16::testing::DesktopOptions;
using win16::testing::DialogDriver;

namespace {

constexpr UINT IDM_ABOUT = 0xFF20;
constexpr int IDC_FILTERLIST = 102, IDC_DROP = 103, IDC_CLIPBOARD = 104;

using moduletexts::Join;
using moduletexts::kEuc;
using moduletexts::kSjis;
using moduletexts::Lines;

struct ModuleCase {
    const char *file;
    const char *title;
    std::function<std::string(long)> text;  // the text of change n
    std::function<std::string(const std::string &)> convert;
};

const ModuleCase kModules[] = {
    {"veksort.dll", "sort filter v. 0.0.0.4",
     [](long n) {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "line " + std::to_string((n * 7919 + i * 104729) % 100000) + "\r\n";
         return s;
     },
     [](const std::string &s) {
         auto v = Lines(s);
         std::sort(v.begin(), v.end());
         return Join(v);
     }},
    {"vekuniq.dll", "vekuniq filter v. 0.1.0.a",
     [](long n) {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "row " + std::to_string(n) + " " + std::to_string(i / 3) + "\r\n";
         return s;
     },
     [](const std::string &s) {
         auto v = Lines(s);
         v.erase(std::unique(v.begin(), v.end()), v.end());
         return Join(v);
     }},
    {"veknkf.dll", "Network Kanji Filter",
     [](long n) {
         std::string s;
         for (int i = 0; i < 20; ++i) s += kEuc + " " + std::to_string(n) + "." + std::to_string(i) + "\r\n";
         return s;
     },
     [](std::string s) {
         for (size_t p; (p = s.find(kEuc)) != std::string::npos;) s.replace(p, kEuc.size(), kSjis);
         return s;
     }},
};

long RssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

std::string BinDir() {
    const char *b = std::getenv("VEK_BIN");
    if (b && *b) return b;
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

struct Figures {
    long ops = 0, once = 0, wrong = 0;
    long rss100 = 0, rssEnd = 0;
    size_t live100 = 0, liveEnd = 0;
    double seconds = 0;
};

void Print(const char *module, const char *path, const Figures &f) {
    double ratio = f.rss100 ? (double)f.rssEnd / (double)f.rss100 : 0;
    printf("%-8s %-9s %6ld %9ld %6ld %10ld %10ld %6.3f %7zu %7zu %8.1f  %s\n", module, path, f.ops, f.once, f.wrong,
           f.rss100, f.rssEnd, ratio, f.live100, f.liveEnd, f.ops ? f.seconds * 1e6 / (double)f.ops : 0.0,
           (f.once == f.ops && f.wrong == 0 && ratio <= 1.05 && f.liveEnd == f.live100) ? "pass" : "FAIL");
    fflush(stdout);
}

bool RunModule(const ModuleCase &m, long changes, long drops, int files) {
    std::string root = (fs::temp_directory_path() / ("vek-longrun-" + std::to_string(getpid()))).string();
    fs::remove_all(root);
    fs::create_directories(root + "/mods");
    fs::create_directories(root + "/win");
    fs::copy_file(BinDir() + "/" + m.file, root + "/mods/" + m.file);
    bool ok = true;
    {
        DesktopOptions o;
        o.windowsDir = root + "/win";
        o.currentDir = root + "/mods";
        o.idleLimit = std::chrono::milliseconds(60000);
        Desktop desk(o);
        auto behind = desk.JoinClipboardViewer();
        if (!desk.StartProgram(BinDir() + "/vekfilt.prog.so")) return false;
        HWND hwndMain = desk.FindWindowByClass("vekfilt");

        // Both paths on; the clipboard path is switched off for the drops
        // below, so that a drop's result is converted once.
        DialogDriver dlg(desk);
        auto setPaths = [&](bool clip, bool drop) {
            desk.ChooseSystemMenuItem(hwndMain, IDM_ABOUT);
            dlg.Choose(IDC_FILTERLIST, m.title);
            auto top = dlg.Top();
            if (!top) return false;
            if (((*top)[IDC_CLIPBOARD].check == 1) != clip) dlg.Click(IDC_CLIPBOARD);
            if (((*top)[IDC_DROP].check == 1) != drop) dlg.Click(IDC_DROP);
            dlg.PressEnter();
            return !dlg.Top();
        };
        if (!setPaths(true, false)) return false;

        Figures f;
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < changes; ++i) {
            std::string text = m.text(i);
            size_t before = behind->DrawCount();
            desk.SetClipboardText(text);
            auto now = desk.ClipboardText();
            ++f.ops;
            if (!now || *now != m.convert(text))
                ++f.wrong;
            else if (behind->DrawCount() == before + 2)
                ++f.once;
            if (i % 500 == 0) behind->Clear();
            if (i + 1 == std::min<long>(100, changes)) {
                f.rss100 = RssKb();
                f.live100 = desk.LiveCount(win16::Live::All);
            }
        }
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        f.rssEnd = RssKb();
        f.liveEnd = desk.LiveCount(win16::Live::All);
        Print(m.file, "clipboard", f);
        ok = ok && f.once == f.ops && f.wrong == 0;

        if (drops > 0) {
            if (!setPaths(false, true)) return false;
            std::vector<std::string> names;
            std::string joined;
            for (int k = 0; k < files; ++k) {
                std::string name = root + "/drop" + std::to_string(k) + ".txt";
                std::string text = m.text(100000 + k);
                std::ofstream(name, std::ios::binary) << text;
                names.push_back(name);
                joined += text;
            }
            const std::string want = m.convert(joined);
            Figures d;
            t0 = std::chrono::steady_clock::now();
            for (long i = 0; i < drops; ++i) {
                desk.SetClipboardText("before the drop\r\n");
                size_t before = behind->DrawCount();
                desk.DropFiles(hwndMain, names);
                desk.Do([] {});
                auto now = desk.ClipboardText();
                ++d.ops;
                if (!now || *now != want)
                    ++d.wrong;
                else if (behind->DrawCount() == before + 1)
                    ++d.once;
                if (i % 500 == 0) behind->Clear();
                if (i + 1 == std::min<long>(100, drops)) {
                    d.rss100 = RssKb();
                    d.live100 = desk.LiveCount(win16::Live::All);
                }
            }
            d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            d.rssEnd = RssKb();
            d.liveEnd = desk.LiveCount(win16::Live::All);
            Print(m.file, "drop", d);
            ok = ok && d.once == d.ops && d.wrong == 0;
        }
        behind.reset();
        desk.SendSysCommand(hwndMain, SC_CLOSE);
        ok = desk.WaitExit() == 0 && ok;
    }
    fs::remove_all(root);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    long changes = 10000, drops = 1000;
    int files = 20;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--changes"))
            changes = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--drops"))
            drops = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--files"))
            files = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--only"))
            only = argv[i + 1];
        else {
            fprintf(stderr, "usage: %s [--changes N] [--drops N] [--files N] [--only MODULE]\n", argv[0]);
            return 2;
        }
    }
    printf("%-8s %-9s %6s %9s %6s %10s %10s %6s %7s %7s %8s\n", "module", "path", "ops", "conv.once", "wrong",
           "rss@100kB", "rss@endkB", "ratio", "live100", "liveEnd", "us/op");
    bool ok = true;
    for (const ModuleCase &m : kModules) {
        if (!only.empty() && only + ".dll" != m.file) continue;
        if (!RunModule(m, changes, drops, files)) ok = false;
    }
    return ok ? 0 : 1;
}
