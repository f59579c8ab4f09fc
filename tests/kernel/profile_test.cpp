#include <windows.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace win16;

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        tmp = fs::temp_directory_path() / ("kprof-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tmp);
        fs::create_directories(tmp / "cwd");
        SessionOptions o;
        o.currentDir = (tmp / "cwd").string();
        o.windowsDir = (tmp / "deep" / "win").string();  // not there yet
        StartSession(o);
    }
    void TearDown() override {
        EndSession();
        fs::remove_all(tmp);
    }
    fs::path Ini() { return tmp / "deep" / "win" / "test.ini"; }
    void Put(const std::string &text) {
        fs::create_directories(Ini().parent_path());
        std::ofstream(Ini(), std::ios::binary) << text;
    }
    std::string Contents() {
        std::ifstream in(Ini(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Str(const char *sec, const char *key, const char *def = "dflt", int cb = 128) {
        char buf[128];
        int n = GetPrivateProfileString(sec, key, def, buf, cb, "test.ini");
        EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
        return buf;
    }
    std::string List(const char *sec, int cb, int *count) {
        char buf[128];
        std::memset(buf, 'z', sizeof buf);
        *count = GetPrivateProfileString(sec, nullptr, "dflt", buf, cb, "test.ini");
        return std::string(buf, static_cast<size_t>(*count + 1));
    }
    fs::path tmp;
};

const char kSample[] =
    "; settings\r\n"
    "[VekSort]\r\n"
    "  KeyIsNumber = True  \r\n"
    "Key=-3\r\n"
    "Space=\t\r\n"
    "Quoted=\"  a b  \"\r\n"
    "Num=12abc\r\n"
    "Big=70000\r\n"
    "Word=abc\r\n"
    "\r\n"
    "[ other ]\r\n"
    "Key=7\r\n";

TEST_F(Profile, ReadingFollowsWindowsRules) {
    Put(kSample);
    EXPECT_EQ(Str("veksort", "keyisnumber"), "True");  // names in any case, value trimmed
    EXPECT_EQ(Str("VEKSORT", "Space"), "");            // present but empty: not the default
    EXPECT_EQ(Str("VekSort", "Quoted"), "  a b  ");
    EXPECT_EQ(Str("VekSort", "Missing", "  as given "), "  as given ");
    EXPECT_EQ(Str("VekSort", "Missing", nullptr), "");
    EXPECT_EQ(Str("Nothing", "Key"), "dflt");
    EXPECT_EQ(Str("Other", "Key"), "7");
    EXPECT_EQ(Str("VekSort", "KeyIsNumber", "", 3), "Tr");  // cut to cb - 1
    char nofile[8];
    EXPECT_EQ(GetPrivateProfileString("a", "b", "def", nofile, sizeof nofile, "none.ini"), 3);

    struct {
        const char *key;
        int def;
        UINT want;
    } ints[] = {
        {"Key", 5, 0xFFFD},
        {"Num", 5, 12},
        {"Word", 5, 0},
        {"Space", 5, 0},
        {"Missing", 5, 5},
        {"Missing", -1, 0xFFFF},
        {"Big", 0, 70000 & 0xFFFF},
    };
    for (const auto &c : ints) EXPECT_EQ(GetPrivateProfileInt("VekSort", c.key, c.def, "test.ini"), c.want) << c.key;
}

TEST_F(Profile, ListsOfSectionsAndKeys) {
    Put(kSample);
    int n;
    EXPECT_EQ(List(nullptr, 128, &n), std::string("VekSort\0other\0\0", 15));
    EXPECT_EQ(n, 14);
    EXPECT_EQ(List("OTHER", 128, &n), std::string("Key\0\0", 5));
    EXPECT_EQ(List(nullptr, 10, &n), std::string("VekSort\0\0", 9));  // cut, still double NUL
    EXPECT_EQ(n, 8);
    EXPECT_EQ(List("none", 128, &n), std::string("\0", 1));
    EXPECT_EQ(n, 0);
}

TEST_F(Profile, WritingKeepsOtherLinesByteForByte) {
    Put(kSample);
    EXPECT_TRUE(WritePrivateProfileString("veksort", "KEY", "4", "test.ini"));
    EXPECT_TRUE(WritePrivateProfileString("VekSort", "Reverse", "False", "test.ini"));
    EXPECT_TRUE(WritePrivateProfileString("Other", "Word", nullptr, "test.ini"));  // absent: nothing to do
    EXPECT_TRUE(WritePrivateProfileString("VekSort", "Num", nullptr, "test.ini"));
    EXPECT_TRUE(WritePrivateProfileString("VekUniq", "Global", "True", "test.ini"));
    EXPECT_EQ(Contents(),
              "; settings\r\n"
              "[VekSort]\r\n"
              "  KeyIsNumber = True  \r\n"
              "Key=4\r\n"
              "Space=\t\r\n"
              "Quoted=\"  a b  \"\r\n"
              "Big=70000\r\n"
              "Word=abc\r\n"
              "Reverse=False\r\n"
              "\r\n"
              "[ other ]\r\n"
              "Key=7\r\n"
              "\r\n"
              "[VekUniq]\r\n"
              "Global=True\r\n");
    EXPECT_TRUE(WritePrivateProfileString("OTHER", nullptr, nullptr, "test.ini"));
    EXPECT_EQ(Str("Other", "Key"), "dflt");
    EXPECT_EQ(Str("VekUniq", "Global"), "True");
    int n;
    EXPECT_EQ(List(nullptr, 128, &n), std::string("VekSort\0VekUniq\0\0", 17));
}

TEST_F(Profile, FirstWriteCreatesTheWindowsDirectory) {
    EXPECT_TRUE(WritePrivateProfileString("VekSort", "Key", nullptr, "test.ini"));
    EXPECT_FALSE(fs::exists(Ini()));  // deleting nothing creates nothing
    EXPECT_TRUE(WritePrivateProfileString("VekSort", "Key", "0", "test.ini"));
    EXPECT_EQ(Contents(), "[VekSort]\r\nKey=0\r\n");
    EXPECT_TRUE(WritePrivateProfileString("VekSort", "Space", "True", "TEST.INI"));  // same file
    EXPECT_EQ(Contents(), "[VekSort]\r\nKey=0\r\nSpace=True\r\n");
    char dir[512];
    UINT n = GetWindowsDirectory(dir, sizeof dir);
    EXPECT_EQ(std::string(dir, n), Ini().parent_path().string());
    EXPECT_EQ(GetWindowsDirectory(dir, 3), n + 1);  // too small: the size needed

    // A path with a folder lies under the current directory, which must exist.
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "v", ".\\local.ini"));
    EXPECT_TRUE(fs::exists(tmp / "cwd" / "local.ini"));
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", "nodir\\x.ini"));
}

