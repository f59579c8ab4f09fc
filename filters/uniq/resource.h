// Resource and control numbers of vekuniq, shared by vekuniq.rc and the
// module's code. The settings dialog exists twice: the Japanese one at
// IDD_SETTING, the English one 200 above.
#pragma once

#define IDI_VEKUNIQ 101

#define IDD_SETTING 101
#define IDC_GLOBAL 101
#define IDC_NEGATIVE 102
