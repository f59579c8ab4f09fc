// vekpipe as scripts see it: its arguments, what it writes, its exit codes,
// over a directory of test modules.
#include "moddir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vektest::ModuleDir;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

enum class Out { File, Full, ClosedPipe };

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Vekpipe : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Add("probe.dll", "probe.dll");
        dir.Add("probe2.dll", "Second Probe.dll");
        dir.Add("partial.dll", "partial.dll");
        dir.Add("noreg.dll", "noreg.dll");
        dir.Add("notalib.dll", "notalib.dll");
    }

    void Answer(const std::string &base, const std::string &key, const std::string &value,
                const std::string &profile = "vekfilt.ini") {
        dir.Profile(profile).Set(base, key, value);
    }

    std::string Input(const std::string &name, const std::string &bytes) {
        std::string path = dir.Root() + "/" + name;
        dir.WriteFile(path, bytes);
        return path;
    }

    // Runs vekpipe with these arguments, standard input from `input`, in
    // the directory pair's root.
    Result Run(std::vector<std::string> args, const std::string &input = "", Out out = Out::File) {
        std::string inPath = Input("stdin.bin", input);
        std::string outPath = dir.Root() + "/stdout.bin";
        std::string errPath = dir.Root() + "/stderr.bin";
        std::string exe = vektest::BinDir() + "/vekpipe";
        std::vector<char *> argv;
        argv.push_back(exe.data());
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipeFds[2] = {-1, -1};
        if (out == Out::ClosedPipe && pipe(pipeFds) != 0) ADD_FAILURE() << "pipe";
        std::string winDir = dir.Win();
        std::string root = dir.Root();
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(root.c_str()) != 0) _exit(126);
            setenv("WINDIR", winDir.c_str(), 1);
            setenv("LC_ALL", "C", 1);
            int in = open(inPath.c_str(), O_RDONLY);
            int o = out == Out::File   ? open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                    : out == Out::Full ? open("/dev/full", O_WRONLY)
                                       : pipeFds[1];
            if (out == Out::ClosedPipe) close(pipeFds[0]);
            int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (addressSpace) {
                rlimit lim{addressSpace, addressSpace};
                setrlimit(RLIMIT_AS, &lim);
            }
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        if (out == Out::ClosedPipe) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (out == Out::File) r.out = Slurp(outPath);
        r.err = Slurp(errPath);
        return r;
    }

    // vekpipe -d <mods> ...
    Result RunIn(std::vector<std::string> args, const std::string &input = "", Out out = Out::File) {
        args.insert(args.begin(), {"-d", dir.Mods()});
        return Run(args, input, out);
    }

    ModuleDir dir;
    rlim_t addressSpace = 0;  // a limit on vekpipe's address space; 0: none
};

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(Vekpipe, HelpVersionAndBadArguments) {
    Result help = Run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(Has(help.out, "usage: vekpipe [-d DIR] [-p PROFILE] [-m drop|clipboard] MODULE [FILE...]"));
    Result version = Run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("vekpipe ", 0), 0u);

    const std::vector<std::vector<std::string>> bad = {
        {},
        {"-m", "sideways", "probe"},
        {"-x", "probe"},
        {"--frobnicate"},
        {"-d"},
        {"-l", "probe"},
        {"-p", std::string(128, 'p'), "probe"},
    };
    for (const auto &args : bad) {
        SCOPED_TRACE(testing::PrintToString(args));
        Result r = Run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, "vekpipe: ")) << r.err;
    }
    // A module directory that is not one.
    Result r = Run({"-d", dir.Root() + "/nowhere", "probe"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "nowhere")) << r.err;
}

