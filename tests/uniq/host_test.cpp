// vekuniq under the host: vekfilt finds it as the only module of its
// directory, and text another program puts on the clipboard comes back
// filtered with the switches of the profile.
#include <windows.h>
#include <win16/testing/desktop.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(UniqHost, ClipboardTextIsFiltered) {
    const char *bin = std::getenv("VEK_BIN");
    ASSERT_NE(bin, nullptr);
    fs::path dir = fs::temp_directory_path() / ("uniqhost-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(bin) / "vekuniq.dll", dir / "vekuniq.dll");
    {
        win16::testing::DesktopOptions o;
        o.currentDir = dir.string();
        win16::testing::Desktop desk(o);
        std::ofstream(fs::path(desk.WindowsDir()) / "vekfilt.ini", std::ios::binary)
            << "[VekUniq]\r\nGlobal=True\r\nNegative=False\r\n";
        ASSERT_TRUE(desk.StartProgram((fs::path(bin) / "vekfilt.prog.so").string(), "", SW_SHOWMINIMIZED));
        ASSERT_TRUE(desk.Running());
        ASSERT_TRUE(desk.SetClipboardText("a\r\nb\r\na\r\na\r\nc\r\nb\r\n"));
        EXPECT_EQ(desk.ClipboardText(), std::optional<std::string>("a\r\nb\r\nc\r\n"));
        EXPECT_TRUE(desk.Beeps().empty());
        desk.EndSession();
        desk.WaitExit();
    }
    fs::remove_all(dir);
}

}  // namespace
