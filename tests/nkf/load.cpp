#include "nkf_test_util.h"

namespace nkftest {

// Linked in for now: the conversion alone.
Module LoadModule() {
    Module m;
    m.pfnConvert = CONVERT;
    return m;
}

void FreeModule(Module &m) { m = Module(); }

}  // namespace nkftest
