#include "wayland_source.h"

#include "ext-data-control-v1.h"
#include "wlr-data-control-unstable-v1.h"
#include "tracing.h"
#include "../x11/fetch_ceiling.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>
#include <unordered_map>

namespace win16::wayland {

namespace {

#define TRACE(...)                                   \
    do {                                             \
        if (x11::Tracing()) x11::Trace(__VA_ARGS__); \
    } while (0)

using Clock = std::chrono::steady_clock;

// How long a transfer may go without a byte moving, either way, before it
// is given up: the X11 bridge's patience.
constexpr std::chrono::seconds kTransferPatience{10};
// How long Stop waits for the keeper to take the selection.
constexpr std::chrono::seconds kHandPatience{2};
// A foreign copy that comes this soon after a take of ours that was read
// is another program's answer to it...
constexpr std::chrono::milliseconds kReplyWithin{2000};
// ...and after this many such rounds for one copy, one is taken as it is.
constexpr int kMostRounds = 3;
// Bytes read from a transfer at one wake, so that the others go on too.
constexpr size_t kReadPerWake = 1 << 20;

// The two protocols have the same messages in the same order: one code
// path speaks both, with the interfaces of the one chosen.
struct Protocol {
    const wl_interface *manager, *device, *source, *offer;
    uint32_t version;  // the manager's version we bind
};
const Protocol kExt{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                    &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1};
// Version 1: the primary selection (version 2) is left alone.
const Protocol kWlr{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                    &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 1};

// Opcodes, the same in both.
enum : uint32_t { kCreateSource = 0, kGetDevice = 1, kManagerDestroy = 2 };
enum : uint32_t { kSetSelection = 0, kDeviceDestroy = 1 };
enum : uint32_t { kSourceOffer = 0, kSourceDestroy = 1 };
enum : uint32_t { kReceive = 0, kOfferDestroy = 1 };

void Destroy(wl_proxy *p, uint32_t opcode) {
    if (p) wl_proxy_marshal_flags(p, opcode, nullptr, wl_proxy_get_version(p), WL_MARSHAL_FLAG_DESTROY);
}

// The events of both protocols, in their order.
struct DeviceListener {
    void (*dataOffer)(void *, wl_proxy *, wl_proxy *);
    void (*selection)(void *, wl_proxy *, wl_proxy *);
    void (*finished)(void *, wl_proxy *);
    void (*primarySelection)(void *, wl_proxy *, wl_proxy *);
};
struct SourceListener {
    void (*send)(void *, wl_proxy *, const char *, int32_t);
    void (*cancelled)(void *, wl_proxy *);
};
struct OfferListener {
    void (*offer)(void *, wl_proxy *, const char *);
};

bool SameType(std::string_view a, const char *b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// The text types, best first. Copies that come through Xwayland carry the X
// names.
constexpr const char *kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};
constexpr const char *kFileTypes[] = {"text/uri-list", "x-special/gnome-copied-files",
                                      "application/x-kde-cutselection"};
constexpr const char *kSecretHint = "x-kde-passwordManagerHint";

// Another program's offer, as its types come.
struct Offer {
    wl_proxy *proxy = nullptr;
    std::vector<std::string> types;
};

// A text of ours going to a reader.
struct Send {
    int fd = -1;
    std::shared_ptr<const TextBlock> text;
    size_t at = 0;
    Clock::time_point deadline;
};

// A foreign text coming in.
struct Fetch {
    int fd = -1;
    std::string type;
    bool latin1 = false;
    x11::Utf8ToCp932Stream stream;
    std::string latin1Bytes;
    size_t bytes = 0, ceiling = 0;
    uint64_t serial = 0;  // which fetch it is
    Clock::time_point deadline;
};

}  // namespace

Manager ChooseManager(const std::vector<std::string> &interfaces) {
    auto has = [&](const char *name) {
        return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
    };
    if (has("ext_data_control_manager_v1")) return Manager::Ext;
    if (has("zwlr_data_control_manager_v1")) return Manager::Wlr;
    return Manager::Neither;
}

Judgement Judge(const std::vector<std::string> &types) {
    Judgement j;
    bool secret = false, files = false, image = false;
    size_t best = std::size(kTextTypes);
    for (const std::string &t : types) {
        if (t == kOwnType) j.ours = true;
        if (t == kSecretHint) secret = true;
        for (const char *f : kFileTypes)
            if (SameType(t, f)) files = true;
        if (t.size() > 6 && strncasecmp(t.c_str(), "image/", 6) == 0) image = true;
        for (size_t i = 0; i < best; ++i)
            if (SameType(t, kTextTypes[i])) {
                best = i;
                j.type = t;
            }
    }
    j.verdict = secret                         ? Verdict::Secret
                : files                        ? Verdict::Files
                : image                        ? Verdict::Image
                : best < std::size(kTextTypes) ? Verdict::Text
                                               : Verdict::NoText;
    if (j.verdict != Verdict::Text) j.type.clear();
    return j;
}

struct WaylandSource::Impl {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_proxy *seat = nullptr, *manager = nullptr, *device = nullptr;
    const Protocol *proto = nullptr;
    Manager chosen = Manager::Neither;
    // The globals seen while connecting: their names, and those of the
    // first seat and of each manager.
    std::vector<std::string> interfaces;
    uint32_t seatName = 0, extName = 0, wlrName = 0;

