// Files: OpenFile and the _l* calls over host descriptors. HFILE values
// index the kernel's own small table; the lowest free one is given out, as
// DOS does. Paths are DOS paths (see paths.h).
#include "kernel_state.h"
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win16 {

namespace {

constexpr int kFirstFile = 5;  // 0-4 are DOS's standard handles
constexpr int kLastFile = 0x7FFF;

// DOS error codes for OFSTRUCT.nErrCode.
constexpr UINT kErrFileNotFound = 2;
constexpr UINT kErrPathNotFound = 3;
constexpr UINT kErrTooManyFiles = 4;
constexpr UINT kErrAccessDenied = 5;

UINT DosError(int err) {
    switch (err) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyFiles;
    default: return kErrAccessDenied;
    }
}

HFILE AddFile(int fd) {
    FileState &f = Kernel().files;
    size_t i = 0;
    while (i < f.fds.size() && f.fds[i] >= 0) ++i;
    if (i + kFirstFile > kLastFile) {
        close(fd);
        return HFILE_ERROR;
    }
    if (i == f.fds.size()) f.fds.push_back(-1);
    f.fds[i] = fd;
    ++f.open;
    return static_cast<HFILE>(i + kFirstFile);
}

int FdOf(HFILE hf, const char *api) {
    FileState &f = Kernel().files;
    long i = static_cast<long>(hf) - kFirstFile;
    if (i >= 0 && static_cast<size_t>(i) < f.fds.size() && f.fds[static_cast<size_t>(i)] >= 0)
        return f.fds[static_cast<size_t>(i)];
    ReportBadHandle(api, static_cast<WORD>(hf));
    return -1;
}

int AccessFlags(UINT mode) {
    switch (mode & 3) {
    case OF_WRITE: return O_WRONLY;
    case OF_READWRITE: return O_RDWR;
    default: return O_RDONLY;
    }
}

// Opens `path`; the descriptor, or -1 with errno set. A directory is no
// file.
int OpenPath(const std::string &path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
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

HFILE OpenFile(LPCSTR lpszFileName, OFSTRUCT FAR *ofs, UINT fuMode) {
    OFSTRUCT scratch;
    if (!ofs) ofs = &scratch;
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
    int fd = OpenPath(path, flags);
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

HFILE _lopen(LPCSTR lpszFileName, int fnOpenMode) {
    if (!lpszFileName || !*lpszFileName) return HFILE_ERROR;
    int fd = OpenPath(NativePath(lpszFileName), AccessFlags(static_cast<UINT>(fnOpenMode)));
    return fd < 0 ? HFILE_ERROR : AddFile(fd);
}

HFILE _lcreat(LPCSTR lpszFileName, int fnAttribute) {
    if (!lpszFileName || !*lpszFileName) return HFILE_ERROR;
    std::string path = NativePath(lpszFileName);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, (fnAttribute & 1) ? 0444 : 0666);
    return fd < 0 ? HFILE_ERROR : AddFile(fd);
}

long _hread(HFILE hf, void _huge *hpvBuffer, long cbBuffer) {
    int fd = FdOf(hf, "_hread");
    if (fd < 0 || cbBuffer < 0) return HFILE_ERROR;
    return ReadAll(fd, static_cast<char *>(hpvBuffer), cbBuffer);
}

long _hwrite(HFILE hf, const void _huge *hpvBuffer, long cbBuffer) {
    int fd = FdOf(hf, "_hwrite");
    if (fd < 0 || cbBuffer < 0) return HFILE_ERROR;
    return WriteAll(fd, static_cast<const char *>(hpvBuffer), cbBuffer);
}

UINT _lread(HFILE hf, void _huge *hpvBuffer, UINT cbBuffer) {
    int fd = FdOf(hf, "_lread");
    if (fd < 0) return static_cast<UINT>(HFILE_ERROR);
    return static_cast<UINT>(ReadAll(fd, static_cast<char *>(hpvBuffer), cbBuffer));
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

LONG _llseek(HFILE hf, LONG lOffset, int nOrigin) {
    int fd = FdOf(hf, "_llseek");
    if (fd < 0) return HFILE_ERROR;
    int whence = nOrigin == 1 ? SEEK_CUR : nOrigin == 2 ? SEEK_END : SEEK_SET;
    if (nOrigin < 0 || nOrigin > 2) return HFILE_ERROR;
    off_t pos = lseek(fd, lOffset, whence);
    if (pos < 0 || pos > 0x7FFFFFFF) return HFILE_ERROR;
    return static_cast<LONG>(pos);
}

HFILE _lclose(HFILE hf) {
    if (FdOf(hf, "_lclose") < 0) return HFILE_ERROR;
    FileState &f = Kernel().files;
    int &fd = f.fds[static_cast<size_t>(hf - kFirstFile)];
    int r = close(fd);
    fd = -1;
    --f.open;
    return r == 0 ? 0 : HFILE_ERROR;
}

}  // extern "C"
