#include <windows.h>
#include <win16/faults.h>
#include <win16/session.h>

#include "kernel/modules.h"
#include "kernel/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace win16;

namespace {

using BumpFn = int (*)(void);
using SetWepFlagFn = void (*)(int *);
using GetLibMainFn = DWORD (*)(void);
using GetInstanceFn = HINSTANCE (*)(void);

std::string Bin() {
    const char *b = std::getenv("VEK_BIN");
    return b ? b : fs::current_path().string();
}

class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        tmp = fs::temp_directory_path() / ("kmod-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        Start(Bin());
    }
    void TearDown() override {
        EndSession();
        fs::remove_all(tmp);
    }
    void Start(const std::string &cwd) {
        SessionOptions o;
        o.currentDir = cwd;
        o.windowsDir = (tmp / "windows").string();
        o.onBadHandle = [this](const char *api, WORD h) { bad.push_back(std::string(api) + ":" + std::to_string(h)); };
        StartSession(o);
    }
    template <class F>
    F Proc(HINSTANCE h, const char *name) {
        return reinterpret_cast<F>(GetProcAddress(h, name));
    }
    fs::path tmp;
    std::vector<std::string> bad;
};

TEST_F(Modules, LoadTwiceSharesOneInstanceAndLastFreeCallsWep) {
    HINSTANCE h = LoadLibrary("kprobe.dll");
    ASSERT_GE(h, 32);
    EXPECT_EQ(LoadLibrary(".\\KPROBE.DLL"), h);  // same file: same instance
    EXPECT_EQ(GetModuleUsage(h), 2);

    // LibMain ran once, with the instance, the .def's heap size and "".
    DWORD lm = Proc<GetLibMainFn>(h, "GetLibMain")();
    EXPECT_EQ(LOWORD(lm), 1);
    EXPECT_EQ(HIWORD(lm), 2048);
    EXPECT_EQ(Proc<GetInstanceFn>(h, "GETINSTANCE")(), h);

    int wep = 0;
    Proc<SetWepFlagFn>(h, "SetWepFlag")(&wep);
    FreeLibrary(h);
    EXPECT_EQ(wep, 0);
    EXPECT_EQ(GetModuleUsage(h), 1);
    FreeLibrary(h);
    EXPECT_EQ(wep, 100 + WEP_FREE_DLL);
    EXPECT_EQ(LiveCount(Live::Libraries), 0u);
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(GetProcAddress(h, "BUMP"), nullptr);  // a freed instance is a bad handle
    EXPECT_EQ(bad.size(), 1u);
}

TEST_F(Modules, GetProcAddressByNameAnyCaseAndByOrdinal) {
    HINSTANCE h = LoadLibrary("kprobe");  // no extension: a .dll
    ASSERT_GE(h, 32);
    FARPROC bump = GetProcAddress(h, "BUMP");
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(GetProcAddress(h, "bump"), bump);
    EXPECT_EQ(GetProcAddress(h, "Bump"), bump);
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(2)), bump);
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(7)), GetProcAddress(h, "GetInstance"));
    EXPECT_EQ(GetProcAddress(h, "BUM"), nullptr);
    EXPECT_EQ(GetProcAddress(h, "LibMain"), nullptr);  // not in the export table
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(5)), nullptr);
    EXPECT_EQ(MakeProcInstance(bump, h), bump);
    FreeProcInstance(bump);
    FreeLibrary(h);
}

TEST_F(Modules, ReloadedModuleStartsWithFreshData) {
    HINSTANCE h = LoadLibrary("kprobe.dll");
    auto bump = Proc<BumpFn>(h, "Bump");
    EXPECT_EQ(bump(), 1);
    EXPECT_EQ(bump(), 2);
    FreeLibrary(h);
    h = LoadLibrary("kprobe.dll");
    ASSERT_GE(h, 32);
    EXPECT_EQ(Proc<BumpFn>(h, "Bump")(), 1);
    EXPECT_EQ(LOWORD(Proc<GetLibMainFn>(h, "GetLibMain")()), 1);
    FreeLibrary(h);
}

TEST_F(Modules, ErrorCodes) {
    fs::create_directories(tmp / "dir.dll");
    std::ofstream(tmp / "text.dll") << "not a library";
    fs::copy_file(Bin() + "/knomodule.dll", tmp / "knomodule.dll");
    fs::copy_file(Bin() + "/krefuse.dll", tmp / "krefuse.dll");
    Start(tmp.string());
    struct Case {
        const char *name;
        int code;
    } cases[] = {
        {"missing.dll", LL_ERR_FILE_NOT_FOUND},
        {"", LL_ERR_FILE_NOT_FOUND},
        {"nodir\\missing.dll", LL_ERR_PATH_NOT_FOUND},
        {"text.dll", LL_ERR_NOT_A_LIBRARY},
        {"dir.dll", LL_ERR_NOT_A_LIBRARY},
        {"knomodule.dll", LL_ERR_NOT_A_LIBRARY},
        {"krefuse.dll", LL_ERR_INIT_FAILED},
    };
    for (const Case &c : cases) EXPECT_EQ(LoadLibrary(c.name), c.code) << c.name;
    EXPECT_EQ(LiveCount(Live::All), 0u);
    EXPECT_TRUE(bad.empty());
}

