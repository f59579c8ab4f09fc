// Resources of module instances: strings, icons, dialog templates and
// version information, all read from the instance's image. An icon loaded
// twice gives the same handle; it lives as long as its instance. Stock icons
// and cursors (instance 0) live as long as the session.
#include "kernel_state.h"
#include "modules.h"
#include "resources.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace win16 {

namespace {

// A new handle of `kind` for `o`, remembered in `cache` under `id`; 0 (and
// nothing kept) when the handle table or memory runs out.
template <class T, class Map>
WORD AddCached(Kind kind, T *o, Map &cache, WORD id) {
    if (!o) return 0;
    WORD h = Handles().Add(kind, o);
    if (!h) {
        delete o;
        return 0;
    }
    try {
        cache[id] = h;
    } catch (const std::bad_alloc &) {
        Handles().Remove(h);
        delete o;
        return 0;
    }
    return h;
}

const Win16Resources *ResourcesOf(HINSTANCE h, const char *api) {
    if (!h) return nullptr;
    Instance *inst = Handles().Get<Instance>(h, Kind::Instance, api);
    return inst && inst->image ? inst->image->resources : nullptr;
}

// The number a resource name stands for: MAKEINTRESOURCE(id) or "#id";
// 0 for a name (resources here are numbered only).
WORD ResourceId(LPCSTR name) {
    if (IS_INTRESOURCE(name)) return static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    if (name[0] != '#') return 0;
    char *end;
    unsigned long v = std::strtoul(name + 1, &end, 10);
    return (*end || v > 0xFFFF) ? 0 : static_cast<WORD>(v);
}

// Stock pictures: a framed 32 x 32 square with a mark that differs by id,
// enough to tell them apart in a test or on screen.
struct StockIcon {
    std::array<BYTE, 32 * 32> pixels;
    Win16Icon icon;
};

const DWORD kStockPalette[4] = {0x00FFFFFF, 0x00000000, 0x000000FF, 0x00FF0000};

const Win16Icon *StockIconImage(WORD id) {
    static std::array<StockIcon, 5> icons = [] {
        std::array<StockIcon, 5> all{};
        for (int n = 0; n < 5; ++n) {
            StockIcon &s = all[static_cast<size_t>(n)];
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    bool frame = x < 2 || y < 2 || x > 29 || y > 29;
                    bool mark = y >= 8 + 3 * n && y < 11 + 3 * n && x >= 8 && x < 24;
                    s.pixels[static_cast<size_t>(y * 32 + x)] = frame ? 1 : mark ? static_cast<BYTE>(2 + n % 2) : 0;
                }
            s.icon = Win16Icon{static_cast<WORD>(32512 + n), 32, 32, 4, kStockPalette, s.pixels.data()};
        }
        return all;
    }();
    if (id < 32512 || id > 32516) return nullptr;
    return &icons[id - 32512u].icon;
}

bool IsStockCursor(WORD id) { return id >= 32512 && id <= 32514; }

}  // namespace

void FreeInstanceResources(KernelState &k, Instance &inst) {
    for (auto &[id, h] : inst.icons) {
        delete k.session->handles.Peek<IconObject>(h, Kind::Icon);
        k.session->handles.Remove(h);
    }
    inst.icons.clear();
}

void FreeStockObjects(KernelState &k) {
    for (auto &[id, h] : k.resources.stockIcons) {
        delete k.session->handles.Peek<IconObject>(h, Kind::Icon);
        k.session->handles.Remove(h);
    }
    for (auto &[id, h] : k.resources.stockCursors) {
        delete k.session->handles.Peek<CursorObject>(h, Kind::Cursor);
        k.session->handles.Remove(h);
    }
    k.resources.stockIcons.clear();
    k.resources.stockCursors.clear();
}

size_t LiveIcons() {
    Session &s = S();
    size_t stock = s.kernel ? s.kernel->resources.stockIcons.size() : 0;
    return s.handles.Count(Kind::Icon) - stock;
}

const Win16Dialog *FindDialogTemplate(HINSTANCE hinst, LPCSTR name) {
    const Win16Resources *r = ResourcesOf(hinst, "FindDialogTemplate");
    WORD id = name ? ResourceId(name) : 0;
    if (!r || !id) return nullptr;
    for (WORD i = 0; i < r->ndialogs; ++i)
        if (r->dialogs[i].id == id) return &r->dialogs[i];
    return nullptr;
}

const Win16Icon *IconImage(HICON hicon) {
    IconObject *o = Handles().Peek<IconObject>(hicon, Kind::Icon);
    return o ? o->image : nullptr;
}

const Win16Version *FindVersion(HINSTANCE hinst) {
    const Win16Resources *r = ResourcesOf(hinst, "FindVersion");
    return r && r->nversions ? &r->versions[0] : nullptr;
}

}  // namespace win16

using namespace win16;

extern "C" {

int LoadString(HINSTANCE hinst, UINT idResource, LPSTR lpszBuffer, int cbBuffer) {
    if (!lpszBuffer || cbBuffer <= 0) return 0;
    lpszBuffer[0] = '\0';
    const Win16Resources *r = ResourcesOf(hinst, "LoadString");
    if (!r) return 0;
    for (WORD i = 0; i < r->nstrings; ++i) {
        const Win16String &s = r->strings[i];
        if (s.id != idResource) continue;
        size_t n = s.len;
        if (n > static_cast<size_t>(cbBuffer) - 1) n = static_cast<size_t>(cbBuffer) - 1;
        std::memcpy(lpszBuffer, s.text, n);
        lpszBuffer[n] = '\0';
        return static_cast<int>(n);
    }
    return 0;
}

HICON LoadIcon(HINSTANCE hinst, LPCSTR pszicon) {
    if (!pszicon) return 0;
    WORD id = ResourceId(pszicon);
    if (!id) return 0;
    KernelState &k = Kernel();
    if (!hinst) {
        auto it = k.resources.stockIcons.find(id);
        if (it != k.resources.stockIcons.end()) return it->second;
        const Win16Icon *image = StockIconImage(id);
        if (!image) return 0;
        return AddCached(Kind::Icon, new (std::nothrow) IconObject{image, 0}, k.resources.stockIcons, id);
    }
    Instance *inst = Handles().Get<Instance>(hinst, Kind::Instance, "LoadIcon");
    if (!inst || !inst->image || !inst->image->resources) return 0;
    auto it = inst->icons.find(id);
    if (it != inst->icons.end()) return it->second;
    const Win16Resources *r = inst->image->resources;
    for (WORD i = 0; i < r->nicons; ++i) {
        if (r->icons[i].id != id) continue;
        return AddCached(Kind::Icon, new (std::nothrow) IconObject{&r->icons[i], hinst}, inst->icons, id);
    }
    return 0;
}

HCURSOR LoadCursor(HINSTANCE hinst, LPCSTR pszCursor) {
    // Modules carry no cursors; only the stock ones exist.
    if (hinst || !pszCursor) return 0;
    WORD id = ResourceId(pszCursor);
    if (!IsStockCursor(id)) return 0;
    KernelState &k = Kernel();
    auto it = k.resources.stockCursors.find(id);
    if (it != k.resources.stockCursors.end()) return it->second;
    return AddCached(Kind::Cursor, new (std::nothrow) CursorObject{id}, k.resources.stockCursors, id);
}

// Icons here are all resources, shared by every caller that loaded them, so
// destroying one leaves it in place: it goes with its instance.
BOOL DestroyIcon(HICON hicon) { return Handles().Get<IconObject>(hicon, Kind::Icon, "DestroyIcon") != nullptr; }

}  // extern "C"
