// veksort: registration, the settings and their profile entries, the
// settings dialog. The sort itself is in linesort.cpp.
#include "veksort.h"

#include "center.h"
#include "resource.h"
#include "skeleton.h"
#include "vekfilt.h"

SORTSETTINGS SortSettings;
SORTSETTINGS editSettings;

static const char szSection[] = "VekSort";

// The eight switches in profile order, which is also the record's order.
static short SORTSETTINGS::*const aSwitches[8] = {
    &SORTSETTINGS::KeyIsNumber, &SORTSETTINGS::Space, &SORTSETTINGS::ZenSpace, &SORTSETTINGS::Tab,
    &SORTSETTINGS::ZenTab,      &SORTSETTINGS::Comma, &SORTSETTINGS::ZenComma, &SORTSETTINGS::Reverse,
};
static const char *const aszSwitchKeys[8] = {
    "KeyIsNumber", "Space", "ZenSpace", "Tab", "ZenTab", "Comma", "ZenComma", "Reverse",
};
static const char *const aszSwitchDefaults[8] = {
    "False", "True", "False", "True", "False", "False", "False", "False",
};
// The dialog's check box for each switch.
static const int aidSwitches[8] = {
    IDC_KEYISNUMBER, IDC_SPACE, IDC_ZENSPACE, IDC_TAB, IDC_ZENTAB, IDC_COMMA, IDC_ZENCOMMA, IDC_REVERSE,
};

static const char szSortAbout[] = "vek sort for Windows\r\nCopyright (C) 1995\nthe vekfilt authors";
static const char szSortTitle[] = "sort filter v. 0.0.0.4";
static const char szSortName[] = "veksort";

static_assert(sizeof szSortAbout <= sizeof(((FILTERINFO *)0)->szAbout), "about text fits");
static_assert(sizeof szSortTitle <= sizeof(((FILTERINFO *)0)->szTitle), "title fits");
static_assert(sizeof szSortName <= sizeof(((FILTERINFO *)0)->szName), "name fits");

short KeyFromNumber(long lValue) {
    short nKey = (short)(WORD)(lValue & 0xFFFF);
    return nKey < 0 ? 0 : nKey;
}

void ReadSortSettings(LPCSTR lpszProfile) {
    char szValue[128];
    for (int i = 0; i < 8; ++i) {
        GetPrivateProfileString(szSection, aszSwitchKeys[i], aszSwitchDefaults[i], szValue, sizeof szValue,
                                lpszProfile);
        SortSettings.*aSwitches[i] = szValue[0] == 'T' || szValue[0] == 't';
    }
    SortSettings.Key = KeyFromNumber((short)GetPrivateProfileInt(szSection, "Key", 0, lpszProfile));
}

// A profile that cannot be written (a directory, a full disk) keeps the
// settings for this session only; the user hears that they were not saved.
void WriteSortSettings(LPCSTR lpszProfile) {
    BOOL fSaved = TRUE;
    for (int i = 0; i < 8; ++i)
        if (!WritePrivateProfileString(szSection, aszSwitchKeys[i], SortSettings.*aSwitches[i] ? "True" : "False",
                                       lpszProfile))
            fSaved = FALSE;
    char szKey[8];
    wsprintf(szKey, "%d", SortSettings.Key);
    if (!WritePrivateProfileString(szSection, "Key", szKey, lpszProfile)) fSaved = FALSE;
    if (!fSaved) MessageBeep(0);
}

extern "C" WORD WINAPI _export REGISTER(LPFILTERINFO lpInfo) {
    if (lpInfo->cbSize != FILTERINFO_SIZE) return 0;
    lpInfo->hIcon = LoadIcon(hInstModule, MAKEINTRESOURCE(IDI_VEKSORT));
    lpInfo->clipFormat = CF_TEXT;
    lpInfo->hasSetting = 1;
    lpInfo->canDrop = 1;
    lpInfo->dropOn = 0;
    lpInfo->canClipboard = 1;
    lpInfo->clipboardOn = 1;
    lstrcpy(lpInfo->szAbout, szSortAbout);
    lstrcpy(lpInfo->szTitle, szSortTitle);
    lstrcpy(lpInfo->szName, szSortName);
    japaneseUi = lpInfo->language == UI_JAPANESE ? 1 : 0;
    ReadSortSettings(lpInfo->szProfile);
    return 1;
}

extern "C" WORD WINAPI _export SETTING(LPFILTERINFO lpInfo, LPCSTR lpszProfile) {
    editSettings = SortSettings;
    // -1 (no dialog) counts as OK: the unchanged copy is kept and written.
    if (RunModuleDialog(SETTINGDLGPROC, IDD_SETTING, lpInfo->hwndOwner) != 0) {
        SortSettings = editSettings;
        WriteSortSettings(lpszProfile);
    }
    return 1;
}

// The edit field's number: white space, an optional sign, decimal digits, in
// at most 19 characters; 32-bit arithmetic, wrapping as it does on the
// machine this was written for.
static long ReadKeyField(HWND hDlg) {
    char szText[20];
    szText[0] = '\0';
    GetDlgItemText(hDlg, IDC_KEY, szText, sizeof szText);
    const char *p = szText;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    BOOL fNegative = 0;
    if (*p == '+' || *p == '-') fNegative = *p++ == '-';
    DWORD dwValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p) dwValue = dwValue * 10 + (DWORD)(*p - '0');
    if (fNegative) dwValue = 0 - dwValue;
    return (long)(LONG)dwValue;
}

extern "C" BOOL CALLBACK _export SETTINGDLGPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG: {
        CenterWindow(hDlg);
        for (int i = 0; i < 8; ++i) CheckDlgButton(hDlg, aidSwitches[i], editSettings.*aSwitches[i] ? 1 : 0);
        char szKey[8];
        wsprintf(szKey, "%d", editSettings.Key);
        SetDlgItemText(hDlg, IDC_KEY, szKey);
        return 0;
    }
    case WM_CLOSE: PostMessage(hDlg, WM_COMMAND, IDCANCEL, 0); return 0;
    case WM_COMMAND:
        if (wParam == IDOK || wParam == IDCANCEL) {
            // Read back on Cancel too: SETTING only takes the copy on OK.
            for (int i = 0; i < 8; ++i) editSettings.*aSwitches[i] = IsDlgButtonChecked(hDlg, aidSwitches[i]) ? 1 : 0;
            editSettings.Key = KeyFromNumber(ReadKeyField(hDlg));
            EndDialog(hDlg, wParam == IDOK ? 1 : 0);
            return 1;
        }
        if (wParam == IDC_KEYISNUMBER || (wParam >= IDC_SPACE && wParam <= IDC_REVERSE)) {
            // Plain check boxes: toggling them is ours to do.
            CheckDlgButton(hDlg, wParam, IsDlgButtonChecked(hDlg, wParam) ? 0 : 1);
        }
        return 0;
    }
    return 0;
}
