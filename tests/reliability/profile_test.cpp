// Profiles that are not what a program expects: vekfilt and its modules
// keep working on their defaults, and a write never changes what another
// entry reads.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "hostrun.h"

namespace hosttest {
namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Profiles : public HostRun {};

// A file whose last line ends in a lone CR and whose other lines end in a
// bare LF: the CR is part of that last value, and stays so when a write
// has to end the line.
TEST_F(Profiles, WriteAfterALoneCrKeepsTheValue) {
    struct Case {
        const char *section, *key;
    };
    for (Case c : {Case{"other", "x"}, Case{"a", "j"}}) {
        SCOPED_TRACE(c.section);
        Fresh();
        MakeDesktop();
        dir->WriteFile(dir->Win() + "/t.ini", "[a]\nk=v\r");
        desk->Do([&] {
            char sz[16];
            ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, "1", "t.ini"));
            GetPrivateProfileString("a", "k", "", sz, sizeof sz, "t.ini");
            EXPECT_STREQ(sz, "v\r");
            GetPrivateProfileString(c.section, c.key, "", sz, sizeof sz, "t.ini");
            EXPECT_STREQ(sz, "1");
        });
    }
}

// vekfilt.ini is a directory, a link that leads nowhere, or garbage: the
// modules register with their defaults, text is converted, the host ends
// cleanly, and a garbage file keeps its bytes.
TEST_F(Profiles, BrokenProfileFiles) {
    const std::string garbage("\xff\xfe[VekSort\r\nKey=\x01\x02\r\n\0\0=[]\n\r\r[[[", 32);
    for (const char *how : {"directory", "loop", "garbage"}) {
        SCOPED_TRACE(how);
        Fresh();
        std::string ini = dir->Win() + "/vekfilt.ini";
        if (std::string(how) == "directory") mkdir(ini.c_str(), 0755);
        if (std::string(how) == "loop") { ASSERT_EQ(symlink(ini.c_str(), ini.c_str()), 0); }
        if (std::string(how) == "garbage") dir->WriteFile(ini, garbage);
        dir->Add("veksort.dll", "veksort.dll");
        ASSERT_TRUE(Start());
        ASSERT_TRUE(desk->SetClipboardText("pear\r\napple\r\n"));
        EXPECT_EQ(desk->ClipboardText(), "apple\r\npear\r\n");
        EXPECT_EQ(Close(), 0);
        if (std::string(how) == "garbage") { EXPECT_EQ(ReadAll(ini).substr(0, garbage.size()), garbage); }
        EXPECT_EQ(desk->LiveCount(Live::Libraries), 0u);
    }
}

// Settings that cannot be saved (the profile is a directory) stay for the
// session, and the user hears that they were not saved.
TEST_F(Profiles, SettingsThatCannotBeSavedAreHeard) {
    struct Case {
        const char *file, *title;
    };
    for (Case c : {Case{"veksort.dll", "sort filter v. 0.0.0.4"}, Case{"vekuniq.dll", "vekuniq filter v. 0.1.0.a"}}) {
        SCOPED_TRACE(c.file);
        Fresh();
        mkdir((dir->Win() + "/vekfilt.ini").c_str(), 0755);
        dir->Add(c.file, c.file);
        ASSERT_TRUE(Start());
        DialogDriver dlg(*desk);
        ASSERT_TRUE(desk->ChooseSystemMenuItem(hwndMain, IDM_ABOUT));
        ASSERT_TRUE(dlg.Choose(IDC_FILTERLIST, c.title));
        ASSERT_TRUE(dlg.Click(IDC_SETTING));
        ASSERT_EQ(dlg.Depth(), 2);
        desk->ClearBeeps();
        dlg.PressEnter();  // the module's dialog: OK
        EXPECT_EQ(dlg.Depth(), 1);
        EXPECT_EQ(desk->Beeps(), (std::vector<UINT>{0}));
        dlg.PressEsc();
        EXPECT_EQ(Close(), 0);
    }
}

}  // namespace
}  // namespace hosttest
