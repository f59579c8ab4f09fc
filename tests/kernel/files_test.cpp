#include <dos.h>
#include <windows.h>
#include <win16/faults.h>
#include <win16/session.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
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
        for (unsigned r = _dos_findfirst(pattern, attrib, &fi); r == 0; r = _dos_findnext(&fi)) names.push_back(fi.name);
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
    EXPECT_EQ(Find("mods\\*.dll", _A_SUBDIR), expect({"veksort.dll", "My Filter.DLL", "vekuniq.dll", "ro.dll", "sub.dll"}));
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