std::string Slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Only a whole module of ours is handed to the dynamic loader: a copy cut
// short would fault the process on its first page past the end, and a
// shared object of someone else's would run its code in ours. Each such
// file is refused, says why once on standard error, and leaves the other
// modules loadable.
TEST_F(Modules, OnlyWholeModulesOfOursReachTheLoader) {
    const std::string probe = Slurp(Bin() + "/kprobe.dll");
    ASSERT_GT(probe.size(), 20000u);
    std::vector<std::pair<std::string, std::string>> files;  // name, expected reason
    for (size_t kb : {1, 4, 8, 12, 16, 20})
        files.push_back({"cut" + std::to_string(kb) + "k.dll", "cut short"}),
            Spit(tmp / files.back().first, probe.substr(0, kb * 1024));
    Spit(tmp / "lastbyte.dll", probe.substr(0, probe.size() - 1));
    files.push_back({"lastbyte.dll", "cut short"});
    // Headers of another kind of file: by field offset in the ELF header.
    struct Patch {
        const char *name;
        size_t at;
        std::string bytes;
        const char *why;
    } patches[] = {
        {"machine.dll", 18, std::string("\x03\x00", 2), "another kind of machine"},  // e_machine: i386
        {"class.dll", 4, "\x01", "another kind of machine"},                         // 32-bit
        {"exec.dll", 16, std::string("\x02\x00", 2), "not a shared library"},        // e_type: ET_EXEC
        {"phnum.dll", 56, std::string("\xff\xff", 2), "damaged"},                    // e_phnum
    };
    for (const Patch &p : patches) {
        std::string bytes = probe;
        bytes.replace(p.at, p.bytes.size(), p.bytes);
        Spit(tmp / p.name, bytes);
        files.push_back({p.name, p.why});
    }
    fs::copy_file(Bin() + "/kforeign.dll", tmp / "foreign.dll");
    files.push_back({"foreign.dll", "not a module of this system"});
    fs::copy_file(Bin() + "/knomodule.dll", tmp / "nomodule.dll");
    files.push_back({"nomodule.dll", "not a module of this system"});
    fs::copy_file(Bin() + "/kprobe.dll", tmp / "good.dll");
    const fs::path mark = tmp / "mark";
    setenv("KFOREIGN_MARK", mark.c_str(), 1);
    Start(tmp.string());

    for (int round = 0; round < 2; ++round) {
        ::testing::internal::CaptureStderr();
        for (const auto &[name, why] : files) EXPECT_EQ(LoadLibrary(name.c_str()), LL_ERR_NOT_A_LIBRARY) << name;
        std::string err = ::testing::internal::GetCapturedStderr();
        if (round == 1) {
            EXPECT_EQ(err, "");  // said once per file
            continue;
        }
        for (const auto &[name, why] : files) {
            size_t at = err.find((tmp / name).string() + " is not loaded: ");
            ASSERT_NE(at, std::string::npos) << name << " in " << err;
            EXPECT_NE(err.substr(at, err.find('\n', at) - at).find(why), std::string::npos) << name << ": " << err;
        }
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(files.size())) << err;
    }
    EXPECT_FALSE(fs::exists(mark)) << "the foreign constructor ran";
    unsetenv("KFOREIGN_MARK");
    HINSTANCE h = LoadLibrary("good.dll");
    ASSERT_GE(h, 32);
    EXPECT_EQ(Proc<BumpFn>(h, "Bump")(), 1);
    FreeLibrary(h);
    EXPECT_EQ(LiveCount(Live::All), 0u);
}

