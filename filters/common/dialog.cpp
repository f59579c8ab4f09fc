#include "skeleton.h"

int RunModuleDialog(DLGPROC lpfnDlgProc, WORD idTemplate, HWND hwndOwner) {
    WORD id = japaneseUi == 1 ? idTemplate : (WORD)(idTemplate + 200);
    FARPROC lpfnInstance = MakeProcInstance((FARPROC)lpfnDlgProc, hInstModule);
    int nResult = DialogBox(hInstModule, MAKEINTRESOURCE(id), hwndOwner, (DLGPROC)lpfnInstance);
    FreeProcInstance(lpfnInstance);
    return nResult;
}