TEST_F(Vekpipe, ListShowsEveryModuleFileWithItsNamesOrWhyNot) {
    Answer("Second Probe", "Name", "second");
    Answer("Second Probe", "Title", "The second probe");
    Result r = RunIn({"-l"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> expected;
    for (const std::string &file : dir.DirectoryOrder()) {
        if (file == "probe.dll") expected.push_back("probe.dll\tprobe\tProbe probe");
        if (file == "Second Probe.dll") expected.push_back("Second Probe.dll\tsecond\tThe second probe");
        if (file == "partial.dll") expected.push_back("partial.dll\tpartial\tProbe partial");
        if (file == "noreg.dll")
            expected.push_back("noreg.dll\t(not accepted: no Register entry point: not a filter module)");
        if (file == "notalib.dll") expected.push_back("notalib.dll\t(not accepted: not a library)");
    }
    EXPECT_EQ(lines, expected);
}

TEST_F(Vekpipe, ModuleIsFoundByPathFileNameShortNameThenTitle) {
    Answer("Second Probe", "Convert", "tag");
    Answer("Second Probe", "Name", "shorty");
    Answer("Second Probe", "Title", "A Long Title");
    Answer("probe", "Title", "shorty");       // a title loses to a short name
    Answer("probe", "Name", "Second Probe");  // a short name loses to a file name
    const std::string upper = "ABC";
    const std::string tagged = "[mode=2 profile=vekfilt.ini]abc";
    struct Case {
        std::string module;
        std::string out;
    } cases[] = {
        {"probe", upper},
        {"PROBE", upper},
        {"second probe", tagged},  // the file "Second Probe.dll"
        {"SHORTY", tagged},
        {"a long title", tagged},
        {dir.Mods() + "/probe.dll", upper},
        {"mods/Second Probe.dll", tagged},  // relative to the working directory
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        Result r = RunIn({c.module}, "abc");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Vekpipe, ModuleErrors) {
    Answer("probe", "Accept", "0");
    struct Case {
        std::string module;
        std::string message;
    } cases[] = {
        {"nosuch", "no module nosuch"},
        {"probe", "Register refused"},
        {"noreg", "no Register entry point"},
        {"notalib", "not a library"},
        {dir.Mods() + "/missing.dll", "no such file"},
        {"partial", "no Convert entry point"},
        {dir.Root() + "/README", "is not a .dll file"},
        {dir.Root() + "/adir/", "is a directory"},
        {"notes.txt", "notes.txt is a file here, not a module"},
    };
    dir.WriteFile(dir.Root() + "/README", "a text");
    dir.WriteFile(dir.Root() + "/notes.txt", "a text");
    mkdir((dir.Root() + "/adir").c_str(), 0755);
    std::string file = Input("in.txt", "abc");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        Result r = RunIn({c.module, file}, "abc");
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_TRUE(Has(r.err, c.module)) << r.err;
    }
}

TEST_F(Vekpipe, ModeFollowsTheInputUnlessGiven) {
    Answer("probe", "Convert", "tag");
    Answer("probe", "Convert", "tag", "other.ini");
    std::string file = Input("in.txt", "abc");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"probe", file}, "[mode=1 profile=vekfilt.ini]abc"},
        {{"probe"}, "[mode=2 profile=vekfilt.ini]xyz"},
        {{"probe", "-"}, "[mode=2 profile=vekfilt.ini]xyz"},
        {{"-m", "drop", "probe"}, "[mode=1 profile=vekfilt.ini]xyz"},
        {{"-m", "clipboard", "probe", file}, "[mode=2 profile=vekfilt.ini]abc"},
        {{"-p", "other.ini", "probe", file}, "[mode=1 profile=other.ini]abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Result r = RunIn(c.args, "xyz");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(Vekpipe, FilesAreJoinedInOrderWithStandardInput) {
    std::string big(300000, 0);
    for (size_t i = 0; i < big.size(); ++i) big[i] = i % 61 == 60 ? '\n' : (char)('a' + i % 26);
    std::string bigUpper = big;
    for (char &c : bigUpper)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    std::string a = Input("a.txt", "one\r\n");
    std::string empty = Input("empty.txt", "");
    std::string b = Input("b with space.txt", big);

    Result r = RunIn({"probe", a, empty, "-", b}, "stdin\r\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "ONE\r\nSTDIN\r\n" + bigUpper);

    Result piped = RunIn({"probe"}, big);
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, bigUpper);
}

// vekpipe is a Unix filter: a FIFO or a process substitution named as a
// FILE is read to its end, as standard input is, joined with the rest.
TEST_F(Vekpipe, FifosAndProcessSubstitutionsAreReadToTheirEnd) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
    std::string fifo = dir.Root() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string a = Input("a.txt", "one ");
    struct Case {
        const char *what;
        std::string script;  // $0 is vekpipe, $1 the module directory
    } cases[] = {
        {"process substitution", "\"$0\" -d \"$1\" probe " + a + " <(printf 'two '; sleep 0.2; printf three)"},
        {"FIFO", "(printf 'two '; sleep 0.2; printf three) > " + fifo + " & \"$0\" -d \"$1\" probe " + a + " " + fifo +
                     "; s=$?; wait; exit $s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = dir.Root() + "/out.txt", err = dir.Root() + "/err.txt";
        // The script is quoted once more for the outer shell.
        std::string quoted;
        for (char ch : c.script) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        std::string cmd = "cd '" + dir.Root() + "' && WINDIR='" + dir.Win() + "' /bin/bash -c '" + quoted + "' '" +
                          vektest::BinDir() + "/vekpipe' '" + dir.Mods() + "' >" + out + " 2>" + err + " </dev/null";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(err);
        EXPECT_EQ(Slurp(out), "ONE TWO THREE");
    }
}

TEST_F(Vekpipe, UnreadableFileWritesNothing) {
    std::string a = Input("a.txt", "one");
    std::string missing = dir.Root() + "/missing.txt";
    for (const std::string &bad : {missing, dir.Mods()}) {
        SCOPED_TRACE(bad);
        Result r = RunIn({"probe", a, bad});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, bad)) << r.err;
    }
    for (const std::string &record : dir.Profile().Log("probe")) EXPECT_FALSE(Has(record, "CONVERT"));
}

