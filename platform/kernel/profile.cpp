// Profile (INI) files. Section and key names compare without regard to case,
// values are trimmed of blanks, and a write keeps every other byte of the
// file as it was. A bare file name lies in the Windows directory. A UTF-8
// byte-order mark at the start, which editors like to add, is not part of
// the first line's name (and is kept on writes).
//
// Every write replaces the file atomically: a temporary file in the same
// directory is written and synced, then renamed over the old one, so a
// crash leaves either the old file or the new one. The new file keeps the
// old one's owner and mode. A file without write permission is not
// replaced, and through a symbolic link the file it names is written.
// When the owner cannot be kept (only root may give a file away) or the
// directory takes no new file, the file is rewritten in place instead,
// once the room for the new text is made. A temporary file left by a
// process that died mid-write goes at the next write. Writers hold a lock
// on the directory from the read to the rename, so two programs writing
// at once lose no keys.
//
// Only a regular file of at most 16 MB is read, and it is read once until
// it changes; anything else is an empty profile that no write replaces.
#include "kernel_state.h"
#include "paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace win16 {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Case-insensitive for ASCII letters; a double-byte character's trail byte
// compares exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (IsLead(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
        } else if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

enum class LineKind { Other, Section, Key };

struct Line {
    size_t start;  // offset of the line in the text
    size_t len;    // without its end of line
    size_t eol;    // bytes of the end of line: 0, 1 or 2
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // a key's value, trimmed
    size_t end() const { return start + len + eol; }
};

struct Ini {
    std::string text;
    std::vector<Line> lines;
    bool exists = false;

    void Parse() {
        lines.clear();
        for (size_t pos = 0; pos < text.size();) {
            size_t nl = text.find('\n', pos);
            Line l{pos, 0, 0, LineKind::Other, {}, {}};
            if (nl == std::string::npos) {
                l.len = text.size() - pos;
            } else {
                l.len = nl - pos;
                l.eol = 1;
                if (l.len && text[nl - 1] == '\r') {
                    --l.len;
                    ++l.eol;
                }
            }
            std::string_view s = Trim(Content(l));
            if (!s.empty() && s[0] == '[') {
                size_t close = s.find(']');
                l.kind = LineKind::Section;
                l.name = Trim(s.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            } else if (!s.empty() && s[0] != ';') {
                size_t eq = s.find('=');
                if (eq != std::string_view::npos) {
                    l.kind = LineKind::Key;
                    l.name = Trim(s.substr(0, eq));
                    l.value = Trim(s.substr(eq + 1));
                }
            }
            lines.push_back(l);
            pos = l.end();
        }
    }

    // A line's text, without the byte-order mark that may open the file.
    std::string_view Content(const Line &l) const {
        std::string_view s = std::string_view(text).substr(l.start, l.len);
        if (l.start == 0 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
        return s;
    }

    // Lines [first, last) of the first section named `section`: the header
    // and its body. first == npos when there is none.
    std::pair<size_t, size_t> Section(std::string_view section, size_t from = 0) const {
        for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i].kind != LineKind::Section || !SameName(lines[i].name, section)) continue;
            size_t j = i + 1;
            while (j < lines.size() && lines[j].kind != LineKind::Section) ++j;
            return {i, j};
        }
        return {std::string::npos, std::string::npos};
    }

    size_t Key(std::pair<size_t, size_t> sec, std::string_view key) const {
        if (sec.first == std::string::npos) return std::string::npos;
        for (size_t i = sec.first + 1; i < sec.second; ++i)
            if (lines[i].kind == LineKind::Key && SameName(lines[i].name, key)) return i;
        return std::string::npos;
    }

    const char *Eol() const {
        size_t nl = text.find('\n');
        if (nl == std::string::npos) return "\r\n";
        return (nl > 0 && text[nl - 1] == '\r') ? "\r\n" : "\n";
    }
};

// Ends the file's unterminated last line. A CR it ends with is part of
// its value; a bare LF after it would turn the two into a CR LF and cut
// the CR from the value, so such a line gets a whole CR LF.
void EndLine(std::string &out, const char *eol) { out.append(!out.empty() && out.back() == '\r' ? "\r\n" : eol); }

