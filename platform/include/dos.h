/*
 * dos.h -- the directory search of the DOS runtime.
 *
 * Names here may be long and hold spaces, so `name` holds any name the file
 * system allows. Matching against the pattern is DOS-style: case-insensitive,
 * `*` and `?` as wildcards. Matches come in directory order.
 */
#ifndef VEK_DOS_H
#define VEK_DOS_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define _A_NORMAL 0x00
#define _A_RDONLY 0x01
#define _A_HIDDEN 0x02
#define _A_SYSTEM 0x04
#define _A_VOLID 0x08
#define _A_SUBDIR 0x10
#define _A_ARCH 0x20

struct find_t {
    void *reserved; /* the search in progress; the layer owns it */
    char attrib;
    unsigned short wr_time;
    unsigned short wr_date;
    long size;
    char name[256];
};

/* 0 when a match was found (and stored), nonzero when there is none. The
   search ends by itself when no further match is found; _dos_findclose ends
   it early. */
unsigned _dos_findfirst(const char *pattern, unsigned attrib, struct find_t *fileinfo);
unsigned _dos_findnext(struct find_t *fileinfo);
void _dos_findclose(struct find_t *fileinfo);

#ifdef __cplusplus
}
#endif

#endif