// What went wrong reading an input is said: a file no text block can
// hold (4 GB or more, here sparse), no memory for one (a lowered address
// space limit, as prlimit --as sets), no such file, a directory.
TEST_F(Vekpipe, ReadFailuresSayWhatHappened) {
    std::string a = Input("a.txt", "one");
    struct Case {
        const char *what;
        unsigned long long size;  // a sparse file of this size; 0: `file` as it is
        std::string file;
        rlim_t addressSpace;
        std::string message;
    } cases[] = {
        {"4 GB", 0x100000000ull, "", 0, ": too large for a text block (4 GB or more)"},
        {"6 GB", 0x180000000ull, "", 0, ": too large for a text block (4 GB or more)"},
        {"4 GB - 1", 0xFFFFFFFFull, "", 0, ": too large for a text block (4 GB or more)"},
        {"1 GB, 300 MB of address space", 0x40000000ull, "", 300u << 20, ": out of memory"},
        {"no such file", 0, dir.Root() + "/missing.txt", 0, ": No such file or directory"},
        {"a directory", 0, dir.Mods(), 0, ": Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__)
        if (c.addressSpace) {
            std::printf("(skipped \"%s\": the address sanitizer needs its own address space)\n", c.what);
            continue;
        }
#endif
        std::string file = c.file;
        if (c.size) {
            file = Input("big.bin", "");
            ASSERT_EQ(truncate(file.c_str(), (off_t)c.size), 0);
        }
        addressSpace = c.addressSpace;
        Result r = RunIn({"probe", a, file});
        addressSpace = 0;
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Has(r.err, "vekpipe: " + file + c.message)) << r.err;
        for (const std::string &record : dir.Profile().Log("probe")) EXPECT_FALSE(Has(record, "CONVERT"));
        if (c.size) unlink(file.c_str());
    }
}

TEST_F(Vekpipe, NulByteEndsTheTextWithAWarning) {
    std::string file = Input("nul.txt", std::string("ab\0cd", 5));
    Result r = RunIn({"probe", file});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "AB");
    EXPECT_TRUE(Has(r.err, "warning")) << r.err;
    EXPECT_TRUE(Has(r.err, "offset 2")) << r.err;
    EXPECT_TRUE(Has(r.err, "nul.txt")) << r.err;

    // Joined, the next input's text follows where the NUL cut the first.
    Result joined = RunIn({"probe", file, Input("after.txt", "ef")});
    EXPECT_EQ(joined.out, "ABEF");

    Result in = RunIn({"probe"}, std::string("xyz\0", 4));
    EXPECT_EQ(in.out, "XYZ");
    EXPECT_TRUE(Has(in.err, "offset 3")) << in.err;

    // The text is read in pieces: the first NUL counts, in whichever piece
    // it lies, from a file or a stream.
    std::string big(700000, 'a');
    big[300001] = '\0';
    big[600000] = '\0';
    for (const std::string &arg : {Input("big.txt", big), std::string()}) {
        Result r2 = arg.empty() ? RunIn({"probe"}, big) : RunIn({"probe", arg});
        EXPECT_EQ(r2.out, std::string(300001, 'A'));
        EXPECT_TRUE(Has(r2.err, "offset 300001;")) << r2.err;
    }
}

