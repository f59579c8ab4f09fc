// Live-object counts for tests.
#include "kernel_state.h"

namespace win16 {

namespace {
size_t Count(Live what) {
    Session &s = S();
    const HandleTable &t = s.handles;
    switch (what) {
    case Live::GlobalBlocks: return t.Count(Kind::Global) - (s.kernel ? s.kernel->memory.held : 0);
    case Live::LocalBlocks: return t.Count(Kind::Local);
    case Live::Windows: return t.Count(Kind::Window);
    case Live::Menus: return t.Count(Kind::Menu);
    case Live::Icons: return LiveIcons();
    case Live::Libraries: return LiveLibraries();
    case Live::Drops: return t.Count(Kind::Drop);
    case Live::Files: return LiveFiles();
    case Live::All: break;
    }
    return 0;
}
}  // namespace

size_t LiveCount(Live what) {
    if (what != Live::All) return Count(what);
    size_t n = 0;
    for (Live k : {Live::GlobalBlocks, Live::LocalBlocks, Live::Windows, Live::Menus, Live::Icons, Live::Libraries,
                   Live::Drops, Live::Files})
        n += Count(k);
    return n;
}

size_t BadHandleCount() { return S().badHandles; }

}  // namespace win16
