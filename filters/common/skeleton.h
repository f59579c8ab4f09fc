// The library skeleton every filter module links in: initialisation, the
// exit procedure, the notifications that need no action (GOODNIGHT,
// GOODMORNING, DELETE: noop.cpp), and the launcher of a module dialog in the
// user's language.
#pragma once

#include <windows.h>

// The module's own instance, stored at load; icons and dialogs come from it.
extern HINSTANCE hInstModule;
// 1 when the host reported a Japanese interface at REGISTER (dialog 101),
// 0 otherwise (dialog 301). 1 until REGISTER says otherwise.
extern WORD japaneseUi;

// Runs dialog `idTemplate` (101), or idTemplate + 200 when japaneseUi is 0,
// modally for the module's instance, owned by hwndOwner. The value given to
// EndDialog, or -1 when the dialog could not be made.
int RunModuleDialog(DLGPROC lpfnDlgProc, WORD idTemplate, HWND hwndOwner);
