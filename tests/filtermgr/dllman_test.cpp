// The filter manager over the test modules: the directory search and path
// list, loading and registering, every wrapper, the switch write-back, the
// filter table.
#include <windows.h>

#include <win16/faults.h>
#include <win16/image.h>
#include <win16/session.h>

#include "dllman.h"
#include "kernel/modules.h"
#include "moddir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vektest::IniFile;
using vektest::ModuleDir;

const Win16Module kTestImage = {WIN16_MODULE_MAGIC, "FMTEST", "", 0, 0, nullptr, nullptr, nullptr, nullptr};

LRESULT TestWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

class FilterManager : public ::testing::Test {
protected:
    void Start() {
        win16::SessionOptions o;
        o.windowsDir = dir.Win();
        o.currentDir = dir.Mods();
        o.language = "en";
        o.onBadHandle = [](const char *api, WORD h) { ADD_FAILURE() << api << " got bad handle " << h; };
        win16::StartSession(o);
        hInstance = win16::NewTask(&kTestImage);
        WNDCLASS wc = {};
        wc.lpfnWndProc = TestWndProc;
        wc.hInstance = hInstance;
        wc.lpszClassName = "FmTest";
        ASSERT_NE(RegisterClass(&wc), 0);
        hwndMain = CreateWindow("FmTest", "before", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, 0, 0, hInstance, nullptr);
        hwndViewer = CreateWindow("FmTest", "viewer", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 0, 0, hInstance, nullptr);
        ASSERT_NE(hwndMain, 0);
        ASSERT_NE(hwndViewer, 0);
        hostState = HostState{0, 0, 1, 0, nullptr, 0, 0, 0};
    }

    void TearDown() override {
        if (!win16::HaveSession()) return;
        if (hwndMain) DestroyWindow(hwndMain);
        if (hwndViewer) DestroyWindow(hwndViewer);
        if (hInstance) win16::EndTask(hInstance);
        win16::EndSession();
    }

    // A probe answer in vekfilt.ini, for the module file `base`.
    void Answer(const std::string &base, const std::string &key, const std::string &value) {
        dir.Profile().Set(base, key, value);
    }

    std::string Caption() {
        char sz[256] = "";
        GetWindowText(hwndMain, sz, sizeof sz);
        return sz;
    }

    ModuleDir dir;
    IniFile profile = dir.Profile();
    HINSTANCE hInstance = 0;
    HWND hwndMain = 0;
    HWND hwndViewer = 0;
};

size_t Beeps() { return win16::BeepCount(); }

std::string Field(const char *field, size_t cb) { return std::string(field, strnlen(field, cb)); }

// ---- the path list ----

TEST_F(FilterManager, PathListKeepsDirectoryOrderAndWholeNames) {
    // Long names with spaces, and an order the file system keeps its own way.
    const std::string longName = std::string(180, 'x') + " with spaces.dll";
    for (const char *name : {"zeta.dll", "alpha.dll", "Mid Name.DLL", "beta.dll"}) dir.Add("probe.dll", name);
    dir.Add("probe.dll", longName);
    dir.WriteFile(dir.Mods() + "/readme.txt", "not matched");
    std::filesystem::create_directory(dir.Mods() + "/folder.dll");  // directories are not returned
    Start();

    std::vector<std::string> expected;
    for (auto &n : dir.DirectoryOrder())
        if (n != "folder.dll") expected.push_back(".\\" + n);
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());

    DllPathList list;
    EXPECT_EQ(list.Search(".\\", "*.dll"), 5);
    EXPECT_EQ(list.GetCount(), 5);
    std::vector<std::string> got;
    char buf[DLLMAN_MAXPATH];
    for (int i = 0; list.GetPath(i, buf, sizeof buf); ++i) got.push_back(buf);
    EXPECT_EQ(got, expected);
    if (expected != sorted) { EXPECT_NE(got, sorted); }

    // A second search adds nothing.
    EXPECT_EQ(list.Search(".\\", "*.dll"), -1);
    EXPECT_EQ(list.GetCount(), 5);

    // Past the end, or a buffer too small for the whole path: the buffer
    // stays as it was.
    std::strcpy(buf, "untouched");
    EXPECT_FALSE(list.GetPath(5, buf, sizeof buf));
    EXPECT_FALSE(list.GetPath(-1, buf, sizeof buf));
    int iLong = (int)(std::find(expected.begin(), expected.end(), ".\\" + longName) - expected.begin());
    EXPECT_FALSE(list.GetPath(iLong, buf, (int)longName.size() + 2));
    EXPECT_STREQ(buf, "untouched");
    EXPECT_TRUE(list.GetPath(iLong, buf, (int)longName.size() + 3));
    EXPECT_EQ(std::string(buf), ".\\" + longName);
}

