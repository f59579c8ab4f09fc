// veknkf.dll as the host sees it: its export table, REGISTER in both
// languages and with records it must refuse, the notifications, unloading.
#include "nkf_test_util.h"

#include "kernel/resources.h"

#include <cstring>

namespace nkftest {
namespace {

// A record as the host makes it before REGISTER.
FILTERINFO HostRecord(WORD language) {
    FILTERINFO fi;
    memset(&fi, 0, sizeof fi);
    fi.cbSize = FILTERINFO_SIZE;
    strcpy(fi.szProfile, VEKFILT_PROFILE);
    fi.hwndOwner = 0x1234;
    fi.hHostInstance = 0x2345;
    fi.hwndViewer = 0x3456;
    fi.language = language;
    return fi;
}

class NkfModule : public Session {};

TEST_F(NkfModule, ExportsByOrdinalAndName) {
    const char *names[] = {"REGISTER", "SETTING", "GOODNIGHT", "GOODMORNING", "DELETE", "CONVERT", "WEP"};
    for (int i = 0; i < 7; ++i) {
        FARPROC byOrdinal = GetProcAddress(nkf.hLib, MAKEINTRESOURCE(i + 1));
        EXPECT_NE(byOrdinal, nullptr) << names[i];
        EXPECT_EQ(byOrdinal, GetProcAddress(nkf.hLib, names[i])) << names[i];
    }
    EXPECT_EQ(GetProcAddress(nkf.hLib, MAKEINTRESOURCE(8)), nullptr);
    EXPECT_EQ(GetProcAddress(nkf.hLib, "SETTINGDLGPROC"), nullptr) << "no dialog";
    // The host asks in mixed case.
    for (const char *name : {FILTER_REGISTER, FILTER_SETTING, FILTER_GOODNIGHT, FILTER_GOODMORNING,
                             FILTER_DELETE, FILTER_CONVERT})
        EXPECT_NE(GetProcAddress(nkf.hLib, name), nullptr) << name;
}

TEST_F(NkfModule, RegisterInEitherLanguage) {
    struct {
        WORD language;
        const char *firstLine;
    } cases[] = {
        {UI_JAPANESE, "veknkf for Windows 0.04"},
        {UI_ENGLISH, "vek nkf for Windows 0.04"},
        {0, "vek nkf for Windows 0.04"},
        {7, "vek nkf for Windows 0.04"},
    };
    for (const auto &c : cases) {
        FILTERINFO fi = HostRecord(c.language);
        ASSERT_EQ(nkf.pfnRegister(&fi), 1) << c.language;
        EXPECT_STREQ(fi.szTitle, "Network Kanji Filter");
        EXPECT_STREQ(fi.szName, "nkf");
        std::string about(fi.szAbout, strnlen(fi.szAbout, sizeof fi.szAbout));
        ASSERT_LT(about.size(), sizeof fi.szAbout) << "terminated inside the field";
        size_t lf1 = about.find('\n'), lf2 = about.find('\n', lf1 + 1);
        EXPECT_EQ(about.substr(0, lf1), c.firstLine) << c.language;
        ASSERT_NE(lf2, std::string::npos) << "a copyright line and a credit line: " << about;
        EXPECT_EQ(about.find('\n', lf2 + 1), std::string::npos) << about;
        EXPECT_NE(about.find("Copyright"), std::string::npos);
        EXPECT_GT(about.size(), lf2 + 1) << "the credit line is not empty";
        EXPECT_EQ(about.find('\r'), std::string::npos);

        EXPECT_EQ(fi.clipFormat, CF_TEXT);
        EXPECT_EQ(fi.hasSetting, 0);
        EXPECT_EQ(fi.canDrop, 1);
        EXPECT_EQ(fi.dropOn, 0);
        EXPECT_EQ(fi.canClipboard, 1);
        EXPECT_EQ(fi.clipboardOn, 0);
        const Win16Icon *icon = win16::IconImage(fi.hIcon);
        ASSERT_NE(icon, nullptr) << "icon 101";
        EXPECT_EQ(icon->width, 32);
        EXPECT_EQ(icon->height, 32);
        EXPECT_LE(icon->ncolors, 16);
        // The host's part of the record is not touched.
        FILTERINFO host = HostRecord(c.language);
        EXPECT_EQ(memcmp(&fi, &host, offsetof(FILTERINFO, clipFormat)), 0);
        EXPECT_EQ(fi.language, c.language);
    }
}

TEST_F(NkfModule, RegisterRefusesOtherSizes) {
    for (DWORD cb : {0u, 315u, 317u, 0x1013Cu, 0xFFFF013Cu, 0x013C0000u}) {
        FILTERINFO fi;
        memset(&fi, 0xA5, sizeof fi);
        fi.cbSize = cb;
        FILTERINFO before = fi;
        EXPECT_EQ(nkf.pfnRegister(&fi), 0) << std::hex << cb;
        EXPECT_EQ(memcmp(&fi, &before, sizeof fi), 0) << "the record is left as it was, size " << std::hex << cb;
    }
}

TEST_F(NkfModule, NotificationsDoNothing) {
    FILTERINFO fi = HostRecord(UI_ENGLISH);
    ASSERT_EQ(nkf.pfnRegister(&fi), 1);
    fi.dropOn = 1;
    fi.clipboardOn = 1;
    FILTERINFO before = fi;
    size_t live = win16::LiveCount(win16::Live::All);
    EXPECT_EQ(nkf.pfnGoodNight(&fi), 1);
    EXPECT_EQ(nkf.pfnGoodNight(&fi), 1);
    EXPECT_EQ(nkf.pfnGoodMorning(&fi), 1);
    EXPECT_EQ(nkf.pfnDelete(&fi), 1);
    EXPECT_EQ(memcmp(&fi, &before, sizeof fi), 0);
    EXPECT_EQ(win16::LiveCount(win16::Live::All), live);
}

TEST_F(NkfModule, VersionBlockAndCleanUnload) {
    const Win16Version *v = win16::FindVersion(nkf.hLib);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fileType, 2u) << "a library";
    EXPECT_EQ(v->language, 0x411);
    EXPECT_EQ(v->codepage, 932);

    FILTERINFO fi = HostRecord(UI_JAPANESE);
    ASSERT_EQ(nkf.pfnRegister(&fi), 1);
    FreeModule(nkf);
    EXPECT_EQ(win16::LiveCount(win16::Live::Libraries), 0u);
    EXPECT_EQ(win16::LiveCount(win16::Live::All), 0u) << "the icon goes with the library";
}

}  // namespace
}  // namespace nkftest