TEST_F(Modules, PathsAreDosPathsWithCaseInsensitiveLookup) {
    fs::create_directories(tmp / "Filters");
    fs::copy_file(Bin() + "/kprobe.dll", tmp / "Filters" / "K Probe.DLL");
    fs::create_hard_link(tmp / "Filters" / "K Probe.DLL", tmp / "other.dll");
    Start(tmp.string());
    HINSTANCE h = LoadLibrary(".\\filters\\k probe.dll");
    ASSERT_GE(h, 32);
    // Another name of the same file is the same module.
    EXPECT_EQ(LoadLibrary("other.dll"), h);
    EXPECT_EQ(LoadLibrary((tmp / "FILTERS" / "K PROBE.dll").c_str()), h);
    EXPECT_EQ(GetModuleUsage(h), 3);

    char name[512];
    int n = GetModuleFileName(h, name, sizeof name);
    EXPECT_EQ(std::string(name, static_cast<size_t>(n)), (tmp / "Filters" / "K Probe.DLL").string());
    EXPECT_EQ(GetModuleFileName(h, name, 4), 3);
    EXPECT_STREQ(name, (tmp.string().substr(0, 3)).c_str());
    EXPECT_EQ(GetModuleHandle("KProbe"), h);       // by the module's name
    EXPECT_EQ(GetModuleHandle("K PROBE.DLL"), h);  // by its file
    EXPECT_EQ(GetModuleHandle("nothing"), 0);
    for (int i = 0; i < 3; ++i) FreeLibrary(h);
    EXPECT_EQ(GetModuleHandle("KProbe"), 0);
}

TEST_F(Modules, EndingTheSessionFreesLibraries) {
    int wep = 0;
    HINSTANCE h = LoadLibrary("kprobe.dll");
    LoadLibrary("kprobe.dll");
    Proc<SetWepFlagFn>(h, "SETWEPFLAG")(&wep);
    LoadIcon(h, MAKEINTRESOURCE(101));
    EndSession();
    EXPECT_EQ(wep, 100 + WEP_SYSTEM_EXIT);
    Start(Bin());
    h = LoadLibrary("kprobe.dll");
    EXPECT_EQ(Proc<BumpFn>(h, "BUMP")(), 1);
    FreeLibrary(h);
}

TEST_F(Modules, Resources) {
    HINSTANCE h = LoadLibrary("kprobe.dll");
    ASSERT_GE(h, 32);

    char buf[16];
    EXPECT_EQ(LoadString(h, 101, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(LoadString(h, 101, buf, 3), 2);  // cut to cb - 1
    EXPECT_STREQ(buf, "he");
    EXPECT_EQ(LoadString(h, 301, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "\x83\x6e\x83\x8d\x81\x5b");  // code page 932
    EXPECT_EQ(LoadString(h, 999, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    HICON icon = LoadIcon(h, MAKEINTRESOURCE(101));
    ASSERT_NE(icon, 0);
    EXPECT_EQ(LoadIcon(h, "#101"), icon);
    EXPECT_EQ(LoadIcon(h, MAKEINTRESOURCE(102)), 0);
    const Win16Icon *img = IconImage(icon);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 32);
    EXPECT_EQ(img->height, 32);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_EQ(LiveCount(Live::Icons), 1u);

    const Win16Dialog *dlg = FindDialogTemplate(h, MAKEINTRESOURCE(101));
    ASSERT_NE(dlg, nullptr);
    EXPECT_STREQ(dlg->caption, "Probe");
    EXPECT_EQ(FindDialogTemplate(h, "#101"), dlg);
    EXPECT_EQ(FindDialogTemplate(h, MAKEINTRESOURCE(301)), nullptr);
    const Win16Version *ver = FindVersion(h);
    ASSERT_NE(ver, nullptr);
    EXPECT_EQ(ver->fileVersionLS, 10u);

    // A task of the same image has resources of its own.
    HINSTANCE task = NewTask(ImageOf(h));
    ASSERT_GE(task, 32);
    EXPECT_NE(task, h);
    EXPECT_EQ(ImageOf(task), ImageOf(h));
    EXPECT_NE(LoadIcon(task, MAKEINTRESOURCE(101)), icon);
    char file[512];
    GetModuleFileName(task, file, sizeof file);
    EXPECT_EQ(fs::path(file), fs::canonical(Bin() + "/kprobe.dll"));  // the file the image lies in
    EndTask(task);
    EXPECT_EQ(ImageOf(task), nullptr);

    FreeLibrary(h);
    EXPECT_EQ(IconImage(icon), nullptr);  // gone with its module
    EXPECT_EQ(LiveCount(Live::All), 0u);
    EXPECT_TRUE(bad.empty());
}

TEST_F(Modules, StockIconsAndCursors) {
    HICON app = LoadIcon(0, IDI_APPLICATION);
    ASSERT_NE(app, 0);
    EXPECT_EQ(LoadIcon(0, IDI_APPLICATION), app);
    EXPECT_NE(LoadIcon(0, IDI_HAND), app);
    EXPECT_EQ(IconImage(app)->width, 32);
    EXPECT_EQ(LoadIcon(0, MAKEINTRESOURCE(101)), 0);
    HCURSOR arrow = LoadCursor(0, IDC_ARROW);
    ASSERT_NE(arrow, 0);
    EXPECT_EQ(LoadCursor(0, IDC_ARROW), arrow);
    EXPECT_EQ(IconImage(arrow), nullptr);
    EXPECT_EQ(LiveCount(Live::Icons), 0u);  // stock objects are no leaks
}

}  // namespace
