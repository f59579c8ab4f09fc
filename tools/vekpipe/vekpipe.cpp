// vekpipe: runs a filter module over files or standard input and writes the
// result to standard output, through the same filter manager as the host.
// Inputs are read as their bytes (regular files, pipes, FIFOs, devices
// alike) and joined in order; each input's length is known from its read,
// so the text is scanned once, for a NUL that would end it early.
//
// The module runs in a desktop session of its own, inside a task with a
// hidden main window and viewer, as under the host. Paths given on the
// command line are made absolute first: the session's current directory is
// the module directory, where modules are searched as the host searches
// its own.
#include <windows.h>

#include <win16/fileblock.h>
#include <win16/image.h>
#include <win16/session.h>

#include "dllman.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VEKPIPE_VERSION
#define VEKPIPE_VERSION "1.0"
#endif

namespace {

enum Exit { kOk = 0, kIoError = 1, kModuleError = 2, kModuleFailed = 3 };

const char kUsage[] =
    "usage: vekpipe [-d DIR] [-p PROFILE] [-m drop|clipboard] MODULE [FILE...]\n"
    "       vekpipe [-d DIR] -l\n"
    "       vekpipe --help | --version\n"
    "\n"
    "Runs the filter module MODULE over the FILEs, read whole and joined in\n"
    "order (\"-\" or no FILE: standard input), and writes the result to\n"
    "standard output. The modules end lines with CR LF: a text whose lines\n"
    "end with LF alone is one line to them (vekpipe warns).\n"
    "\n"
    "  MODULE      a module file (a path holding \"/\" or ending in .dll), or a\n"
    "              name matched, ignoring case, against the modules in DIR:\n"
    "              their file names without .dll, then their short names,\n"
    "              then their titles\n"
    "  -d DIR      where modules are found (default: vekpipe's own directory)\n"
    "  -p PROFILE  the profile file handed to the module (default vekfilt.ini,\n"
    "              in the Windows directory: $WINDIR, else\n"
    "              $XDG_CONFIG_HOME/vekfilt, else ~/.config/vekfilt)\n"
    "  -m MODE     drop or clipboard: where the module is told the text came\n"
    "              from (default: drop with FILEs, clipboard for standard input)\n"
    "  -l          list the modules of DIR: file name, short name and title,\n"
    "              or why a file was not accepted\n"
    "\n"
    "Exit status: 0 done; 1 bad arguments, a file could not be read or the\n"
    "output not written; 2 no such module, module refused, or it has no\n"
    "conversion; 3 the module signalled a failure (its text is still written).\n";

struct Options {
    std::string dir;
    std::string profile = VEKFILT_PROFILE;
    int mode = 0;  // 0: by the input
    bool list = false;
    std::string module;
    std::vector<std::string> files;
};

Options g_opt;

void Error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Error(const char *fmt, ...) {
    std::fputs("vekpipe: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

std::string CurrentDir() {
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return ".";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string Absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    return CurrentDir() + "/" + path;
}

std::string OwnDir() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return CurrentDir();
        if ((size_t)n < buf.size()) {
            std::string exe(buf.data(), (size_t)n);
            size_t slash = exe.rfind('/');
            return slash == 0 ? "/" : exe.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

bool EndsWithDll(const std::string &s) { return s.size() >= 4 && strcasecmp(s.c_str() + s.size() - 4, ".dll") == 0; }

// Compares two code page 932 texts ignoring the case of ASCII letters; a
// double-byte character's trail byte is compared exactly.
bool SameText(const char *a, const char *b) {
    for (;;) {
        unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (IsDBCSLeadByte(ca)) {
            if (ca != cb || a[1] != b[1]) return false;
            if (!a[1]) return true;
            a += 2;
            b += 2;
            continue;
        }
        if (ca >= 'A' && ca <= 'Z') ca = (unsigned char)(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = (unsigned char)(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (!ca) return true;
        ++a;
        ++b;
    }
}

// ---- modules ----

struct Windows {
    HWND hwndMain;
    HWND hwndViewer;
};

UiLanguage Language() { return win16::JapaneseSession() ? UI_JAPANESE : UI_ENGLISH; }

// A loaded (or refused) module; unloaded and freed when it goes.
struct Unloader {
    void operator()(cDllMan *dm) const {
        dm->Unload();
        delete dm;
    }
};
using Module = std::unique_ptr<cDllMan, Unloader>;

// Offers the module at `path` the record, with the profile asked for.
// Whether it was accepted is the result's `loaded`.
Module LoadModule(const Windows &w, const std::string &path) {
    Module dm(new cDllMan);
    lstrcpy(dm->info.szProfile, g_opt.profile.c_str());
    dm->Load(w.hwndMain, w.hwndViewer, path.c_str(), Language());
    return dm;
}

// Why a module file was not accepted, found by loading it once more.
std::string WhyRefused(const char *lpszPath) {
    HINSTANCE h = LoadLibrary(lpszPath);
    if (h < 32) {
        switch (h) {
        case LL_ERR_FILE_NOT_FOUND: return "no such file";
        case LL_ERR_PATH_NOT_FOUND: return "no such directory";
        case LL_ERR_NOT_A_LIBRARY: return "not a library";
        case LL_ERR_INIT_FAILED: return "its library initialisation failed";
        default: return "cannot be loaded (error " + std::to_string(h) + ")";
        }
    }
    bool hasRegister = GetProcAddress(h, FILTER_REGISTER) != 0;
    FreeLibrary(h);
    return hasRegister ? "its Register refused the record" : "no Register entry point: not a filter module";
}

std::string FieldText(const char *field, size_t cb) {
    char sz[128];
    CopyInfoText(sz, field, (int)cb);
    return sz;
}
#define FIELD_TEXT(field) FieldText((field), sizeof(field))

// The file name a listed path stands for: the path without ".\".
const char *FileName(const char *lpszPath) { return std::strncmp(lpszPath, ".\\", 2) == 0 ? lpszPath + 2 : lpszPath; }

std::vector<std::string> ModulePaths() {
    DllPathList list;
    list.Search(".\\", "*.dll");
    std::vector<std::string> paths;
    std::vector<char> buf(DLLMAN_MAXPATH);
    for (int i = 0; list.GetPath(i, buf.data(), (int)buf.size()); ++i) paths.push_back(buf.data());
    return paths;
}

int List(const Windows &w) {
    for (const std::string &path : ModulePaths()) {
        Module dm = LoadModule(w, path);
        std::string line = FileName(path.c_str());
        if (dm->loaded) {
            // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
            // "literal" + std::string&& at -O3.
            line.append("\t").append(FIELD_TEXT(dm->info.szName)).append("\t").append(FIELD_TEXT(dm->info.szTitle));
        } else {
            dm.reset();
            line.append("\t(not accepted: ").append(WhyRefused(path.c_str())).append(")");
        }
        line += "\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) break;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Error("cannot write the list: %s", std::strerror(errno));
        return kIoError;
    }
    return kOk;
}

// Why the module file at `path` (as the user named it: `name`) was not
// accepted. A file that is there but whose name has no extension was not
// the file tried: the loader looks for NAME.dll then.
std::string WhyNotAccepted(const std::string &name, const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return name + " is a directory, not a module file";
        std::string base = path.substr(path.rfind('/') + 1);
        if (base.find('.') == std::string::npos)
            return name + " is not a .dll file (a name without an extension stands for NAME.dll)";
        if (!S_ISREG(st.st_mode)) return name + " is not a regular file";
    }
    return WhyRefused(path.c_str());
}

// Loads the module MODULE names; null (after saying why) when there is
// none or it was not accepted.
Module FindModule(const Windows &w) {
    const std::string &name = g_opt.module;
    if (name.find('/') != std::string::npos || EndsWithDll(name)) {
        std::string path = Absolute(name);
        Module dm = LoadModule(w, path);
        if (dm->loaded) return dm;
        dm.reset();
        Error("module %s was not accepted: %s", name.c_str(), WhyNotAccepted(name, path).c_str());
        return nullptr;
    }

    std::vector<std::string> paths = ModulePaths();
    for (const std::string &path : paths) {
        std::string file = FileName(path.c_str());
        if (!EndsWithDll(file) || !SameText(file.substr(0, file.size() - 4).c_str(), name.c_str())) continue;
        Module dm = LoadModule(w, path);
        if (dm->loaded) return dm;
        dm.reset();
        Error("module %s (%s) was not accepted: %s", name.c_str(), file.c_str(), WhyRefused(path.c_str()).c_str());
        return nullptr;
    }

    // By short name, then by title: every module must be asked.
    std::vector<Module> all;
    for (const std::string &path : paths) all.push_back(LoadModule(w, path));
    for (Module &dm : all)
        if (dm->loaded && SameText(FIELD_TEXT(dm->info.szName).c_str(), name.c_str())) return std::move(dm);
    for (Module &dm : all)
        if (dm->loaded && SameText(FIELD_TEXT(dm->info.szTitle).c_str(), name.c_str())) return std::move(dm);
    all.clear();
    // A file of that name where vekpipe was started: a FILE given where
    // MODULE belongs, most likely.
    struct stat st;
    if (stat(Absolute(name).c_str(), &st) == 0)
        Error("no module %s in %s (%s is a file here, not a module: MODULE comes before the FILEs)", name.c_str(),
              g_opt.dir.c_str(), name.c_str());
    else
        Error("no module %s in %s", name.c_str(), g_opt.dir.c_str());
    return nullptr;
}

// ---- input ----

// No text block holds this many bytes and the NUL after them.
constexpr unsigned long long kMaxText = 0xFFFFFFFEull;

const char *TooLarge() { return "too large for a text block (4 GB or more)"; }

// Pieces of this size are looked through for a NUL as soon as they are
// read, while they are still in the cache: on a large text a scan of the
// whole block afterwards costs as much again as the module's own pass.
constexpr size_t kReadPiece = 256 * 1024;

// Regular files from this size on are mapped into their block rather than
// read: their pages are taken from the cache as they are, with no copy and
// no fresh pages zeroed.
constexpr off_t kMapFrom = 64 * 1024;

// The name of the file mapped last, for the fault handler.
char g_szMapped[1024];

// A mapped file that shrinks while vekpipe works on it takes the pages past
// its new end away: said, and vekpipe stops, as a read error would.
void OnBusError(int) {
    static const char head[] = "vekpipe: ";
    static const char tail[] = ": the file shrank while it was being worked on\n";
    const char *name = g_szMapped[0] ? g_szMapped : "an input";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, name, std::strlen(name));
    ignored = write(2, tail, sizeof tail - 1);
    (void)ignored;
    _exit(kIoError);
}

// The first NUL of a text of cb bytes, or cb.
DWORD FindNul(const char *p, DWORD cb) {
    const void *nul = std::memchr(p, 0, cb);
    return nul ? (DWORD)((const char *)nul - p) : cb;
}

// The whole of an input (a regular file, standard input, a pipe, a FIFO, a
// device) in a new text block, its bytes followed by a NUL; 0 (after saying
// why) on a read error, when memory runs out, or past what a block holds.
// *pcchText: where its first NUL lies, or the whole length.
HGLOBAL ReadStream(int fd, const char *lpszName, DWORD *pcbRead, DWORD *pcchText) {
    // A regular file: its size is known, so one block of the right size
    // takes it without regrowing, and one too large is refused at once.
    struct stat st;
    DWORD cbCap = 64 * 1024;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t at = lseek(fd, 0, SEEK_CUR);
        off_t left = st.st_size - (at > 0 ? at : 0);
        if (left >= 0 && (unsigned long long)left > kMaxText) {
            Error("%s: %s", lpszName, TooLarge());
            return 0;
        }
        if (left >= kMapFrom) {
            if (HGLOBAL h = win16::GlobalAllocFile(fd, (DWORD)left, GMEM_MOVEABLE | GMEM_ZEROINIT)) {
                std::snprintf(g_szMapped, sizeof g_szMapped, "%s", lpszName);
                std::signal(SIGBUS, OnBusError);
                const char *p = (const char *)GlobalLock(h);
                *pcbRead = (DWORD)left;
                *pcchText = FindNul(p, (DWORD)left);
                GlobalUnlock(h);
                return h;
            }
        }
        if (left >= 0) cbCap = (DWORD)left + 1;
    }
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cbCap);
    if (!h) {
        Error("%s: out of memory (a block of %lu bytes for it)", lpszName, (unsigned long)cbCap);
        return 0;
    }
    DWORD cbUsed = 0;
    bool fNul = false;
    DWORD cchText = 0;
    // Notes the first NUL among the n bytes just read at p.
    auto look = [&](const char *p, size_t n) {
        if (fNul) return;
        if (const void *nul = std::memchr(p, 0, n)) {
            fNul = true;
            cchText = cbUsed + (DWORD)((const char *)nul - p);
        }
    };
    for (;;) {
        if (cbCap - cbUsed < 2) {
            // Full, the last byte kept for the NUL. Grow only when there is
            // more to come: a stream whose size was known ends right here.
            char probe[4096];
            ssize_t n = read(fd, probe, sizeof probe);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                Error("%s: read error after %lu bytes: %s", lpszName, (unsigned long)cbUsed, std::strerror(errno));
                GlobalFree(h);
                return 0;
            }
            if (n == 0) break;
            unsigned long long need = (unsigned long long)cbUsed + (unsigned long long)n + 1;
            unsigned long long grown = (unsigned long long)cbCap * 2;
            if (grown < need) grown = need;
            if (grown > kMaxText + 1) grown = kMaxText + 1;
            if (need > grown) {
                Error("%s: %s", lpszName, TooLarge());
                GlobalFree(h);
                return 0;
            }
            HGLOBAL hNew = GlobalReAlloc(h, (DWORD)grown, GMEM_MOVEABLE | GMEM_ZEROINIT);
            if (!hNew) {
                Error("%s: out of memory after %lu bytes (a block of %llu bytes for it)", lpszName,
                      (unsigned long)cbUsed, grown);
                GlobalFree(h);
                return 0;
            }
            h = hNew;
            cbCap = (DWORD)grown;
            char *p = (char *)GlobalLock(h);
            std::memcpy(p + cbUsed, probe, (size_t)n);
            GlobalUnlock(h);
            look(probe, (size_t)n);
            cbUsed += (DWORD)n;
            continue;
        }
        char *p = (char *)GlobalLock(h);
        size_t want = cbCap - cbUsed - 1;  // the last byte stays the NUL
        if (want > kReadPiece) want = kReadPiece;
        ssize_t n = read(fd, p + cbUsed, want);
        int err = errno;
        if (n > 0) look(p + cbUsed, (size_t)n);
        GlobalUnlock(h);
        if (n < 0) {
            if (err == EINTR) continue;
            Error("%s: read error after %lu bytes: %s", lpszName, (unsigned long)cbUsed, std::strerror(err));
            GlobalFree(h);
            return 0;
        }
        if (n == 0) break;
        cbUsed += (DWORD)n;
    }
    *pcbRead = cbUsed;
    *pcchText = fNul ? cchText : cbUsed;
    return h;
}

// One input's text in a new block and the number of its bytes; 0 (after
// saying why) when it cannot be read. A FIFO or a process substitution is
// read to its end, as standard input is.
HGLOBAL ReadInput(const std::string &file, DWORD *pcbRead, DWORD *pcchText) {
    if (file == "-") return ReadStream(0, "standard input", pcbRead, pcchText);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error("%s: %s", file.c_str(), std::strerror(errno));
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        Error("%s: %s", file.c_str(), std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno));
        close(fd);
        return 0;
    }
    HGLOBAL h = ReadStream(fd, file.c_str(), pcbRead, pcchText);
    close(fd);
    return h;
}

