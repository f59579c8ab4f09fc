// vekfilt on a private X server under a lowered address-space limit (as
// prlimit --as sets), given texts too large for it: an 83 MB copy from
// xclip and an 83 MB drop from our XDND source. The probe upper-cases.
// Whatever cannot be done is given up: vekfilt lives on, the bell rings,
// the clipboard keeps the user's text, and the next small copy converts.
#include <gtest/gtest.h>

#include "xdesk.h"
#include "xenv.h"

#include <unistd.h>

#include <filesystem>

using namespace std::chrono_literals;
using namespace xtest;

namespace {

// About 83 MB of short lower-case lines.
std::string BigText() {
    std::string s;
    s.reserve(87u << 20);
    unsigned x = 12345;
    while (s.size() < (83u << 20)) {
        x = x * 1103515245u + 12345u;
        s += "line " + std::to_string(x % 100000000u) + " of a large text\n";
    }
    return s;
}

class UnderALimit : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the address sanitizer needs its own address space";
#endif
        xclip_ = Which("xclip");
        prlimit_ = Which("prlimit");
        if (xclip_.empty() || prlimit_.empty()) GTEST_SKIP() << "xclip or prlimit is not installed";
        if (access((Bin() + "/vekfilt").c_str(), X_OK) != 0) GTEST_SKIP() << "no vekfilt";
        server_ = std::make_unique<XServer>();
        if (!server_->Ok()) GTEST_SKIP() << server_->Why();
        ear_ = std::make_unique<BellEar>(server_->Display());
        if (!ear_->Ok()) GTEST_SKIP() << "no XKB on " << server_->Display();
        std::filesystem::create_directory(dir_.File("mods"));
        std::filesystem::copy_file(Bin() + "/probe.dll", dir_.File("mods/probe.dll"));
        env_ = ProgramEnv(server_->Display(), dir_.Path(), "C");
    }

    Process StartVekfilt(size_t limitMb) {
        Process p({prlimit_, "--as=" + std::to_string(limitMb << 20), Bin() + "/vekfilt"}, env_, dir_.File("mods"));
        Copy("first\n");
        EXPECT_EQ(PasteWhen("FIRST\n", 20s), "FIRST\n") << p.Err();
        return p;
    }
    void Copy(const std::string &utf8) {
        std::string f = dir_.File("copy.txt");
        WriteFile(f, utf8);
        Result r = xtest::Run({xclip_, "-selection", "clipboard", "-i", f}, env_, 60s);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string Paste() {
        Result r = xtest::Run({xclip_, "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}, env_, 120s);
        return r.status == 0 ? r.out : "<nothing>";
    }
    std::string PasteWhen(const std::string &want, std::chrono::milliseconds limit) {
        std::string got;
        WaitFor([&] { return (got = Paste()) == want; }, limit);
        return got;
    }
    Win Icon() {
        Display *d = XOpenDisplay(server_->Display().c_str());
        if (!d) return {};
        std::vector<Win> w;
        WaitFor([&] { return !(w = Windows(d)).empty(); }, 10s);
        XCloseDisplay(d);
        return w.empty() ? Win{} : w[0];
    }

    std::string xclip_, prlimit_;
    TempDir dir_;
    std::unique_ptr<XServer> server_;
    std::unique_ptr<BellEar> ear_;
    std::map<std::string, std::string> env_;
};

TEST_F(UnderALimit, TooLargeTextsAreGivenUpAndTheClipboardKept) {
    const std::string big = BigText();
    std::string file = dir_.File("big.txt");
    WriteFile(file, big);
    struct Case {
        const char *name;
        bool drop;  // else a copy
        size_t limitMb;
    } cases[] = {
        // No room for the copied text on the programs' clipboard.
        {"copy", false, 450},
        // No room to hand the dropped text's result to the X side.
        {"drop", true, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " under " + std::to_string(c.limitMb) + " MB");
        Process vekfilt = StartVekfilt(c.limitMb);
        size_t bells = ear_->Count();
        if (c.drop) {
            Win icon = Icon();
            Display *d = XOpenDisplay(server_->Display().c_str());
            ASSERT_TRUE(d);
            EXPECT_TRUE(XdndDrop(d, icon.id, icon.x + 10, icon.y + 10, FileUri(file) + "\r\n"));
            XCloseDisplay(d);
        } else {
            Copy(big);
        }
        EXPECT_TRUE(WaitFor([&] { return ear_->Count() > bells || !vekfilt.Running(); }, 120s)) << vekfilt.Err();
        ASSERT_TRUE(vekfilt.Running()) << vekfilt.Err();
        // The copy stays as the other program has it; after the drop we keep
        // serving the text we had.
        std::string now = Paste();
        EXPECT_TRUE(c.drop ? now == "FIRST\n" : now == big) << now.size() << " bytes: " << now.substr(0, 40);
        Copy("small\n");
        EXPECT_EQ(PasteWhen("SMALL\n", 20s), "SMALL\n") << vekfilt.Err();
        EXPECT_TRUE(vekfilt.Running()) << vekfilt.Err();
    }
}

}  // namespace
