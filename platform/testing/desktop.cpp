#include <win16/testing/desktop.h>

#include "kernel/kernel_state.h"
#include "shell/shell_state.h"
#include "user/backend.h"
#include "user/person.h"
#include "user/window_internal.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <sstream>

namespace win16::testing {

namespace {

constexpr const char *kAgentClass = "Win16HarnessAgent";
constexpr const char *kViewerClass = "Win16HarnessViewer";

std::string Hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// The harness's own allocations (the text it puts on the clipboard) are no
// part of the program's story: they neither count nor fail.
class FaultsOff {
public:
    FaultsOff() : m_(Kernel().memory), saved_(m_.faults), allocations_(m_.allocations), fired_(m_.fired) {
        m_.faults = AllocFaults{};
    }
    ~FaultsOff() {
        m_.faults = saved_;
        m_.allocations = allocations_;
        m_.fired = fired_;
    }

private:
    MemoryState &m_;
    AllocFaults saved_;
    long allocations_;
    long fired_;
};

bool IsHarnessWindow(const Window &w) {
    return w.cls && w.cls->system && (w.cls->name == kAgentClass || w.cls->name == kViewerClass);
}

LRESULT AgentProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

}  // namespace

// ---- the recording viewer ----

struct ClipboardViewer::State {
    HWND next = 0;
    bool joined = false;
    bool desktopGone = false;
    int depth = 0;
    std::vector<Event> events;
};

namespace {

ClipboardViewer::State *ViewerState(HWND h) {
    Window *w = PeekWindow(h);
    if (!w || w->extra.size() < sizeof(void *)) return nullptr;
    ClipboardViewer::State *st;
    std::memcpy(&st, w->extra.data(), sizeof st);
    return st;
}

void LeaveChain(HWND h, ClipboardViewer::State &st) {
    if (!st.joined) return;
    st.joined = false;
    ChangeClipboardChain(h, st.next);
}

LRESULT ViewerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    ClipboardViewer::State *st = ViewerState(h);
    if (!st) return DefWindowProc(h, m, w, l);
    switch (m) {
    case WM_DRAWCLIPBOARD:
        st->events.push_back({m, w, l, st->depth});
        ++st->depth;
        if (st->next && ::IsWindow(st->next)) SendMessage(st->next, m, w, l);
        --st->depth;
        return 0;
    case WM_CHANGECBCHAIN:
        st->events.push_back({m, w, l, st->depth});
        if (w == st->next)
            st->next = LOWORD(l);
        else if (st->next && ::IsWindow(st->next))
            SendMessage(st->next, m, w, l);
        return 0;
    case WM_DESTROY: LeaveChain(h, *st); return 0;
    default: return DefWindowProc(h, m, w, l);
    }
}

void RegisterHarnessClasses() {
    WNDCLASS wc{};
    wc.lpfnWndProc = AgentProc;
    wc.lpszClassName = kAgentClass;
    RegisterSystemClass(wc);  // fails harmlessly when already there
    wc.lpfnWndProc = ViewerProc;
    wc.lpszClassName = kViewerClass;
    wc.cbWndExtra = sizeof(void *);
    RegisterSystemClass(wc);
}

HWND MakeHarnessWindow(const char *cls) {
    RegisterHarnessClasses();
    LayerTask layer;
    return CreateWindow(cls, "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
}

}  // namespace

ClipboardViewer::ClipboardViewer(Desktop &desk, std::shared_ptr<State> state, HWND hwnd)
    : desk_(desk), state_(std::move(state)), hwnd_(hwnd) {}

ClipboardViewer::~ClipboardViewer() {
    if (state_->desktopGone) return;
    HWND h = hwnd_;
    desk_.Do("destroying a clipboard viewer", [h] {
        if (::IsWindow(h)) DestroyWindow(h);
    });
}

HWND ClipboardViewer::Next() const {
    auto st = state_;
    return desk_.Query<HWND>([st] { return st->next; });
}

std::vector<ClipboardViewer::Event> ClipboardViewer::Events() const {
    auto st = state_;
    return desk_.Query<std::vector<Event>>([st] { return st->events; });
}

size_t ClipboardViewer::DrawCount() const {
    size_t n = 0;
    for (const Event &e : Events())
        if (e.message == WM_DRAWCLIPBOARD) ++n;
    return n;
}

void ClipboardViewer::Clear() {
    auto st = state_;
    desk_.Do("clearing a viewer's record", [st] { st->events.clear(); });
}

void ClipboardViewer::Leave() {
    auto st = state_;
    HWND h = hwnd_;
    desk_.Do("a viewer leaving the chain", [st, h] { LeaveChain(h, *st); });
}

// ---- the desktop ----

namespace {
int g_desktops = 0;
}  // namespace

Desktop::Desktop(DesktopOptions options) : options_(std::move(options)) {
    if (g_desktops++ > 0) ADD_FAILURE() << "Another Desktop is still alive: there is one session at a time";
    windowsDir_ = options_.windowsDir;
    if (windowsDir_.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "win16-desktop-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            ADD_FAILURE() << "cannot make a temporary Windows directory";
        } else {
            windowsDir_ = tmpl;
            ownWindowsDir_ = true;
        }
    }
    SessionOptions o;
    o.windowsDir = windowsDir_;
    o.language = options_.language;
    o.currentDir = options_.currentDir;
    o.screenWidth = options_.screenWidth;
    o.screenHeight = options_.screenHeight;
    if (options_.failOnBadHandle)
        o.onBadHandle = [](const char *api, WORD h) {
            ADD_FAILURE() << api << " was called with the bad handle " << Hex(h);
        };
    StartSession(o);
    input_ = SessionInput();
    result_ = std::make_shared<int>(-1);
}