TEST_F(FilterManager, PathListSearchWithoutMatchOrMemory) {
    dir.Add("probe.dll", "a.dll");
    dir.Add("probe.dll", "b.dll");
    Start();
    {
        DllPathList list;
        EXPECT_EQ(list.Search(".\\", "*.xyz"), 0);
        EXPECT_EQ(list.GetCount(), 0);
    }
    {
        // The second path cannot be stored: the first stays.
        DllPathList list;
        win16::AllocFaults faults;
        faults.failNth = 2;
        win16::SetAllocFaults(faults);
        EXPECT_EQ(list.Search(".\\", "*.dll"), -1);
        win16::SetAllocFaults({});
        EXPECT_EQ(list.GetCount(), 1);
        char buf[64] = "";
        EXPECT_TRUE(list.GetPath(0, buf, sizeof buf));
        EXPECT_EQ(std::string(buf), ".\\" + dir.DirectoryOrder()[0]);
    }
    EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
}

// ---- loading ----

TEST_F(FilterManager, LoadFillsTheHostContextAndTakesTheSwitches) {
    dir.Add("probe.dll", "probe.dll");
    Answer("probe", "ClipboardOn", "0");
    Answer("probe", "DropOn", "7");
    Answer("probe", "Name", "pr");
    Start();

    cDllMan dm;
    EXPECT_EQ(dm.loaded, 0);
    EXPECT_EQ(dm.info.cbSize, 316u);
    EXPECT_STREQ(dm.info.szProfile, "vekfilt.ini");
    dm.Load(hwndMain, hwndViewer, ".\\probe.dll", UI_ENGLISH);
    ASSERT_EQ(dm.loaded, 1);
    EXPECT_NE(dm.hModule, 0);
    EXPECT_STREQ(dm.szPath, ".\\probe.dll");
    EXPECT_EQ(dm.clipboardOn, 0);
    EXPECT_EQ(dm.dropOn, 7);

    auto log = profile.Log("probe");
    ASSERT_EQ(log.size(), 1u);
    char expect[200];
    snprintf(expect, sizeof expect, "REGISTER size=316 owner=%u inst=%u viewer=%u lang=2 profile=vekfilt.ini", hwndMain,
             GetWindowWord(hwndMain, GWW_HINSTANCE), hwndViewer);
    EXPECT_EQ(log[0], expect);

    // Loading again only takes the new path: no second REGISTER.
    HINSTANCE hModule = dm.hModule;
    dm.Load(hwndMain, hwndViewer, ".\\other.dll", UI_JAPANESE);
    EXPECT_STREQ(dm.szPath, ".\\other.dll");
    EXPECT_EQ(dm.hModule, hModule);
    EXPECT_EQ(profile.Log("probe").size(), 1u);

    dm.Unload();
    EXPECT_EQ(dm.loaded, 0);
    EXPECT_EQ(dm.hModule, 0);
    EXPECT_EQ(win16::LiveCount(win16::Live::Libraries), 0u);
}

