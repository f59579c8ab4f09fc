#include "nkf_test_util.h"

#include <cstdlib>

namespace nkftest {

// The built veknkf.dll, from the output directory, as the host loads it;
// with VEK_NKF set, the module file it names (the copy that writes over its
// input at every size, say).
Module LoadModule() {
    Module m;
    const char *lpszPath = getenv("VEK_NKF");
    m.hLib = LoadLibrary(lpszPath && *lpszPath ? lpszPath : ".\\veknkf.dll");
    EXPECT_GE(m.hLib, 32) << "LoadLibrary: " << m.hLib;
    if (m.hLib < 32) {
        m.hLib = 0;
        return m;
    }
    m.pfnRegister = (REGISTERPROC)GetProcAddress(m.hLib, FILTER_REGISTER);
    m.pfnConvert = (CONVERTPROC)GetProcAddress(m.hLib, FILTER_CONVERT);
    m.pfnSetting = (SETTINGPROC)GetProcAddress(m.hLib, FILTER_SETTING);
    m.pfnGoodNight = (GOODNIGHTPROC)GetProcAddress(m.hLib, FILTER_GOODNIGHT);
    m.pfnGoodMorning = (GOODMORNINGPROC)GetProcAddress(m.hLib, FILTER_GOODMORNING);
    m.pfnDelete = (DELETEPROC)GetProcAddress(m.hLib, FILTER_DELETE);
    EXPECT_NE(m.pfnConvert, nullptr);
    return m;
}

void FreeModule(Module &m) {
    if (m.hLib) FreeLibrary(m.hLib);
    m = Module();
}
}  // namespace nkftest
