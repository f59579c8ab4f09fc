/*
 * shellapi.h -- drag and drop of files onto a window.
 */
#ifndef VEK_SHELLAPI_H
#define VEK_SHELLAPI_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

void DragAcceptFiles(HWND hwnd, BOOL fAccept);
/* iFile 0xFFFF: the number of files. Otherwise the file's name, cut to
   cb - 1 bytes and terminated; with lpszFile NULL, the length of the whole
   name without its NUL. */
UINT DragQueryFile(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cb);
BOOL DragQueryPoint(HDROP hDrop, POINT FAR *lppt);
void DragFinish(HDROP hDrop);

#ifdef __cplusplus
}
#endif

#endif
