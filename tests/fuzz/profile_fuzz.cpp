// The profile on any file: reading never fails or overruns, a written value
// reads back as written, and a write changes no other entry.
#include <strings.h>

#include <cstring>
#include <fstream>
#include <map>

#include "fuzz_support.h"

using namespace fuzz;

namespace {

const char szFile[] = "fuzz.ini";

// A name or value from the input, in the characters an entry can hold:
// no line end, no NUL, and (for names) no '=', '[', ']' or ';'. Blanks at
// either end are trimmed on reading, so none are drawn there.
std::string Draw(Input &in, bool name) {
    size_t n = in.Byte() % 12;
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = in.Byte();
        if (c == 0 || c == '\r' || c == '\n') c = 'x';
        if (name && (c == '=' || c == '[' || c == ']' || c == ';')) c = 'n';
        if (c == '"' || c == '\'') c = 'q';
        s.push_back((char)c);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    if (name && s.empty()) s = "k";
    if (name) {
        // A name that starts with a lead byte would swallow the next byte as its trail.
        unsigned char last = (unsigned char)s.back();
        if ((last >= 0x81 && last <= 0x9F) || last >= 0xE0) s.push_back('z');
    }
    return s;
}

std::vector<std::string> List(const char *section) {
    std::vector<char> buf(1 << 16);
    int n = GetPrivateProfileString(section, nullptr, "", buf.data(), (int)buf.size(), szFile);
    FUZZ_CHECK(n >= 0 && (size_t)n < buf.size(), std::to_string(n));
    std::vector<std::string> names;
    for (const char *p = buf.data(); *p; p += strlen(p) + 1) names.push_back(p);
    return names;
}

std::string Value(const std::string &section, const std::string &key) {
    std::vector<char> buf(1 << 16);
    buf.back() = 'G';
    GetPrivateProfileString(section.c_str(), key.c_str(),
                            "\x01"
                            "default",
                            buf.data(), (int)buf.size() - 1, szFile);
    FUZZ_CHECK(buf.back() == 'G', "wrote past the buffer");
    return buf.data();
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    return s;
}

// Names as the profile compares them: trimmed, ASCII case ignored. (A name
// listed with a NUL inside is cut there, and may then end in a blank.)
bool SameName(std::string a, std::string b) {
    a = Trimmed(a);
    b = Trimmed(b);
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Every entry's value, by section and key as the first of each name reads it.
std::map<std::pair<std::string, std::string>, std::string> Snapshot() {
    std::map<std::pair<std::string, std::string>, std::string> all;
    for (const std::string &sec : List(nullptr))
        for (const std::string &key : List(sec.c_str())) all[{sec, key}] = Value(sec, key);
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    EnsureSession();
    Input in(data, size);
    uint8_t op = in.Byte();
    std::string section = Draw(in, true), key = Draw(in, true), value = Draw(in, false);
    std::string file = in.Rest();
    std::string path = WindowsDir() + "/" + szFile;
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(file.data(), (std::streamsize)file.size());
    }
    size_t live = Live();

    // A small buffer is filled, cut and terminated, never overrun.
    char small[8];
    memset(small, 'G', sizeof small);
    int n = GetPrivateProfileString(section.c_str(), key.c_str(), "", small, 5, szFile);
    FUZZ_CHECK(n >= 0 && n <= 4 && small[n] == 0 && small[5] == 'G', std::to_string(n));
    GetPrivateProfileInt(section.c_str(), key.c_str(), 7, szFile);

    auto before = Snapshot();
    std::string detail = "[" + section + "] " + key + "=" + value + " in " + Show(file);
    switch (op % 3) {
    case 0:  // set a value
        FUZZ_CHECK(WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), szFile), detail);
        FUZZ_CHECK(Value(section, key) == value, detail + " reads " + Show(Value(section, key)));
        break;
    case 1:  // delete an entry
        FUZZ_CHECK(WritePrivateProfileString(section.c_str(), key.c_str(), nullptr, szFile), detail);
        break;
    default:  // delete a section
        FUZZ_CHECK(WritePrivateProfileString(section.c_str(), nullptr, nullptr, szFile), detail);
        FUZZ_CHECK(List(section.c_str()).empty(), detail);
        break;
    }
    auto after = Snapshot();
    // Every other entry reads as it did.
    for (const auto &[name, v] : before) {
        if (SameName(name.first, section) && (op % 3 == 2 || SameName(name.second, key))) continue;
        auto it = after.find(name);
        FUZZ_CHECK(it != after.end() && it->second == v, detail + ": [" + name.first + "] " + name.second + " was " +
                                                             Show(v) + ", now " +
                                                             (it == after.end() ? "gone" : Show(it->second)));
    }
    FUZZ_CHECK(Live() == live, "live objects");
    return 0;
}
