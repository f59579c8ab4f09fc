// Module instances and dynamic libraries. A library is an ELF shared object
// carrying a module image (`win16_module`): its export table, heap size,
// initialisation and resources. A file is checked to be one of ours
// (modules_check.cpp) before the dynamic loader maps it and runs its code.
// Loading one file twice gives the same instance with a higher usage
// count; the last FreeLibrary calls its WEP and unloads the object, so a
// module loaded again starts with fresh data.
#include "kernel_state.h"
#include "modules.h"
#include "paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <tuple>
#include <utility>

namespace win16 {

namespace {

using WepProc = int (*)(int);

Instance *InstanceOf(HINSTANCE h, const char *api) {
    if (!h) return nullptr;
    return Handles().Get<Instance>(h, Kind::Instance, api);
}

const Win16Export *FindExport(const Win16Module *image, LPCSTR name) {
    if (!image || !name) return nullptr;
    for (WORD i = 0; i < image->nexports; ++i) {
        const Win16Export &e = image->exports[i];
        if (IS_INTRESOURCE(name) ? e.ordinal == static_cast<WORD>(reinterpret_cast<uintptr_t>(name))
                                 : (e.name && SameNameIgnoringCase(e.name, name)))
            return &e;
    }
    return nullptr;
}

// Unloads a library's object and closes its file, once nothing refers to
// them.
void CloseLibrary(Instance *inst) {
    void *dl = inst->dl;
    int fd = inst->fd;
    delete inst;
    if (dl) dlclose(dl);
    if (fd >= 0) close(fd);
}

struct File {
    int fd;
    explicit File(int f) : fd(f) {}
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File() {
        if (fd >= 0) close(fd);
    }
    int Release() { return std::exchange(fd, -1); }
};

bool ReadExactly(int fd, uint64_t at, void *buf, size_t n) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        at += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The note in the file and the image in memory are made from one .def
// file; a file whose two differ was not made by our build.
bool SameTable(const ModuleFileCheck &check, const Win16Module *image) {
    if (!image->name || check.name != image->name || check.exports.size() != image->nexports) return false;
    for (WORD i = 0; i < image->nexports; ++i) {
        const Win16Export &e = image->exports[i];
        if (e.ordinal != check.exports[i].ordinal || !e.name || check.exports[i].name != e.name) return false;
    }
    return true;
}

// Says once per file (as it is now) why it is not loaded: a program that
// offers every *.dll it finds to LoadLibrary would otherwise pass over a
// damaged copy of a module without a word.
void Refused(const std::string &path, const struct stat &st, const std::string &why) {
    static std::mutex lock;
    static std::set<std::tuple<dev_t, ino_t, off_t, time_t, long>> told;
    std::lock_guard<std::mutex> hold(lock);
    if (!told.insert({st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec}).second) return;
    std::fprintf(stderr, "%s: %s is not loaded: %s\n", program_invocation_short_name, path.c_str(), why.c_str());
}

// Ends a library instance whose usage has dropped to 0.
void Unload(KernelState &k, HINSTANCE h, Instance *inst, int wepCode) {
    if (const Win16Export *wep = FindExport(inst->image, "WEP")) reinterpret_cast<WepProc>(wep->proc)(wepCode);
    auto &libs = k.modules.libraries;
    libs.erase(std::remove(libs.begin(), libs.end(), h), libs.end());
    FreeInstanceResources(k, *inst);
    k.session->handles.Remove(h);
    CloseLibrary(inst);
}

// The module name a file name stands for: its base name without extension.
std::string BaseName(const char *path) {
    std::string p = path;
    size_t slash = p.find_last_of("/\\:");
    if (slash != std::string::npos) p.erase(0, slash + 1);
    size_t dot = p.rfind('.');
    if (dot != std::string::npos && dot > 0) p.erase(dot);
    return p;
}

std::string FileOfImage(const Win16Module *image) {
    Dl_info info;
    if (image && dladdr(image, &info) && info.dli_fname && *info.dli_fname) {
        if (char *real = realpath(info.dli_fname, nullptr)) {
            std::string s = real;
            std::free(real);
            return s;
        }
    }
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

HINSTANCE NewTask(const Win16Module *image) {
    // The kernel area frees tasks left at the session's end; make sure it
    // exists even when the task is the first thing the session sees.
    Kernel();
    Instance *inst = new Instance;
    inst->image = image;
    inst->path = FileOfImage(image);
    HINSTANCE h = Handles().Add(Kind::Instance, inst);
    if (!h) delete inst;
    return h;
}

void EndTask(HINSTANCE h) {
    Instance *inst = InstanceOf(h, "EndTask");
    if (!inst || inst->library) return;
    FreeInstanceResources(Kernel(), *inst);
    Handles().Remove(h);
    delete inst;
}

const Win16Module *ImageOf(HINSTANCE h) {
    Instance *inst = Handles().Peek<Instance>(h, Kind::Instance);
    return inst ? inst->image : nullptr;
}

void FreeAllLibraries(KernelState &k) {
    // Last loaded first: a library may use one loaded before it.
    while (!k.modules.libraries.empty()) {
        HINSTANCE h = k.modules.libraries.back();
        Unload(k, h, k.session->handles.Peek<Instance>(h, Kind::Instance), WEP_SYSTEM_EXIT);
    }
    std::vector<WORD> tasks;
    k.session->handles.ForEach(Kind::Instance, [&](WORD h, void *) { tasks.push_back(h); });
    for (WORD h : tasks) {
        Instance *inst = k.session->handles.Peek<Instance>(h, Kind::Instance);
        FreeInstanceResources(k, *inst);
        k.session->handles.Remove(h);
        delete inst;
    }
}

size_t LiveLibraries() {
    Session &s = S();
    return s.kernel ? s.kernel->modules.libraries.size() : 0;
}

}  // namespace win16

using namespace win16;

extern "C" {

static HINSTANCE LoadLibraryBody(LPCSTR lpszLibFileName) {
    std::string name = lpszLibFileName;
    // A name without extension means a .dll.
    std::string base = name.substr(name.find_last_of("/\\:") + 1);
    if (base.find('.') == std::string::npos) name += ".dll";
    std::string path = NativePath(name.c_str());

    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            std::string dir = path.substr(0, path.rfind('/'));
            struct stat dst;
            if (!dir.empty() && stat(dir.c_str(), &dst) != 0) return LL_ERR_PATH_NOT_FOUND;
        }
        return LL_ERR_FILE_NOT_FOUND;
    }
    if (!S_ISREG(st.st_mode)) return LL_ERR_NOT_A_LIBRARY;
    // From here on the file is the one opened: what is checked is what is
    // loaded, whatever happens to the name meanwhile. (Not blocking: the
    // name may have become a FIFO.)
    File file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd < 0) return LL_ERR_FILE_NOT_FOUND;
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return LL_ERR_NOT_A_LIBRARY;

