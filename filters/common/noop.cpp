// The notifications a module needs no action for. The host sends them when
// a module becomes or stops being the current filter, and before it frees
// the module; the switches it writes back into the record then are the
// host's business, not ours.
#include <vekfilt.h>

extern "C" WORD WINAPI _export GOODNIGHT(LPFILTERINFO lpInfo) {
    (void)lpInfo;
    return 1;
}

extern "C" WORD WINAPI _export GOODMORNING(LPFILTERINFO lpInfo) {
    (void)lpInfo;
    return 1;
}

extern "C" WORD WINAPI _export DELETE(LPFILTERINFO lpInfo) {
    (void)lpInfo;
    return 1;
}