TEST_F(Profile, WritesReplaceTheFileAtomically) {
    Put("[A]\nx=1\n");  // a file with bare line feeds keeps them
    fs::permissions(Ini(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat before;
    stat(Ini().c_str(), &before);
    // A reader holding the old file keeps seeing the old contents whole.
    std::ifstream reader(Ini(), std::ios::binary);
    EXPECT_TRUE(WritePrivateProfileString("A", "y", "2", "test.ini"));
    std::stringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), "[A]\nx=1\n");
    EXPECT_EQ(Contents(), "[A]\nx=1\ny=2\n");
    struct stat after;
    stat(Ini().c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
    EXPECT_EQ(after.st_mode & 0777, 0640u);  // with the old one's mode
    size_t files = 0;
    for (auto &e : fs::directory_iterator(Ini().parent_path())) (void)e, ++files;
    EXPECT_EQ(files, 1u);  // no temporary left behind

    // Through a symbolic link the linked file is rewritten.
    fs::rename(Ini(), tmp / "real.ini");
    fs::create_symlink(tmp / "real.ini", Ini());
    EXPECT_TRUE(WritePrivateProfileString("A", "x", "3", "test.ini"));
    EXPECT_TRUE(fs::is_symlink(Ini()));
    EXPECT_EQ(Str("A", "x"), "3");
}

// What a write keeps: the owner and mode of the file (through a symbolic
// link, of the file it names); what it refuses: a file without write
// permission; what it cleans up: a temporary left by a writer that died.
TEST_F(Profile, WritesKeepOwnerAndModeAndRefuseReadOnlyFiles) {
    const bool root = geteuid() == 0;
    const uid_t other = 65534;  // nobody
    struct Case {
        const char *what;
        bool link;
        mode_t mode;
        bool chownOther;  // root only: the file belongs to another user
        bool written;
    } cases[] = {
        {"plain file", false, 0640, false, true},    {"another user's file", false, 0604, true, true},
        {"through a link", true, 0606, false, true}, {"another user's file through a link", true, 0664, true, true},
        {"read-only", false, 0444, false, false},    {"read-only through a link", true, 0400, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.chownOther && !root) {
            std::printf("(skipped \"%s\": giving a file away needs root)\n", c.what);
            continue;
        }
        fs::remove_all(tmp / "deep");
        fs::remove(tmp / "real.ini");
        fs::path file = c.link ? tmp / "real.ini" : Ini();
        fs::create_directories(Ini().parent_path());
        std::ofstream(file, std::ios::binary) << "[A]\r\nx=1\r\n";
        if (c.link) fs::create_symlink(file, Ini());
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (c.chownOther) { ASSERT_EQ(chown(file.c_str(), other, other), 0); }
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);

        EXPECT_EQ(WritePrivateProfileString("A", "x", "2", "test.ini"), c.written ? TRUE : FALSE);
        std::ifstream in(file, std::ios::binary);
        std::stringstream now;
        now << in.rdbuf();
        EXPECT_EQ(now.str(), c.written ? "[A]\r\nx=2\r\n" : "[A]\r\nx=1\r\n");
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        if (c.link) { EXPECT_TRUE(fs::is_symlink(Ini())); }
        size_t files = 0;
        for (auto &e : fs::directory_iterator(Ini().parent_path())) (void)e, ++files;
        EXPECT_EQ(files, 1u);  // no temporary left behind
    }
}