    KernelState &k = Kernel();
    for (HINSTANCE h : k.modules.libraries) {
        Instance *inst = Handles().Peek<Instance>(h, Kind::Instance);
        if (inst->dev == st.st_dev && inst->ino == st.st_ino) {
            ++inst->usage;
            return h;
        }
    }

    ModuleFileCheck check = CheckModuleFile(static_cast<uint64_t>(st.st_size), [&](uint64_t at, void *buf, size_t n) {
        return ReadExactly(file.fd, at, buf, n);
    });
    if (!check.ok) {
        // Any other file a program offers is no surprise (a text named
        // .dll); a damaged or foreign shared object is worth a word.
        if (check.elf) Refused(path, st, check.why);
        return LL_ERR_NOT_A_LIBRARY;
    }
    // Through the descriptor, so that the loader maps the file just checked.
    // It stays open while the library is loaded: the loader knows a library
    // by the name it was opened by, and a second library opened while the
    // first is loaded must not get the same name. By the process's number,
    // not "self", so that a debugger or a sanitizer's symbolizer, which
    // read that name in processes of their own, find the file too. (The
    // loader's $ORIGIN is then /proc/N/fd; a module needs no library but
    // the layer, which is loaded already. Code that asks the loader for a
    // module's file gets that name, and reads the link.)
    std::string fdPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file.fd);
    struct stat fdst;
    bool byFd = stat(fdPath.c_str(), &fdst) == 0 && fdst.st_dev == st.st_dev && fdst.st_ino == st.st_ino;
    void *dl = dlopen(byFd ? fdPath.c_str() : path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char *err = dlerror();
        Refused(path, st, std::string("the dynamic loader refused it: ") + (err ? err : "no reason given"));
        return LL_ERR_NOT_A_LIBRARY;
    }
    auto *image = static_cast<const Win16Module *>(dlsym(dl, WIN16_MODULE_SYMBOL));
    if (!image || image->magic != WIN16_MODULE_MAGIC || !SameTable(check, image)) {
        dlclose(dl);
        Refused(path, st, "its module table does not match its image");
        return LL_ERR_NOT_A_LIBRARY;
    }
    // What could run out of memory is done before the library counts as
    // loaded, so that running out leaves nothing behind.
    Instance *inst = new (std::nothrow) Instance;
    bool ready = inst != nullptr;
    if (ready) {
        try {
            inst->path = path;
            k.modules.libraries.reserve(k.modules.libraries.size() + 1);
        } catch (const std::bad_alloc &) { ready = false; }
    }
    if (!ready) {
        delete inst;
        dlclose(dl);
        return 0;  // out of memory, as Windows says it
    }
    inst->image = image;
    inst->library = true;
    inst->dl = dl;
    inst->dev = st.st_dev;
    inst->ino = st.st_ino;
    inst->fd = file.Release();
    HINSTANCE h = Handles().Add(Kind::Instance, inst);
    if (!h) {
        CloseLibrary(inst);
        return LL_ERR_NOT_A_LIBRARY;
    }
    k.modules.libraries.push_back(h);
    if (image->libMain) {
        char cmdLine[1] = "";
        if (image->libMain(h, 0, image->heapSize, cmdLine) == 0) {
            // Refused: gone without WEP, as if never loaded.
            auto &libs = k.modules.libraries;
            libs.erase(std::remove(libs.begin(), libs.end(), h), libs.end());
            FreeInstanceResources(k, *inst);
            Handles().Remove(h);
            CloseLibrary(inst);
            return LL_ERR_INIT_FAILED;
        }
    }
    return h;
}

