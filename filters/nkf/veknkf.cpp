// veknkf: the kanji code filter module. It has no settings; SETTING only
// shows which profile the host would have it use. CONVERT is in convert.cpp.
#include <windows.h>
#include <vekfilt.h>

#include "resource.h"
#include "skeleton.h"

static const char szNkfTitle[] = "Network Kanji Filter";
static const char szNkfName[] = "nkf";
static const char szAboutJapanese[] =
    "veknkf for Windows 0.04\n"
    "Copyright (C) 1995\n"
    "thanks to our testers";
static const char szAboutEnglish[] =
    "vek nkf for Windows 0.04\n"
    "Copyright (C) 1995\n"
    "thanks to our testers";

static_assert(sizeof szAboutJapanese <= sizeof(((FILTERINFO *)0)->szAbout), "about text fits");
static_assert(sizeof szAboutEnglish <= sizeof(((FILTERINFO *)0)->szAbout), "about text fits");
static_assert(sizeof szNkfTitle <= sizeof(((FILTERINFO *)0)->szTitle), "title fits");
static_assert(sizeof szNkfName <= sizeof(((FILTERINFO *)0)->szName), "name fits");

extern "C" WORD WINAPI _export REGISTER(LPFILTERINFO lpInfo) {
    // All 32 bits: a record whose low word happens to read 316 is still
    // not ours.
    if (lpInfo->cbSize != FILTERINFO_SIZE) return 0;
    lpInfo->hIcon = LoadIcon(hInstModule, MAKEINTRESOURCE(IDI_NKF));
    lpInfo->clipFormat = CF_TEXT;
    lpInfo->hasSetting = 0;
    lpInfo->canDrop = 1;
    lpInfo->dropOn = 0;
    lpInfo->canClipboard = 1;
    lpInfo->clipboardOn = 0;
    lstrcpy(lpInfo->szAbout, lpInfo->language == UI_JAPANESE ? szAboutJapanese : szAboutEnglish);
    lstrcpy(lpInfo->szTitle, szNkfTitle);
    lstrcpy(lpInfo->szName, szNkfName);
    return 1;
}

extern "C" WORD WINAPI _export SETTING(LPFILTERINFO lpInfo, LPCSTR lpszProfile) {
    MessageBox(lpInfo->hwndOwner, lpszProfile, "setting for nkf", MB_OK);
    return 1;
}
