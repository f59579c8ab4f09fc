// Resource and control numbers of veksort, shared by veksort.rc and the
// module's code. The settings dialog exists twice: the Japanese one at
// IDD_SETTING, the English one 200 above, where the module skeleton looks
// for it.
#pragma once

#define IDI_VEKSORT 101

#define IDD_SETTING 101
#define IDD_SETTING_ENGLISH (IDD_SETTING + 200)

// The settings dialog's controls. The switches' check boxes are numbered
// in the order of the settings record, KeyIsNumber first, with 103 (the
// delimiters' group box) between it and the rest.
#define IDC_KEY 101
#define IDC_KEYISNUMBER 102
#define IDC_DELIMGROUP 103
#define IDC_SPACE 104
#define IDC_ZENSPACE 105
#define IDC_TAB 106
#define IDC_ZENTAB 107
#define IDC_COMMA 108
#define IDC_ZENCOMMA 109
#define IDC_REVERSE 110
#define IDC_KEYLABEL 111
