// Centring of the host's and the modules' dialogs, done while they
// initialise: horizontally on a multiple of 8 pixels (so the dialog's text
// lands on byte-aligned screen columns), vertically exactly; the size stays
// and nothing is repainted.
#pragma once

#include <windows.h>

void CenterWindow(HWND hwnd);
