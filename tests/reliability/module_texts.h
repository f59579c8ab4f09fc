// Texts the reliability tests and the long-run benchmark feed the real
// modules, and the pieces to predict what each module makes of them.
#pragma once

#include <string>
#include <vector>

namespace moduletexts {

// The text's lines, each with its CR LF (the last may lack one).
inline std::vector<std::string> Lines(const std::string &s) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < s.size();) {
        size_t e = s.find("\r\n", pos);
        e = e == std::string::npos ? s.size() : e + 2;
        out.push_back(s.substr(pos, e - pos));
        pos = e;
    }
    return out;
}

inline std::string Join(const std::vector<std::string> &v) {
    std::string s;
    for (auto &l : v) s += l;
    return s;
}

// 日本語 in EUC-JP, and what veknkf makes of it in Shift-JIS.
inline const std::string kEuc = "\xc6\xfc\xcb\xdc\xb8\xec", kSjis = "\x93\xfa\x96{\x8c\xea";

}  // namespace moduletexts