Desktop::~Desktop() {
    if (Running()) {
        std::shared_ptr<InputQueue> in = input_;
        in->Post([] { EndUserSession(true); });
        if (!in->WaitEnded(options_.idleLimit)) {
            std::fprintf(stderr,
                         "win16 harness: the program did not end within %lld ms of the end of the session; "
                         "giving up\n",
                         static_cast<long long>(options_.idleLimit.count()));
            std::abort();
        }
    }
    Join();
    for (auto &v : viewers_)
        if (auto st = v.lock()) st->desktopGone = true;
    ::win16::EndSession();
    --g_desktops;
    if (ownWindowsDir_) {
        std::error_code ec;
        std::filesystem::remove_all(windowsDir_, ec);
    }
}

void Desktop::Join() {
    if (gui_.joinable()) gui_.join();
}

bool Desktop::Running() const { return !input_->Ended(); }

bool Desktop::Wait(const std::string &what) {
    if (input_->WaitIdle(options_.idleLimit)) return true;
    wedged_ = true;
    ADD_FAILURE() << "The program did not come back to idle within " << options_.idleLimit.count() << " ms after "
                  << what;
    return false;
}

void Desktop::Start(std::function<int()> main) {
    if (Running()) {
        ADD_FAILURE() << "Start: a program is still running";
        return;
    }
    Join();
    wedged_ = false;
    result_ = std::make_shared<int>(-1);
    std::shared_ptr<InputQueue> in = input_;
    std::shared_ptr<int> result = result_;
    in->SetEnded(false);
    gui_ = std::thread([in, result, id = &guiId_, main = std::move(main)] {
        id->store(std::this_thread::get_id());
        int rc = main();
        *result = rc;
        in->SetEnded(true);
    });
    Wait("the program's start");
}

bool Desktop::StartProgram(const std::string &path, const std::string &cmdLine, int nCmdShow) {
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        ADD_FAILURE() << "StartProgram: cannot load " << path << ": " << dlerror();
        return false;
    }
    auto *image = static_cast<const Win16Module *>(dlsym(lib, WIN16_MODULE_SYMBOL));
    if (!image || image->magic != WIN16_MODULE_MAGIC || !image->winMain) {
        ADD_FAILURE() << "StartProgram: " << path << " is no program";
        dlclose(lib);
        return false;
    }
    Start([lib, image, cmdLine, nCmdShow] {
        int rc = RunProgram(image, cmdLine.c_str(), nCmdShow);
        // Unloaded, so the next start loads fresh globals.
        dlclose(lib);
        return rc;
    });
    return true;
}

int Desktop::WaitExit() {
    if (Running() && !input_->WaitEnded(options_.idleLimit)) {
        ADD_FAILURE() << "The program did not end within " << options_.idleLimit.count() << " ms";
        return -1;
    }
    Join();
    return *result_;
}

void Desktop::Do(std::function<void()> fn) { Do("an action", std::move(fn)); }

void Desktop::Do(const std::string &what, std::function<void()> fn) {
    // Inline when no program runs, and when asked from the GUI thread itself
    // (an observation inside an action), which cannot wait for itself.
    if (!Running() || std::this_thread::get_id() == guiId_.load()) {
        fn();
        return;
    }
    if (wedged_) {
        // A program that was late may have come back since.
        if (!input_->WaitIdle(options_.idleLimit)) {
            ADD_FAILURE() << "Skipped " << what << ": the program is still not idle";
            return;
        }
        wedged_ = false;
    }
    if (!input_->Post(fn)) {
        // It ended in the meantime: nothing runs on its thread any more.
        Join();
        fn();
        return;
    }
    Wait(what);
}

