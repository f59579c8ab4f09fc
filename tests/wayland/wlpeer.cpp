// Another Wayland program beside vekfilt, speaking data control itself, as
// the tests need it to misbehave. It tells what happens on standard error,
// a line each.
//
//   wlpeer offer MODE FILE TYPE...  sets the selection with these types, the
//                                   bytes of FILE for each; MODE is how it
//                                   answers a read: normal, silent (never
//                                   writes), endless (writes without end)
//                                   or early (closes at once). Ends when
//                                   its selection is cancelled.
//   wlpeer stall                    asks for the selection's text and never
//                                   reads it.
//   wlpeer rewrite MAX              reverses the lines of every other
//                                   program's text copied, MAX times at most.
#include "wlr-data-control-unstable-v1.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char *kUtf8 = "text/plain;charset=utf-8";
// Offered beside kUtf8 by the rewriter. When the selection event for its own copy comes back, main
// finds this type and leaves it alone instead of reversing its own result again.
constexpr const char *kMine = "application/x-test-rewriter";

wl_seat *g_seat;
zwlr_data_control_manager_v1 *g_manager;
zwlr_data_control_device_v1 *g_device;
zwlr_data_control_source_v1 *g_source;
std::string g_mode, g_text;
bool g_cancelled = false;
std::vector<int> g_silent;  // held open, never written
struct Writer {
    int fd;
    // Bytes of g_text written so far; the endless mode ignores it when it picks what to write.
    size_t at;
};
std::vector<Writer> g_writers;

// Flushed line by line, since the tests poll this output for words such as "ready", "send" and
// "round" while the program runs.
void Say(const std::string &s) {
    std::fprintf(stderr, "%s\n", s.c_str());
    std::fflush(stderr);
}

// Runs during main's first roundtrip. The first seat announced is kept and later ones are ignored;
// both globals are bound at version 1, where the primary selection event does not exist yet.
void Global(void *, wl_registry *r, uint32_t name, const char *iface, uint32_t) {
    if (!std::strcmp(iface, "wl_seat") && !g_seat)
        g_seat = static_cast<wl_seat *>(wl_registry_bind(r, name, &wl_seat_interface, 1));
    if (!std::strcmp(iface, "zwlr_data_control_manager_v1"))
        g_manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(r, name, &zwlr_data_control_manager_v1_interface, 1));
}
void GlobalRemove(void *, wl_registry *, uint32_t) {}

// The descriptor belongs to this program from here on. A silent one stays open, so the reader sees
// neither data nor an end; an early one is closed, so the reader gets an end of file after no
// bytes; any other mode queues it for main's loops to write.
void OnSend(void *, zwlr_data_control_source_v1 *, const char *type, int32_t fd) {
    Say(std::string("send ") + type);
    if (g_mode == "silent") {
        g_silent.push_back(fd);
    } else if (g_mode == "early") {
        close(fd);
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        g_writers.push_back({fd, 0});
    }
}
// Ends the offer loop in main. The rewrite loop does not look at the flag, and there the old
// source is destroyed by the next SetSelection.
void OnCancelled(void *, zwlr_data_control_source_v1 *) {
    Say("cancelled");
    g_cancelled = true;
}
const zwlr_data_control_source_v1_listener kSourceListener{OnSend, OnCancelled};

void SetSelection(const std::vector<std::string> &types) {
    if (g_source) zwlr_data_control_source_v1_destroy(g_source);
    g_source = zwlr_data_control_manager_v1_create_data_source(g_manager);
    zwlr_data_control_source_v1_add_listener(g_source, &kSourceListener, nullptr);
    // All types must be offered before set_selection; the protocol makes a later offer an error.
    for (const std::string &t : types) zwlr_data_control_source_v1_offer(g_source, t.c_str());
    zwlr_data_control_device_v1_set_selection(g_device, g_source);
}

// Offers as they come, and the selection's.
struct OfferTypes {
    zwlr_data_control_offer_v1 *offer;
    std::vector<std::string> types;
};
std::vector<OfferTypes> g_offers;
zwlr_data_control_offer_v1 *g_selection;
bool g_newSelection = false;

void OnOfferType(void *, zwlr_data_control_offer_v1 *o, const char *type) {
    for (OfferTypes &t : g_offers)
        if (t.offer == o) t.types.emplace_back(type);
}
const zwlr_data_control_offer_v1_listener kOfferListener{OnOfferType};
void OnDataOffer(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *o) {
    // The listener has to be attached inside this handler: the offer's type events follow
    // directly, and libwayland drops events for an object that has no listener.
    zwlr_data_control_offer_v1_add_listener(o, &kOfferListener, nullptr);
    g_offers.push_back({o, {}});
}
// The offer is null when the selection is empty, so users of g_selection test it first.
void OnSelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *o) {
    g_selection = o;
    g_newSelection = true;
}
void OnFinished(void *, zwlr_data_control_device_v1 *) { std::exit(3); }
void OnPrimary(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *) {}
const zwlr_data_control_device_v1_listener kDeviceListener{OnDataOffer, OnSelection, OnFinished, OnPrimary};

// The pointer leads into g_offers and holds only until OnDataOffer adds an entry, so it must not
// be kept across a dispatch.
const std::vector<std::string> *TypesOf(zwlr_data_control_offer_v1 *o) {
    for (const OfferTypes &t : g_offers)
        if (t.offer == o) return &t.types;
    return nullptr;
}

