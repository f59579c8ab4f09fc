#include "skeleton.h"

HINSTANCE hInstModule = 0;
WORD japaneseUi = 1;

extern "C" int FAR PASCAL LibMain(HINSTANCE hInstance, WORD wDataSeg, WORD cbHeapSize, LPSTR lpszCmdLine) {
    (void)wDataSeg;
    (void)lpszCmdLine;
    hInstModule = hInstance;
    if (cbHeapSize != 0) UnlockSegment((UINT)-1);
    return 1;
}

extern "C" int FAR PASCAL _export WEP(int nExitType) {
    (void)nExitType;
    return 1;
}
