// The Wayland source's choices that no compositor of the test machine can
// show: which data-control manager it takes, that the two protocols it
// speaks with one code path have the same messages, and what an offer's
// types make of a copy.
#include <gtest/gtest.h>

#include "ext-data-control-v1.h"
#include "wayland_source.h"
#include "wlr-data-control-unstable-v1.h"

#include <wayland-client.h>

#include <cstring>

using namespace win16::wayland;

namespace {

TEST(WaylandManager, ExtFirstThenWlrElseNone) {
    const std::string ext = "ext_data_control_manager_v1", wlr = "zwlr_data_control_manager_v1";
    struct Case {
        std::vector<std::string> globals;
        Manager want;
    } cases[] = {
        {{"wl_compositor", "wl_seat", wlr}, Manager::Wlr},                           // sway 1.7, KWin 5.27
        {{"wl_seat", wlr, ext}, Manager::Ext},                                       // sway 1.11, KWin 6.4: both
        {{ext, "wl_seat"}, Manager::Ext},                                            // KWin 6.5
        {{"wl_compositor", "wl_seat", "wl_data_device_manager"}, Manager::Neither},  // weston, mutter
        {{}, Manager::Neither},
        {{"ext_data_control_manager_v2", "zwlr_data_control_manager_v2"}, Manager::Neither},
    };
    for (const Case &c : cases) EXPECT_EQ(ChooseManager(c.globals), c.want) << ::testing::PrintToString(c.globals);
}

// One code path sends and takes the messages of both by their opcodes.
TEST(WaylandManager, BothProtocolsHaveTheSameMessages) {
    const wl_interface *pairs[][2] = {
        {&ext_data_control_manager_v1_interface, &zwlr_data_control_manager_v1_interface},
        {&ext_data_control_device_v1_interface, &zwlr_data_control_device_v1_interface},
        {&ext_data_control_source_v1_interface, &zwlr_data_control_source_v1_interface},
        {&ext_data_control_offer_v1_interface, &zwlr_data_control_offer_v1_interface},
    };
    auto same = [](const wl_message *a, const wl_message *b, int n, const char *what) {
        for (int i = 0; i < n; ++i) {
            EXPECT_STREQ(a[i].name, b[i].name) << what << " " << i;
            // The signature without the version it came in.
            auto bare = [](const char *s) {
                while (*s >= '0' && *s <= '9') ++s;
                return std::string(s);
            };
            EXPECT_EQ(bare(a[i].signature), bare(b[i].signature)) << what << " " << a[i].name;
        }
    };
    for (auto &p : pairs) {
        SCOPED_TRACE(p[0]->name);
        ASSERT_EQ(p[0]->method_count, p[1]->method_count);
        ASSERT_EQ(p[0]->event_count, p[1]->event_count);
        same(p[0]->methods, p[1]->methods, p[0]->method_count, "request");
        same(p[0]->events, p[1]->events, p[0]->event_count, "event");
    }
}

TEST(WaylandOffer, TypesDecideWhatIsFetched) {
    struct Case {
        std::vector<std::string> types;
        Verdict verdict;
        const char *type;  // fetched, with Verdict::Text
        bool ours;
    } cases[] = {
        // wl-copy, a GTK program
        {{"text/plain", "text/plain;charset=utf-8", "TEXT", "STRING", "UTF8_STRING"},
         Verdict::Text,
         "text/plain;charset=utf-8",
         false},
        // through Xwayland: the X names
        {{"TARGETS", "STRING", "UTF8_STRING"}, Verdict::Text, "UTF8_STRING", false},
        {{"text/plain", "STRING"}, Verdict::Text, "text/plain", false},
        {{"TEXT", "STRING"}, Verdict::Text, "STRING", false},
        {{"TEXT"}, Verdict::Text, "TEXT", false},
        {{"text/plain;charset=UTF-8"}, Verdict::Text, "text/plain;charset=UTF-8", false},
        // rich text is still a text
        {{"text/html", "text/plain;charset=utf-8"}, Verdict::Text, "text/plain;charset=utf-8", false},
        {{"text/plain;charset=utf-8", "x-kde-passwordManagerHint"}, Verdict::Secret, "", false},
        {{"text/uri-list", "text/plain;charset=utf-8"}, Verdict::Files, "", false},
        {{"x-special/gnome-copied-files", "UTF8_STRING"}, Verdict::Files, "", false},
        {{"application/x-kde-cutselection", "text/plain"}, Verdict::Files, "", false},
        {{"image/png", "text/plain;charset=utf-8"}, Verdict::Image, "", false},
        {{"image/png"}, Verdict::Image, "", false},
        // a secret that is also a file list is a secret
        {{"text/uri-list", "x-kde-passwordManagerHint"}, Verdict::Secret, "", false},
        {{"text/html", "application/octet-stream"}, Verdict::NoText, "", false},
        {{}, Verdict::NoText, "", false},
        {{"text/plain;charset=utf-8", kOwnType}, Verdict::Text, "text/plain;charset=utf-8", true},
        // near misses are no text
        {{"text/plain;charset=utf-16", "text/plainx", "image/"}, Verdict::NoText, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.types));
        Judgement j = Judge(c.types);
        EXPECT_EQ(j.verdict, c.verdict);
        EXPECT_EQ(j.type, c.type);
        EXPECT_EQ(j.ours, c.ours);
    }
}

}  // namespace
