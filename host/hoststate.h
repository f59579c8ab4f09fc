// The host's single global state record.
#pragma once

#include <windows.h>

class cDllMan;

struct HostState {
    HWND hwndViewer;      // the hidden clipboard viewer
    HWND hwndNextViewer;  // next window in the clipboard viewer chain
    WORD enabled;         // the Enable switch: gates the clipboard path only
    WORD alwaysOnTop;
    cDllMan FAR *entries;  // the filter table
    WORD count;            // objects in entries
    WORD current;          // index of the current filter
    WORD japaneseUi;       // 1: Japanese interface
};

typedef HostState FAR *LPHOSTSTATE;

extern HostState hostState;

#define WM_SETHOSTSTATE (WM_USER + 1)
