// Files: OpenFile and the _l* calls over host descriptors. HFILE values
// index the kernel's own small table; the lowest free one is given out, as
// DOS does. Paths are DOS paths (see paths.h).
//
// Only regular files open. A FIFO, socket or device is no file to a DOS
// program: opening one could block the caller for good (a FIFO without a
// writer) or read as an endless or empty file (/dev/zero, /dev/null).
//
// Positions are unsigned 32-bit: a file up to 4 GB - 2 bytes can be sized
// and read; 0xFFFFFFFF is HFILE_ERROR, so no position reaches it.
#include "kernel_state.h"
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace win16 {

namespace {

constexpr int kFirstFile = 5;  // 0-4 are DOS's standard handles
constexpr int kLastFile = 0x7FFF;

// DOS error codes for OFSTRUCT.nErrCode.
constexpr UINT kErrFileNotFound = 2;
constexpr UINT kErrPathNotFound = 3;
constexpr UINT kErrTooManyFiles = 4;
constexpr UINT kErrAccessDenied = 5;
constexpr UINT kErrNoMemory = 8;

UINT DosError(int err) {
    switch (err) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyFiles;
    default: return kErrAccessDenied;
    }
}

constexpr off_t kLastPosition = 0xFFFFFFFE;

HFILE AddFile(int fd) {
    FileState &f = Kernel().files;
    size_t i = 0;
    while (i < f.fds.size() && f.fds[i] >= 0) ++i;
    if (i + kFirstFile > kLastFile) {
        close(fd);
        return HFILE_ERROR;
    }
    try {
        if (i == f.fds.size()) f.fds.push_back(-1);
    } catch (const std::bad_alloc &) {
        close(fd);
        return HFILE_ERROR;
    }
    f.fds[i] = fd;
    ++f.open;
    return static_cast<HFILE>(i + kFirstFile);
}

// The slot of a live file handle, or -1 (reported as a bad handle).
long SlotOf(HFILE hf, const char *api) {
    FileState &f = Kernel().files;
    long i = static_cast<long>(hf) - kFirstFile;
    if (i >= 0 && static_cast<size_t>(i) < f.fds.size() && f.fds[static_cast<size_t>(i)] >= 0) return i;
    ReportBadHandle(api, static_cast<WORD>(hf));
    return -1;
}

int FdOf(HFILE hf, const char *api) {
    long i = SlotOf(hf, api);
    return i < 0 ? -1 : Kernel().files.fds[static_cast<size_t>(i)];
}

int AccessFlags(UINT mode) {
    switch (mode & 3) {
    case OF_WRITE: return O_WRONLY;
    case OF_READWRITE: return O_RDWR;
    default: return O_RDONLY;
    }
}

// Opens `path`; the descriptor, or -1 with errno set. Anything but a
// regular file is refused as access denied; it is opened without blocking,
// so a FIFO without a writer cannot hold the caller, and is looked at
// before anything is read.
int OpenPath(const std::string &path, int flags, struct stat *st, mode_t mode = 0666) {
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int ErrnoForMissing(const std::string &path) {
    // A missing directory on the way is "path not found".
    std::string dir = path.substr(0, path.rfind('/'));
    struct stat st;
    return (!dir.empty() && stat(dir.c_str(), &st) != 0) ? ENOTDIR : ENOENT;
}

long ReadAll(int fd, char *buf, long cb) {
    long done = 0;
    while (done < cb) {
        ssize_t n = read(fd, buf + done, static_cast<size_t>(cb - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

long WriteAll(int fd, const char *buf, long cb) {
    long done = 0;
    while (done < cb) {
        ssize_t n = write(fd, buf + done, static_cast<size_t>(cb - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += n;
    }
    return done;
}

}  // namespace

void CloseAllFiles(KernelState &k) {
    for (int &fd : k.files.fds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    k.files.open = 0;
}

size_t LiveFiles() {
    Session &s = S();
    return s.kernel ? s.kernel->files.open : 0;
}

}  // namespace win16

using namespace win16;

extern "C" {

static HFILE OpenFileBody(LPCSTR lpszFileName, OFSTRUCT FAR *ofs, UINT fuMode) {
    const char *name = (fuMode & OF_REOPEN) ? ofs->szPathName : lpszFileName;
    std::string path = NativePath(name ? name : "");
    ofs->cBytes = sizeof(OFSTRUCT);
    ofs->fFixedDisk = 1;
    ofs->nErrCode = 0;
    // As much of the full path as fits; the whole path is what is opened.
    size_t n = path.size() < sizeof ofs->szPathName - 1 ? path.size() : sizeof ofs->szPathName - 1;
    std::memcpy(ofs->szPathName, path.data(), n);
    ofs->szPathName[n] = '\0';
    if (!name || !*name) {
        ofs->nErrCode = kErrFileNotFound;
        return HFILE_ERROR;
    }
    if (fuMode & OF_PARSE) return 0;
    if (fuMode & OF_DELETE) {
        if (unlink(path.c_str()) == 0) return 1;
        ofs->nErrCode = DosError(errno == ENOENT ? ErrnoForMissing(path) : errno);
        return HFILE_ERROR;
    }
    int flags = AccessFlags(fuMode);
    if (fuMode & OF_CREATE) {
        flags |= O_CREAT | O_TRUNC;
        if ((fuMode & 3) == OF_READ) flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    struct stat st;
    int fd = OpenPath(path, flags, &st);
    if (fd < 0) {
        ofs->nErrCode = DosError(errno == ENOENT ? ErrnoForMissing(path) : errno);
        return HFILE_ERROR;
    }
    HFILE hf = AddFile(fd);
    if (hf == HFILE_ERROR) {
        ofs->nErrCode = kErrTooManyFiles;
        return HFILE_ERROR;
    }
    if (fuMode & OF_EXIST) _lclose(hf);  // the handle's number, already closed
    return hf;
}

HFILE OpenFile(LPCSTR lpszFileName, OFSTRUCT FAR *ofs, UINT fuMode) {
    OFSTRUCT scratch;
    if (!ofs) ofs = &scratch;
    HFILE hf = NoThrow<HFILE>(HFILE_ERROR - 1, [&] { return OpenFileBody(lpszFileName, ofs, fuMode); });
    if (hf != HFILE_ERROR - 1) return hf;
    ofs->nErrCode = kErrNoMemory;
    return HFILE_ERROR;
}

HFILE _lopen(LPCSTR lpszFileName, int fnOpenMode) {
    if (!lpszFileName || !*lpszFileName) return HFILE_ERROR;
    return NoThrow<HFILE>(HFILE_ERROR, [&] {
        struct stat st;
        int fd = OpenPath(NativePath(lpszFileName), AccessFlags(static_cast<UINT>(fnOpenMode)), &st);
        return fd < 0 ? HFILE_ERROR : AddFile(fd);
    });
}

HFILE _lcreat(LPCSTR lpszFileName, int fnAttribute) {
    if (!lpszFileName || !*lpszFileName) return HFILE_ERROR;
    return NoThrow<HFILE>(HFILE_ERROR, [&] {
        struct stat st;
        int fd = OpenPath(NativePath(lpszFileName), O_RDWR | O_CREAT | O_TRUNC, &st, (fnAttribute & 1) ? 0444 : 0666);
        return fd < 0 ? HFILE_ERROR : AddFile(fd);
    });
}

static long ReadHandle(HFILE hf, void *buf, long cb, const char *api) {
    int fd = FdOf(hf, api);
    if (fd < 0 || cb < 0) return HFILE_ERROR;
    return ReadAll(fd, static_cast<char *>(buf), cb);
}

long _hread(HFILE hf, void _huge *hpvBuffer, long cbBuffer) { return ReadHandle(hf, hpvBuffer, cbBuffer, "_hread"); }

long _hwrite(HFILE hf, const void _huge *hpvBuffer, long cbBuffer) {
    int fd = FdOf(hf, "_hwrite");
    if (fd < 0 || cbBuffer < 0) return HFILE_ERROR;
    return WriteAll(fd, static_cast<const char *>(hpvBuffer), cbBuffer);
}

UINT _lread(HFILE hf, void _huge *hpvBuffer, UINT cbBuffer) {
    return static_cast<UINT>(ReadHandle(hf, hpvBuffer, cbBuffer, "_lread"));
}

UINT _lwrite(HFILE hf, const void _huge *hpvBuffer, UINT cbBuffer) {
    int fd = FdOf(hf, "_lwrite");
    if (fd < 0) return static_cast<UINT>(HFILE_ERROR);
    if (cbBuffer == 0) {
        // Writing nothing cuts the file at the current position.
        off_t pos = lseek(fd, 0, SEEK_CUR);
        return (pos >= 0 && ftruncate(fd, pos) == 0) ? 0 : static_cast<UINT>(HFILE_ERROR);
    }
    return static_cast<UINT>(WriteAll(fd, static_cast<const char *>(hpvBuffer), cbBuffer));
}

// An offset from the start is unsigned; one from the current position or
// the end is signed. A position that would fall before the start or past
// kLastPosition fails and leaves the file where it was.
LONG _llseek(HFILE hf, LONG lOffset, int nOrigin) {
    long i = SlotOf(hf, "_llseek");
    if (i < 0 || nOrigin < 0 || nOrigin > 2) return HFILE_ERROR;
    int fd = Kernel().files.fds[static_cast<size_t>(i)];
    off_t base = 0;
    if (nOrigin == 1) {
        base = lseek(fd, 0, SEEK_CUR);
    } else if (nOrigin == 2) {
        struct stat st;
        if (fstat(fd, &st) != 0) return HFILE_ERROR;
        base = st.st_size;
    }
    if (base < 0) return HFILE_ERROR;
    off_t target = nOrigin == 0 ? static_cast<off_t>(static_cast<DWORD>(lOffset)) : base + lOffset;
    if (target < 0 || target > kLastPosition) return HFILE_ERROR;
    if (lseek(fd, target, SEEK_SET) != target) return HFILE_ERROR;
    return static_cast<LONG>(static_cast<DWORD>(target));
}

HFILE _lclose(HFILE hf) {
    long i = SlotOf(hf, "_lclose");
    if (i < 0) return HFILE_ERROR;
    FileState &f = Kernel().files;
    int &fd = f.fds[static_cast<size_t>(i)];
    int r = close(fd);
    fd = -1;
    --f.open;
    return r == 0 ? 0 : HFILE_ERROR;
}

}  // extern "C"