// The module sees an input only up to a NUL, as a dropped file's text ends
// there: says so, and where.
void WarnNul(DWORD cchText, DWORD cbRead, const std::string &file) {
    if (cchText < cbRead)
        std::fprintf(stderr, "vekpipe: warning: %s: NUL byte at offset %lu; its text ends there\n",
                     file == "-" ? "standard input" : file.c_str(), (unsigned long)cchText);
}

// The modules end a line with CR LF; a text whose lines end with LF alone is
// one line to them. Told once per input, from its first line end.
void WarnBareLf(HGLOBAL h, DWORD cchText, const std::string &file) {
    const char *p = (const char *)GlobalLock(h);
    if (!p) return;
    const char *lf = (const char *)std::memchr(p, '\n', std::min<DWORD>(cchText, 1u << 20));
    bool bare = lf && (lf == p || lf[-1] != '\r');
    GlobalUnlock(h);
    if (bare)
        std::fprintf(stderr,
                     "vekpipe: warning: %s: its lines end with LF alone; the modules take CR LF as the line end,"
                     " so its lines are one to them (sed 's/$/\\r/' gives CR LF)\n",
                     file == "-" ? "standard input" : file.c_str());
}

// Every input joined in order, each looked through once, as it is read.
HGLOBAL ReadAll(int *pExit) {
    std::vector<std::string> files = g_opt.files;
    if (files.empty()) files.push_back("-");
    HGLOBAL hText = 0;
    DWORD cchText = 0;
    for (const std::string &file : files) {
        DWORD cbRead = 0, cchNew = 0;
        HGLOBAL hNew = ReadInput(file, &cbRead, &cchNew);
        if (!hNew) {
            if (hText) GlobalFree(hText);
            *pExit = kIoError;
            return 0;
        }
        WarnNul(cchNew, cbRead, file);
        WarnBareLf(hNew, cchNew, file);
        if (!hText) {
            // The first input's block is the text as it stands: its NUL
            // follows its bytes (or ends it earlier).
            hText = hNew;
            cchText = cchNew;
            continue;
        }
        if ((unsigned long long)cchText + cchNew > kMaxText) {
            Error("the joined input is %s", TooLarge());
            GlobalFree(hNew);
            GlobalFree(hText);
            *pExit = kIoError;
            return 0;
        }
        if (cchNew) {
            // Grown in place: the layer keeps spare room, so joining many
            // inputs costs their total size.
            DWORD cbNeed = cchText + cchNew + 1;
            HGLOBAL hGrown = GlobalSize(hText) >= cbNeed ? hText
                                                         : GlobalReAlloc(hText, cbNeed, GMEM_MOVEABLE | GMEM_ZEROINIT);
            if (!hGrown) {
                Error("out of memory joining the input (%lu bytes)", (unsigned long)cbNeed);
                GlobalFree(hNew);
                GlobalFree(hText);
                *pExit = kIoError;
                return 0;
            }
            hText = hGrown;
            char *pTo = (char *)GlobalLock(hText);
            const char *pFrom = (const char *)GlobalLock(hNew);
            std::memcpy(pTo + cchText, pFrom, cchNew);
            pTo[cchText + cchNew] = 0;
            GlobalUnlock(hNew);
            GlobalUnlock(hText);
            cchText += cchNew;
        }
        GlobalFree(hNew);
    }
    return hText;
}