HINSTANCE LoadLibrary(LPCSTR lpszLibFileName) {
    if (!lpszLibFileName || !*lpszLibFileName) return LL_ERR_FILE_NOT_FOUND;
    // 0: out of memory.
    return NoThrow<HINSTANCE>(0, [&] { return LoadLibraryBody(lpszLibFileName); });
}

void FreeLibrary(HINSTANCE hinst) {
    Instance *inst = InstanceOf(hinst, "FreeLibrary");
    if (!inst || !inst->library) return;
    if (--inst->usage > 0) return;
    Unload(Kernel(), hinst, inst, WEP_FREE_DLL);
}

FARPROC GetProcAddress(HINSTANCE hinst, LPCSTR lpszProcName) {
    Instance *inst = InstanceOf(hinst, "GetProcAddress");
    if (!inst) return nullptr;
    const Win16Export *e = FindExport(inst->image, lpszProcName);
    return e ? e->proc : nullptr;
}

int GetModuleUsage(HINSTANCE hinst) {
    Instance *inst = InstanceOf(hinst, "GetModuleUsage");
    return inst ? inst->usage : 0;
}

int GetModuleFileName(HINSTANCE hinst, LPSTR lpszFilename, int cbFileName) {
    Instance *inst = InstanceOf(hinst, "GetModuleFileName");
    if (!inst || !lpszFilename || cbFileName <= 0) return 0;
    size_t n = std::min(inst->path.size(), static_cast<size_t>(cbFileName) - 1);
    std::memcpy(lpszFilename, inst->path.data(), n);
    lpszFilename[n] = '\0';
    return static_cast<int>(n);
}

HMODULE GetModuleHandle(LPCSTR lpszModuleName) {
    if (!lpszModuleName) return 0;
    std::string want = BaseName(lpszModuleName);
    HMODULE found = 0;
    Handles().ForEach(Kind::Instance, [&](WORD h, void *obj) {
        if (found) return;
        auto *inst = static_cast<Instance *>(obj);
        if ((inst->image && inst->image->name && SameNameIgnoringCase(inst->image->name, want.c_str())) ||
            (!inst->path.empty() && SameNameIgnoringCase(BaseName(inst->path.c_str()).c_str(), want.c_str())))
            found = h;
    });
    return found;
}

// Procedure instances are the procedures themselves: every module's data is
// reachable without a thunk.
FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE) { return lpProc; }
void FreeProcInstance(FARPROC) {}

}  // extern "C"
