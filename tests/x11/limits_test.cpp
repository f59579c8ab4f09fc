// vekfilt on a private X server under a lowered address-space limit (set
// with prlimit once it runs: its size at rest plus some room), given texts
// too large for it: an 83 MB copy from
// xclip and an 83 MB drop from our XDND source. The probe upper-cases.
// Whatever cannot be done is given up: vekfilt lives on, the bell rings,
// the clipboard keeps the user's text, and the next small copy converts.
#include <gtest/gtest.h>

#include "xtest.h"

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

class UnderALimit : public X11Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the address sanitizer needs its own address space";
#endif
        prlimit_ = Which("prlimit");
        if (Which("xclip").empty() || prlimit_.empty()) GTEST_SKIP() << "xclip or prlimit is not installed";
        if (access((Bin() + "/vekfilt").c_str(), X_OK) != 0) GTEST_SKIP() << "no vekfilt";
        X11Test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directory(dir_.File("mods"));
        std::filesystem::copy_file(Bin() + "/probe.dll", dir_.File("mods/probe.dll"));
    }

    // vekfilt, once it converted a first copy, with `roomMb` more address
    // space than it uses then.
    Process StartVekfilt(size_t roomMb) {
        Process p({Bin() + "/vekfilt"}, env_, dir_.File("mods"));
        // Its icon shows once it watches the clipboard.
        EXPECT_NE(Icon().id, 0u) << p.Err();
        Copy("first\n");
        EXPECT_EQ(PasteWhen("FIRST\n"), "FIRST\n") << p.Err();
        std::string status = ReadFile("/proc/" + std::to_string(p.pid()) + "/status");
        size_t at = status.find("VmSize:");
        EXPECT_NE(at, std::string::npos) << status;
        if (at == std::string::npos) return p;
        size_t limit = std::stoul(status.substr(at + 7)) * 1024 + (roomMb << 20);
        Result r = xtest::Run({prlimit_, "--pid", std::to_string(p.pid()), "--as=" + std::to_string(limit)}, env_, 30s);
        EXPECT_EQ(r.status, 0) << r.err;
        return p;
    }
    Win Icon() {
        std::vector<Win> w;
        WaitFor([&] { return !(w = Windows(dpy_)).empty(); }, 10s);
        return w.empty() ? Win{} : w[0];
    }

    std::string prlimit_;
};

TEST_F(UnderALimit, TooLargeTextsAreGivenUpAndTheClipboardKept) {
    const std::string big = BigText();
    std::string file = dir_.File("big.txt");
    WriteFile(file, big);
    struct Case {
        const char *name;
        bool drop;  // else a copy
        size_t roomMb;
    } cases[] = {
        // Room to fetch the copy, not for all that converting it takes.
        {"copy", false, 330},
        // Room to read the file and convert it, not to hand the result on.
        {"drop", true, 120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.roomMb) + " MB to spare");
        // Each on a display of its own: a vekfilt just ended may still hold
        // its claim on the last one.
        ASSERT_TRUE(&c == cases || StartServer());
        Process vekfilt = StartVekfilt(c.roomMb);
        size_t bells = ear_->Count();
        if (c.drop) {
            Win icon = Icon();
            EXPECT_TRUE(XdndDrop(dpy_, icon.id, icon.x + 10, icon.y + 10, FileUri(file) + "\r\n"));
        } else {
            Copy(big);
        }
        EXPECT_TRUE(WaitFor([&] { return ear_->Count() > bells || !vekfilt.Running(); }, 120s)) << vekfilt.Err();
        ASSERT_TRUE(vekfilt.Running()) << vekfilt.Err();
        // The copy stays as the other program has it; after the drop we keep
        // serving the text we had.
        Pasted now = Paste("UTF8_STRING", 60s);
        EXPECT_TRUE(c.drop ? now == "FIRST\n" : now == big) << now;
        Copy("small\n");
        EXPECT_EQ(PasteWhen("SMALL\n"), "SMALL\n") << vekfilt.Err();
        EXPECT_TRUE(vekfilt.Running()) << vekfilt.Err();
    }
}

}  // namespace
