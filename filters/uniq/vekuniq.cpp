// vekuniq: what the module tells the host, its two switches and their
// settings dialog. CONVERT is in convert.cpp.
#include "center.h"
#include "resource.h"
#include "skeleton.h"
#include "uniq.h"

UNIQSETTINGS UniqSettings = {0, 0};
UNIQSETTINGS editSettings = {0, 0};

namespace {

const char szSection[] = "VekUniq";
const char szGlobal[] = "Global";
const char szNegative[] = "Negative";

const char szAbout[] = "vekuniq\nCopyright (C) 1994-1995\nthe vekfilt developers";
const char szTitle[] = "vekuniq filter v. 0.1.0.a";
const char szName[] = "vekuniq";
static_assert(sizeof szAbout <= sizeof(((FILTERINFO *)0)->szAbout), "about text fits");
static_assert(sizeof szTitle <= sizeof(((FILTERINFO *)0)->szTitle), "title fits");
static_assert(sizeof szName <= sizeof(((FILTERINFO *)0)->szName), "name fits");

// A switch is on when its value starts with T or t: "True", "T", "Tx".
WORD ReadSwitch(LPCSTR lpszKey, LPCSTR lpszProfile) {
    char szValue[128];
    GetPrivateProfileString(szSection, lpszKey, "False", szValue, sizeof(szValue), lpszProfile);
    return (szValue[0] == 'T' || szValue[0] == 't') ? 1 : 0;
}

BOOL WriteSwitch(LPCSTR lpszKey, WORD fOn, LPCSTR lpszProfile) {
    return WritePrivateProfileString(szSection, lpszKey, fOn ? "True" : "False", lpszProfile);
}

void ReadUniqSettings(LPCSTR lpszProfile) {
    UniqSettings.global = ReadSwitch(szGlobal, lpszProfile);
    UniqSettings.negative = ReadSwitch(szNegative, lpszProfile);
}

// A profile that cannot be written (a directory, a full disk) keeps the
// switches for this session only; the user hears that they were not saved.
void WriteUniqSettings(LPCSTR lpszProfile) {
    BOOL fSaved = WriteSwitch(szGlobal, UniqSettings.global, lpszProfile);
    if (!WriteSwitch(szNegative, UniqSettings.negative, lpszProfile)) fSaved = FALSE;
    if (!fSaved) MessageBeep(0);
}

}  // namespace

extern "C" WORD WINAPI _export REGISTER(LPFILTERINFO lpInfo) {
    if (lpInfo->cbSize != FILTERINFO_SIZE) return 0;
    lpInfo->hIcon = LoadIcon(hInstModule, MAKEINTRESOURCE(IDI_VEKUNIQ));
    lpInfo->clipFormat = CF_TEXT;
    lpInfo->hasSetting = 1;
    lpInfo->canDrop = 1;
    lpInfo->dropOn = 0;
    lpInfo->canClipboard = 1;
    lpInfo->clipboardOn = 1;
    lstrcpy(lpInfo->szAbout, szAbout);
    lstrcpy(lpInfo->szTitle, szTitle);
    lstrcpy(lpInfo->szName, szName);
    ReadUniqSettings(lpInfo->szProfile);
    japaneseUi = lpInfo->language == UI_JAPANESE ? 1 : 0;
    return 1;
}

extern "C" WORD WINAPI _export SETTING(LPFILTERINFO lpInfo, LPCSTR lpszProfile) {
    editSettings = UniqSettings;
    // -1 (no dialog) counts as OK: the settings are then written unchanged.
    if (RunModuleDialog(SETTINGDLGPROC, IDD_SETTING, lpInfo->hwndOwner) != 0) {
        UniqSettings = editSettings;
        WriteUniqSettings(lpszProfile);
    }
    return 1;
}

extern "C" BOOL CALLBACK _export SETTINGDLGPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(hDlg);
        CheckDlgButton(hDlg, IDC_GLOBAL, editSettings.global);
        CheckDlgButton(hDlg, IDC_NEGATIVE, editSettings.negative);
        return 0;  // the focus is left where the dialog manager puts it
    case WM_CLOSE: PostMessage(hDlg, WM_COMMAND, IDCANCEL, 0); return 0;
    case WM_COMMAND:
        switch (wParam) {
        case IDOK:
        case IDCANCEL:
            // Read back on Cancel too; SETTING drops the copy then.
            editSettings.global = IsDlgButtonChecked(hDlg, IDC_GLOBAL) ? 1 : 0;
            editSettings.negative = IsDlgButtonChecked(hDlg, IDC_NEGATIVE) ? 1 : 0;
            EndDialog(hDlg, wParam == IDOK ? 1 : 0);
            return 1;
        case IDC_GLOBAL:
        case IDC_NEGATIVE:
            // Plain check boxes: the click is toggled here.
            CheckDlgButton(hDlg, wParam, IsDlgButtonChecked(hDlg, wParam) ? 0 : 1);
            return 0;
        }
        return 0;
    }
    return 0;
}
