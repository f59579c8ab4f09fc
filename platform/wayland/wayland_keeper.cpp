// The selection after the program, on Wayland: this program started again
// in a session of its own, owning a data-control source with the text
// until another program's copy cancels it or the compositor goes.
#include "wayland_source.h"

#include "tracing.h"
#include "x11/keeper_spawn.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace win16::wayland {

namespace {

// The keeper finds its text on this descriptor, named by this variable.
constexpr const char *kTextVar = "WIN16_WAYLAND_KEEPER_FD";
constexpr int kTextFd = 3;

// Set once this executable has shown it answers the keeper's call (see
// the X11 keeper): a test's own source would only run the test again.
bool g_answersKeeperCall = false;

std::string g_keeperName = "keeper";

}  // namespace

void SetKeeperName(std::string name) {
    if (!name.empty()) g_keeperName = std::move(name);
}

bool StartKeeper(std::string_view utf8) {
    if (!g_answersKeeperCall) return false;
    int fd = x11::KeeperTextFile(utf8, kTextFd);
    if (fd < 0) return false;
    pid_t pid = x11::SpawnKeeper(g_keeperName, {std::string(kTextVar) + "=" + std::to_string(kTextFd)},
                                 {{fd, kTextFd}});
    close(fd);
    if (pid < 0) return false;
    x11::Trace("the selection goes to process %d", static_cast<int>(pid));
    return true;
}

int KeepSelectionIfAsked(const char *argv0) {
    g_answersKeeperCall = true;
    const char *v = std::getenv(kTextVar);
    if (!v) return -1;
    TextBlock text;
    if (!x11::TakeKeeperText(argv0, kTextVar, text)) return 1;
    std::unique_ptr<WaylandSource> source = WaylandSource::Connect();
    if (!source) return 1;
    source->Keep(std::move(text));
    return 0;
}

}  // namespace win16::wayland
