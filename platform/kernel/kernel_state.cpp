#include "kernel_state.h"

namespace win16 {

void Session::AreaDeleter::operator()(KernelState *p) const { delete p; }

KernelState::~KernelState() {
    FreeAllLibraries(*this);
    FreeStockObjects(*this);
    FreeAllBlocks(*this);
    CloseAllFiles(*this);
    EndAllSearches(*this);
}

KernelState &Kernel() {
    Session &s = S();
    if (!s.kernel) s.kernel.reset(new KernelState(&s));
    return *s.kernel;
}

}  // namespace win16
