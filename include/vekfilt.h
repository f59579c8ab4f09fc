/*
 * vekfilt.h -- the contract between the vekfilt host and its filter modules.
 *
 * A module is a library exporting six entry points; the host finds them by
 * name ("Register", "Convert", ...; the look-up ignores case) and passes
 * each a far pointer to the module's FilterInfo record, which the host owns.
 * Modules address the record's fields by offset, so the layout is fixed:
 * 316 bytes, packed, little-endian.
 */
#ifndef VEKFILT_H
#define VEKFILT_H

#include <windows.h>

#pragma pack(push, 1)
typedef struct tagFILTERINFO {
    DWORD cbSize;        /* always FILTERINFO_SIZE */
    char szProfile[128]; /* profile file name, bare: "vekfilt.ini" */
    HWND hwndOwner;      /* owner of any module UI */
    HINSTANCE hHostInstance;
    HWND hwndViewer; /* the host's clipboard viewer */
    WORD reserved;
    WORD clipFormat;   /* format of the clipboard path */
    WORD language;     /* UiLanguage */
    char szTitle[30];  /* long name: the dialog's list entry */
    char szName[30];   /* short name: the icon title */
    char szAbout[100]; /* description under the list */
    HICON hIcon;       /* 0: none */
    WORD hasSetting;
    WORD canDrop;
    WORD dropOn; /* written back by the host */
    WORD canClipboard;
    WORD clipboardOn; /* written back by the host */
} FILTERINFO;
#pragma pack(pop)

typedef FILTERINFO FilterInfo;
typedef FILTERINFO FAR *LPFILTERINFO;

#define FILTERINFO_SIZE 316
#define VEKFILT_PROFILE "vekfilt.ini"

#ifdef __cplusplus
static_assert(sizeof(FILTERINFO) == FILTERINFO_SIZE, "FilterInfo is 316 bytes");
static_assert(offsetof(FILTERINFO, cbSize) == 0, "cbSize");
static_assert(offsetof(FILTERINFO, szProfile) == 4, "szProfile");
static_assert(offsetof(FILTERINFO, hwndOwner) == 132, "hwndOwner");
static_assert(offsetof(FILTERINFO, hHostInstance) == 134, "hHostInstance");
static_assert(offsetof(FILTERINFO, hwndViewer) == 136, "hwndViewer");
static_assert(offsetof(FILTERINFO, reserved) == 138, "reserved");
static_assert(offsetof(FILTERINFO, clipFormat) == 140, "clipFormat");
static_assert(offsetof(FILTERINFO, language) == 142, "language");
static_assert(offsetof(FILTERINFO, szTitle) == 144, "szTitle");
static_assert(offsetof(FILTERINFO, szName) == 174, "szName");
static_assert(offsetof(FILTERINFO, szAbout) == 204, "szAbout");
static_assert(offsetof(FILTERINFO, hIcon) == 304, "hIcon");
static_assert(offsetof(FILTERINFO, hasSetting) == 306, "hasSetting");
static_assert(offsetof(FILTERINFO, canDrop) == 308, "canDrop");
static_assert(offsetof(FILTERINFO, dropOn) == 310, "dropOn");
static_assert(offsetof(FILTERINFO, canClipboard) == 312, "canClipboard");
static_assert(offsetof(FILTERINFO, clipboardOn) == 314, "clipboardOn");
static_assert(sizeof(HWND) == 2 && sizeof(HICON) == 2 && sizeof(WORD) == 2, "handles and words are 16-bit");
#endif

/* ConvertMode: where the text given to CONVERT came from. */
typedef WORD ConvertMode;
#define MODE_DROP 1
#define MODE_CLIPBOARD 2

/* UiLanguage, in FilterInfo.language. */
typedef WORD UiLanguage;
#define UI_JAPANESE 1
#define UI_ENGLISH 2

/* The names the host asks for. Modules export them in upper case. */
#define FILTER_REGISTER "Register"
#define FILTER_SETTING "Setting"
#define FILTER_GOODNIGHT "GoodNight"
#define FILTER_GOODMORNING "GoodMorning"
#define FILTER_DELETE "Delete"
#define FILTER_CONVERT "Convert"

/* Entry-point types. Every result is 16-bit. */
typedef WORD(WINAPI *REGISTERPROC)(LPFILTERINFO lpInfo);
typedef HGLOBAL(WINAPI *CONVERTPROC)(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode mode);
typedef WORD(WINAPI *SETTINGPROC)(LPFILTERINFO lpInfo, LPCSTR lpszProfile);
typedef WORD(WINAPI *GOODNIGHTPROC)(LPFILTERINFO lpInfo);
typedef WORD(WINAPI *GOODMORNINGPROC)(LPFILTERINFO lpInfo);
typedef WORD(WINAPI *DELETEPROC)(LPFILTERINFO lpInfo);

/* The entry points as a module defines them. C linkage, so that the export
   table generated from the module's .def file can name them. */
#ifdef __cplusplus
extern "C" {
#endif
WORD WINAPI _export REGISTER(LPFILTERINFO lpInfo);
HGLOBAL WINAPI _export CONVERT(LPFILTERINFO lpInfo, HGLOBAL hText, ConvertMode mode);
WORD WINAPI _export SETTING(LPFILTERINFO lpInfo, LPCSTR lpszProfile);
WORD WINAPI _export GOODNIGHT(LPFILTERINFO lpInfo);
WORD WINAPI _export GOODMORNING(LPFILTERINFO lpInfo);
WORD WINAPI _export DELETE(LPFILTERINFO lpInfo);
BOOL CALLBACK _export SETTINGDLGPROC(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
#ifdef __cplusplus
}
#endif

#endif /* VEKFILT_H */