TEST_F(Profile, TemporariesOfDeadWritersGoAtTheNextWrite) {
    Put("[A]\r\nx=1\r\n");
    // A pid no process has now, and one that lives (init).
    pid_t dead = 4000000;
    while (kill(dead, 0) == 0 || errno != ESRCH) --dead;
    fs::path dir = Ini().parent_path();
    fs::path stale = dir / (".test.ini." + std::to_string(dead) + ".7.tmp");
    fs::path live = dir / ".test.ini.1.3.tmp";
    fs::path otherFile = dir / (".other.ini." + std::to_string(dead) + ".1.tmp");
    fs::path notOurs = dir / ".test.ini.notes.tmp";
    for (const fs::path &p : {stale, live, otherFile, notOurs}) std::ofstream(p) << std::string(1000, 'x');
    EXPECT_TRUE(WritePrivateProfileString("A", "x", "2", "test.ini"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(otherFile));  // another file's: its own write cleans it
    EXPECT_TRUE(fs::exists(notOurs));
    EXPECT_EQ(Contents(), "[A]\r\nx=2\r\n");
}

// A byte-order mark that an editor put at the start is not part of the
// first section's name; a write keeps it where it is.
TEST_F(Profile, ByteOrderMarkAtTheStartIsSkipped) {
    Put("\xEF\xBB\xBF[VekSort]\r\nKey=3\r\n");
    EXPECT_EQ(Str("VekSort", "Key"), "3");
    EXPECT_EQ(GetPrivateProfileInt("veksort", "key", 0, "test.ini"), 3u);
    EXPECT_TRUE(WritePrivateProfileString("VekSort", "Space", "True", "test.ini"));
    EXPECT_EQ(Contents(), "\xEF\xBB\xBF[VekSort]\r\nKey=3\r\nSpace=True\r\n");
    // Only at the start: elsewhere those bytes are text.
    Put("[A]\r\n\xEF\xBB\xBFx=1\r\n");
    EXPECT_EQ(Str("A", "x"), "dflt");
    Put("\xEF\xBB\xBFk=v\r\n");  // a key before any section
    EXPECT_TRUE(WritePrivateProfileString("B", "y", "1", "test.ini"));
    EXPECT_EQ(Contents(), "\xEF\xBB\xBFk=v\r\n\r\n[B]\r\ny=1\r\n");
}

}  // namespace
