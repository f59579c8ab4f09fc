// vekuniq end to end: vekpipe loads the built module the way the host does
// and runs it over a file or standard input, with the switches read from
// the profile in the Windows directory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Spit(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(UniqPipe, FourSwitchCombinationsFromFileAndStandardInput) {
    const char *bin = std::getenv("VEK_BIN");
    ASSERT_NE(bin, nullptr);
    fs::path dir = fs::temp_directory_path() / ("uniqpipe-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "win");
    const std::string input = "a\r\nb\r\na\r\na\r\nc\r\nb\r\n";
    Spit(dir / "in.txt", input);
    struct {
        const char *global, *negative, *expected;
    } cases[] = {
        {"False", "False", "a\r\nb\r\na\r\nc\r\nb\r\n"},
        {"False", "True", "a\r\n"},
        {"True", "False", "a\r\nb\r\nc\r\n"},
        {"True", "True", "a\r\na\r\nb\r\n"},
    };
    for (const auto &c : cases) {
        for (bool fromStdin : {false, true}) {
            SCOPED_TRACE(std::string(c.global) + "/" + c.negative + (fromStdin ? " stdin" : " file"));
            Spit(dir / "win" / "vekfilt.ini",
                 std::string("[VekUniq]\r\nGlobal=") + c.global + "\r\nNegative=" + c.negative + "\r\n");
            std::string cmd = "WINDIR='" + (dir / "win").string() + "' '" + bin + "/vekpipe' -d '" + bin +
                              "' vekuniq " + (fromStdin ? "< " : "") + "'" + (dir / "in.txt").string() + "' > '" +
                              (dir / "out.txt").string() + "'";
            int status = std::system(cmd.c_str());
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(Slurp(dir / "out.txt"), c.expected);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
