// The filter manager: finds the filter modules, loads and registers them, and
// stands between the rest of the host and each module's entry points.
//
// Module files here may have long names holding spaces, so a path is never
// cut or split on a space: the path list keeps each path whole, and every
// path buffer holds the longest path the file system accepts.
#pragma once

#include <windows.h>

#include "hoststate.h"
#include "vekfilt.h"

// Room for any path the file system lets a program open: its own limit
// (4096 bytes, the NUL included). A longer path could not be opened anyway.
#define DLLMAN_MAXPATH 4096

// The module paths found by one directory search, in the order the search
// reported them. hList holds them one after another, each followed by a NUL
// (a byte no file name can hold), and one more NUL ends the list: an empty
// list is a single zero byte.
class DllPathList {
public:
    DllPathList();
    ~DllPathList();

    // Adds dir + name for every file matching dir + pattern (read-only,
    // hidden, system and archive files included). The number added, or -1
    // when the list was filled before (nothing is added then) or when it
    // could not grow (the paths stored until then stay).
    int Search(LPCSTR lpszDir, LPCSTR lpszPattern);

    // Copies path `index` (0-based) into lpBuffer, NUL-terminated: 1. When
    // there is no such path, or it does not fit in cbBuffer bytes: 0, and
    // the buffer is left as it was.
    BOOL GetPath(int index, LPSTR lpBuffer, int cbBuffer) const;
    WORD GetCount() const { return count; }

    HGLOBAL hList;  // the path text
    WORD count;     // paths stored

private:
    DllPathList(const DllPathList &);
    DllPathList &operator=(const DllPathList &);
    DWORD cbText;  // bytes of hList in use before the closing NUL
};

// One module file: its load state, path, FilterInfo record, the host's own
// drop and clipboard switches, and its library handle. Every call into the
// module goes through here, its entry point looked up afresh each time.
class cDllMan {
public:
    cDllMan();
    ~cDllMan() {}

    // Copies the path, then (unless a module is loaded already) loads the
    // library and offers it the record through REGISTER.
    void Load(HWND hwndMain, HWND hwndViewer, LPCSTR lpszPath, UiLanguage language);
    // DELETE (switches written back first), then frees the library.
    void Unload();
    // CONVERT. hText unchanged when not loaded; 0 when there is no CONVERT.
    HGLOBAL Convert(HGLOBAL hText, ConvertMode mode);
    WORD Setting(HWND hwndOwner);
    WORD GoodNight();
    WORD GoodMorning();
    BOOL IsModeOn(ConvertMode mode);
    // Shows this filter on the main window: caption, drop acceptance, icon.
    void ApplyToWindow(HWND hwndMain);

    WORD loaded;                  // 1 once REGISTER accepted the module
    char szPath[DLLMAN_MAXPATH];  // where the module was loaded (or tried) from
    // Aligned as a 32-bit field would be, so that its cbSize is.
    alignas(4) FilterInfo info;
    WORD clipboardOn;  // the host's own switches
    WORD dropOn;
    HINSTANCE hModule;  // 0: no library loaded

private:
    FARPROC Entry(LPCSTR lpszName) const;
    void WriteBackSwitches();
};

// A text field a module wrote into its record, copied into lpDest (which
// holds cbField + 1 bytes) and terminated: a module may fill a field to the
// last byte without a NUL. The length copied.
int CopyInfoText(LPSTR lpDest, LPCSTR lpField, int cbField);
#define COPY_INFO_FIELD(dest, field) CopyInfoText((dest), (field), (int)sizeof(field))

// Builds the filter table of hostState from every *.dll of the current
// directory, in directory order, and makes its first object current. FALSE
// when the table is empty (or could not be made).
BOOL BuildFilterTable(HWND hwndMain, HWND hwndViewer);
// GoodNight to the current filter, Unload of every object, then the table
// goes.
void FreeFilterTable();