    int wakeRead = -1, wakeWrite = -1;
    ForeignFn onForeign;
    std::function<void()> bell;
    std::thread thread;

    // commands from other threads
    std::mutex mutex;
    std::optional<std::pair<std::string, std::optional<bool>>> publish;
    bool stopAsked = false;

    // the source's thread only
    std::unordered_map<wl_proxy *, std::unique_ptr<Offer>> offers;  // introduced, not yet destroyed
    Offer *current = nullptr;                                       // the selection, when another program's
    std::optional<Fetch> fetch;
    uint64_t fetches = 0;
    std::vector<Send> sends;
    wl_proxy *own = nullptr;  // our source, while it is the selection
    std::shared_ptr<const TextBlock> ownText;
    bool ownAscii = false;
    bool lfLines = true;         // the desktop's texts end lines in LF
    x11::AltForms altForms = 0;  // the forms the last text taken used
    // The last foreign text taken, while its offer is the selection.
    std::optional<std::pair<size_t, size_t>> foreign;
    // Loops with another program that rewrites every copy (see the X11
    // bridge): our last take, whether it was read, the rounds of answers.
    bool lastTakeOurs = false, ownRead = false;
    Clock::time_point lastTake;
    int rounds = 0;
    bool answer = false;
    std::optional<size_t> lastTaken, answered;
    bool keeping = false;  // this process is the keeper
    bool stopping = false;
    Clock::time_point stopDeadline;
    bool lost = false;  // the connection is gone

    ~Impl() {
        if (thread.joinable()) thread.join();
        CloseAll();
        if (wakeRead >= 0) close(wakeRead);
        if (wakeWrite >= 0) close(wakeWrite);
    }

    void CloseAll() {
        if (fetch) EndFetch();
        for (Send &s : sends) close(s.fd);
        sends.clear();
        if (!display) return;
        for (auto &[p, o] : offers) Destroy(p, kOfferDestroy);
        offers.clear();
        current = nullptr;
        Destroy(own, kSourceDestroy);
        own = nullptr;
        Destroy(device, kDeviceDestroy);
        device = nullptr;
        Destroy(manager, kManagerDestroy);
        manager = nullptr;
        if (seat) wl_proxy_destroy(seat);
        seat = nullptr;
        if (registry) wl_registry_destroy(registry);
        registry = nullptr;
        wl_display_flush(display);
        wl_display_disconnect(display);
        display = nullptr;
    }

    // ---- connecting ----

