// The clipboard of a Wayland compositor, natively: a data-control client
// (ext_data_control_manager_v1, else zwlr_data_control_manager_v1) that
// sees every copy, whichever window has the focus, and sets the selection
// itself. The X11 bridge keeps the bell and the instance claim.
//
// It runs on a thread of its own with its own connection, polling it, a
// wake pipe and the descriptors of the transfers in hand; no transfer
// blocks it and each has a deadline.
#pragma once

#include "../x11/clipboard_source.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace win16::wayland {

using x11::ClipboardSource;
using x11::ForeignCopy;
using x11::TextBlock;
using x11::Verdict;

// The data-control manager to use among the globals a compositor offers
// (their interface names): the ext one first, then the wlroots one.
enum class Manager { Neither, Ext, Wlr };
Manager ChooseManager(const std::vector<std::string> &interfaces);

// The type our own selections carry beside the text: a selection that
// offers it is ours (or a copy of ours) and is not converted again.
inline constexpr const char *kOwnType = "application/x-vekfilt-owner";

// What the types an offer lists make of it: with Verdict::Text, the text
// type to fetch; otherwise it is left with its owner. `ours`: it carries
// kOwnType.
struct Judgement {
    Verdict verdict = Verdict::NoText;
    std::string type;
    bool ours = false;
};
Judgement Judge(const std::vector<std::string> &types);

class WaylandSource final : public ClipboardSource {
public:
    // Connects to the compositor WAYLAND_DISPLAY names; null when it is
    // not set, cannot be reached, or offers no data-control manager and
    // seat.
    static std::unique_ptr<WaylandSource> Connect();
    ~WaylandSource() override;
    WaylandSource(const WaylandSource &) = delete;
    WaylandSource &operator=(const WaylandSource &) = delete;

    Manager Chosen() const;
    // Rings the bell for a fetch that failed; before Start. Called on the
    // source's thread.
    void SetBell(std::function<void()> bell);

    void Start(ForeignFn onForeign) override;
    void Publish(std::string cp932, std::optional<bool> lfLines = std::nullopt) override;
    // Hands our text to a keeper (StartKeeper) when the selection is still
    // ours, then ends the thread; within a time limit.
    void Stop() override;

    // In a keeper, instead of Start: owns the selection with `utf8` and
    // serves it on this thread until another program takes it or the
    // compositor goes.
    void Keep(TextBlock utf8);

    struct Impl;

private:
    explicit WaylandSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The name the keeper goes by (in argv, and so in ps); before the threads
// start.
void SetKeeperName(std::string name);

// The keeper on Wayland: a process of this program's, started again, that
// owns a data-control source with `utf8` until it is cancelled. False when
// it could not be started.
bool StartKeeper(std::string_view utf8);

// First thing in a program started from a shell: in a keeper started by
// StartKeeper, keeps the selection and gives the exit code; else -1. It
// takes its process name from `argv0`.
int KeepSelectionIfAsked(const char *argv0);

}  // namespace win16::wayland