// ---- output ----

bool WriteAll(const char *p, size_t cb) {
    while (cb > 0) {
        size_t want = cb > (1u << 30) ? (1u << 30) : cb;
        ssize_t n = write(1, p, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        cb -= (size_t)n;
    }
    return true;
}

int WriteResult(HGLOBAL hResult) {
    DWORD cbBlock = GlobalSize(hResult);
    const char *p = (const char *)GlobalLock(hResult);
    if (!p) {
        Error("the module returned no usable block");
        return kModuleFailed;
    }
    // Looked through for its NUL a piece at a time, each written while it
    // is still in the cache.
    bool ok = true;
    for (size_t at = 0; ok && at < cbBlock;) {
        size_t cb = std::min<size_t>(kReadPiece, cbBlock - at);
        const void *nul = std::memchr(p + at, 0, cb);
        if (nul) cb = (size_t)((const char *)nul - (p + at));
        ok = WriteAll(p + at, cb);
        at += cb;
        if (nul) break;
    }
    int err = errno;
    GlobalUnlock(hResult);
    if (!ok) {
        Error("cannot write the result: %s", std::strerror(err));
        return kIoError;
    }
    return kOk;
}

// ---- the task ----

LRESULT HiddenWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

bool MakeWindows(HINSTANCE hInstance, Windows *w) {
    WNDCLASS wc = {};
    wc.lpfnWndProc = HiddenWndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = "VekPipe";
    if (!RegisterClass(&wc)) return false;
    w->hwndMain = CreateWindow("VekPipe", "vekpipe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, 0, 0, hInstance, nullptr);
    w->hwndViewer = CreateWindow("VekPipe", "vekpipe viewer", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, hInstance, nullptr);
    return w->hwndMain && w->hwndViewer;
}

int Run(HINSTANCE hInstance) {
    Windows w;
    if (!MakeWindows(hInstance, &w)) {
        Error("cannot make the session's windows");
        return kIoError;
    }
    if (g_opt.list) return List(w);

    Module dm = FindModule(w);
    if (!dm) return kModuleError;
    const char *lpszModule = g_opt.module.c_str();
    if (!GetProcAddress(dm->hModule, FILTER_CONVERT)) {
        Error("module %s has no Convert entry point", lpszModule);
        return kModuleError;
    }

    int exitCode = kOk;
    HGLOBAL hText = ReadAll(&exitCode);
    if (!hText) return exitCode;
    ConvertMode mode = (ConvertMode)g_opt.mode;
    if (mode == 0) {
        bool stdinOnly = g_opt.files.empty() || (g_opt.files.size() == 1 && g_opt.files[0] == "-");
        mode = stdinOnly ? MODE_CLIPBOARD : MODE_DROP;
    }

    size_t beepsBefore = win16::BeepCount();
    HGLOBAL hResult = dm->Convert(hText, mode);
    bool beeped = win16::BeepCount() > beepsBefore;

    if (!hResult) {
        Error("module %s returned no text", lpszModule);
        exitCode = kModuleFailed;
    } else {
        exitCode = WriteResult(hResult);
        GlobalFree(hResult);
        if (exitCode == kOk && beeped) {
            Error("module %s signalled a failure (it beeped); its text was written as it returned it", lpszModule);
            exitCode = kModuleFailed;
        }
    }
    return exitCode;
}

int VekpipeMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) { return Run(hInstance); }

const Win16Module kImage = {
    WIN16_MODULE_MAGIC, "VEKPIPE", "vekpipe: a filter module over files", 0, 0, nullptr, nullptr, VekpipeMain, nullptr,
};

// ---- arguments ----

int Usage(const std::string &message) {
    std::fprintf(stderr, "vekpipe: %s\nTry 'vekpipe --help'.\n", message.c_str());
    return kIoError;
}

// Fills g_opt; -1 to go on, else the exit status.
int ParseArgs(int argc, char **argv) {
    int i = 1;
    bool dirGiven = false;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? kOk : kIoError;
        }
        if (a == "--version") {
            std::puts("vekpipe " VEKPIPE_VERSION);
            return std::fflush(stdout) == 0 ? kOk : kIoError;
        }
        if (a.size() < 2 || a[0] != '-') break;
        if (a == "-l") {
            g_opt.list = true;
            continue;
        }
        char opt = a[1];
        if (a.size() > 2 && a[1] == '-') return Usage(std::string("unknown option ") + argv[i]);
        if (opt != 'd' && opt != 'p' && opt != 'm') return Usage(std::string("unknown option ") + argv[i]);
        std::string value;
        if (a.size() > 2) {
            value = a.substr(2);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return Usage("option " + a + " needs a value");
        }
        if (opt == 'd') {
            if (value.empty()) return Usage("the module directory is empty");
            g_opt.dir = value;
            dirGiven = true;
        } else if (opt == 'p') {
            if (value.empty() || value.size() >= sizeof(((FilterInfo *)0)->szProfile))
                return Usage("the profile name must have 1 to 127 bytes: " + value);
            g_opt.profile = value;
        } else if (value == "drop") {
            g_opt.mode = MODE_DROP;
        } else if (value == "clipboard") {
            g_opt.mode = MODE_CLIPBOARD;
        } else {
            return Usage("-m takes drop or clipboard, not " + value);
        }
    }
    if (g_opt.list) {
        if (i < argc) return Usage(std::string("-l takes no MODULE or FILE: ") + argv[i]);
        if (g_opt.mode) return Usage("-m has no meaning with -l");
    } else {
        if (i >= argc) return Usage("no MODULE given");
        g_opt.module = argv[i++];
        if (g_opt.module.empty()) return Usage("the MODULE name is empty");
        for (; i < argc; ++i) g_opt.files.push_back(argv[i]);
    }
    g_opt.dir = Absolute(dirGiven ? g_opt.dir : OwnDir());
    struct stat st;
    int err = stat(g_opt.dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err) {
        Error("module directory %s: %s", g_opt.dir.c_str(), std::strerror(err));
        return g_opt.list ? kIoError : kModuleError;
    }
    return -1;
}

}  // namespace

static int Main(int argc, char **argv) {
    int parsed = ParseArgs(argc, argv);
    if (parsed >= 0) return parsed;

    win16::SessionOptions options;
    options.currentDir = g_opt.dir;
    options.settingsFolder = "vekfilt";  // the settings vekfilt keeps
    win16::StartSession(options);
    int exitCode = win16::RunProgram(&kImage, "", SW_HIDE);
    win16::EndSession();
    return exitCode;
}

int main(int argc, char **argv) {
    // A closed pipe is a write error to report, not a signal to die of.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc &) {
        // vekpipe's own bookkeeping (names, paths); the texts are the
        // layer's blocks, which fail by their results.
        std::fputs("vekpipe: out of memory\n", stderr);
        return kIoError;
    }
}
