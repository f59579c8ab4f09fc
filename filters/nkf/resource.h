// Resource numbers of veknkf, shared by veknkf.rc and veknkf.cpp. The module
// has an icon and a version block, and no dialog or string.
#pragma once

#define IDI_NKF 101