bool IsBareName(const char *name) { return !std::strpbrk(name, "/\\:"); }

std::string ProfilePath(const char *name) {
    if (IsBareName(name)) return NativePath(name, &S().options.windowsDir);
    return NativePath(name);
}

// A settings file is a few hundred bytes. Far more, or a file that never
// ends, is no settings file: reading it would only fill memory.
constexpr off_t kMaxProfile = 16 << 20;

enum class Got {
    Absent,   // no such file: an empty profile, made by the first write
    Read,     // `ini` holds the file
    Refused,  // something that is not a settings file: an empty profile, and no write replaces it
};

// Says once per file (and reason) why a profile reads as empty.
void TellRefused(const std::string &path, const struct stat *st, const std::string &why) {
    static std::mutex lock;
    static std::set<std::string> told;
    std::string key = path + '\n' + why;
    if (st)
        key += '\n' + std::to_string(st->st_dev) + ':' + std::to_string(st->st_ino) + ':' +
               std::to_string(st->st_mtim.tv_sec) + '.' + std::to_string(st->st_mtim.tv_nsec);
    std::lock_guard<std::mutex> hold(lock);
    if (!told.insert(key).second) return;
    std::fprintf(stderr, "%s: %s is read as an empty profile: %s\n", program_invocation_short_name, path.c_str(),
                 why.c_str());
}

// Why a file with these attributes is no settings file; "" when it may be one.
std::string NotASettingsFile(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_size > kMaxProfile) return "it is larger than 16 MB";
    return "";
}

// Reads the profile at `path`, bounded: only a regular file on a real file
// system, up to kMaxProfile bytes. `st` gets the file's attributes as read.
// A file refused is told of by the name `shown` (the name the program
// gave, where `path` is what it leads to).
Got ReadIni(const std::string &path, Ini &ini, struct stat *st, const std::string &shown) {
    // Not even opened unless it is a regular file: opening a FIFO waits for
    // a writer, and opening some devices does things.
    if (stat(path.c_str(), st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Got::Absent;
        TellRefused(shown, nullptr, std::strerror(errno));
        return Got::Refused;
    }
    if (std::string why = NotASettingsFile(*st); !why.empty()) {
        TellRefused(shown, st, why);
        return Got::Refused;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return Got::Absent;  // gone meanwhile
        TellRefused(shown, st, std::strerror(errno));
        return Got::Refused;
    }
    std::string why;
    struct statfs fs;
    if (fstat(fd, st) != 0) {
        why = std::strerror(errno);
    } else if (why = NotASettingsFile(*st);
               why.empty() && fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)) {
        // Their files say size 0 and may give anything, or no end.
        why = "it is a file of the system's own (/proc, /sys)";
    }
    if (why.empty()) {
        std::string &text = ini.text;
        text.resize(static_cast<size_t>(st->st_size) + 1);
        size_t got = 0;
        for (;;) {
            if (got == text.size()) {
                if (text.size() > static_cast<size_t>(kMaxProfile)) break;
                text.resize(std::min(text.size() * 2, static_cast<size_t>(kMaxProfile) + 1));
            }
            ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        if (why.empty() && got > static_cast<size_t>(kMaxProfile)) why = "it is larger than 16 MB";
        text.resize(got);
    }
    close(fd);
    if (!why.empty()) {
        ini.text.clear();
        TellRefused(shown, st, why);
        return Got::Refused;
    }
    ini.exists = true;
    ini.Parse();
    return Got::Read;
}

// What was read of each profile lately, so that a module that reads its
// ten settings one call at a time reads its file once. An entry stands as
// long as its file shows the same identity, size and times. A file changed
// within a few seconds before it was read could change again with no
// visible trace (its times are coarse, and a new file may get the old
// one's inode), so it is read again each time until it has been still for
// that long.
struct CachedProfile {
    std::string path;
    struct stat st;
    std::shared_ptr<const Ini> ini;
};
constexpr size_t kCachedProfiles = 4;
constexpr time_t kStillSeconds = 3;  // above the coarsest file times (2 s)

std::mutex g_cacheLock;
std::vector<CachedProfile> g_cache;  // most recent first

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void ForgetProfiles() {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    g_cache.clear();
}

// The profile at `path` for reading: an empty one when there is none or it
// is refused.
std::shared_ptr<const Ini> ProfileToRead(const std::string &path) {
    struct stat now;
    if (stat(path.c_str(), &now) == 0) {
        std::lock_guard<std::mutex> hold(g_cacheLock);
        for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
            if (it->path != path || !SameFile(it->st, now)) continue;
            std::shared_ptr<const Ini> ini = it->ini;
            std::rotate(g_cache.begin(), it, it + 1);
            return ini;
        }
    }
    struct timespec started;
    clock_gettime(CLOCK_REALTIME, &started);
    auto ini = std::make_shared<Ini>();
    struct stat st;
    if (ReadIni(path, *ini, &st, path) != Got::Read) return ini;
    if (st.st_mtim.tv_sec + kStillSeconds < started.tv_sec) {
        std::lock_guard<std::mutex> hold(g_cacheLock);
        std::erase_if(g_cache, [&](const CachedProfile &c) { return c.path == path; });
        if (g_cache.size() >= kCachedProfiles) g_cache.pop_back();
        g_cache.insert(g_cache.begin(), CachedProfile{path, st, ini});
    }
    return ini;
}

