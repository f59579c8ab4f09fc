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
// directory takes no new file, the file is rewritten in place instead.
// A temporary file left by a process that died mid-write goes at the next
// write.
#include "kernel_state.h"
#include "paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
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

bool ReadIni(const std::string &path, Ini &ini) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ini.text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    ini.exists = true;
    ini.Parse();
    return true;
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

// Rewrites `path` in place: for when a new file could not keep the old
// one's owner, or the directory takes no new file.
bool WriteInPlace(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = WriteAllTo(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    return ok;
}

// Replaces `path` by a file holding `text` (see the top).
bool ReplaceFile(std::string path, const std::string &text, bool inWindowsDir) {
    // Through a symbolic link, the file it names is written (made, if it
    // is not there yet), not the link.
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        path = LinkTarget(path);
        if (path.empty()) return false;
    }
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty()) dir.push_back('/');
    if (inWindowsDir) MakeDirectories(dir);
    std::string base = path.substr(path.rfind('/') + 1);
    RemoveStaleTemporaries(dir, base);

    struct stat old;
    bool hadFile = stat(path.c_str(), &old) == 0;
    if (hadFile) {
        if (!S_ISREG(old.st_mode)) return false;
        // Root passes access() for any file; a file with no write bit at
        // all is read-only for it as well.
        if ((old.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) return false;
    }
    static unsigned serial;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dir + "/" + TempPrefix(base) + std::to_string(getpid()) + "." + std::to_string(++serial) + ".tmp";
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return hadFile && WriteInPlace(path, text);
    if (hadFile && fchown(fd, old.st_uid, old.st_gid) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return WriteInPlace(path, text);
    }
    bool ok = WriteAllTo(fd, text);
    if (ok && hadFile) ok = fchmod(fd, old.st_mode & 07777) == 0;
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
    Ini ini;
    if (lpszFilename && *lpszFilename) ReadIni(ProfilePath(lpszFilename), ini);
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
    Ini ini;
    ReadIni(ProfilePath(lpszFilename), ini);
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

static BOOL WriteProfileStringBody(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString, LPCSTR lpszFilename) {
    std::string path = ProfilePath(lpszFilename);
    Ini ini;
    ReadIni(path, ini);
    std::string_view section = Trim(lpszSection);
    const std::string &t = ini.text;
    std::string out;

    if (!lpszEntry) {
        // Every section of that name goes, header and body.
        auto sec = ini.Section(section);
        if (sec.first == std::string::npos) return TRUE;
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
            if (k == std::string::npos) return TRUE;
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
    if (ini.exists && out == t) return TRUE;
    return ReplaceFile(path, out, IsBareName(lpszFilename)) ? TRUE : FALSE;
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
