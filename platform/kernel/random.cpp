// GenRandom: random bytes from the system's generator.
#include <windows.h>

#include <cerrno>
#include <sys/random.h>

extern "C" BOOL GenRandom(void FAR *lpBuffer, UINT cbBuffer) {
    auto *p = static_cast<unsigned char *>(lpBuffer);
    size_t left = cbBuffer;
    while (left) {
        ssize_t n = getrandom(p, left, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FALSE;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return TRUE;
}
