// Resource and command numbers of vekfilt. Every text and the dialog exist
// twice: the Japanese one at the number below, the English one 200 above.
#pragma once

#define IDS_ABOUTMENU 101
#define IDS_ENABLED 102
#define IDS_VERSION 103
#define IDS_DISABLED 104
#define IDS_ENGLISH 200

#define IDI_VEKFILT 101

#define IDD_ABOUT 101
#define IDC_VERSION 101
#define IDC_FILTERLIST 102
#define IDC_DROP 103
#define IDC_CLIPBOARD 104
#define IDC_ABOUTTEXT 105
#define IDC_SETTING 106
#define IDC_TOPMOST 107
#define IDC_FILTERGROUP 108

// System-menu commands; their low four bits are clear, as WM_SYSCOMMAND
// reserves those for the system.
#define IDM_ENABLE 0xFF10
#define IDM_ABOUT 0xFF20
