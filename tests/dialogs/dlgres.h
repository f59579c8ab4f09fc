// Ids of the dialog test templates (dlgres.rc).
#pragma once

#define IDD_MAIN 101
#define IDD_INNER 102
#define IDD_BADCLASS 103

#define IDC_LIST 102
#define IDC_PLAIN 103
#define IDC_AUTO 104
#define IDC_TEXT 105
#define IDC_SETTING 106
#define IDC_GROUP 108
#define IDC_EDIT 109
#define IDC_LABEL 110
#define IDC_JAPANESE 111
#define IDC_RADIO1 120
#define IDC_RADIO2 121
#define IDC_RADIO3 122
#define IDC_RADIO4 123
