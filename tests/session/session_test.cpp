// vekfilt on a private X server as a user starts and ends it: from a
// terminal that then closes, or by a quit signal; in a module folder that
// holds a cut-short copy of a module and a foreign shared object, with a
// settings file that is a FIFO. xclip is the other program.
#include <gtest/gtest.h>

#include "xtest.h"

#include <X11/Xlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class Session : public X11Test {
protected:
    void SetUp() override {
        SetUpForVekfilt();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directories(Mods());
        std::filesystem::create_directories(dir_.File("win"));
        std::filesystem::copy_file(Bin() + "/veksort.dll", Mods() + "/veksort.dll");
        env_["WINDIR"] = dir_.File("win");
    }
    std::string Mods() const { return dir_.File("mods"); }

    // vekfilt's icon shows.
    bool IconShows() {
        return WaitFor([&] { return !Windows(dpy_).empty(); }, 10s);
    }
    // vekfilt and the keeper it leaves on this display.
    std::vector<pid_t> Ours() { return OurPrograms(server_->Display(), dir_.File("win")); }
    bool Gone(pid_t pid) {
        return WaitFor(
            [&] {
                std::vector<pid_t> now = Ours();
                return std::find(now.begin(), now.end(), pid) == now.end();
            },
            10s);
    }
};

// A terminal whose shell runs `command`, started as a user types it. Its
// output is drained (and dropped) until it closes, as a terminal window
// does; closing it hangs the shell up.
class Terminal {
public:
    Terminal(const std::map<std::string, std::string> &env, const std::string &dir) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            for (const auto &[k, v] : env) {
                if (v == "\x01unset")
                    unsetenv(k.c_str());
                else
                    setenv(k.c_str(), v.c_str(), 1);
            }
            setenv("PS1", "$ ", 1);
            execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", nullptr);
            _exit(127);
        }
        drain_ = std::thread([this] {
            char buf[4096];
            while (!stop_) {
                pollfd p = {master_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && read(master_, buf, sizeof buf) <= 0) return;
            }
        });
    }
    ~Terminal() { Close(); }
    bool Ok() const { return pid_ > 0; }
    void Type(const std::string &line) { (void)!write(master_, line.data(), line.size()); }
    void Close() {
        if (master_ < 0) return;
        stop_ = true;
        drain_.join();
        close(master_);
        master_ = -1;
        int status;
        waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

// vekfilt ended by a hang-up (the terminal it was started from in the
// background closes) or a quit signal ends as by SIGTERM: the text it put
// on the clipboard stays, kept by the process it leaves.
TEST_F(Session, HangUpAndQuitEndTheSessionAndKeepTheText) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
    for (int how : {SIGHUP, SIGQUIT, 0 /* the terminal closes */}) {
        SCOPED_TRACE(how ? strsignal(how) : "the terminal closes");
        std::string err = dir_.File("vekfilt.err");
        std::unique_ptr<Terminal> term;
        Process direct;
        pid_t pid = 0;
        if (how == 0) {
            if (!std::filesystem::is_symlink(Mods() + "/vekfilt"))
                std::filesystem::create_symlink(Bin() + "/vekfilt", Mods() + "/vekfilt");
            term = std::make_unique<Terminal>(env_, Mods());
            ASSERT_TRUE(term->Ok());
            // As the README says: started in the background.
            term->Type("./vekfilt 2>" + err + " & echo $! > " + dir_.File("pid") + "\n");
            ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir_.File("pid")).empty(); }, 10s));
            pid = std::atoi(ReadFile(dir_.File("pid")).c_str());
        } else {
            direct = Process({Bin() + "/vekfilt"}, env_, Mods());
            pid = direct.pid();
        }
        ASSERT_TRUE(IconShows());
        ASSERT_NO_FATAL_FAILURE(Copy("b\nc\na\n"));
        ASSERT_EQ(PasteWhen("a\nb\nc\n"), "a\nb\nc\n");
        if (how == 0)
            term->Close();
        else
            direct.Signal(how);
        ASSERT_TRUE(Gone(pid));
        if (how) { EXPECT_EQ(direct.Wait(10s), 0) << direct.Err(); }
        EXPECT_EQ(Paste(), "a\nb\nc\n");
        EXPECT_FALSE(Ours().empty());  // the keeper
        // Another copy ends it.
        ASSERT_NO_FATAL_FAILURE(Copy("new\n"));
        EXPECT_TRUE(WaitFor([&] { return Ours().empty(); }, 10s));
        if (how == 0) { EXPECT_EQ(ReadFile(err).find("win16"), std::string::npos) << ReadFile(err); }
        std::filesystem::remove(dir_.File("pid"));
    }
}

std::vector<std::string> DirectoryOrder(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (std::string n = e->d_name; n.size() > 4 && n.substr(n.size() - 4) == ".dll") out.push_back(n);
    if (d) closedir(d);
    return out;
}

// A module folder holding a copy of vekuniq cut short and a foreign shared
// object beside veksort, and a settings file that is a FIFO: vekfilt
// starts, says once what it refused, runs none of the foreign code, and
// converts with veksort on its default settings.
TEST_F(Session, DamagedModulesAndAFifoForSettingsDoNotStopTheStart) {
    const std::string uniq = ReadFile(Bin() + "/vekuniq.dll");
    ASSERT_GT(uniq.size(), 20000u);
    // veksort first in the directory's order, so that it is the current
    // filter: the other names are chosen until it is.
    std::string cut, foreign;
    for (int i = 0; i < 100; ++i) {
        if (!cut.empty()) std::filesystem::remove(Mods() + "/" + cut), std::filesystem::remove(Mods() + "/" + foreign);
        cut = "vekuniq" + std::to_string(i) + ".dll";
        foreign = "aaa" + std::to_string(i) + ".dll";
        WriteFile(Mods() + "/" + cut, uniq.substr(0, 12 * 1024));
        std::filesystem::copy_file(Bin() + "/kforeign.dll", Mods() + "/" + foreign);
        if (DirectoryOrder(Mods())[0] == "veksort.dll") break;
    }
    ASSERT_EQ(DirectoryOrder(Mods())[0], "veksort.dll");
    ASSERT_EQ(mkfifo(dir_.File("win/vekfilt.ini").c_str(), 0644), 0);
    std::map<std::string, std::string> env = env_;
    env["KFOREIGN_MARK"] = dir_.File("mark");

    Process vekfilt({Bin() + "/vekfilt"}, env, Mods());
    ASSERT_TRUE(IconShows()) << vekfilt.Err();
    ASSERT_NO_FATAL_FAILURE(Copy("2\n1\n"));
    EXPECT_EQ(PasteWhen("1\n2\n"), "1\n2\n") << vekfilt.Err();
    std::string err = vekfilt.Err();
    EXPECT_NE(err.find(cut + " is not loaded: it is cut short"), std::string::npos) << err;
    EXPECT_NE(err.find(foreign + " is not loaded: no module table"), std::string::npos) << err;
    EXPECT_NE(err.find("vekfilt.ini is read as an empty profile: it is not a regular file"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("mark"))) << "the foreign constructor ran";
    vekfilt.Signal(SIGTERM);
    EXPECT_EQ(vekfilt.Wait(10s), 0);
}

}  // namespace
