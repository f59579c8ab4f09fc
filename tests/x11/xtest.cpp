#include "xtest.h"

#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;

namespace xtest {

bool UnderCi() {
    const char *ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

void PrintTo(const Pasted &p, std::ostream *os) {
    if (p.timedOut) {
        *os << "<xclip -o cut off at its limit>";
    } else if (p.status != 0) {
        *os << "<xclip -o ended with " << p.status << ": " << p.err.substr(0, 200) << ">";
    } else if (p.text.size() > 200) {
        *os << p.text.size() << " bytes: " << ::testing::PrintToString(p.text.substr(0, 200)) << "...";
    } else {
        *os << ::testing::PrintToString(p.text);
    }
}

std::ostream &operator<<(std::ostream &os, const Pasted &p) {
    PrintTo(p, &os);
    return os;
}

std::vector<pid_t> OurPrograms(const std::string &display, const std::string &windir) {
    std::vector<pid_t> out;
    std::string exe = std::filesystem::canonical(Bin() + "/vekfilt").string();
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        pid_t pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        std::error_code gone;
        if (std::filesystem::read_symlink(e.path() / "exe", gone).string() != exe) continue;
        std::string environ = ReadFile((e.path() / "environ").string());
        if (environ.find("DISPLAY=" + display + '\0') == std::string::npos ||
            environ.find("WINDIR=" + windir + '\0') == std::string::npos)
            continue;
        // A zombie has quit already.
        std::string stat = ReadFile((e.path() / "stat").string());
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
        out.push_back(pid);
    }
    return out;
}

Xclip::Xclip(const std::map<std::string, std::string> &env, const std::string &dir)
    : xclip_(Which("xclip")), dir_(dir), env_(env) {
    auto display = env.find("DISPLAY");
    if (display != env.end()) owners_ = std::make_unique<OwnerWatch>(display->second);
}

::testing::AssertionResult Xclip::Copy(const std::string &utf8, std::chrono::milliseconds limit) {
    if (!Ok()) return ::testing::AssertionFailure() << "no xclip, or no XFixes to see its claim";
    std::string f = dir_ + "/copy.txt";
    WriteFile(f, utf8);
    size_t before = Claims();
    Result r = Run({xclip_, "-selection", "clipboard", "-i", f}, env_, limit);
    if (r.status != 0)
        return ::testing::AssertionFailure() << "xclip -i " << (r.timedOut ? "cut off" : "failed") << ": " << r.err;
    if (!WaitFor([&] { return Claims() > before; }, limit))
        return ::testing::AssertionFailure() << "xclip did not take the clipboard within its limit";
    return ::testing::AssertionSuccess();
}

Pasted Xclip::Paste(const std::string &target, std::chrono::milliseconds limit) {
    Result r = Run({xclip_, "-selection", "clipboard", "-t", target, "-o"}, env_, limit);
    Pasted p;
    p.status = r.status;
    p.timedOut = r.timedOut;
    p.text = std::move(r.out);
    p.err = std::move(r.err);
    return p;
}

Pasted Xclip::PasteWhen(const std::string &want, std::chrono::milliseconds limit, const std::string &target,
                        std::chrono::milliseconds tryLimit) {
    Pasted got;
    WaitFor([&] { return (got = Paste(target, tryLimit)) == want; }, limit);
    return got;
}

size_t BellsWhen(BellEar &ear, size_t want, std::chrono::milliseconds limit) {
    size_t got = 0;
    WaitFor([&] { return (got = ear.Count()) >= want; }, limit);
    return got;
}

bool X11Test::StartServer() {
    StopServer();
    server_ = std::make_unique<XServer>();
    if (!server_->Ok()) {
        NoServer(server_->Why());
        return false;
    }
    const std::string &display = server_->Display();
    env_ = ProgramEnv(display, dir_.Path(), "C");
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) {
        NoServer("cannot open " + display);
        return false;
    }
    ear_ = std::make_unique<BellEar>(display);
    if (!ear_->Ok()) {
        NoServer("no XKB on " + display);
        return false;
    }
    clip_ = Xclip(env_, dir_.Path());
    return true;
}

void X11Test::Disconnect() {
    clip_ = Xclip();
    ear_.reset();
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
}

std::string X11Test::StopServer() {
    Disconnect();
    std::string display = server_ && server_->Ok() ? server_->Display() : "";
    server_.reset();
    return display;
}

void X11Test::NoServer(const std::string &why) {
    if (UnderCi()) GTEST_FAIL() << why << " (CI=true: the X11 tests must run)";
    GTEST_SKIP() << why;
}

}  // namespace xtest
