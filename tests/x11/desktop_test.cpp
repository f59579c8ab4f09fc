// The desktop side of the layer on a private X server: files dropped on a
// program's icon. vekfilt itself, driven by synthetic input, is in
// tests/scenarios.
#include <gtest/gtest.h>

#include "xtest.h"

using namespace std::chrono_literals;
using namespace xtest;

namespace {

class X11Desktop : public X11Test {
protected:
    Win Icon() {
        std::vector<Win> w;
        WaitFor([&] { return !(w = Windows(dpy_)).empty(); }, 10s);
        return w.empty() ? Win{} : w.front();
    }
};

TEST_F(X11Desktop, FilesDroppedOnTheIconReachTheProgramInOrder) {
    Process prog({Bin() + "/x11_clipprog"}, env_, dir_.Path());
    Win icon = Icon();
    ASSERT_NE(icon.id, 0u) << prog.Err();
    std::string ini = dir_.File("x11test.ini");
    // Percent-encoded spaces and Japanese, a raw path as some sources send,
    // and entries that are no local files, which are left out.
    std::string uris =
        "file:///tmp/a%20b.txt\r\n"
        "# a comment\r\n"
        "file:///tmp/%E6%97%A5%E6%9C%AC.txt\r\n"
        "http://example.com/x.txt\r\n"
        "/tmp/raw path.txt\r\n"
        "file://otherhost/tmp/far.txt\r\n";
    ASSERT_TRUE(XdndDrop(dpy_, icon.id, icon.x + 10, icon.y + 10, uris)) << prog.Err();
    ASSERT_TRUE(WaitFor([&] { return IniValue(ini, "drop", "count") == "3"; }, 10s)) << ReadFile(ini);
    EXPECT_EQ(IniValue(ini, "drop", "name1"), "/tmp/a b.txt");
    EXPECT_EQ(IniValue(ini, "drop", "name2"), "/tmp/日本.txt");
    EXPECT_EQ(IniValue(ini, "drop", "name3"), "/tmp/raw path.txt");
}

}  // namespace