    static void Global(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t) {
        auto *self = static_cast<Impl *>(data);
        self->interfaces.emplace_back(interface);
        std::string_view i = interface;
        if (i == "wl_seat" && !self->seatName) self->seatName = name;
        if (i == "ext_data_control_manager_v1") self->extName = name;
        if (i == "zwlr_data_control_manager_v1") self->wlrName = name;
    }
    static void GlobalRemove(void *, wl_registry *, uint32_t) {}

    bool Connect() {
        const char *where = std::getenv("WAYLAND_DISPLAY");
        if (!where || !*where) return false;
        display = wl_display_connect(nullptr);
        if (!display) return false;
        static const wl_registry_listener listener{Global, GlobalRemove};
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &listener, this);
        if (wl_display_roundtrip(display) < 0) return false;
        chosen = ChooseManager(interfaces);
        if (chosen == Manager::Neither || !seatName) return false;
        proto = chosen == Manager::Ext ? &kExt : &kWlr;
        manager = static_cast<wl_proxy *>(
            wl_registry_bind(registry, chosen == Manager::Ext ? extName : wlrName, proto->manager, proto->version));
        seat = static_cast<wl_proxy *>(wl_registry_bind(registry, seatName, &wl_seat_interface, 1));
        device = wl_proxy_marshal_flags(manager, kGetDevice, proto->device, wl_proxy_get_version(manager), 0, nullptr,
                                        seat);
        static const DeviceListener deviceListener{DataOffer, Selection, Finished, PrimarySelection};
        wl_proxy_add_listener(device, reinterpret_cast<void (**)(void)>(const_cast<DeviceListener *>(&deviceListener)),
                              this);
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        wakeRead = pipeFds[0];
        wakeWrite = pipeFds[1];
        return wl_display_flush(display) >= 0 || errno == EAGAIN;
    }

    // ---- the device's events ----

    static void DataOffer(void *data, wl_proxy *, wl_proxy *id) {
        auto *self = static_cast<Impl *>(data);
        bool kept = false;
        self->Guarded([&] {
            auto offer = std::make_unique<Offer>();
            offer->proxy = id;
            Offer *o = offer.get();
            self->offers[id] = std::move(offer);
            kept = true;
            static const OfferListener listener{OfferType};
            wl_proxy_add_listener(id, reinterpret_cast<void (**)(void)>(const_cast<OfferListener *>(&listener)), o);
        });
        // No room to know it: it is no selection of ours to look at.
        if (!kept) Destroy(id, kOfferDestroy);
    }
    static void OfferType(void *data, wl_proxy *, const char *type) {
        auto *offer = static_cast<Offer *>(data);
        try {
            offer->types.emplace_back(type);
        } catch (...) {
            // Without its types it looks like no text: left alone.
            offer->types.clear();
        }
    }
    void DropOffer(wl_proxy *p) {
        if (!p) return;
        auto it = offers.find(p);
        if (it == offers.end()) return;
        if (current == it->second.get()) current = nullptr;
        Destroy(p, kOfferDestroy);
        offers.erase(it);
    }
    static void Selection(void *data, wl_proxy *, wl_proxy *id) {
        auto *self = static_cast<Impl *>(data);
        self->Guarded([&] { self->OnSelection(id); });
    }
    static void PrimarySelection(void *data, wl_proxy *, wl_proxy *id) {
        // Left alone: only destroyed.
        static_cast<Impl *>(data)->DropOffer(id);
    }
    static void Finished(void *data, wl_proxy *) {
        auto *self = static_cast<Impl *>(data);
        std::fprintf(stderr, "win16: the compositor ended the clipboard's data device\n");
        self->lost = true;
    }