TEST_F(FilterManager, FilesThatAreNoAcceptedModuleStayNotLoaded) {
    dir.Add("notalib.dll", "notalib.dll");
    dir.Add("noreg.dll", "noreg.dll");
    dir.Add("probe.dll", "refuser.dll");
    Answer("refuser", "Accept", "0");
    Answer("refuser", "Name", "refused");
    Start();

    struct Case {
        const char *path;
        bool registerCalled;
    } cases[] = {
        {".\\notalib.dll", false}, {".\\noreg.dll", false}, {".\\refuser.dll", true}, {".\\missing.dll", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        cDllMan dm;
        dm.Load(hwndMain, hwndViewer, c.path, UI_ENGLISH);
        EXPECT_EQ(dm.loaded, 0);
        EXPECT_EQ(dm.hModule, 0);
        EXPECT_STREQ(dm.szPath, c.path);
        EXPECT_EQ(win16::LiveCount(win16::Live::Libraries), 0u);
        // Whatever the module wrote before refusing stays, but for the icon,
        // which went with the library (the probe loads one before answering).
        EXPECT_EQ(Field(dm.info.szName, sizeof dm.info.szName), c.registerCalled ? "refused" : "");
        EXPECT_EQ(dm.info.hIcon, 0);
        // A not-loaded object: no wrapper reaches a module, and Convert
        // hands the text back.
        HGLOBAL hText = GlobalAlloc(GHND, 4);
        EXPECT_EQ(dm.Convert(hText, MODE_DROP), hText);
        GlobalFree(hText);
        EXPECT_EQ(dm.Setting(hwndMain), 0);
        EXPECT_EQ(dm.GoodMorning(), 0);
        EXPECT_EQ(dm.GoodNight(), 0);
        EXPECT_FALSE(dm.IsModeOn(MODE_DROP));
        EXPECT_FALSE(dm.IsModeOn(MODE_CLIPBOARD));
        dm.Unload();
        EXPECT_EQ(dm.szPath, std::string(c.path));
    }
    EXPECT_EQ(profile.Calls("refuser"), std::vector<std::string>{"REGISTER"});
}

TEST_F(FilterManager, RecordOfAnotherSizeIsRefusedUnchanged) {
    dir.Add("probe.dll", "probe.dll");
    Start();
    for (DWORD cbSize : {317u, 0x1013Cu, 0u}) {
        SCOPED_TRACE(cbSize);
        cDllMan dm;
        dm.info.cbSize = cbSize;
        FilterInfo before = dm.info;
        dm.Load(hwndMain, hwndViewer, ".\\probe.dll", UI_ENGLISH);
        EXPECT_EQ(dm.loaded, 0);
        // The host's own context went in before REGISTER; the module's
        // fields stay as they were.
        EXPECT_EQ(std::memcmp(dm.info.szTitle, before.szTitle, 316 - 144), 0);
    }
}

// ---- the wrappers ----

TEST_F(FilterManager, SwitchesReachTheModuleOnlyInGoodNightGoodMorningAndDelete) {
    dir.Add("probe.dll", "probe.dll");
    Answer("probe", "ClipboardOn", "1");
    Answer("probe", "DropOn", "0");
    Start();
    cDllMan dm;
    dm.Load(hwndMain, hwndViewer, ".\\probe.dll", UI_ENGLISH);
    ASSERT_EQ(dm.loaded, 1);
    dm.clipboardOn = 0;
    dm.dropOn = 1;

    HGLOBAL hText = GlobalAlloc(GHND, 4);
    std::memcpy(GlobalLock(hText), "abc", 4);
    GlobalUnlock(hText);
    HGLOBAL hResult = dm.Convert(hText, MODE_CLIPBOARD);
    ASSERT_NE(hResult, 0);
    EXPECT_STREQ((const char *)GlobalLock(hResult), "ABC");
    GlobalUnlock(hResult);
    GlobalFree(hResult);

    EXPECT_EQ(dm.Setting(hwndViewer), 21);
    EXPECT_EQ(dm.info.hwndOwner, hwndMain);  // restored
    EXPECT_EQ(dm.GoodNight(), 22);
    dm.clipboardOn = 1;
    EXPECT_EQ(dm.GoodMorning(), 23);
    dm.Unload();

    auto log = profile.Log("probe");
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[1], "CONVERT mode=2 clip=1 drop=0 len=3");
    EXPECT_EQ(log[2], "SETTING owner=" + std::to_string(hwndViewer) + " profile=vekfilt.ini clip=1 drop=0");
    EXPECT_EQ(log[3], "GOODNIGHT clip=0 drop=1");
    EXPECT_EQ(log[4], "GOODMORNING clip=1 drop=1");
    EXPECT_EQ(log[5], "DELETE clip=1 drop=1");
    EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
}

