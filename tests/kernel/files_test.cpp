#include <dos.h>
#include <windows.h>
#include <win16/faults.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace win16;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        tmp = fs::temp_directory_path() / ("kfiles-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        SessionOptions o;
        o.currentDir = tmp.string();
        o.windowsDir = (tmp / "win").string();
        o.onBadHandle = [this](const char *, WORD) { ++bad; };
        StartSession(o);
    }
    void TearDown() override {
        EndSession();
        fs::remove_all(tmp);
    }
    void Put(const fs::path &p, const std::string &text) {
        fs::create_directories((tmp / p).parent_path());
        std::ofstream(tmp / p, std::ios::binary) << text;
    }
    std::string Get(const fs::path &p) {
        std::ifstream in(tmp / p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Find(const char *pattern, unsigned attrib) {
        std::vector<std::string> names;
        find_t fi;
        for (unsigned r = _dos_findfirst(pattern, attrib, &fi); r == 0; r = _dos_findnext(&fi))
            names.push_back(fi.name);
        return names;
    }
    // The entries of a folder in the order the file system lists them.
    std::vector<std::string> DirOrder(const fs::path &dir) {
        std::vector<std::string> names;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
        return names;
    }
    fs::path tmp;
    int bad = 0;
};

TEST_F(Files, OpenFileReadsWithSeekToEndForSize) {
    std::string text(100000, 'x');
    text[70000] = 'y';
    Put("Data/Some Text.TXT", text);
    OFSTRUCT of;
    HFILE hf = OpenFile(".\\data\\some text.txt", &of, OF_READ);  // case-insensitive per component
    ASSERT_NE(hf, HFILE_ERROR);
    EXPECT_STREQ(of.szPathName, (tmp / "Data" / "Some Text.TXT").c_str());
    EXPECT_EQ(_llseek(hf, 0, 2), 100000);
    EXPECT_EQ(_llseek(hf, 0, 0), 0);
    std::string back(100000, '\0');
    DWORD got = 0;
    UINT n;
    while ((n = _lread(hf, back.data() + got, 32768)) > 0) got += n;
    EXPECT_EQ(got, 100000u);
    EXPECT_TRUE(back == text);
    EXPECT_EQ(LiveCount(Live::Files), 1u);
    EXPECT_EQ(_lclose(hf), 0);
    EXPECT_EQ(LiveCount(Live::Files), 0u);
    EXPECT_EQ(_lclose(hf), HFILE_ERROR);
    EXPECT_EQ(_lread(hf, back.data(), 1), static_cast<UINT>(HFILE_ERROR));
    EXPECT_EQ(bad, 2);
}

TEST_F(Files, OpenFileModesAndErrors) {
    OFSTRUCT of;
    EXPECT_EQ(OpenFile("missing.txt", &of, OF_READ), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 2);
    EXPECT_EQ(OpenFile("nodir\\missing.txt", &of, OF_READ), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 3);
    EXPECT_EQ(OpenFile("missing.txt", &of, OF_EXIST), HFILE_ERROR);

    HFILE hf = OpenFile("new.txt", &of, OF_CREATE | OF_WRITE);
    ASSERT_NE(hf, HFILE_ERROR);
    EXPECT_EQ(_lwrite(hf, "hello world", 11), 11);
    EXPECT_EQ(_llseek(hf, 5, 0), 5);
    EXPECT_EQ(_lwrite(hf, "", 0), 0);  // writing nothing cuts the file here
    _lclose(hf);
    EXPECT_EQ(Get("new.txt"), "hello");
    EXPECT_GT(OpenFile("NEW.TXT", &of, OF_EXIST), 0);
    EXPECT_EQ(LiveCount(Live::Files), 0u);  // OF_EXIST closes again

    hf = OpenFile("new.txt", &of, OF_READWRITE);
    EXPECT_EQ(_llseek(hf, 0, 2), 5);
    EXPECT_EQ(_hwrite(hf, "!!", 2), 2);
    EXPECT_EQ(_llseek(hf, -7, 1), 0);
    char buf[16] = {};
    EXPECT_EQ(_hread(hf, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "hello!!");
    _lclose(hf);

    // A long path is cut in the structure but opened whole.
    std::string deep(150, 'd');
    Put(deep + "/f.txt", "x");
    hf = OpenFile((deep + "\\f.txt").c_str(), &of, OF_READ);
    EXPECT_NE(hf, HFILE_ERROR);
    EXPECT_EQ(std::strlen(of.szPathName), sizeof of.szPathName - 1);
    _lclose(hf);

    fs::create_directories(tmp / "adir");
    EXPECT_EQ(OpenFile("adir", &of, OF_READ), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 5);
}

// Only regular files open: a FIFO without a writer would block the caller,
// a device reads as an empty or endless file. Each is refused at once as
// access denied, whichever call opens it.
TEST_F(Files, AnythingButARegularFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = (tmp / "sock").string();
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    fs::create_directories(tmp / "adir");
    for (std::string name : {(tmp / "fifo").string(), sockPath, std::string("/dev/zero"), std::string("/dev/null"),
                             std::string("/dev/urandom"), (tmp / "adir").string()}) {
        SCOPED_TRACE(name);
        OFSTRUCT of;
        EXPECT_EQ(OpenFile(name.c_str(), &of, OF_READ), HFILE_ERROR);
        EXPECT_EQ(of.nErrCode, 5);
        EXPECT_EQ(OpenFile(name.c_str(), &of, OF_READWRITE), HFILE_ERROR);
        EXPECT_EQ(_lopen(name.c_str(), READ), HFILE_ERROR);
    }
    EXPECT_EQ(_lcreat((tmp / "fifo").c_str(), 0), HFILE_ERROR);
    EXPECT_TRUE(fs::is_fifo(tmp / "fifo"));  // not cut or replaced
    EXPECT_EQ(LiveCount(Live::Files), 0u);
    close(sock);
}

// Positions are unsigned 32-bit: files of 2 to 4 GB - 2 bytes are sized and
// read anywhere; 0xFFFFFFFF is the error, so a file reaching it cannot be
// sized, and a failed seek leaves the position where it was.
TEST_F(Files, PositionsAreUnsigned32BitUpTo4GB) {
    struct Case {
        unsigned long long size;
        LONG end;  // _llseek(hf, 0, 2)
    } cases[] = {
        {0x80000000ull, (LONG)0x80000000u}, {0xC0000001ull, (LONG)0xC0000001u}, {0xFFFFFFFEull, (LONG)0xFFFFFFFEu},
        {0xFFFFFFFFull, HFILE_ERROR},       {0x100000000ull, HFILE_ERROR},      {0x140000000ull, HFILE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        fs::path p = tmp / "sparse.bin";
        fs::remove(p);
        std::ofstream(p, std::ios::binary) << "head";
        fs::resize_file(p, c.size);  // sparse: no disk is used
        {
            std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp((std::streamoff)(std::min<unsigned long long>(c.size, 0xC0000001ull) - 1));
            f.put('z');
        }
        OFSTRUCT of;
        HFILE hf = OpenFile(p.c_str(), &of, OF_READ);
        ASSERT_NE(hf, HFILE_ERROR);
        ASSERT_EQ(_llseek(hf, 2, 0), 2);
        EXPECT_EQ(_llseek(hf, 0, 2), c.end);
        if (c.end == HFILE_ERROR) {
            char two[2];
            EXPECT_EQ(_lread(hf, two, 2), 2u);  // still at 2
            EXPECT_EQ(std::string(two, 2), "ad");
        } else {
            LONG last = (LONG)(DWORD)(std::min<unsigned long long>(c.size, 0xC0000001ull) - 1);
            EXPECT_EQ(_llseek(hf, last, 0), last);
            char z = 0;
            EXPECT_EQ(_lread(hf, &z, 1), 1u);
            EXPECT_EQ(z, 'z');
            EXPECT_EQ(_llseek(hf, -1, 1), last);
            EXPECT_EQ(_llseek(hf, (LONG)0xFFFFFFFFu, 0), HFILE_ERROR);
            EXPECT_EQ(_llseek(hf, 0, 1), last);
        }
        _lclose(hf);
    }
    fs::remove(tmp / "sparse.bin");
}

TEST_F(Files, LopenLcreatAndHandleReuse) {
    HFILE a = _lcreat("a.bin", 0);
    HFILE b = _lcreat("b.bin", 0);
    ASSERT_NE(a, HFILE_ERROR);
    ASSERT_NE(b, HFILE_ERROR);
    EXPECT_NE(a, b);
    _lclose(a);
    HFILE c = _lopen("B.BIN", READ);
    EXPECT_EQ(c, a);  // lowest free handle again
    EXPECT_EQ(_lopen("none.bin", READ), HFILE_ERROR);
    EXPECT_EQ(LiveCount(Live::Files), 2u);
    EndSession();  // closes what is left
    SetUp();
    EXPECT_EQ(LiveCount(Live::Files), 0u);
}

TEST_F(Files, FindMatchesLongNamesInDirectoryOrder) {
    const char *names[] = {"veksort.dll", "My Filter.DLL", "vekuniq.dll", "readme.txt", "x.dll.bak", "a.dl"};
    for (const char *n : names) Put(fs::path("mods") / n, "x");
    Put("mods/.hidden.dll", "x");
    fs::create_directories(tmp / "mods" / "sub.dll");
    Put("mods/ro.dll", "x");
    fs::permissions(tmp / "mods" / "ro.dll", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    auto expect = [&](std::vector<std::string> want) {
        std::vector<std::string> ordered;
        for (const std::string &n : DirOrder(tmp / "mods"))
            if (std::find(want.begin(), want.end(), n) != want.end()) ordered.push_back(n);
        return ordered;
    };
    EXPECT_EQ(Find(".\\MODS\\*.dll", 0x27),
              expect({"veksort.dll", "My Filter.DLL", "vekuniq.dll", "ro.dll", ".hidden.dll"}));
    EXPECT_EQ(Find("mods/*.DLL", _A_NORMAL), expect({"veksort.dll", "My Filter.DLL", "vekuniq.dll", "ro.dll"}));
    EXPECT_EQ(Find("mods\\*.dll", _A_SUBDIR),
              expect({"veksort.dll", "My Filter.DLL", "vekuniq.dll", "ro.dll", "sub.dll"}));
    EXPECT_EQ(Find("mods\\vek?????.dll", 0), expect({"veksort.dll", "vekuniq.dll"}));
    EXPECT_EQ(Find("mods\\?.dl?", 0), expect({"a.dl"}));
    EXPECT_EQ(Find("mods\\my*", 0), expect({"My Filter.DLL"}));
    EXPECT_EQ(Find("mods\\*.*", _A_SUBDIR | _A_HIDDEN).size(), 9u);  // never "." or ".."
    EXPECT_TRUE(Find("mods\\*.exe", 0x27).empty());
    EXPECT_TRUE(Find("nowhere\\*.*", 0x27).empty());

    find_t fi;
    ASSERT_EQ(_dos_findfirst("mods\\ro.dll", 0, &fi), 0u);
    EXPECT_EQ(fi.attrib & _A_RDONLY, _A_RDONLY);
    EXPECT_EQ(fi.size, 1);
    _dos_findclose(&fi);
    _dos_findclose(&fi);  // twice is harmless
    EXPECT_NE(_dos_findnext(&fi), 0u);
}

}  // namespace
