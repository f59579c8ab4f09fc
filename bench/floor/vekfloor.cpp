// vekfloor: the module that returns its input. bench/compare runs it through
// vekpipe on each case's input, and what it takes there is the floor every
// module's time is counted against: reading the text into a block, handing
// it over and writing it out, with no conversion at all.
//
// It is built beside the benchmarks (bin/bench), not with the real modules,
// so that vekfilt never offers it.
#include <windows.h>
#include <vekfilt.h>

#include "skeleton.h"

extern "C" WORD WINAPI _export REGISTER(LPFILTERINFO lpInfo) {
    if (lpInfo->cbSize != FILTERINFO_SIZE) return 0;
    lpInfo->hIcon = 0;
    lpInfo->clipFormat = CF_TEXT;
    lpInfo->hasSetting = 0;
    lpInfo->canDrop = 1;
    lpInfo->dropOn = 1;
    lpInfo->canClipboard = 1;
    lpInfo->clipboardOn = 1;
    lstrcpy(lpInfo->szAbout, "vekfloor\nthe text as it came");
    lstrcpy(lpInfo->szTitle, "vekfloor: the text unchanged");
    lstrcpy(lpInfo->szName, "vekfloor");
    return 1;
}

extern "C" WORD WINAPI _export SETTING(LPFILTERINFO lpInfo, LPCSTR lpszProfile) {
    (void)lpInfo;
    (void)lpszProfile;
    return 1;
}

extern "C" HGLOBAL WINAPI _export CONVERT(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode mode) {
    (void)lpInfo;
    (void)mode;
    return hText;
}
