// Resources only: the dialog templates the dialog tests open.
#include <windows.h>

extern "C" {
int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int WEP(int) { return 1; }
}
