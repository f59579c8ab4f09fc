/*
 * win16/image.h -- what a program or library built for the layer carries
 * besides its code: its export table (from the .def file) and its resources
 * (from the .rc file). Both are generated at build time by tools/rc and
 * linked into the binary; the layer reads them through the one exported
 * symbol `win16_module`.
 *
 * Plain C, so that the generated files can be C.
 */
#ifndef VEK_WIN16_IMAGE_H
#define VEK_WIN16_IMAGE_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A string resource: code page 932 bytes, `len` of them, NUL-terminated. */
typedef struct Win16String {
    WORD id;
    WORD len;
    const char *text;
} Win16String;

/* A 32 x 32 (or other size) icon in up to 16 colours: `pixels` holds
   width * height palette indexes, row by row from the top; index 0xFF is
   transparent. Palette entries are 0x00RRGGBB. */
typedef struct Win16Icon {
    WORD id;
    WORD width;
    WORD height;
    WORD ncolors;
    const DWORD *palette;
    const BYTE *pixels;
} Win16Icon;

/* One control of a dialog template. `cls` is "BUTTON", "EDIT", "STATIC",
   "COMBOBOX" or "LISTBOX"; `style` is the full style, WS_CHILD and
   WS_VISIBLE included; positions in dialog units. */
typedef struct Win16DlgItem {
    WORD id;
    const char *cls;
    const char *text;
    DWORD style;
    int16_t x, y, cx, cy;
} Win16DlgItem;

typedef struct Win16Dialog {
    WORD id;
    DWORD style;
    int16_t x, y, cx, cy;
    const char *caption;
    const char *font; /* NULL: the system font */
    WORD pointsize;
    WORD nitems;
    const Win16DlgItem *items;
} Win16Dialog;

typedef struct Win16VersionString {
    const char *key;
    const char *value;
} Win16VersionString;

typedef struct Win16Version {
    WORD id;
    DWORD fileVersionMS, fileVersionLS;
    DWORD productVersionMS, productVersionLS;
    DWORD fileFlagsMask, fileFlags, fileOS, fileType, fileSubtype;
    const char *block; /* the StringFileInfo block name, e.g. "041103A4" */
    WORD nstrings;
    const Win16VersionString *strings;
    WORD language, codepage; /* VarFileInfo Translation */
} Win16Version;

typedef struct Win16Resources {
    WORD nstrings;
    const Win16String *strings;
    WORD nicons;
    const Win16Icon *icons;
    WORD ndialogs;
    const Win16Dialog *dialogs;
    WORD nversions;
    const Win16Version *versions;
} Win16Resources;

typedef struct Win16Export {
    WORD ordinal;
    const char *name;
    void (*proc)(void);
} Win16Export;

typedef int (*Win16LibMain)(HINSTANCE, WORD, WORD, LPSTR);
typedef int (*Win16WinMain)(HINSTANCE, HINSTANCE, LPSTR, int);

typedef struct Win16Module {
    WORD magic;              /* WIN16_MODULE_MAGIC */
    const char *name;        /* NAME / LIBRARY of the .def, e.g. "SORTER" */
    const char *description; /* DESCRIPTION of the .def */
    WORD heapSize;           /* HEAPSIZE of the .def */
    WORD nexports;
    const Win16Export *exports;
    Win16LibMain libMain; /* libraries: their initialisation, or NULL */
    Win16WinMain winMain; /* programs: their entry, or NULL */
    const Win16Resources *resources;
} Win16Module;

#define WIN16_MODULE_MAGIC 0x4E45 /* "NE" */
#define WIN16_MODULE_SYMBOL "win16_module"

#ifdef __cplusplus
}
#endif

#endif