TEST_F(FilterManager, MissingEntryPointsGiveZero) {
    dir.Add("partial.dll", "partial.dll");
    Start();
    cDllMan dm;
    dm.Load(hwndMain, hwndViewer, ".\\partial.dll", UI_ENGLISH);
    ASSERT_EQ(dm.loaded, 1);
    HGLOBAL hText = GlobalAlloc(GHND, 4);
    EXPECT_EQ(dm.Convert(hText, MODE_DROP), 0);
    GlobalFree(hText);
    EXPECT_EQ(dm.Setting(hwndMain), 0);
    EXPECT_EQ(dm.GoodMorning(), 0);
    dm.clipboardOn = 0;
    EXPECT_EQ(dm.GoodNight(), 22);
    // No DELETE: nothing is written back or called, the library still goes.
    dm.dropOn = 0;
    dm.Unload();
    EXPECT_EQ(dm.info.dropOn, 1);
    EXPECT_EQ(dm.hModule, 0);
    EXPECT_EQ(win16::LiveCount(win16::Live::Libraries), 0u);
    EXPECT_EQ(profile.Calls("partial"), (std::vector<std::string>{"REGISTER", "GOODNIGHT"}));
}

TEST_F(FilterManager, IsModeOnNeedsTheModulesAbilityAndTheHostsSwitch) {
    dir.Add("probe.dll", "probe.dll");
    Start();
    cDllMan dm;
    struct Case {
        WORD can, on;
        BOOL expected;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0x100, 0x8000, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "can " << c.can << " on " << c.on);
        dm.info.canDrop = c.can;
        dm.dropOn = c.on;
        dm.info.canClipboard = 0;
        dm.clipboardOn = 1;
        EXPECT_EQ(dm.IsModeOn(MODE_DROP), c.expected);
        dm.info.canClipboard = c.can;
        dm.clipboardOn = c.on;
        dm.info.canDrop = 1;
        dm.dropOn = 0;
        EXPECT_EQ(dm.IsModeOn(MODE_CLIPBOARD), c.expected);
        // The record's switches are not what counts.
        dm.info.clipboardOn = dm.info.dropOn = 1;
    }
}

// ---- the window and the filter table ----