HWND Desktop::Agent() {
    if (!agent_ || !::IsWindow(agent_)) agent_ = MakeHarnessWindow(kAgentClass);
    return agent_;
}

bool Desktop::SetClipboardText(const std::string &bytes, UINT format) {
    auto ok = std::make_shared<bool>(false);
    Do("SetClipboardText", [this, ok, bytes, format] {
        if (holding_) return;
        HWND a = Agent();
        HGLOBAL h;
        {
            FaultsOff off;
            h = person::NewText(bytes);
        }
        if (!h) return;
        // Told before the viewers run, which may wait in a dialog of theirs.
        *ok = true;
        if (person::OtherProgramCopies(a, h, format) != person::Copied::Done) *ok = false;
    });
    return *ok;
}

std::optional<std::string> Desktop::ClipboardText(UINT format) {
    using R = std::optional<std::string>;
    return Query<R>([this, format]() -> R {
        bool opened = false;
        if (!holding_) {
            if (!OpenClipboard(Agent())) return std::nullopt;
            opened = true;
        }
        R r = person::ClipboardText(format);
        if (opened) CloseClipboard();
        return r;
    });
}

std::vector<UINT> Desktop::ClipboardFormats() {
    return Query<std::vector<UINT>>([] {
        std::vector<UINT> r;
        for (const ClipEntry &e : User().clipboard.entries) r.push_back(e.format);
        return r;
    });
}

HWND Desktop::ClipboardOwner() {
    return Query<HWND>([] { return GetClipboardOwner(); });
}

bool Desktop::HoldClipboardOpen() {
    return Query<bool>([this] {
        if (holding_) return true;
        holding_ = OpenClipboard(Agent());
        return holding_;
    });
}

void Desktop::ReleaseClipboard() {
    Do("ReleaseClipboard", [this] {
        if (!holding_) return;
        holding_ = false;
        CloseClipboard();
    });
}

std::unique_ptr<ClipboardViewer> Desktop::JoinClipboardViewer() {
    auto st = std::make_shared<ClipboardViewer::State>();
    HWND h = Query<HWND>([st] {
        HWND v = MakeHarnessWindow(kViewerClass);
        if (!v) return static_cast<HWND>(0);
        ClipboardViewer::State *raw = st.get();
        std::memcpy(PeekWindow(v)->extra.data(), &raw, sizeof raw);
        st->joined = true;
        st->next = SetClipboardViewer(v);
        return v;
    });
    if (!h) {
        ADD_FAILURE() << "JoinClipboardViewer: no window";
        return nullptr;
    }
    viewers_.push_back(st);
    return std::unique_ptr<ClipboardViewer>(new ClipboardViewer(*this, st, h));
}

namespace {
bool IsWindowFor(HWND hwnd, const char *api) {
    if (::IsWindow(hwnd)) return true;
    ADD_FAILURE() << api << ": " << Hex(hwnd) << " is no window";
    return false;
}
}  // namespace

std::vector<MenuItemInfo> Desktop::OpenSystemMenu(HWND hwnd) {
    HMENU m = Query<HMENU>([hwnd] { return IsWindowFor(hwnd, "OpenSystemMenu") ? person::OpenSystemMenu(hwnd) : 0; });
    return MenuItems(m);
}

bool Desktop::ChooseSystemMenuItem(HWND hwnd, UINT id) {
    auto ok = std::make_shared<bool>(false);
    Do("ChooseSystemMenuItem(" + Hex(id) + ")", [ok, hwnd, id] {
        if (!IsWindowFor(hwnd, "ChooseSystemMenuItem") || !person::OpenSystemMenu(hwnd)) return;
        *ok = person::ChooseMenuItem(hwnd, id);
    });
    return *ok;
}

void Desktop::SendSysCommand(HWND hwnd, UINT cmd) {
    Do("SendSysCommand(" + Hex(cmd) + ")",
       [hwnd, cmd] { PostMessage(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(cmd), 0); });
}

// Read here, as a desktop reads a drop away from the program's thread.
bool Desktop::DropFiles(HWND hwnd, const std::vector<std::string> &names, POINT pt) {
    auto ok = std::make_shared<bool>(false);
    auto files = std::make_shared<person::DroppedFiles>(person::ReadDroppedFiles(names));
    Do("DropFiles", [ok, hwnd, files, pt] { *ok = person::DropFiles(hwnd, std::move(*files), pt); });
    return *ok;
}

bool Desktop::MoveTo(HWND hwnd, POINT to) {
    auto ok = std::make_shared<bool>(false);
    Do("MoveTo", [ok, hwnd, to] { *ok = person::MoveTo(hwnd, to.x, to.y); });
    return *ok;
}

