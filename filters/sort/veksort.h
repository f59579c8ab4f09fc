// veksort: sorts the lines of a text on a configurable key.
#pragma once

#include <windows.h>

// The sort settings: nine 16-bit fields in this order, copied between the
// live record and the dialog's working copy as one block. Switches are 0/1.
typedef struct tagSORTSETTINGS {
    short KeyIsNumber;  // compare keys as decimal numbers
    short Space;        // 0x20 separates fields
    short ZenSpace;     // 0x81 0x40 separates fields
    short Tab;          // 0x09 separates fields
    short ZenTab;       // kept, shown and saved; selects no delimiter
    short Comma;        // 0x2C separates fields
    short ZenComma;     // 0x81 0x43 separates fields
    short Reverse;      // descending order
    short Key;          // fields in front of the key field; never negative
} SORTSETTINGS;

// The live settings, read by every CONVERT, and the copy the dialog edits.
extern SORTSETTINGS SortSettings;
extern SORTSETTINGS editSettings;

// Section "VekSort" of the profile file lpszProfile.
void ReadSortSettings(LPCSTR lpszProfile);
void WriteSortSettings(LPCSTR lpszProfile);

// The edit field's and the profile's number rule for Key: the low 16 bits of
// the number, read as signed; a negative result becomes 0.
short KeyFromNumber(long lValue);
