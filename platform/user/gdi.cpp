// Stock objects, system metrics, rectangles and the beep.
#include "window_internal.h"

#include "user/backend.h"

#include <new>

namespace win16 {
namespace {
// Stock GDI objects are plain handles: nothing draws with them here, but a
// class's background brush must be a real, checkable handle.
struct StockObject {
    int index;
};
StockObject g_stock[17] = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14}, {15}, {16}};
}  // namespace
}  // namespace win16

using namespace win16;

extern "C" {

HGDIOBJ GetStockObject(int fnObject) {
    // WHITE_BRUSH..NULL_BRUSH, the three pens, the fonts and the palette;
    // 9 is no stock object.
    if (fnObject < 0 || fnObject > 16 || fnObject == 9) return 0;
    UserState &u = User();
    HGDIOBJ &h = u.stock[fnObject];
    if (!h) h = Handles().Add(Kind::GdiObject, &g_stock[fnObject]);
    return h;
}

BOOL DeleteObject(HGDIOBJ hgdiobj) {
    // Stock objects cannot be deleted, and no other GDI objects exist.
    if (!Handles().Get(hgdiobj, Kind::GdiObject, "DeleteObject")) return FALSE;
    return TRUE;
}

int GetSystemMetrics(int nIndex) {
    const SessionOptions &o = S().options;
    // The figures of a VGA display with the system font.
    switch (nIndex) {
    case SM_CXSCREEN: return o.screenWidth;
    case SM_CYSCREEN: return o.screenHeight;
    case SM_CXVSCROLL: return 17;
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 20;
    case SM_CXBORDER: return 1;
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: return 4;
    case SM_CYDLGFRAME: return 4;
    case SM_CYVTHUMB: return 17;
    case SM_CXHTHUMB: return 17;
    case SM_CXICON: return 32;
    case SM_CYICON: return 32;
    case SM_CXCURSOR: return 32;
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 18;
    case SM_CXFULLSCREEN: return o.screenWidth;
    case SM_CYFULLSCREEN: return o.screenHeight - 19;
    case SM_CXMIN: return 100;
    case SM_CYMIN: return 27;
    case SM_CXSIZE: return 18;
    case SM_CYSIZE: return 18;
    case SM_CXFRAME: return 4;
    case SM_CYFRAME: return 4;
    case SM_DBCSENABLED: return S().japanese ? 1 : 0;
    default: return 0;
    }
}

void SetRect(RECT FAR *lprc, int nLeft, int nTop, int nRight, int nBottom) {
    if (!lprc) return;
    lprc->left = static_cast<int16_t>(nLeft);
    lprc->top = static_cast<int16_t>(nTop);
    lprc->right = static_cast<int16_t>(nRight);
    lprc->bottom = static_cast<int16_t>(nBottom);
}

void SetRectEmpty(RECT FAR *lprc) { SetRect(lprc, 0, 0, 0, 0); }

void CopyRect(RECT FAR *lprcDst, const RECT FAR *lprcSrc) {
    if (lprcDst && lprcSrc) *lprcDst = *lprcSrc;
}

void OffsetRect(RECT FAR *lprc, int x, int y) {
    if (!lprc) return;
    SetRect(lprc, lprc->left + x, lprc->top + y, lprc->right + x, lprc->bottom + y);
}

void MessageBeep(UINT uAlert) {
    // Out of memory is when beeps matter most: the record may miss one,
    // the desktop still rings.
    try {
        User().beeps.push_back(uAlert);
    } catch (const std::bad_alloc &) {}
    CurrentBackend().Beep(uAlert);
}

}  // extern "C"