bool Desktop::EndSession() {
    auto ok = std::make_shared<bool>(false);
    Do("EndSession", [ok] { *ok = EndUserSession(false); });
    return *ok;
}

// ---- observations ----

std::vector<HWND> Desktop::TopLevelWindows() {
    return Query<std::vector<HWND>>([] {
        std::vector<HWND> r;
        for (HWND h : User().topLevel)
            if (Window *w = PeekWindow(h); w && !IsHarnessWindow(*w)) r.push_back(h);
        return r;
    });
}

HWND Desktop::FindWindowByClass(const std::string &cls) {
    return Query<HWND>([cls] { return ::FindWindow(cls.c_str(), nullptr); });
}

namespace {
template <class R, class F>
R Field(Desktop &d, HWND h, F f) {
    return d.Query<R>([h, f]() -> R {
        std::optional<WindowView> v = person::ViewWindow(h);
        return v ? f(*v) : R{};
    });
}
}  // namespace

std::string Desktop::Caption(HWND h) {
    return Field<std::string>(*this, h, [](const WindowView &w) { return w.text; });
}
std::string Desktop::ClassName(HWND h) {
    return Field<std::string>(*this, h, [](const WindowView &w) { return w.cls; });
}
HICON Desktop::ClassIcon(HWND h) {
    return Field<HICON>(*this, h, [](const WindowView &w) { return w.icon; });
}
bool Desktop::IsTopmost(HWND h) {
    return Field<bool>(*this, h, [](const WindowView &w) { return w.topmost; });
}
bool Desktop::IsVisible(HWND h) {
    return Field<bool>(*this, h, [](const WindowView &w) { return w.visible; });
}
bool Desktop::IsIconic(HWND h) {
    return Field<bool>(*this, h, [](const WindowView &w) { return w.iconic; });
}
bool Desktop::IsEnabled(HWND h) {
    return Field<bool>(*this, h, [](const WindowView &w) { return w.enabled; });
}
bool Desktop::IsWindow(HWND h) {
    return Query<bool>([h] { return ::IsWindow(h) != 0; });
}
bool Desktop::AcceptsFiles(HWND h) {
    return Field<bool>(*this, h, [](const WindowView &w) { return w.acceptFiles; });
}
RECT Desktop::Rect(HWND h) {
    return Field<RECT>(*this, h, [](const WindowView &w) { return w.rect; });
}

std::vector<MenuItemInfo> Desktop::MenuItems(HMENU hmenu) {
    return Query<std::vector<MenuItemInfo>>([hmenu] { return person::MenuItems(hmenu); });
}

std::vector<MenuItemInfo> Desktop::SystemMenu(HWND hwnd) {
    HMENU m = Query<HMENU>([hwnd] { return ::IsWindow(hwnd) ? GetSystemMenu(hwnd, FALSE) : HMENU(0); });
    return MenuItems(m);
}

std::vector<UINT> Desktop::Beeps() {
    return Query<std::vector<UINT>>([] { return User().beeps; });
}

void Desktop::ClearBeeps() {
    Do("ClearBeeps", [] { User().beeps.clear(); });
}

// ---- faults ----

void Desktop::SetAllocFaults(const AllocFaults &faults) {
    Do("SetAllocFaults", [faults] { ::win16::SetAllocFaults(faults); });
}
long Desktop::AllocationCount() {
    return Query<long>([] { return ::win16::AllocationCount(); });
}
long Desktop::FaultsFired() {
    return Query<long>([] { return ::win16::FaultsFired(); });
}
size_t Desktop::LiveCount(Live what) {
    return Query<size_t>([what] {
        size_t n = ::win16::LiveCount(what);
        if (what == Live::Windows || what == Live::All) {
            size_t own = 0;
            for (Window *w : User().liveWindows)
                if (IsHarnessWindow(*w)) ++own;
            n -= std::min(n, own);
        }
        return n;
    });
}
size_t Desktop::BadHandleCount() {
    return Query<size_t>([] { return ::win16::BadHandleCount(); });
}

long FaultSweep(Desktop &desk, const std::function<void()> &scenario,
                const std::function<void(long nth, bool fired)> &check, long maxRounds) {
    for (long n = 1; n <= maxRounds; ++n) {
        AllocFaults f;
        f.failNth = n;
        desk.SetAllocFaults(f);
        scenario();
        bool fired = desk.FaultsFired() > 0;
        desk.SetAllocFaults(AllocFaults{});
        check(n, fired);
        if (!fired) return n;
    }
    ADD_FAILURE() << "FaultSweep: allocations still failing after " << maxRounds << " rounds";
    return maxRounds;
}

}  // namespace win16::testing