// Blocks until the owner closes its end and dispatches nothing meanwhile. Asking for this
// program's own selection would hang, as OnSend could not run; main's test for kMine prevents
// that. A failed pipe gives an empty text.
std::string Receive(wl_display *d, zwlr_data_control_offer_v1 *o) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    zwlr_data_control_offer_v1_receive(o, kUtf8, fds[1]);
    // libwayland duplicated the descriptor when it queued the request. While this copy stayed
    // open, the read below would never see the end of the file.
    close(fds[1]);
    wl_display_flush(d);
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return s;
}

// Each line gets a newline, even a last one that had none: "a\nb" becomes "b\na\n". An empty text
// stays empty.
std::string Reversed(const std::string &s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::reverse(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    // A write to a pipe whose reader has left then fails with an error instead of killing the
    // program, which is how "reader gone" can be told.
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2) return 2;
    std::string what = argv[1];
    wl_display *d = wl_display_connect(nullptr);
    if (!d) {
        Say("no compositor");
        return 1;
    }
    wl_registry *r = wl_display_get_registry(d);
    static const wl_registry_listener rl{Global, GlobalRemove};
    wl_registry_add_listener(r, &rl, nullptr);
    wl_display_roundtrip(d);
    if (!g_manager || !g_seat) {
        Say("no data control");
        return 1;
    }
    g_device = zwlr_data_control_manager_v1_get_data_device(g_manager, g_seat);
    zwlr_data_control_device_v1_add_listener(g_device, &kDeviceListener, nullptr);
    // Brings in the selection that exists already, with its types; stall relies on g_selection
    // being set here.
    wl_display_roundtrip(d);

    if (what == "offer" && argc >= 5) {
        g_mode = argv[2];
        std::ifstream f(argv[3], std::ios::binary);
        g_text.assign(std::istreambuf_iterator<char>(f), {});
        SetSelection(std::vector<std::string>(argv + 4, argv + argc));
        // The compositor has handled the new selection once this returns, so a test that sees
        // "ready" can paste at once.
        wl_display_roundtrip(d);
        Say("ready");
        static const std::string endless(1 << 16, 'x');
        while (!g_cancelled) {
            std::vector<pollfd> fds{{wl_display_get_fd(d), POLLIN, 0}};
            for (const Writer &w : g_writers) fds.push_back({w.fd, POLLOUT, 0});
            wl_display_flush(d);
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                // This may add writers through OnSend. They go at the end, so fds[i] still matches
                // g_writers[i - 1] for those polled, and the new ones wait for the next pass.
                if (wl_display_dispatch(d) < 0) return 1;
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                Writer &w = g_writers[i - 1];
                if (!fds[i].revents) continue;
                const std::string &src = g_mode == "endless" ? endless : g_text;
                // Normal mode resumes where it stopped: if 65536 of 100000 bytes went out, the
                // next write offers the 34464 left. Endless mode sends its block from the start
                // each time.
                ssize_t n = write(w.fd, src.data() + (g_mode == "endless" ? 0 : w.at),
                                  src.size() - (g_mode == "endless" ? 0 : w.at));
                if (n > 0) w.at += static_cast<size_t>(n);
                // An empty text ends here on its first pass, since 0 bytes written already equals
                // its size, and the reader gets an end of file.
                if (n < 0 || (g_mode != "endless" && w.at == g_text.size())) {
                    if (n < 0) Say("reader gone");
                    close(w.fd);
                    // Only marked here and erased after the loop, as erasing now would shift the
                    // indexes that tie g_writers to fds.
                    w.fd = -1;
                }
            }
            std::erase_if(g_writers, [](const Writer &w) { return w.fd < 0; });
        }
        return 0;
    }
    if (what == "stall") {
        if (!g_selection) return 1;
        int fds[2];
        if (pipe(fds) != 0) return 1;
        zwlr_data_control_offer_v1_receive(g_selection, kUtf8, fds[1]);
        close(fds[1]);
        wl_display_flush(d);
        Say("stalled");
        // The read end stays open and unread, so the owner's writes stall once the pipe is full.
        // Only a signal ends this mode.
        for (;;) pause();
    }
    if (what == "rewrite" && argc == 3) {
        int most = std::atoi(argv[2]), rounds = 0;
        Say("ready");
        while (wl_display_dispatch(d) >= 0) {
            // Serves what is asked at once, blocking: the test's texts are small.
            for (Writer &w : g_writers) {
                // Undoes the O_NONBLOCK set in OnSend, so that a single write can deliver the
                // whole text.
                fcntl(w.fd, F_SETFL, fcntl(w.fd, F_GETFL) & ~O_NONBLOCK);
                (void)!write(w.fd, g_text.data(), g_text.size());
                close(w.fd);
            }
            g_writers.clear();
            if (!g_newSelection || !g_selection) continue;
            // Cleared before the types are judged, so a selection that is passed over is not
            // looked at again on the next event.
            g_newSelection = false;
            const std::vector<std::string> *types = TypesOf(g_selection);
            if (!types || std::count(types->begin(), types->end(), kMine) ||
                !std::count(types->begin(), types->end(), kUtf8) || rounds >= most)
                continue;
            std::string text = Receive(d, g_selection);
            // Replaced before SetSelection, so that a read of the new selection is answered with
            // the new text.
            g_text = Reversed(text);
            g_mode = "normal";
            SetSelection({kUtf8, kMine});
            Say("round " + std::to_string(++rounds));
            wl_display_flush(d);
        }
        return 0;
    }
    // Also reached when arguments are lacking, such as offer without a type or rewrite without its
    // MAX.
    return 2;
}