    void OnSelection(wl_proxy *id) {
        if (current) DropOffer(current->proxy);
        auto it = id ? offers.find(id) : offers.end();
        current = it == offers.end() ? nullptr : it->second.get();
        // A new selection makes the read in hand moot.
        if (fetch) {
            TRACE("a new selection: the read in hand is given up");
            EndFetch();
        }
        foreign.reset();
        // Nobody's: the programs' clipboard stays as it is.
        if (!current) return;
        Judgement j = Judge(current->types);
        // Ours, as set; nothing to fetch (we never read our own offer).
        if (j.ours) {
            TRACE("the selection is ours");
            return;
        }
        // Not ours: whatever we set is no longer the selection.
        if (keeping) {
            stopping = true;
            return;
        }
        if (stopping || !onForeign) return;
        // Another program that read our text and set the selection right
        // after us answers it; round after round, one answer is taken as
        // it is, and the back and forth ends there.
        bool isAnswer = lastTakeOurs && ownRead && Clock::now() - lastTake <= kReplyWithin;
        lastTakeOurs = false;
        rounds = isAnswer ? rounds + 1 : 0;
        if (!isAnswer) answered.reset();
        answer = isAnswer;
        if (isAnswer) answered = lastTaken;
        TRACE("a new selection of %zu types: %s", current->types.size(), j.type.c_str());
        if (j.verdict != Verdict::Text) {
            ForeignCopy copy;
            copy.verdict = j.verdict;
            return Hand(std::move(copy));
        }
        if (rounds >= kMostRounds) {
            TRACE("round %d with another program's answers: left with its owner", rounds);
            ForeignCopy copy;
            copy.verdict = Verdict::Loop;
            return Hand(std::move(copy));
        }
        StartFetch(j.type);
    }

    void Hand(ForeignCopy copy) {
        if (onForeign) onForeign(std::move(copy));
    }
    void Bell() {
        if (bell) bell();
    }

    // ---- fetching another program's text ----

