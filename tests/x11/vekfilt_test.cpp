// The real vekfilt on a private X server, as a user's desktop meets it:
// what its icon window tells the window manager, the texts other programs
// copy, what it says when it cannot run, and that it sleeps while nothing
// happens.
#include <gtest/gtest.h>

#include "xdesk.h"
#include "xenv.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class Vekfilt : public ::testing::Test {
protected:
    void SetUp() override {
        xclip_ = Which("xclip");
        if (xclip_.empty()) GTEST_SKIP() << "xclip is not installed";
        if (access((Bin() + "/vekfilt").c_str(), X_OK) != 0) GTEST_SKIP() << "no vekfilt";
        server_ = std::make_unique<XServer>();
        if (!server_->Ok()) GTEST_SKIP() << server_->Why();
        env_ = ProgramEnv(server_->Display(), dir_.Path(), "C");
        dpy_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_TRUE(dpy_);
        std::filesystem::create_directory(Here());
    }
    void TearDown() override {
        program_.reset();
        if (dpy_) XCloseDisplay(dpy_);
    }

    // Where the program runs, with its modules.
    std::string Here() const { return dir_.File("prog"); }

    // Starts vekfilt with `modules` beside it; true once its icon shows.
    bool Start(const std::vector<std::string> &modules) {
        for (const std::string &m : modules)
            std::filesystem::copy_file(Bin() + "/" + m, Here() + "/" + m,
                                       std::filesystem::copy_options::overwrite_existing);
        program_ = std::make_unique<Process>(std::vector<std::string>{Bin() + "/vekfilt"}, env_, Here());
        return WaitFor([&] { return !Windows(dpy_).empty() || !program_->Running(); }, 10s) &&
               !Windows(dpy_).empty();
    }

    void Copy(const std::string &utf8) {
        std::string f = dir_.File("copy.txt");
        WriteFile(f, utf8);
        Result r = xtest::Run({xclip_, "-selection", "clipboard", "-i", f}, env_, 30s);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::string PasteWhen(const std::string &want) {
        std::string got;
        WaitFor([&] {
            Result r = xtest::Run({xclip_, "-selection", "clipboard", "-o"}, env_, 30s);
            got = r.status == 0 ? r.out : "";
            return got == want;
        }, 10s);
        return got;
    }

    TempDir dir_;
    std::unique_ptr<XServer> server_;
    std::map<std::string, std::string> env_;
    Display *dpy_ = nullptr;
    std::string xclip_;
    std::unique_ptr<Process> program_;
};

// Punctuation as the EUC-JP and ISO-2022-JP decoders write it is sorted
// like any text and pasted back as it was copied, in either form; a text
// with both forms of one character is left as it was.
TEST_F(Vekfilt, JapanesePunctuationIsConvertedAndKeepsItsForm) {
    ASSERT_TRUE(Start({"veksort.dll"})) << program_->Err();
    struct Case {
        const char *what, *in, *out;
    } const cases[] = {
        {"the decoders' forms", "b 〜 − ‖\na ¢ £ ¬ —\n", "a ¢ £ ¬ —\nb 〜 − ‖\n"},
        {"the table's forms", "b ～ －\na ￠ ―\n", "a ￠ ―\nb ～ －\n"},
        {"both forms of the tilde: left alone", "b 〜\na ～\n", "b 〜\na ～\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Copy(c.in);
        EXPECT_EQ(PasteWhen(c.out), c.out) << program_->Err();
    }
}

// The context switches of all the program's threads so far.
long ContextSwitches(pid_t pid) {
    long n = 0;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string status = ReadFile(task.path().string() + "/status");
        for (const char *key : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"}) {
            size_t at = status.find(key);
            if (at != std::string::npos) n += std::atol(status.c_str() + at + std::strlen(key));
        }
    }
    return n;
}

// Nothing happening, no thread of the program wakes: no timer polls.
TEST_F(Vekfilt, SleepsWhileNothingHappens) {
    ASSERT_TRUE(Start({"veksort.dll"})) << program_->Err();
    Copy("b\na\n");
    ASSERT_EQ(PasteWhen("a\nb\n"), "a\nb\n") << program_->Err();
    // The paste's last answers and the icon's redraws settle first.
    long before = ContextSwitches(program_->pid());
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(100ms);
        long now = ContextSwitches(program_->pid());
        if (now == before) break;
        before = now;
    }
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(ContextSwitches(program_->pid()), before) << "woke while idle";
    // Still awake to what happens.
    Copy("d\nc\n");
    EXPECT_EQ(PasteWhen("c\nd\n"), "c\nd\n") << program_->Err();
}

// The display going away ends the program, though nothing polls for it.
TEST_F(Vekfilt, EndsWhenTheDisplayGoesAway) {
    ASSERT_TRUE(Start({"veksort.dll"})) << program_->Err();
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    server_.reset();
    EXPECT_EQ(program_->Wait(20s), 1) << program_->Err();
    EXPECT_NE(program_->Err().find("display went away"), std::string::npos) << program_->Err();
}

}  // namespace
