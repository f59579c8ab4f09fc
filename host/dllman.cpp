#include "dllman.h"

#include <dos.h>
#include <shellapi.h>

#include <new>

HostState hostState = {0, 0, 1, 0, 0, 0, 0, 0};

// ---- DllPathList ----

DllPathList::DllPathList() : hList(0), count(0), cbText(0) {
    hList = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1);
}

DllPathList::~DllPathList() {
    if (hList)
        GlobalFree(hList);
}

int DllPathList::Search(LPCSTR lpszDir, LPCSTR lpszPattern) {
    if (count != 0 || !hList)
        return -1;

    int cbDir = lstrlen(lpszDir);
    int cbSpec = cbDir + lstrlen(lpszPattern) + 1;
    if (cbSpec > DLLMAN_MAXPATH)
        return -1;
    char szSpec[DLLMAN_MAXPATH];
    lstrcpy(szSpec, lpszDir);
    lstrcat(szSpec, lpszPattern);

    struct find_t ft;
    // Read-only, hidden, system and archive files; no directories or labels.
    if (_dos_findfirst(szSpec, _A_RDONLY | _A_HIDDEN | _A_SYSTEM | _A_ARCH, &ft) != 0)
        return 0;

    int nFound = 0;
    do {
        int cbName = lstrlen(ft.name);
        // The table's count is 16-bit: a directory with more modules than
        // that is treated like a list that cannot grow.
        if (count == 0xFFFF) {
            _dos_findclose(&ft);
            return -1;
        }
        // dir + name + its NUL, and the list's closing NUL after it.
        DWORD cbNew = cbText + (DWORD)cbDir + (DWORD)cbName + 2;
        HGLOBAL hNew = GlobalReAlloc(hList, cbNew, GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (!hNew) {
            _dos_findclose(&ft);
            return -1;
        }
        hList = hNew;
        char _huge *hp = (char _huge *)GlobalLock(hList);
        hmemcpy(hp + cbText, lpszDir, cbDir);
        hmemcpy(hp + cbText + cbDir, ft.name, cbName);
        hp[cbText + cbDir + cbName] = 0;
        hp[cbText + cbDir + cbName + 1] = 0;
        GlobalUnlock(hList);
        cbText += (DWORD)cbDir + (DWORD)cbName + 1;
        ++count;
        ++nFound;
    } while (_dos_findnext(&ft) == 0);
    return nFound;
}

BOOL DllPathList::GetPath(int index, LPSTR lpBuffer, int cbBuffer) const {
    if (index < 0 || index >= (int)count || !hList)
        return 0;
    const char _huge *hp = (const char _huge *)GlobalLock(hList);
    if (!hp)
        return 0;
    DWORD off = 0;
    for (int i = 0; i < index; ++i) {
        while (hp[off] != 0)
            ++off;
        ++off;
    }
    DWORD cb = 0;
    while (hp[off + cb] != 0)
        ++cb;
    BOOL fOk = cb > 0 && cb < (DWORD)cbBuffer;
    if (fOk) {
        hmemcpy(lpBuffer, hp + off, cb);
        lpBuffer[cb] = 0;
    }
    GlobalUnlock(hList);
    return fOk;
}

// ---- cDllMan ----

cDllMan::cDllMan() : loaded(0), clipboardOn(0), dropOn(0), hModule(0) {
    szPath[0] = 0;
    info.cbSize = FILTERINFO_SIZE;
    lstrcpy(info.szProfile, VEKFILT_PROFILE);
    info.hwndOwner = 0;
    info.hHostInstance = 0;
    info.hwndViewer = 0;
    info.reserved = 0;
    info.clipFormat = 0;
    info.language = 0;
    info.szTitle[0] = 0;
    info.szName[0] = 0;
    info.szAbout[0] = 0;
    info.hIcon = 0;
    info.hasSetting = 0;
    info.canDrop = 0;
    info.dropOn = 0;
    info.canClipboard = 0;
    info.clipboardOn = 0;
}

FARPROC cDllMan::Entry(LPCSTR lpszName) const {
    return hModule ? GetProcAddress(hModule, lpszName) : 0;
}

// The module sees the user's switches only in GOODNIGHT, GOODMORNING and
// DELETE; modules may depend on the order, clipboard first.
void cDllMan::WriteBackSwitches() {
    info.clipboardOn = clipboardOn;
    info.dropOn = dropOn;
}

void cDllMan::Load(HWND hwndMain, HWND hwndViewer, LPCSTR lpszPath, UiLanguage language) {
    // A path too long to keep could not be opened either; the object keeps
    // what it had rather than a cut path.
    if (lstrlen(lpszPath) >= DLLMAN_MAXPATH)
        return;
    lstrcpy(szPath, lpszPath);
    if (hModule != 0)
        return;

    HINSTANCE hLib = LoadLibrary(lpszPath);
    if (hLib < 32) {
        hModule = 0;
        return;
    }
    hModule = hLib;
    REGISTERPROC lpfnRegister = (REGISTERPROC)Entry(FILTER_REGISTER);
    if (!lpfnRegister) {
        FreeLibrary(hModule);
        hModule = 0;
        return;
    }
    info.hwndOwner = hwndMain;
    info.hHostInstance = (HINSTANCE)GetWindowWord(hwndMain, GWW_HINSTANCE);
    info.hwndViewer = hwndViewer;
    info.language = language;
    if (lpfnRegister(&info) == 0) {
        FreeLibrary(hModule);
        hModule = 0;
        // An icon a refusing module loaded went with its library; a handle
        // left here would be stale the moment the object is shown.
        info.hIcon = 0;
        return;
    }
    clipboardOn = info.clipboardOn;
    dropOn = info.dropOn;
    loaded = 1;
}

void cDllMan::Unload() {
    if (hModule == 0)
        return;
    DELETEPROC lpfnDelete = (DELETEPROC)Entry(FILTER_DELETE);
    if (lpfnDelete) {
        WriteBackSwitches();
        lpfnDelete(&info);
    }
    FreeLibrary(hModule);
    hModule = 0;
    loaded = 0;
}

HGLOBAL cDllMan::Convert(HGLOBAL hText, ConvertMode mode) {
    if (!loaded)
        return hText;
    CONVERTPROC lpfnConvert = (CONVERTPROC)Entry(FILTER_CONVERT);
    if (!lpfnConvert)
        return 0;
    return lpfnConvert(&info, hText, mode);
}

WORD cDllMan::Setting(HWND hwndOwner) {
    if (!loaded)
        return 0;
    SETTINGPROC lpfnSetting = (SETTINGPROC)Entry(FILTER_SETTING);
    if (!lpfnSetting)
        return 0;
    HWND hwndSaved = info.hwndOwner;
    info.hwndOwner = hwndOwner;
    WORD wResult = lpfnSetting(&info, VEKFILT_PROFILE);
    info.hwndOwner = hwndSaved;
    return wResult;
}

WORD cDllMan::GoodNight() {
    if (!loaded)
        return 0;
    GOODNIGHTPROC lpfn = (GOODNIGHTPROC)Entry(FILTER_GOODNIGHT);
    if (!lpfn)
        return 0;
    WriteBackSwitches();
    return lpfn(&info);
}

WORD cDllMan::GoodMorning() {
    if (!loaded)
        return 0;
    GOODMORNINGPROC lpfn = (GOODMORNINGPROC)Entry(FILTER_GOODMORNING);
    if (!lpfn)
        return 0;
    WriteBackSwitches();
    return lpfn(&info);
}

BOOL cDllMan::IsModeOn(ConvertMode mode) {
    switch (mode) {
    case MODE_DROP:
        return info.canDrop != 0 && dropOn != 0;
    case MODE_CLIPBOARD:
        return info.canClipboard != 0 && clipboardOn != 0;
    default:
        MessageBox(0, "error", "cDllMan::IsModeOn", MB_SYSTEMMODAL | MB_ICONSTOP);
        return 0;
    }
}

void cDllMan::ApplyToWindow(HWND hwndMain) {
    char szCaption[sizeof info.szName + 1];
    COPY_INFO_FIELD(szCaption, info.szName);
    SetWindowText(hwndMain, szCaption);
    DragAcceptFiles(hwndMain, dropOn != 0 && info.canDrop != 0);
    if (info.hIcon != 0) {
        SetClassWord(hwndMain, GCW_HICON, info.hIcon);
        InvalidateRect(hwndMain, NULL, TRUE);
    } else {
        MessageBeep(0);
    }
}

int CopyInfoText(LPSTR lpDest, LPCSTR lpField, int cbField) {
    int cb = 0;
    while (cb < cbField && lpField[cb] != 0) {
        lpDest[cb] = lpField[cb];
        ++cb;
    }
    lpDest[cb] = 0;
    return cb;
}

// ---- the filter table ----

BOOL BuildFilterTable(HWND hwndMain, HWND hwndViewer) {
    DllPathList paths;
    // The current directory of the process, wherever the host came from.
    paths.Search(".\\", "*.dll");

    hostState.entries = 0;
    hostState.count = 0;
    hostState.current = 0;
    WORD n = paths.GetCount();
    if (n == 0)
        return FALSE;
    cDllMan *entries = new (std::nothrow) cDllMan[n];
    if (!entries)
        return FALSE;
    hostState.entries = entries;
    hostState.count = n;

    UiLanguage language = hostState.japaneseUi ? UI_JAPANESE : UI_ENGLISH;
    char szPath[DLLMAN_MAXPATH];
    for (int i = 0; paths.GetPath(i, szPath, sizeof szPath); ++i)
        entries[i].Load(hwndMain, hwndViewer, szPath, language);

    cDllMan &current = entries[hostState.current];
    current.ApplyToWindow(hwndMain);
    current.GoodMorning();
    return TRUE;
}

void FreeFilterTable() {
    cDllMan *entries = hostState.entries;
    if (!entries)
        return;
    if (hostState.count > 0)
        entries[hostState.current].GoodNight();
    for (WORD i = 0; i < hostState.count; ++i)
        entries[i].Unload();
    hostState.entries = 0;
    hostState.count = 0;
    delete[] entries;
}