bool WriteAllTo(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Temporary files are named ".<file>.<pid>.<serial>.tmp".
std::string TempPrefix(const std::string &base) { return "." + base + "."; }

// Removes the temporary files of `base` in `dir` whose writer is gone: a
// process killed mid-write leaves one behind. A live process's are its own.
// (std::filesystem's calls that report by error code end the process when
// they run out of memory; the plain calls are used here.)
void RemoveStaleTemporaries(const std::string &dir, const std::string &base) {
    const std::string prefix = TempPrefix(base);
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    try {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
                name.compare(name.size() - 4, 4, ".tmp") != 0)
                continue;
            std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);  // "<pid>.<serial>"
            size_t dot = rest.find('.');
            if (dot == 0 || dot == std::string::npos || rest.find_first_not_of("0123456789.") != std::string::npos)
                continue;
            long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
            bool gone = pid == static_cast<long>(getpid()) ||  // ours never outlive a write
                        (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
            if (gone) stale.push_back(dir + "/" + name);
        }
    } catch (...) {
        closedir(d);
        throw;
    }
    closedir(d);
    for (const std::string &p : stale) unlink(p.c_str());
}

// Makes `dir` and the directories above it that are missing.
void MakeDirectories(const std::string &dir) {
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) == 0) return;
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirectories(dir.substr(0, slash));
    mkdir(dir.c_str(), 0777);
}

// The file a symbolic link leads to, through every link on the way; its
// directory must be there, the file itself need not be. "" when it cannot
// be followed.
std::string LinkTarget(const std::string &path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0) break;  // not there yet: made at `at`
        if (!S_ISLNK(st.st_mode)) break;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(at.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) return "";
        std::string to(buf.data(), static_cast<size_t>(n));
        std::string from = at.substr(0, at.rfind('/'));
        at = to[0] == '/' ? to : (from.empty() ? "" : from) + "/" + to;
        if (hops == 39) return "";
    }
    // The directory as the system names it, so a write lands where the
    // link leads however the links on the way are spelt.
    std::string atDir = at.substr(0, at.rfind('/'));
    char *real = realpath(atDir.empty() ? "/" : atDir.c_str(), nullptr);
    if (!real) return "";
    std::string out = std::string(real) + "/" + at.substr(at.rfind('/') + 1);
    std::free(real);
    return out;
}

// Whether the file open at `fd` (`st`) can take `size` bytes without a
// block the file system might not have: a full file system would
// otherwise take the first blocks of a longer text and leave the file cut
// inside it.
bool MakeRoom(int fd, const struct stat &st, size_t size) {
    if (static_cast<off_t>(size) <= st.st_size) return true;
    // Blocks past the end, the size unchanged: the text's own write makes
    // it longer.
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // A file system that cannot reserve: at least the blocks must be free.
    struct statvfs vfs;
    if (fstatvfs(fd, &vfs) != 0) return false;
    uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    uint64_t have = static_cast<uint64_t>(st.st_blocks) * 512;
    uint64_t need = (size + block - 1) / block * block;
    return need <= have || need - have <= static_cast<uint64_t>(vfs.f_bavail) * block;
}

