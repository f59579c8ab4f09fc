#include <windows.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <cstdlib>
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

// Sets a file's times back, as for a profile last written an hour ago.
void MakeOld(const fs::path &p, int hoursAgo = 1) {
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= 3600 * hoursAgo;
    t[1] = t[0];
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// A settings file is read bounded: anything that is not a regular file of
// at most 16 MB on a real file system reads as an empty profile (said once
// on standard error), without waiting or filling memory, and no write
// replaces it by a file holding one key.
TEST_F(Profile, WhatIsNoSettingsFileReadsAsEmptyAndIsNotReplaced) {
    const std::string head = "[S]\r\nK=v\r\n";
    struct Case {
        const char *what;
        const char *linkTo;  // a symbolic link to it, else made below
        long size;           // a regular file of that size beginning with `head`; 0: none
        const char *why;     // in the line on standard error; "" when it is read
    } cases[] = {
        {"a FIFO", nullptr, 0, "not a regular file"},
        {"a directory", nullptr, 0, "a directory"},
        {"/dev/zero", "/dev/zero", 0, "not a regular file"},
        {"/dev/urandom", "/dev/urandom", 0, "not a regular file"},
        {"/proc/self/pagemap", "/proc/self/pagemap", 0, "(/proc, /sys)"},
        {"/proc/self/status", "/proc/self/status", 0, "(/proc, /sys)"},
        {"16 MB", nullptr, 16L << 20, ""},
        {"16 MB and a byte", nullptr, (16L << 20) + 1, "larger than 16 MB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Ini().parent_path());
        fs::create_directories(Ini().parent_path());
        if (c.linkTo) {
            fs::create_symlink(c.linkTo, Ini());
        } else if (c.size) {
            Put(head);
            fs::resize_file(Ini(), static_cast<uintmax_t>(c.size));  // sparse
        } else if (std::string(c.what) == "a FIFO") {
            ASSERT_EQ(mkfifo(Ini().c_str(), 0644), 0);
        } else {
            fs::create_directory(Ini());
        }
        const bool read = !*c.why;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Str("S", "K"), read ? "v" : "dflt");
        EXPECT_EQ(GetPrivateProfileInt("S", "N", 5, "test.ini"), 5u);
        int n;
        EXPECT_EQ(List(nullptr, 128, &n), read ? std::string("S\0\0", 3) : std::string("\0", 1));
        EXPECT_EQ(WritePrivateProfileString("S", "K", "w", "test.ini"), read ? TRUE : FALSE);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (read) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(Str("S", "K"), "w");
            continue;
        }
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(Ini().string() + " is read as an empty profile: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        // Left as it was.
        if (c.linkTo) { EXPECT_TRUE(fs::is_symlink(Ini())); }
        if (c.size) { EXPECT_EQ(fs::file_size(Ini()), static_cast<uintmax_t>(c.size)); }
    }
}

// Reads of one profile read its file once, and again only once it
// changed: by this program's writes, or another's, whether they rewrite
// the file or put a new one in its place, with the same size, and however
// soon after it was read.
TEST_F(Profile, FileIsReadOnceUntilItChanges) {
    Put(kSample);
    MakeOld(Ini());
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, Ini().parent_path().c_str(), IN_OPEN), 0);
    auto opens = [&] {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t got; (got = read(in, buf, sizeof buf)) > 0;)
            for (char *p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                if (std::string(reinterpret_cast<inotify_event *>(p)->name) == "test.ini") ++n;
        return n;
    };
    // A module reading its settings one by one. (Counted after each read:
    // inotify folds an event into the same one still unread.)
    int n = 0;
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(Str("VekSort", "Word"), "abc");
        n += opens();
        EXPECT_EQ(GetPrivateProfileInt("other", "key", 0, "test.ini"), 7u);
        n += opens();
    }
    EXPECT_EQ(n, 1);

    std::string text = kSample;
    auto replaceWord = [&](const char *word) { text.replace(text.find("Word=") + 5, 3, word); };
    struct Change {
        const char *how;
        const char *word;  // the new value, of the old one's size
    } changes[] = {{"rewritten", "def"},
                   {"replaced", "ghi"},
                   {"rewritten", "jkl"},
                   // Twice within one tick of the file times: the same times, size and inode.
                   {"rewritten now", "pqr"},
                   {"rewritten now", "stu"}};
    for (const Change &c : changes) {
        SCOPED_TRACE(c.how);
        replaceWord(c.word);
        if (std::string(c.how) == "replaced") {
            std::ofstream(tmp / "new.ini", std::ios::binary) << text;
            fs::rename(tmp / "new.ini", Ini());
        } else {
            Put(text);
        }
        if (std::string(c.how) != "rewritten now") MakeOld(Ini(), c.word[0] == 'g' ? 2 : 3);
        EXPECT_EQ(Str("VekSort", "Word"), c.word);
    }
    // This program's own write.
    EXPECT_TRUE(WritePrivateProfileString("VekSort", "Word", "mno", "test.ini"));
    EXPECT_EQ(Str("VekSort", "Word"), "mno");
    close(in);
}

