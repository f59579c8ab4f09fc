#include "session_state.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace win16 {

namespace {
std::unique_ptr<Session> g_session;
// The session being torn down: code that runs while it ends (a library's
// WEP, a window procedure seeing WM_DESTROY) still talks to it.
Session *g_closing = nullptr;

void DropSession() {
    if (!g_session) return;
    g_closing = g_session.get();
    g_session.reset();
    g_closing = nullptr;
    detail::current = nullptr;
}

// Destroys an area while its pointer still answers Kernel(), User()...
template <class T>
void DropArea(std::unique_ptr<T, Session::AreaDeleter> &p) {
    if (!p) return;
    p.get_deleter()(p.get());
    p.release();
}

std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}
}  // namespace

Session::Session(const SessionOptions &resolved) : options(resolved), japanese(resolved.language == "ja") {}

Session::~Session() {
    // Explicit order; see AreaDeleter.
    DropArea(shell);
    DropArea(user);
    DropArea(kernel);
}

SessionOptions ResolveOptions(SessionOptions o) {
    if (o.windowsDir.empty()) {
        o.windowsDir = Env("WINDIR");
        if (o.windowsDir.empty()) {
            std::string base = Env("XDG_CONFIG_HOME");
            if (base.empty()) base = Env("HOME") + "/.config";
            o.windowsDir = base + "/" + (o.settingsFolder.empty() ? "win16" : o.settingsFolder);
        }
    }
    if (o.language.empty()) {
        std::string loc = Env("LC_ALL");
        if (loc.empty()) loc = Env("LC_MESSAGES");
        if (loc.empty()) loc = Env("LANG");
        o.language = loc.rfind("ja", 0) == 0 ? "ja" : "en";
    }
    if (o.currentDir.empty()) {
        char buf[4096];
        o.currentDir = getcwd(buf, sizeof buf) ? buf : ".";
    }
    if (o.screenWidth <= 0) o.screenWidth = 640;
    if (o.screenHeight <= 0) o.screenHeight = 480;
    return o;
}

void StartSession(const SessionOptions &options) {
    DropSession();
    g_session = std::make_unique<Session>(ResolveOptions(options));
    detail::current = g_session.get();
    // The areas' states are made now, while memory is sure to be there:
    // made on first use, they would be made inside a program's call, which
    // cannot fail by its result when there is no memory for them.
    Kernel();
    Shell();
}

void EndSession() { DropSession(); }

bool HaveSession() { return g_session != nullptr; }

Session *detail::current = nullptr;

Session &detail::StartDefaultSession() {
    if (!g_session && g_closing) return *g_closing;
    if (!g_session) {
        g_session = std::make_unique<Session>(ResolveOptions({}));
        current = g_session.get();
        Kernel();
        Shell();
    }
    current = g_session.get();
    return *g_session;
}

bool JapaneseSession() { return S().japanese; }

void ReportBadHandle(const char *api, WORD h) {
    Session &s = S();
    ++s.badHandles;
    if (s.options.onBadHandle) s.options.onBadHandle(api, h);
}

}  // namespace win16