// Rewrites `path`, which holds `old`, in place: for when a new file could
// not keep the old one's owner, or the directory takes no new file. The
// room for the whole text is made first, so a full file system fails the
// write and leaves the file as it was; a write that fails all the same
// puts the old text back.
bool WriteInPlace(const std::string &path, const std::string &text, const std::string &old) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !MakeRoom(fd, st, text.size())) {
        close(fd);
        return false;
    }
    bool ok = WriteAllTo(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fsync(fd) == 0;
    if (!ok && lseek(fd, 0, SEEK_SET) == 0 && WriteAllTo(fd, old)) {
        (void)!ftruncate(fd, static_cast<off_t>(old.size()));
        fsync(fd);
    }
    if (close(fd) != 0) ok = false;
    return ok;
}

// Replaces `path` (no link), which holds `old`, by a file holding `text`
// (see the top).
bool ReplaceFile(const std::string &path, const std::string &text, const std::string &old, bool inWindowsDir) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty()) dir.push_back('/');
    if (inWindowsDir) MakeDirectories(dir);
    std::string base = path.substr(path.rfind('/') + 1);
    RemoveStaleTemporaries(dir, base);

    struct stat was;
    bool hadFile = stat(path.c_str(), &was) == 0;
    if (hadFile) {
        if (!S_ISREG(was.st_mode)) return false;
        // Root passes access() for any file; a file with no write bit at
        // all is read-only for it as well.
        if ((was.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) return false;
    }
    static unsigned serial;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dir + "/" + TempPrefix(base) + std::to_string(getpid()) + "." + std::to_string(++serial) + ".tmp";
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return hadFile && WriteInPlace(path, text, old);
    if (hadFile && fchown(fd, was.st_uid, was.st_gid) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return WriteInPlace(path, text, old);
    }
    bool ok = WriteAllTo(fd, text);
    if (ok && hadFile) ok = fchmod(fd, was.st_mode & 07777) == 0;
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// Copies a list of NUL-terminated names, ended by a second NUL, cut to the
// buffer; the count excludes the final NUL.
int CopyList(const std::vector<std::string_view> &names, LPSTR buf, int cb) {
    std::string list;
    for (std::string_view n : names) {
        list.append(n);
        list.push_back('\0');
    }
    size_t size = static_cast<size_t>(cb);
    if (list.size() + 1 <= size) {
        std::memcpy(buf, list.data(), list.size());
        buf[list.size()] = '\0';
        if (list.empty() && size >= 2) buf[1] = '\0';
        return static_cast<int>(list.size());
    }
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, list.data(), size - 2);
    buf[size - 2] = '\0';
    buf[size - 1] = '\0';
    return static_cast<int>(size - 2);
}

