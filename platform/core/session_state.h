// The desktop session: every piece of layer state hangs off this one object,
// so StartSession gives a clean desktop. Each area keeps its state in a
// struct of its own (declared in that area's folder) and reaches it through
// Kernel(), User(), Shell().
#pragma once

#include <win16/session.h>

#include "handles.h"

#include <memory>

namespace win16 {

struct KernelState;  // platform/kernel/kernel_state.h
struct UserState;    // platform/user/user_state.h
struct ShellState;   // platform/shell/shell_state.h

struct Session {
    SessionOptions options;  // resolved: no empty field
    bool japanese = false;
    HandleTable handles;
    size_t badHandles = 0;  // calls made with bad handles, for tests
    // Each area defines its deleter next to its state; the areas are made on
    // first use. Torn down shell, user, kernel: windows go before the
    // libraries whose code they may call.
    struct AreaDeleter {
        void operator()(KernelState *) const;
        void operator()(UserState *) const;
        void operator()(ShellState *) const;
    };
    std::unique_ptr<KernelState, AreaDeleter> kernel;
    std::unique_ptr<UserState, AreaDeleter> user;
    std::unique_ptr<ShellState, AreaDeleter> shell;

    explicit Session(const SessionOptions &resolved);
    ~Session();
};

namespace detail {
extern Session *current;  // the running (or ending) session, or nullptr
Session &StartDefaultSession();
}  // namespace detail

// The current session. Starts one with the environment's defaults when none
// is running, so a program that never heard of sessions just works. Inline:
// every call of the layer begins here.
inline Session &S() { return detail::current ? *detail::current : detail::StartDefaultSession(); }
inline HandleTable &Handles() { return S().handles; }
KernelState &Kernel();
UserState &User();
ShellState &Shell();

// Counts the call and hands it to the session's onBadHandle.
void ReportBadHandle(const char *api, WORD h);

}  // namespace win16
