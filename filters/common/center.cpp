#include "center.h"

void CenterWindow(HWND hwnd) {
    RECT rc;
    GetWindowRect(hwnd, &rc);
    int cx = rc.right - rc.left;
    int cy = rc.bottom - rc.top;
    // C division rounds toward zero; "& ~7" then rounds down to a multiple of 8.
    int x = ((GetSystemMetrics(SM_CXSCREEN) - cx) / 2 + 4) & ~7;
    int y = (GetSystemMetrics(SM_CYSCREEN) - cy) / 2;
    OffsetRect(&rc, x - rc.left, y - rc.top);
    MoveWindow(hwnd, rc.left, rc.top, cx, cy, FALSE);
}
