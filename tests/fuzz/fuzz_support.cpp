#include "fuzz_support.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

std::string windowsDir;

std::string ExeDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path().string() : exe.parent_path().string();
}

}  // namespace

void EnsureSession() {
    if (win16::HaveSession()) return;
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    windowsDir = (base / ("vekfuzz-" + std::to_string(getpid()))).string();
    fs::remove_all(windowsDir);
    fs::create_directories(windowsDir);
    atexit([] {
        std::error_code ec;
        fs::remove_all(windowsDir, ec);
    });
    win16::SessionOptions o;
    const char *bin = getenv("VEK_BIN");
    o.currentDir = bin ? bin : ExeDir();
    o.windowsDir = windowsDir;
    o.language = "en";
    o.onBadHandle = [](const char *api, WORD h) {
        Fail("a call with a bad handle", std::string(api) + " " + std::to_string(h));
    };
    win16::StartSession(o);
}

const std::string &WindowsDir() { return windowsDir; }

Module &LoadModule(const char *name) {
    // Kept for the whole process: the modules stay loaded between inputs.
    static auto &loaded = *new std::vector<std::pair<std::string, Module *>>;
    for (auto &e : loaded)
        if (e.first == name) return *e.second;
    EnsureSession();
    Module *m = new Module;
    m->hLib = LoadLibrary(name);
    if (m->hLib < 32) Fail("LoadLibrary", name);
    m->pfnRegister = (REGISTERPROC)GetProcAddress(m->hLib, FILTER_REGISTER);
    m->pfnConvert = (CONVERTPROC)GetProcAddress(m->hLib, FILTER_CONVERT);
    if (!m->pfnRegister || !m->pfnConvert) Fail("entry points", name);
    m->info.cbSize = FILTERINFO_SIZE;
    strcpy(m->info.szProfile, VEKFILT_PROFILE);
    m->info.language = UI_ENGLISH;
    Reregister(*m);
    loaded.emplace_back(name, m);
    return *m;
}

void Reregister(Module &m) {
    // The icon REGISTER loads is the module's resource, not a new object
    // each time; registration must not leak.
    if (m.pfnRegister(&m.info) != 1) Fail("REGISTER refused");
}

HGLOBAL MakeBlock(const std::string &text, bool withNul, const std::string &slack) {
    DWORD cb = (DWORD)(text.size() + (withNul ? 1 : 0) + slack.size());
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb);
    if (!h) Fail("GlobalAlloc for the input");
    if (cb) {
        char *p = (char *)GlobalLock(h);
        memcpy(p, text.data(), text.size());
        if (withNul) p[text.size()] = 0;
        memcpy(p + text.size() + (withNul ? 1 : 0), slack.data(), slack.size());
        GlobalUnlock(h);
    }
    return h;
}

std::string TextOf(HGLOBAL h, bool *terminated) {
    DWORD cb = GlobalSize(h);
    if (terminated) *terminated = false;
    if (!cb) return std::string();
    const char *p = (const char *)GlobalLock(h);
    if (!p) Fail("GlobalLock of a result");
    const char *nul = (const char *)memchr(p, 0, cb);
    if (terminated) *terminated = nul != nullptr;
    std::string s(p, nul ? (size_t)(nul - p) : cb);
    GlobalUnlock(h);
    return s;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t crlf = text.find("\r\n", pos);
        size_t end = crlf == std::string::npos ? text.size() : crlf + 2;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

std::string Show(const std::string &s, size_t max) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size() && i < max; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back((char)c);
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    if (s.size() > max) out += "...";
    return out + "\"";
}

}  // namespace fuzz
