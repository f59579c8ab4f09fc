// The About-and-settings dialog: the version text, the filter list, the
// current filter's two path switches and its own settings, Always On Top.
//
// Choosing a filter in the list makes it current at once, so that clipboard
// changes arriving while the dialog is open already use it; Cancel goes back
// to the filter that was current when the dialog opened.
#include <windows.h>
#include <shellapi.h>

#include "center.h"
#include "dllman.h"
#include "hostwin.h"
#include "resource.h"

// The state handed over at WM_INITDIALOG.
static LPHOSTSTATE lpDlgState;

// Module texts are read within their fields (COPY_INFO_FIELD), so a title
// or description filled to the last byte still ends.
#define CB_TITLE (int)sizeof(((FILTERINFO *)0)->szTitle)
#define CB_ABOUT (int)sizeof(((FILTERINFO *)0)->szAbout)

static BOOL MatchTitle(cDllMan FAR *pDll, LPCSTR lpszText) {
    char szTitle[CB_TITLE + 1];
    COPY_INFO_FIELD(szTitle, pDll->info.szTitle);
    return lstrcmp(szTitle, lpszText) == 0;
}

static void ShowInDialog(HWND hDlg, cDllMan FAR *pDll) {
    CheckDlgButton(hDlg, IDC_DROP, pDll->dropOn ? 1 : 0);
    EnableWindow(GetDlgItem(hDlg, IDC_DROP), pDll->info.canDrop != 0);
    CheckDlgButton(hDlg, IDC_CLIPBOARD, pDll->clipboardOn ? 1 : 0);
    EnableWindow(GetDlgItem(hDlg, IDC_CLIPBOARD), pDll->info.canClipboard != 0);

    char szAbout[CB_ABOUT + 1];
    COPY_INFO_FIELD(szAbout, pDll->info.szAbout);
    SetDlgItemText(hDlg, IDC_ABOUTTEXT, szAbout);

    HWND hwndSetting = GetDlgItem(hDlg, IDC_SETTING);
    BOOL fSetting = pDll->info.hasSetting != 0;
    SetWindowPos(hwndSetting, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | (fSetting ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    EnableWindow(hwndSetting, fSetting);
}

static void ReadFromDialog(HWND hDlg, cDllMan FAR *pDll) {
    pDll->dropOn = IsDlgButtonChecked(hDlg, IDC_DROP) ? 1 : 0;
    pDll->clipboardOn = IsDlgButtonChecked(hDlg, IDC_CLIPBOARD) ? 1 : 0;
}

static void FillFilterList(HWND hDlg, LPHOSTSTATE lpState) {
    SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_RESETCONTENT, 0, 0);
    for (WORD i = 0; i < lpState->count; i++) {
        cDllMan FAR *pDll = &lpState->entries[i];
        if (pDll->loaded != 1)
            continue;
        char szTitle[CB_TITLE + 1];
        COPY_INFO_FIELD(szTitle, pDll->info.szTitle);
        SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_ADDSTRING, 0, (LPARAM)(LPSTR)szTitle);
    }

    // A filter that was never accepted is not in the list: nothing is shown
    // selected, so that picking any module really changes the selection.
    LRESULT iSel = CB_ERR;
    cDllMan FAR *pCur = CurrentDll(lpState);
    if (pCur->loaded == 1) {
        char szTitle[CB_TITLE + 1];
        COPY_INFO_FIELD(szTitle, pCur->info.szTitle);
        iSel = SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_FINDSTRING, (WPARAM)-1,
                                  (LPARAM)(LPSTR)szTitle);
    }
    SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_SETCURSEL, (WPARAM)iSel, 0);
}

// The selected title maps to the first object with that title, in table
// order; without a selection the current filter stays.
static void SelectNewCurrent(HWND hDlg, LPHOSTSTATE lpState) {
    LRESULT iSel = SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_GETCURSEL, 0, 0);
    if (iSel == CB_ERR)
        return;
    LRESULT cch = SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_GETLBTEXTLEN, (WPARAM)iSel, 0);
    if (cch == CB_ERR || cch > CB_TITLE)
        return;  // not one of our titles
    char szText[CB_TITLE + 1];
    szText[0] = '\0';
    SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_GETLBTEXT, (WPARAM)iSel, (LPARAM)(LPSTR)szText);
    for (WORD i = 0; i < lpState->count; i++) {
        if (lpState->entries[i].loaded == 1 && MatchTitle(&lpState->entries[i], szText)) {
            lpState->current = i;
            return;
        }
    }
}