    void StartFetch(const std::string &type) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            std::fprintf(stderr, "win16: no pipe for the clipboard: %s\n", std::strerror(errno));
            return FailFetch();
        }
        // The request takes a copy of the descriptor.
        wl_proxy_marshal_flags(current->proxy, kReceive, nullptr, wl_proxy_get_version(current->proxy), 0, type.c_str(),
                               fds[1]);
        close(fds[1]);
        fetch.emplace();
        fetch->fd = fds[0];
        fetch->type = type;
        fetch->latin1 = type == "STRING";
        fetch->ceiling = x11::FetchCeiling();
        fetch->serial = ++fetches;
        fetch->deadline = Clock::now() + kTransferPatience;
    }

    void EndFetch() {
        close(fetch->fd);
        fetch.reset();
    }

    void FailFetch() {
        if (fetch) EndFetch();
        ForeignCopy copy;
        copy.verdict = Verdict::Failed;
        Hand(std::move(copy));
        Bell();
    }

    void OnFetchReadable() {
        static thread_local std::unique_ptr<char[]> buf(new char[64 * 1024]);
        size_t taken = 0;
        for (;;) {
            ssize_t n = read(fetch->fd, buf.get(), 64 * 1024);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n < 0) {
                TRACE("the read failed: %s", std::strerror(errno));
                return FailFetch();
            }
            if (n == 0) return EndOfText();
            size_t got = static_cast<size_t>(n);
            if (got > fetch->ceiling - std::min(fetch->bytes, fetch->ceiling)) {
                std::fprintf(stderr, "win16: another program's clipboard text is larger than the fetch ceiling\n");
                return FailFetch();
            }
            fetch->bytes += got;
            fetch->deadline = Clock::now() + kTransferPatience;
            if (fetch->latin1)
                fetch->latin1Bytes.append(buf.get(), got);
            else
                fetch->stream.Add({buf.get(), got});
            if (fetch->stream.Refused()) {
                // Code page 932 cannot hold it: the rest is not looked at.
                EndFetch();
                ForeignCopy copy;
                copy.verdict = Verdict::NotCp932;
                return Hand(std::move(copy));
            }
            taken += got;
            if (taken >= kReadPerWake) return;
        }
    }

    // The source closed its end. A copy that replaced it may be on its way
    // still (its source was told first and may have closed at once): one
    // round trip shows it, and then the read is moot.
    void EndOfText() {
        uint64_t serial = fetch->serial;
        if (wl_display_roundtrip(display) < 0) {
            lost = true;
            return;
        }
        if (fetch && fetch->serial == serial) FinishFetch();
    }

    void FinishFetch() {
        if (fetch->latin1) {
            std::string utf8 = x11::Latin1ToUtf8(fetch->latin1Bytes);
            fetch->latin1Bytes = {};
            fetch->stream.Add(utf8);
        }
        x11::LineEnds ends = x11::LineEnds::Nothing;
        x11::AltForms alt = 0;
        std::optional<std::string> cp932 = fetch->stream.Finish(&ends, &alt);
        TRACE("fetched %zu bytes (%s)", fetch->bytes, fetch->type.c_str());
        EndFetch();
        ForeignCopy copy;
        if (!cp932) {
            copy.verdict = Verdict::NotCp932;
            return Hand(std::move(copy));
        }
        altForms = alt;
        // The way back follows the line ends of the last text seen.
        if (ends == x11::LineEnds::BareLf)
            lfLines = true;
        else if (ends != x11::LineEnds::Nothing)
            lfLines = false;
        size_t hash = std::hash<std::string_view>{}(*cp932);
        foreign.emplace(cp932->size(), hash);
        lastTaken = hash;
        copy.verdict = Verdict::Text;
        copy.cp932 = std::move(cp932);
        // An answer that is the text it answered goes round in a circle.
        if (answer && answered && *answered == hash) {
            TRACE("another program's answer repeats a text: left with its owner");
            copy.verdict = Verdict::Loop;
            copy.cp932.reset();
        }
        Hand(std::move(copy));
    }

    // ---- our own text ----

    void TakePublished(const std::string &cp932, std::optional<bool> lf) {
        // A result equal to the foreign text it came from leaves that
        // program the owner, with its other types.
        if (foreign && current && foreign->first == cp932.size() &&
            foreign->second == std::hash<std::string_view>{}(cp932)) {
            TRACE("the result is the text taken: its owner keeps the selection");
            return;
        }
        std::optional<TextBlock> utf8 = x11::Cp932ToUtf8Block(cp932, lf.value_or(lfLines), altForms);
        if (!utf8) {
            std::fprintf(stderr, "win16: the programs' clipboard text is no code page 932 text; not handed over\n");
            return Bell();
        }
        Own(std::make_shared<TextBlock>(std::move(*utf8)));
    }

    void Own(std::shared_ptr<const TextBlock> text) {
        ownText = std::move(text);
        std::string_view v = ownText->View();
        ownAscii = std::all_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        Destroy(own, kSourceDestroy);
        own = wl_proxy_marshal_flags(manager, kCreateSource, proto->source, wl_proxy_get_version(manager), 0, nullptr);
        static const SourceListener listener{SendEvent, Cancelled};
        wl_proxy_add_listener(own, reinterpret_cast<void (**)(void)>(const_cast<SourceListener *>(&listener)), this);
        auto offer = [&](const char *type) {
            wl_proxy_marshal_flags(own, kSourceOffer, nullptr, wl_proxy_get_version(own), 0, type);
        };
        for (const char *t : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT"}) offer(t);
        // STRING is Latin-1: offered for a text that is the same in both.
        if (ownAscii) offer("STRING");
        offer(kOwnType);
        wl_proxy_marshal_flags(device, kSetSelection, nullptr, wl_proxy_get_version(device), 0, own);
        lastTakeOurs = true;
        ownRead = false;
        lastTake = Clock::now();
        TRACE("the selection is set: %zu bytes", ownText->size);
    }

    static void SendEvent(void *data, wl_proxy *source, const char *type, int32_t fd) {
        auto *self = static_cast<Impl *>(data);
        bool taken = false;
        self->Guarded([&] { taken = self->OnSend(source, type, fd); });
        if (!taken) close(fd);
    }
    // Whether the reader's descriptor is taken (else it is closed).
    bool OnSend(wl_proxy *source, std::string_view type, int fd) {
        bool text = false;
        for (const char *t : kTextTypes)
            if (type == t && (type != "STRING" || ownAscii)) text = true;
        if (source != own || !text || !ownText) return false;
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
        ownRead = true;
        Send s;
        s.fd = fd;
        s.text = ownText;
        s.deadline = Clock::now() + kTransferPatience;
        sends.push_back(std::move(s));
        TRACE("asked for our text as %.*s", static_cast<int>(type.size()), type.data());
        return true;
    }
    static void Cancelled(void *data, wl_proxy *source) {
        auto *self = static_cast<Impl *>(data);
        if (source != self->own) return;
        Destroy(self->own, kSourceDestroy);
        self->own = nullptr;
        TRACE("our selection is cancelled");
        if (self->keeping) self->stopping = true;
    }

    // Writes what a reader takes now; false when it is done or given up.
    static bool Write(Send &s) {
        std::string_view rest = s.text->View().substr(s.at);
        while (!rest.empty()) {
            ssize_t n = write(s.fd, rest.data(), std::min(rest.size(), size_t{1} << 20));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n <= 0) return false;  // the reader went (EPIPE)
            s.at += static_cast<size_t>(n);
            s.deadline = Clock::now() + kTransferPatience;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        return false;
    }

    // ---- the thread ----

    // Runs one step; what it throws (no memory, mostly) gives up that step
    // and the read in hand, with the bell, and never crosses the C library
    // that called it.
    template <class F>
    void Guarded(F &&step) noexcept {
        try {
            step();
        } catch (...) {
            std::fprintf(stderr, "win16: out of memory; another program's clipboard text given up\n");
            try {
                if (fetch) FailFetch();
            } catch (...) {}
        }
    }

    void Wake() {
        char c = 1;
        (void)!write(wakeWrite, &c, 1);
    }

    void TakeCommands() {
        char buf[64];
        while (read(wakeRead, buf, sizeof buf) > 0) {}
        std::optional<std::pair<std::string, std::optional<bool>>> p;
        bool stop;
        {
            std::lock_guard<std::mutex> lock(mutex);
            p.swap(publish);
            stop = stopAsked;
        }
        // On the way out, a text published before Stop is still set, so
        // that it goes to the keeper; none after it, which would take the
        // selection back from the keeper.
        if (p && !stopping) TakePublished(p->first, p->second);
        if (stop && !stopping) {
            stopping = true;
            stopDeadline = Clock::now() + kHandPatience;
            if (fetch) EndFetch();
            if (own && ownText && !StartKeeper(ownText->View())) {
                TRACE("no keeper: the selection ends with the program");
                stopDeadline = Clock::now();
            }
        }
    }

    bool Done(Clock::time_point now) const {
        if (lost) return true;
        if (keeping) return stopping && sends.empty();
        if (!stopping) return false;
        // The keeper has the selection once ours is cancelled; what we
        // still send goes on until then.
        return now >= stopDeadline || (!own && sends.empty());
    }

    int PollTimeout(Clock::time_point now) const {
        Clock::time_point next = Clock::time_point::max();
        for (const Send &s : sends) next = std::min(next, s.deadline);
        if (fetch) next = std::min(next, fetch->deadline);
        if (stopping && !keeping) next = std::min(next, stopDeadline);
        if (next == Clock::time_point::max()) return -1;
        if (next <= now) return 0;
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
    }

    void Expire(Clock::time_point now) {
        for (auto it = sends.begin(); it != sends.end();) {
            if (it->deadline <= now) {
                TRACE("a reader took nothing for %lld s: given up", static_cast<long long>(kTransferPatience.count()));
                close(it->fd);
                it = sends.erase(it);
            } else {
                ++it;
            }
        }
        if (fetch && fetch->deadline <= now) {
            std::fprintf(stderr, "win16: another program sent no clipboard text for %lld s; given up\n",
                         static_cast<long long>(kTransferPatience.count()));
            FailFetch();
        }
    }

    void Run() {
        // A reader that went makes a write fail, not end the program.
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ign, nullptr);
        int dfd = wl_display_get_fd(display);
        std::vector<pollfd> fds;
        while (!Done(Clock::now())) {
            Guarded([&] { TakeCommands(); });
            while (wl_display_prepare_read(display) != 0)
                if (wl_display_dispatch_pending(display) < 0) {
                    lost = true;
                    break;
                }
            if (lost) break;
            bool flushed = wl_display_flush(display) >= 0;
            if (!flushed && errno != EAGAIN) {
                wl_display_cancel_read(display);
                lost = true;
                break;
            }
            fds.clear();
            fds.push_back({dfd, static_cast<short>(POLLIN | (flushed ? 0 : POLLOUT)), 0});
            fds.push_back({wakeRead, POLLIN, 0});
            uint64_t polledFetch = fetch ? fetch->serial : 0;
            if (fetch) fds.push_back({fetch->fd, POLLIN, 0});
            for (const Send &s : sends) fds.push_back({s.fd, POLLOUT, 0});
            Clock::time_point now = Clock::now();
            int rc = poll(fds.data(), fds.size(), Done(now) ? 0 : PollTimeout(now));
            if (rc < 0 && errno != EINTR) {
                wl_display_cancel_read(display);
                lost = true;
                break;
            }
            if (rc > 0 && (fds[0].revents & POLLIN)) {
                if (wl_display_read_events(display) < 0) lost = true;
            } else {
                wl_display_cancel_read(display);
                if (rc > 0 && (fds[0].revents & (POLLERR | POLLHUP))) lost = true;
            }
            if (lost) break;
            // The events first: a new selection ends the read in hand, and a
            // source whose copy was replaced may close its end at once,
            // which is no end of its text.
            if (wl_display_dispatch_pending(display) < 0) {
                lost = true;
                break;
            }
            size_t at = 2;
            if (polledFetch) {
                if (fetch && fetch->serial == polledFetch && fds[at].revents) Guarded([&] { OnFetchReadable(); });
                ++at;
            }
            for (size_t i = 0; i < sends.size() && at < fds.size(); ++at) {
                if (fds[at].revents && !Write(sends[i])) {
                    close(sends[i].fd);
                    sends.erase(sends.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
            Expire(Clock::now());
        }
        if (lost) {
            int err = wl_display_get_error(display);
            if (err && !keeping) std::fprintf(stderr, "win16: the Wayland connection failed: %s\n", std::strerror(err));
        }
        if (fetch) EndFetch();
        for (Send &s : sends) close(s.fd);
        sends.clear();
    }
};

WaylandSource::WaylandSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WaylandSource::~WaylandSource() { Stop(); }

std::unique_ptr<WaylandSource> WaylandSource::Connect() {
    auto impl = std::make_unique<Impl>();
    if (!impl->Connect()) return nullptr;
    return std::unique_ptr<WaylandSource>(new WaylandSource(std::move(impl)));
}

Manager WaylandSource::Chosen() const { return impl_->chosen; }

void WaylandSource::SetBell(std::function<void()> bell) { impl_->bell = std::move(bell); }

void WaylandSource::Start(ForeignFn onForeign) {
    impl_->onForeign = std::move(onForeign);
    impl_->thread = std::thread([this] {
        try {
            impl_->Run();
        } catch (...) {
            std::fprintf(stderr, "win16: out of memory; the Wayland clipboard is given up\n");
            impl_->lost = true;
        }
    });
}

void WaylandSource::Publish(std::string cp932, std::optional<bool> lfLines) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->publish.emplace(std::move(cp932), lfLines);
    }
    impl_->Wake();
}

void WaylandSource::Stop() {
    if (!impl_->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopAsked = true;
    }
    impl_->Wake();
    impl_->thread.join();
}

void WaylandSource::Keep(TextBlock utf8) {
    impl_->keeping = true;
    impl_->Own(std::make_shared<TextBlock>(std::move(utf8)));
    impl_->Run();
}

}  // namespace win16::wayland