int CopyValue(std::string_view v, LPSTR buf, int cb) {
    size_t n = v.size() < static_cast<size_t>(cb) - 1 ? v.size() : static_cast<size_t>(cb) - 1;
    std::memmove(buf, v.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// A value as GetPrivateProfileString gives it: a pair of quotes around the
// whole value is dropped.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

}  // namespace win16

using namespace win16;

extern "C" {

static int GetProfileStringBody(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault, LPSTR lpszReturnBuffer,
                                int cbReturnBuffer, LPCSTR lpszFilename) {
    std::shared_ptr<const Ini> profile = lpszFilename && *lpszFilename ? ProfileToRead(ProfilePath(lpszFilename))
                                                                       : std::make_shared<Ini>();
    const Ini &ini = *profile;
    if (!lpszSection) {
        std::vector<std::string_view> names;
        for (const Line &l : ini.lines)
            if (l.kind == LineKind::Section) names.push_back(l.name);
        return CopyList(names, lpszReturnBuffer, cbReturnBuffer);
    }
    auto sec = ini.Section(Trim(lpszSection));
    if (!lpszEntry) {
        std::vector<std::string_view> names;
        if (sec.first != std::string::npos)
            for (size_t i = sec.first + 1; i < sec.second; ++i)
                if (ini.lines[i].kind == LineKind::Key) names.push_back(ini.lines[i].name);
        return CopyList(names, lpszReturnBuffer, cbReturnBuffer);
    }
    size_t key = ini.Key(sec, Trim(lpszEntry));
    if (key != std::string::npos) return CopyValue(Unquote(ini.lines[key].value), lpszReturnBuffer, cbReturnBuffer);
    return CopyValue(lpszDefault ? lpszDefault : "", lpszReturnBuffer, cbReturnBuffer);
}

// No memory to read the file: the caller's default, as for a file that is
// not there.
int GetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault, LPSTR lpszReturnBuffer,
                            int cbReturnBuffer, LPCSTR lpszFilename) {
    if (!lpszReturnBuffer || cbReturnBuffer <= 0) return 0;
    int n = NoThrow(-1, [&] {
        return GetProfileStringBody(lpszSection, lpszEntry, lpszDefault, lpszReturnBuffer, cbReturnBuffer,
                                    lpszFilename);
    });
    if (n >= 0) return n;
    if (!lpszSection || !lpszEntry) return CopyList({}, lpszReturnBuffer, cbReturnBuffer);
    return CopyValue(lpszDefault ? lpszDefault : "", lpszReturnBuffer, cbReturnBuffer);
}

static UINT GetProfileIntBody(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault, LPCSTR lpszFilename) {
    std::shared_ptr<const Ini> profile = ProfileToRead(ProfilePath(lpszFilename));
    const Ini &ini = *profile;
    size_t key = ini.Key(ini.Section(Trim(lpszSection)), Trim(lpszEntry));
    if (key == std::string::npos) return static_cast<UINT>(nDefault);
    std::string_view v = Unquote(ini.lines[key].value);
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    uint32_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + static_cast<uint32_t>(v[i] - '0');
    if (negative) n = 0u - n;
    return static_cast<UINT>(n & 0xFFFF);
}

UINT GetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault, LPCSTR lpszFilename) {
    if (!lpszSection || !lpszEntry || !lpszFilename) return static_cast<UINT>(nDefault);
    return NoThrow(static_cast<UINT>(nDefault),
                   [&] { return GetProfileIntBody(lpszSection, lpszEntry, nDefault, lpszFilename); });
}

// The text of `ini` after the write; false when the write changes nothing.
static bool EditIni(const Ini &ini, LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString, std::string &out) {
    std::string_view section = Trim(lpszSection);
    const std::string &t = ini.text;

    if (!lpszEntry) {
        // Every section of that name goes, header and body.
        auto sec = ini.Section(section);
        if (sec.first == std::string::npos) return false;
        size_t from = 0;
        while (sec.first != std::string::npos) {
            out.append(t, from, ini.lines[sec.first].start - from);
            from = sec.second < ini.lines.size() ? ini.lines[sec.second].start : t.size();
            sec = ini.Section(section, sec.second);
        }
        out.append(t, from, std::string::npos);
    } else {
        std::string_view key = Trim(lpszEntry);
        auto sec = ini.Section(section);
        size_t k = ini.Key(sec, key);
        const char *eol = ini.Eol();
        if (!lpszString) {
            if (k == std::string::npos) return false;
            const Line &l = ini.lines[k];
            out = t.substr(0, l.start) + t.substr(l.end());
        } else if (k != std::string::npos) {
            // The key keeps its spelling and its end of line.
            const Line &l = ini.lines[k];
            out = t.substr(0, l.start);
            out.append(l.name).append("=").append(lpszString);
            out.append(t, l.start + l.len, std::string::npos);
        } else if (sec.first != std::string::npos) {
            // After the section's last key, or right after its header.
            size_t after = sec.first;
            for (size_t i = sec.first + 1; i < sec.second; ++i)
                if (ini.lines[i].kind == LineKind::Key) after = i;
            const Line &l = ini.lines[after];
            out = t.substr(0, l.end());
            if (!l.eol) EndLine(out, eol);
            out.append(key).append("=").append(lpszString).append(eol);
            out.append(t, l.end(), std::string::npos);
        } else {
            out = t;
            if (!out.empty() && out.back() != '\n') EndLine(out, eol);
            if (!ini.lines.empty() && !Trim(ini.Content(ini.lines.back())).empty()) out.append(eol);
            out.append("[").append(section).append("]").append(eol);
            out.append(key).append("=").append(lpszString).append(eol);
        }
    }
    return !(ini.exists && out == t);
}