// A large file's text is mapped into its block, not read: at the sizes
// where its NUL falls past the file's last page or inside it, the module
// gets the whole text, and what it hands back (the block itself, or a new
// one) comes out whole, the file untouched.
TEST_F(Vekpipe, LargeFilesComeOutWholeAndStayUnchanged) {
    for (size_t n : {size_t(65536), size_t(65537), size_t(3 << 20) - 1}) {
        SCOPED_TRACE(n);
        std::string text(n, 'a');
        for (size_t i = 0; i < n; ++i) text[i] = i % 41 == 40 ? '\n' : (char)('a' + i * 7 % 26);
        std::string upper = text;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        std::string file = Input("large.txt", text);
        for (const char *convert : {"same", "upper"}) {
            Answer("probe", "Convert", convert);
            Result r = RunIn({"probe", file});
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(r.out == (std::string(convert) == "same" ? text : upper)) << convert << " " << r.out.size();
        }
        EXPECT_TRUE(Slurp(file) == text);
    }
}

// The modules end lines with CR LF; LF alone is told of, and the bytes
// still go through as they are.
TEST_F(Vekpipe, LinesEndingInLfAloneAreToldOf) {
    struct Case {
        const char *in;
        bool warned;
    } const cases[] = {{"b\na\n", true}, {"\n", true}, {"b\r\na\n", false}, {"no line end", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        Result r = RunIn({"probe", "-"}, c.in);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(Has(r.err, "LF alone"), c.warned) << r.err;
    }
}

TEST_F(Vekpipe, ModuleFailureIsExitThree) {
    Answer("probe", "Convert", "beep");
    Result beep = RunIn({"probe"}, "kept as it was");
    EXPECT_EQ(beep.code, 3);
    EXPECT_EQ(beep.out, "kept as it was");
    EXPECT_TRUE(Has(beep.err, "beep")) << beep.err;

    Answer("probe", "Convert", "zero");
    Result zero = RunIn({"probe"}, "lost");
    EXPECT_EQ(zero.code, 3);
    EXPECT_EQ(zero.out, "");
    EXPECT_TRUE(Has(zero.err, "no text")) << zero.err;
}

TEST_F(Vekpipe, WriteErrorIsExitOne) {
    for (Out out : {Out::Full, Out::ClosedPipe}) {
        SCOPED_TRACE(out == Out::Full ? "full disk" : "closed pipe");
        Result r = RunIn({"probe"}, "abc", out);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, "cannot write")) << r.err;
    }
}