// On a full file system a rewrite that needs another block fails and
// leaves the file whole; one that needs none is made. Run on a small
// tmpfs with no inode left (so the file is rewritten in place) and no
// block left, mounted in a mount namespace of a child process.
TEST_F(Profile, FullFileSystemNeverCutsTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
    fs::create_directories(Ini().parent_path());
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        std::string out;
        auto report = [&](const std::string &s) { out += s + "\n"; };
        const fs::path dir = Ini().parent_path();
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,nr_inodes=16") != 0) {
            report(std::string("SKIP ") + std::strerror(errno));
        } else {
            std::string text = "[A]\r\n";
            for (int i = 0; text.size() < 3000; ++i) text += "Key" + std::to_string(i) + "=value\r\n";
            text += "[B]\r\nLast=kept\r\n";
            Put(text);
            for (int i = 0;; ++i) {  // no inode left
                int fd = open((dir / ("inode" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd < 0) break;
                close(fd);
            }
            int fd = open((dir / "inode0").c_str(), O_WRONLY);  // no block left
            std::string block(4096, 'x');
            while (write(fd, block.data(), block.size()) > 0) {}
            close(fd);
            if (WritePrivateProfileString("A", "Key0", std::string(2000, 'y').c_str(), "test.ini"))
                report("a write that needs a block succeeded");
            if (Contents() != text) report("the file changed: " + std::to_string(Contents().size()) + " bytes");
            if (!WritePrivateProfileString("A", "Key1", nullptr, "test.ini")) report("a shorter rewrite failed");
            if (Str("B", "Last") != "kept" || Str("A", "Key1") != "dflt" || Str("A", "Key2") != "value")
                report("the shorter rewrite reads wrong");
            umount(dir.c_str());
        }
        (void)!write(pipefd[1], out.data(), out.size());
        _exit(0);
    }
    close(pipefd[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (out.rfind("SKIP ", 0) == 0) GTEST_SKIP() << "no tmpfs to fill: " << out;
    EXPECT_EQ(out, "");
}

// Two programs writing at once, each its own section: every key of both
// is kept (each reads, edits and replaces the file under a lock).
TEST_F(Profile, TwoWritersLoseNoKeys) {
    const char *bin = std::getenv("VEK_BIN");
    const std::string writer = std::string(bin ? bin : ".") + "/kprofile_writer";
    ASSERT_EQ(access(writer.c_str(), X_OK), 0) << writer;
    const int kKeys = 200;
    std::vector<pid_t> pids;
    for (const char *section : {"One", "Two"}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string count = std::to_string(kKeys), windir = Ini().parent_path().string();
            execl(writer.c_str(), writer.c_str(), windir.c_str(), "test.ini", section, count.c_str(), nullptr);
            _exit(127);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (const char *section : {"One", "Two"}) {
        int lost = 0;
        for (int i = 0; i < kKeys; ++i)
            if (Str(section, ("Key" + std::to_string(i)).c_str()) != std::string(section) + "-" + std::to_string(i))
                ++lost;
        EXPECT_EQ(lost, 0) << section;
    }
}

}  // namespace
