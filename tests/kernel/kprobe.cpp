// A tiny module for the library tests: it counts what happens to it in its
// own data, so a test sees whether a reload starts afresh.
#include <windows.h>

#ifndef KPROBE_REFUSE
#define KPROBE_REFUSE 0
#endif

namespace {
int g_bumps;
int g_libMainCalls;
WORD g_heapSize;
HINSTANCE g_instance;
int *g_wepSeen;
}  // namespace

extern "C" {

int LibMain(HINSTANCE hInstance, WORD, WORD cbHeapSize, LPSTR lpszCmdLine) {
    ++g_libMainCalls;
    g_instance = hInstance;
    g_heapSize = lpszCmdLine && !*lpszCmdLine ? cbHeapSize : 0xFFFF;
    return KPROBE_REFUSE ? 0 : 1;
}

int WEP(int nExitType) {
    if (g_wepSeen) *g_wepSeen = 100 + nExitType;
    return 1;
}

int BUMP(void) { return ++g_bumps; }
void SETWEPFLAG(int *p) { g_wepSeen = p; }
DWORD GETLIBMAIN(void) { return MAKELONG(g_libMainCalls, g_heapSize); }
HINSTANCE GETINSTANCE(void) { return g_instance; }

}  // extern "C"
