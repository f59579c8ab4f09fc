// Directory search of the DOS runtime. The directory is read once, at
// _dos_findfirst, in the order the file system gives its entries; each
// match is then reported in that order.
#include <dos.h>

#include "kernel_state.h"
#include "paths.h"

#include <win16/session.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

namespace win16 {

struct DirSearch {
    std::string dir;
    std::string pattern;
    unsigned attrib = 0;
    std::vector<std::string> names;  // entries in directory order
    size_t next = 0;
};

namespace {

constexpr unsigned kNoMoreFiles = 18;
constexpr unsigned kPathNotFound = 3;

// The search a find_t carries, if it is one of this session's: a find_t
// left from an ended search or session holds a stale pointer.
DirSearch *SearchOf(const find_t *fi) {
    Session &ss = S();
    if (!ss.kernel) return nullptr;
    auto &v = ss.kernel->searches;
    auto it = std::find(v.begin(), v.end(), static_cast<DirSearch *>(fi->reserved));
    return it == v.end() ? nullptr : *it;
}

void Forget(DirSearch *s) {
    Session &ss = S();
    if (ss.kernel) {
        auto &v = ss.kernel->searches;
        v.erase(std::remove(v.begin(), v.end(), s), v.end());
    }
    delete s;
}

// Reports the next match into `fi`; false when there is none.
bool NextBody(DirSearch *s, find_t *fi) {
    while (s->next < s->names.size()) {
        const std::string &name = s->names[s->next++];
        if (!MatchDosPattern(s->pattern.c_str(), name.c_str())) continue;
        struct stat st;
        std::string path = s->dir + "/" + name;
        if (stat(path.c_str(), &st) != 0) continue;  // vanished, or a dangling link
        unsigned attr = 0;
        if (S_ISDIR(st.st_mode))
            attr |= _A_SUBDIR;
        else if (S_ISREG(st.st_mode))
            attr |= _A_ARCH;
        else
            continue;  // devices, pipes and sockets are no files here
        if (name[0] == '.') attr |= _A_HIDDEN;
        if (!(st.st_mode & S_IWUSR)) attr |= _A_RDONLY;
        // Normal and read-only files always; the others only when asked for.
        if ((attr & _A_SUBDIR) && !(s->attrib & _A_SUBDIR)) continue;
        if ((attr & _A_HIDDEN) && !(s->attrib & _A_HIDDEN)) continue;
        fi->attrib = static_cast<char>(attr);
        struct tm tm;
        time_t t = st.st_mtime;
        localtime_r(&t, &tm);
        int year = tm.tm_year + 1900 - 1980;
        if (year < 0) year = 0;
        if (year > 127) year = 127;
        fi->wr_date = static_cast<unsigned short>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
        fi->wr_time = static_cast<unsigned short>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
        fi->size = static_cast<long>(st.st_size);
        size_t n = std::min(name.size(), sizeof fi->name - 1);
        std::memcpy(fi->name, name.data(), n);
        fi->name[n] = '\0';
        return true;
    }
    return false;
}

// No memory on the way ends the search, as its last file would.
bool Next(DirSearch *s, find_t *fi) {
    return NoThrow(false, [&] { return NextBody(s, fi); });
}

}  // namespace

void EndAllSearches(KernelState &k) {
    for (DirSearch *s : k.searches) delete s;
    k.searches.clear();
}

std::string LastEmptySearch() { return HaveSession() ? Kernel().emptySearch : std::string(); }

}  // namespace win16

using namespace win16;

extern "C" {

unsigned _dos_findfirst(const char *pattern, unsigned attrib, struct find_t *fileinfo) {
    if (!fileinfo) return kPathNotFound;
    if (DirSearch *old = SearchOf(fileinfo)) Forget(old);  // a search started again
    fileinfo->reserved = nullptr;
    if (!pattern) return kPathNotFound;
    // No memory for the search: as a path that cannot be searched.
    return NoThrow<unsigned>(kPathNotFound, [&]() -> unsigned {
        std::string p = pattern;
        for (char &c : p)
            if (c == '\\') c = '/';
        size_t slash = p.find_last_of("/:");
        std::string dirPart = slash == std::string::npos ? "." : p.substr(0, slash + 1);
        std::string namePart = slash == std::string::npos ? p : p.substr(slash + 1);
        if (namePart.empty()) namePart = "*.*";

        auto owned = std::make_unique<DirSearch>();
        DirSearch *s = owned.get();
        s->dir = NativePath(dirPart.c_str());
        s->pattern = namePart;
        s->attrib = attrib;
        Kernel().emptySearch = s->dir + (s->dir.ends_with('/') ? "" : "/") + namePart;
        DIR *d = opendir(s->dir.c_str());
        if (!d) return kPathNotFound;
        try {
            while (dirent *e = readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
                s->names.emplace_back(e->d_name);
            }
        } catch (...) {
            closedir(d);
            throw;
        }
        closedir(d);
        Kernel().searches.push_back(s);
        owned.release();
        fileinfo->reserved = s;
        if (Next(s, fileinfo)) {
            Kernel().emptySearch.clear();
            return 0;
        }
        Forget(s);
        fileinfo->reserved = nullptr;
        return kNoMoreFiles;
    });
}

unsigned _dos_findnext(struct find_t *fileinfo) {
    DirSearch *s = fileinfo ? SearchOf(fileinfo) : nullptr;
    if (!s) return kNoMoreFiles;
    if (Next(s, fileinfo)) return 0;
    Forget(s);
    fileinfo->reserved = nullptr;
    return kNoMoreFiles;
}

void _dos_findclose(struct find_t *fileinfo) {
    DirSearch *s = fileinfo ? SearchOf(fileinfo) : nullptr;
    if (!s) return;
    Forget(s);
    fileinfo->reserved = nullptr;
}

}  // extern "C"