// Holds the lock on a directory's profiles: every writer reads, edits and
// replaces a file under it, so two programs writing at once lose nobody's
// keys. The directory, not the file, because the file is replaced by
// another on each write. A writer that holds it for long (stopped, or on a
// hung file system) makes the write fail after a while, rather than the
// program hang.
class DirLock {
public:
    enum State { Held, NoDirectory, Busy, Unlockable };
    explicit DirLock(const std::string &dir) {
        fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            state_ = errno == ENOENT ? NoDirectory : Unlockable;
            return;
        }
        struct timespec pause = {0, 1000 * 1000};
        for (int waited = 0;;) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) break;
            if (waited >= kWaitMs) {
                state_ = Busy;
                return;
            }
            nanosleep(&pause, nullptr);
            waited += static_cast<int>(pause.tv_nsec / 1000000);
            if (pause.tv_nsec < 32 * 1000 * 1000) pause.tv_nsec *= 2;
        }
        state_ = Unlockable;  // a file system without locks: written as before
    }
    ~DirLock() {
        if (fd_ >= 0) close(fd_);  // and the lock with it
    }
    DirLock(const DirLock &) = delete;
    DirLock &operator=(const DirLock &) = delete;
    State state() const { return state_; }

private:
    static constexpr int kWaitMs = 10000;
    int fd_ = -1;
    State state_ = Held;
};

static BOOL WriteProfileStringBody(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString, LPCSTR lpszFilename) {
    const std::string named = ProfilePath(lpszFilename);
    std::string path = named;
    const bool inWindowsDir = IsBareName(lpszFilename);
    // Through a symbolic link, the file it names is written (made, if it
    // is not there yet), not the link; its directory is the one locked.
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        path = LinkTarget(path);
        if (path.empty()) return FALSE;
    }
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty()) dir.push_back('/');
    for (int pass = 0;; ++pass) {
        DirLock lock(dir);
        if (lock.state() == DirLock::Busy) return FALSE;
        Ini ini;
        struct stat st;
        // A file that reads as empty because it is no settings file is not
        // replaced by one that holds only this key.
        if (ReadIni(path, ini, &st, named) == Got::Refused) return FALSE;
        std::string out;
        if (!EditIni(ini, lpszSection, lpszEntry, lpszString, out)) return TRUE;
        if (out.size() > static_cast<size_t>(kMaxProfile)) return FALSE;  // it would not be read back
        if (lock.state() == DirLock::NoDirectory && inWindowsDir && pass == 0) {
            // The first write makes the Windows directory; then it is read
            // again under the lock, as another program may be making it too.
            MakeDirectories(dir);
            continue;
        }
        bool ok = ReplaceFile(path, out, ini.text, inWindowsDir);
        ForgetProfiles();
        return ok ? TRUE : FALSE;
    }
}

// No memory for the new text: the write fails and the file stays as it was.
BOOL WritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString, LPCSTR lpszFilename) {
    if (!lpszSection || !lpszFilename || !*lpszFilename) return FALSE;
    return NoThrow<BOOL>(FALSE,
                         [&] { return WriteProfileStringBody(lpszSection, lpszEntry, lpszString, lpszFilename); });
}

UINT GetWindowsDirectory(LPSTR lpszSysPath, UINT cbSysPath) {
    const std::string &dir = S().options.windowsDir;
    if (!lpszSysPath || cbSysPath <= dir.size()) return static_cast<UINT>(dir.size() + 1);
    std::memcpy(lpszSysPath, dir.c_str(), dir.size() + 1);
    return static_cast<UINT>(dir.size());
}

}  // extern "C"
