// The pieces of vekfilt that call each other across its source files.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "hoststate.h"

class cDllMan;

// The program's instance: its icon, strings and dialog come from here.
extern HINSTANCE hInstHost;

// The text `idString` in the interface's language (the English one lies 200
// above). One shared buffer: use the text before the next call.
LPSTR LoadUiText(UINT idString);

// The current filter's object, or NULL while there is no table (before it is
// built, when no module file was found, and after shutdown freed it).
cDllMan FAR *CurrentDll(LPHOSTSTATE lpState);

// Around the host's modal dialog, inside which a module's own dialog may
// run, and around every CONVERT (which may run a loop of its own): an end
// asked for meanwhile waits until the dialog is gone or CONVERT has
// returned, because unloading a module while its code is on the stack
// would return into nothing. EndModal is TRUE when the host has shut down
// meanwhile.
void BeginModal(void);
BOOL EndModal(void);

// The hidden clipboard viewer: registers its class and creates it; 0 when
// either fails.
HWND CreateClipViewer(HWND hwndMain, LPHOSTSTATE lpState);

// Reads, joins and converts the dropped files; the caller releases hDrop.
void DropFiles(HWND hwndMain, HDROP hDrop, LPHOSTSTATE lpState);

// The About-and-settings dialog. Nonzero when it was closed with OK (or could
// not be made at all, which re-applies the current state).
BOOL RunAboutDialog(HWND hwndMain, LPHOSTSTATE lpState);

extern "C" {
LRESULT CALLBACK _export MAINWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK _export CLIPVIEWWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL CALLBACK _export SETABOUTDLGPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
}
