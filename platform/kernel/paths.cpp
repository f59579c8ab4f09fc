#include "paths.h"

#include "session_state.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace win16 {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` ignoring case, or "".
std::string FindIgnoringCase(const std::string &dir, const std::string &name) {
    DIR *d = opendir(dir.empty() ? "/" : dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent *e = readdir(d)) {
        if (SameNameIgnoringCase(e->d_name, name.c_str())) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

const char *SkipQuestionMarks(const char *p) {
    while (*p == '?') ++p;
    return p;
}

bool Match(const char *p, const char *n) {
    // Iterative wildcard match with one backtrack point per '*'.
    const char *star = nullptr, *resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = ++p;
            resume = n;
        } else if (*p == '?' && *n == '.' && SkipQuestionMarks(p)[0] == '.') {
            p = SkipQuestionMarks(p);  // as in DOS, "?" may match nothing before a dot
        } else if (*p == '?' || (*p && Lower(*p) == Lower(*n))) {
            ++p;
            ++n;
        } else if (star) {
            p = star;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*' || *p == '?') ++p;  // ... and at the end of the name
    return *p == '\0';
}

}  // namespace

bool SameNameIgnoringCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    return *a == *b;
}

bool MatchDosPattern(const char *pattern, const char *name) {
    if (Match(pattern, name)) return true;
    // DOS reads a name without extension as "name." so "*.*" and "abc.*"
    // match "abc".
    if (!std::strchr(name, '.')) {
        std::string dotted = std::string(name) + ".";
        return Match(pattern, dotted.c_str());
    }
    return false;
}

std::string NativePath(const char *dosPath, const std::string *baseDir) {
    std::string p = dosPath ? dosPath : "";
    for (char &c : p)
        if (c == '\\') c = '/';
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) p.erase(0, 2);
    std::string base;
    if (p.empty() || p[0] != '/') base = baseDir ? *baseDir : S().options.currentDir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") base.clear();  // "" stands for the root
    std::vector<std::string> parts;
    for (size_t i = 0; i <= p.size();) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        if (j > i && p.compare(i, j - i, ".") != 0) parts.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    std::string full = base;
    for (const std::string &part : parts) full += "/" + part;
    if (full.empty()) full.push_back('/');
    if (parts.empty() || Exists(full)) return full;

    // Walk the components, fixing the case of each one that does not exist
    // as written.
    std::string cur = base;
    bool lost = false;  // a component matched nothing: keep the rest as written
    for (const std::string &part : parts) {
        std::string next = cur + "/" + part;
        if (!lost && part != ".." && !Exists(next)) {
            std::string real = FindIgnoringCase(cur, part);
            if (real.empty())
                lost = true;
            else
                next = cur + "/" + real;
        }
        cur = next;
    }
    return cur;
}

}  // namespace win16