// The list has no edit field; the text set here is the list's own business.
static void OnDropDown(HWND hDlg) {
    if (SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_GETCOUNT, 0, 0) <= 0)
        return;
    char szText[128];
    szText[0] = '\0';
    LRESULT cch = SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_GETLBTEXTLEN, 0, 0);
    if (cch == CB_ERR || cch >= (LRESULT)sizeof szText)
        return;
    SendDlgItemMessage(hDlg, IDC_FILTERLIST, CB_GETLBTEXT, 0, (LPARAM)(LPSTR)szText);
    SetDlgItemText(hDlg, IDC_FILTERLIST, szText);
}

static BOOL InitAboutDialog(HWND hDlg, LPHOSTSTATE lpState) {
    lpDlgState = lpState;
    CenterWindow(hDlg);
    SetDlgItemText(hDlg, IDC_VERSION, LoadUiText(IDS_VERSION));
    ShowInDialog(hDlg, CurrentDll(lpState));
    FillFilterList(hDlg, lpState);
    CheckDlgButton(hDlg, IDC_TOPMOST, lpState->alwaysOnTop ? 1 : 0);
    SetFocus(GetDlgItem(hDlg, IDC_FILTERLIST));
    return FALSE;  // the focus is set
}

BOOL CALLBACK _export SETABOUTDLGPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG)
        return InitAboutDialog(hDlg, (LPHOSTSTATE)lParam);
    if (message != WM_COMMAND || !lpDlgState)
        return FALSE;

    LPHOSTSTATE lpState = lpDlgState;
    switch (wParam) {
    case IDOK:
        lpState->alwaysOnTop = IsDlgButtonChecked(hDlg, IDC_TOPMOST) ? 1 : 0;
        ReadFromDialog(hDlg, CurrentDll(lpState));
        EndDialog(hDlg, 1);
        return TRUE;

    case IDCANCEL:
        EndDialog(hDlg, 0);
        return TRUE;

    case IDC_FILTERLIST:
        switch (HIWORD(lParam)) {
        case CBN_SELCHANGE:
            // The switches shown belong to the filter we leave: keep them.
            ReadFromDialog(hDlg, CurrentDll(lpState));
            SelectNewCurrent(hDlg, lpState);
            ShowInDialog(hDlg, CurrentDll(lpState));
            break;
        case CBN_DROPDOWN:
            OnDropDown(hDlg);
            break;
        }
        return FALSE;

    case IDC_DROP:
    case IDC_CLIPBOARD:
    case IDC_TOPMOST:
        CheckDlgButton(hDlg, wParam, IsDlgButtonChecked(hDlg, wParam) ? 0 : 1);
        return FALSE;

    case IDC_SETTING:
        CurrentDll(lpState)->Setting(hDlg);
        return FALSE;
    }
    return FALSE;
}

BOOL RunAboutDialog(HWND hwndMain, LPHOSTSTATE lpState) {
    WORD iWasCurrent = lpState->current;

    FARPROC lpfnDlg = MakeProcInstance((FARPROC)SETABOUTDLGPROC, hInstHost);
    BeginModal();
    int nResult = DialogBoxParam(
        hInstHost, MAKEINTRESOURCE(lpState->japaneseUi ? IDD_ABOUT : IDD_ABOUT + IDS_ENGLISH),
        hwndMain, (DLGPROC)lpfnDlg, (LPARAM)lpState);
    FreeProcInstance(lpfnDlg);
    if (EndModal())
        return FALSE;  // the host ended while the dialog was open

    if (nResult == 0) {
        lpState->current = iWasCurrent;
        // The switches of a filter the selection moved away from stay
        // stored, this one's too; its Drag&Drop switch may have changed so.
        // The icon takes drops as that switch now says, or it would take
        // files it then ignores, or refuse them while the box showed on.
        cDllMan FAR *pDll = CurrentDll(lpState);
        DragAcceptFiles(hwndMain, pDll->dropOn != 0 && pDll->info.canDrop != 0);
        return FALSE;
    }

    SetWindowPos(hwndMain, lpState->alwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE);
    if (lpState->enabled == 1) {
        lpState->entries[iWasCurrent].GoodNight();
        CurrentDll(lpState)->GoodMorning();
    }
    CurrentDll(lpState)->ApplyToWindow(hwndMain);
    return TRUE;
}