TEST_F(FilterManager, ApplyToWindowReadsTheNameWithinItsField) {
    dir.Add("probe.dll", "probe.dll");
    Answer("probe", "Name", std::string(40, 'N'));  // fills the field, no NUL
    Answer("probe", "DropOn", "0");
    Start();
    cDllMan dm;
    dm.Load(hwndMain, hwndViewer, ".\\probe.dll", UI_ENGLISH);
    ASSERT_EQ(dm.loaded, 1);
    ASSERT_NE(dm.info.hIcon, 0);
    dm.ApplyToWindow(hwndMain);
    EXPECT_EQ(Caption(), std::string(30, 'N'));
    EXPECT_EQ(GetClassWord(hwndMain, GCW_HICON), dm.info.hIcon);
    EXPECT_EQ(Beeps(), 0u);
    EXPECT_EQ(GetWindowLong(hwndMain, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
    dm.dropOn = 1;
    dm.ApplyToWindow(hwndMain);
    EXPECT_NE(GetWindowLong(hwndMain, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
    // No icon: the class keeps the one it has, and the user hears it.
    HICON hIcon = dm.info.hIcon;
    dm.info.hIcon = 0;
    dm.ApplyToWindow(hwndMain);
    EXPECT_EQ(GetClassWord(hwndMain, GCW_HICON), hIcon);
    EXPECT_EQ(Beeps(), 1u);
    dm.Unload();
}

TEST_F(FilterManager, FilterTableLoadsEveryModuleAndDrivesTheFirst) {
    const std::string spaced = "A Long Module Name With Spaces And More Than Fourteen Characters.dll";
    dir.Add("probe.dll", "zeta.dll");
    dir.Add("probe2.dll", "alpha.dll");
    dir.Add("probe3.dll", spaced);
    dir.Add("noreg.dll", "noreg.dll");
    Start();
    hostState.japaneseUi = 1;
    ASSERT_TRUE(BuildFilterTable(hwndMain, hwndViewer));
    auto order = dir.DirectoryOrder();
    ASSERT_EQ(hostState.count, 4);
    EXPECT_EQ(hostState.current, 0);
    auto base = [](const std::string &file) { return file.substr(0, file.size() - 4); };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(order[i]);
        const cDllMan &dm = hostState.entries[i];
        EXPECT_EQ(std::string(dm.szPath), ".\\" + order[i]);
        EXPECT_EQ(dm.loaded, order[i] == "noreg.dll" ? 0 : 1);
        if (dm.loaded) { EXPECT_EQ(Field(dm.info.szName, 30), base(order[i]).substr(0, 30)); }
    }
    // The first one found is current: shown and woken.
    const cDllMan &first = hostState.entries[0];
    EXPECT_EQ(Caption(), Field(first.info.szName, 30));
    if (first.loaded) {
        EXPECT_EQ(profile.Calls(base(order[0])), (std::vector<std::string>{"REGISTER", "GOODMORNING"}));
        EXPECT_NE(profile.Log(base(order[0]))[0].find("lang=1"), std::string::npos);
    }
    if (!first.loaded) { EXPECT_EQ(Caption(), ""); }

    FreeFilterTable();
    EXPECT_EQ(hostState.entries, nullptr);
    EXPECT_EQ(hostState.count, 0);
    EXPECT_EQ(win16::LiveCount(win16::Live::Libraries), 0u);
    for (int i = 0; i < 4; ++i) {
        if (order[i] == "noreg.dll") continue;
        auto calls = profile.Calls(base(order[i]));
        std::vector<std::string> expected = {"REGISTER"};
        if (i == 0) expected = {"REGISTER", "GOODMORNING", "GOODNIGHT"};
        expected.push_back("DELETE");
        EXPECT_EQ(calls, expected) << order[i];
    }
}

// A copy of a module cut short and another program's shared object beside
// a module: both stay in the table as objects not loaded, the module
// loads, and none of the other program's code runs.
TEST_F(FilterManager, FilterTableWithACutShortAndAForeignFile) {
    dir.Add("probe.dll", "probe.dll");
    dir.Add("kforeign.dll", "foreign.dll");
    std::ifstream in(vektest::BinDir() + "/probe2.dll", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(bytes.size(), 8192u);
    dir.WriteFile(dir.Mods() + "/cut.dll", bytes.substr(0, 8192));
    const std::string mark = dir.Root() + "/mark";
    setenv("KFOREIGN_MARK", mark.c_str(), 1);
    Start();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(BuildFilterTable(hwndMain, hwndViewer));
    std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("KFOREIGN_MARK");
    auto order = dir.DirectoryOrder();
    ASSERT_EQ(hostState.count, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(hostState.entries[i].loaded, order[i] == "probe.dll" ? 1 : 0);
    }
    EXPECT_NE(err.find("cut.dll is not loaded: it is cut short"), std::string::npos) << err;
    EXPECT_NE(err.find("foreign.dll is not loaded: no module table"), std::string::npos) << err;
    EXPECT_FALSE(std::ifstream(mark).good()) << "the foreign constructor ran";
    FreeFilterTable();
    EXPECT_EQ(win16::LiveCount(win16::Live::Libraries), 0u);
}

TEST_F(FilterManager, FilterTableWhoseFirstFileIsNoModule) {
    // Only files that are not accepted: the table still holds them, and the
    // current one is a not-loaded object (no caption, no icon: a beep).
    dir.Add("notalib.dll", "notalib.dll");
    dir.Add("noreg.dll", "noreg.dll");
    Start();
    SetWindowText(hwndMain, "before");
    ASSERT_TRUE(BuildFilterTable(hwndMain, hwndViewer));
    EXPECT_EQ(hostState.count, 2);
    EXPECT_EQ(hostState.entries[0].loaded, 0);
    EXPECT_EQ(Caption(), "");
    EXPECT_EQ(GetClassWord(hwndMain, GCW_HICON), 0);
    EXPECT_EQ(Beeps(), 1u);
    FreeFilterTable();
    EXPECT_EQ(win16::LiveCount(win16::Live::Libraries), 0u);
}

TEST_F(FilterManager, FilterTableOfAnEmptyDirectory) {
    dir.Add("probe.dll", "probe.notdll");
    Start();
    EXPECT_FALSE(BuildFilterTable(hwndMain, hwndViewer));
    EXPECT_EQ(hostState.count, 0);
    EXPECT_EQ(hostState.entries, nullptr);
    FreeFilterTable();
    EXPECT_EQ(win16::LiveCount(win16::Live::GlobalBlocks), 0u);
}

}  // namespace