// Module files that are no whole module of ours, beside a good one: a copy
// of vekuniq cut short anywhere in its first 20 KB, and a foreign shared
// object first in name whose constructor would leave a mark. Each is
// refused with a line on standard error, no foreign code runs, and the
// good module is listed and used.
TEST_F(Vekpipe, CutShortAndForeignModulesAreRefusedAndTheOthersServe) {
    namespace fs = std::filesystem;
    fs::remove_all(dir.Mods());
    fs::create_directories(dir.Mods());
    dir.Add("veksort.dll", "veksort.dll");
    dir.Add("kforeign.dll", "aaa.dll");
    const std::string uniq = Slurp(vektest::BinDir() + "/vekuniq.dll");
    ASSERT_GT(uniq.size(), 20u * 1024);
    const std::string mark = dir.Root() + "/mark";
    setenv("KFOREIGN_MARK", mark.c_str(), 1);
    for (size_t kb : {1, 2, 4, 8, 12, 16, 20}) {
        SCOPED_TRACE(std::to_string(kb) + " KB");
        dir.WriteFile(dir.Mods() + "/vekuniq.dll", uniq.substr(0, kb * 1024));
        Result list = RunIn({"-l"});
        EXPECT_EQ(list.code, 0) << list.err;
        EXPECT_TRUE(Has(list.out, "veksort.dll\tveksort\t")) << list.out;
        EXPECT_TRUE(Has(list.out, "vekuniq.dll\t(not accepted: not a library)")) << list.out;
        EXPECT_TRUE(Has(list.out, "aaa.dll\t(not accepted: not a library)")) << list.out;
        EXPECT_TRUE(Has(list.err, "vekuniq.dll is not loaded: it is cut short")) << list.err;
        EXPECT_TRUE(Has(list.err, "aaa.dll is not loaded: no module table: not a module of this system")) << list.err;
        // Said once each, though the list loads a refused file twice.
        EXPECT_EQ(std::count(list.err.begin(), list.err.end(), '\n'), 2) << list.err;

        Result sorted = RunIn({"veksort"}, "b\r\na\r\n");
        EXPECT_EQ(sorted.code, 0) << sorted.err;
        EXPECT_EQ(sorted.out, "a\r\nb\r\n");
        Result cut = RunIn({"vekuniq"}, "a\r\n");
        EXPECT_EQ(cut.code, 2);
        EXPECT_TRUE(Has(cut.err, "it is cut short")) << cut.err;
    }
    Result foreign = RunIn({"aaa"}, "a\r\n");
    EXPECT_EQ(foreign.code, 2);
    unsetenv("KFOREIGN_MARK");
    EXPECT_FALSE(fs::exists(mark)) << "the foreign constructor ran";
}

// vekfilt.ini as something that is no settings file: vekpipe neither waits
// on it nor reads it without end; the module runs on its defaults, and
// one line says why. (A FIFO nobody writes is opened by a helper while
// vekpipe still waits on it after a while, so the test ends either way.)
TEST_F(Vekpipe, ProfileThatIsNoFileReadsAsEmpty) {
    namespace fs = std::filesystem;
    dir.Add("veksort.dll", "veksort.dll");
    const std::string ini = dir.Win() + "/vekfilt.ini";
    struct Case {
        const char *what;
        const char *linkTo;
    } cases[] = {{"a FIFO", nullptr}, {"/dev/zero", "/dev/zero"}, {"/proc/self/pagemap", "/proc/self/pagemap"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(ini);
        if (c.linkTo)
            fs::create_symlink(c.linkTo, ini);
        else
            ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0);
        std::atomic<bool> done{false}, hung{false};
        std::thread unblock([&] {
            for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            while (!done && !c.linkTo) {
                int fd = open(ini.c_str(), O_WRONLY | O_NONBLOCK);  // succeeds only with a reader waiting
                if (fd >= 0) {
                    hung = true;
                    close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        Result r = RunIn({"veksort"}, "b\r\na\r\n");
        done = true;
        unblock.join();
        EXPECT_FALSE(hung) << "vekpipe waited on the FIFO";
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "a\r\nb\r\n");
        EXPECT_TRUE(Has(r.err, "vekfilt.ini is read as an empty profile")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A module reads its settings one by one; the file is read once for them.
TEST_F(Vekpipe, ProfileIsReadOncePerRun) {
    dir.Add("veksort.dll", "veksort.dll");
    const std::string ini = dir.Win() + "/vekfilt.ini";
    dir.WriteFile(ini, "[VekSort]\r\nReverse=True\r\n");
    struct timespec old[2];
    clock_gettime(CLOCK_REALTIME, &old[0]);
    old[0].tv_sec -= 3600;  // a file written an hour ago
    old[1] = old[0];
    ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), old, 0), 0);
    // Opens and closes alternate, so no event folds into the one before.
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, ini.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    Result r = RunIn({"veksort"}, "a\r\nb\r\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "b\r\na\r\n");  // the settings were read
    int opens = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = read(in, buf, sizeof buf)) > 0;)
        for (char *p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
            if (reinterpret_cast<inotify_event *>(p)->mask & IN_OPEN) ++opens;
    close(in);
    EXPECT_EQ(opens, 1);
}

}  // namespace
