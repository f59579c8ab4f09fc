#include "fixture.h"

#include <shellapi.h>
#include <win16/faults.h>

#include "shell/shell_state.h"

using namespace win16;

namespace {

using Drops = UserTest;

TEST_F(Drops, AcceptingAndQuerying) {
    RegisterRecorder();
    HWND h = Make(WS_POPUP);
    DragAcceptFiles(h, TRUE);
    EXPECT_TRUE(GetWindowLong(h, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    DragAcceptFiles(h, FALSE);
    EXPECT_FALSE(GetWindowLong(h, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

    HDROP d = NewDrop({"/tmp/a.txt", "/tmp/long name.txt"}, POINT{3, 4});
    ASSERT_NE(d, 0);
    EXPECT_EQ(LiveCount(Live::Drops), 1u);
    EXPECT_EQ(DragQueryFile(d, 0xFFFF, nullptr, 0), 2u);
    struct Case {
        UINT index;
        UINT cb;
        UINT result;
        const char *text;
    } cases[] = {
        {0, 80, 10, "/tmp/a.txt"},
        {1, 80, 18, "/tmp/long name.txt"},
        {1, 6, 5, "/tmp/"},  // cut to cb - 1 and terminated
        {1, 1, 0, ""},
        {2, 80, 0, "unchanged"},  // no such file
    };
    for (const Case &c : cases) {
        char buf[80] = "unchanged";
        EXPECT_EQ(DragQueryFile(d, c.index, buf, c.cb), c.result) << c.index << " " << c.cb;
        EXPECT_STREQ(buf, c.text);
    }
    EXPECT_EQ(DragQueryFile(d, 1, nullptr, 0), 18u);  // no buffer: the length
    POINT pt{};
    EXPECT_TRUE(DragQueryPoint(d, &pt));
    EXPECT_EQ(pt.x, 3);
    EXPECT_EQ(pt.y, 4);

    DragFinish(d);
    EXPECT_EQ(LiveCount(Live::Drops), 0u);
    EXPECT_EQ(DragQueryFile(d, 0xFFFF, nullptr, 0), 0u);
    EXPECT_EQ(bad.size(), 1u);

    // A drop posted to a window that goes away is finished with it.
    HDROP lost = NewDrop({"x"}, POINT{0, 0});
    PostMessage(h, WM_DROPFILES, lost, 0);
    DestroyWindow(h);
    EXPECT_EQ(LiveCount(Live::Drops), 0u);
}

}  // namespace
