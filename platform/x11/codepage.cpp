#include "codepage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <vector>

namespace win16::x11 {

namespace {

// Code page 932 as iconv's CP932 converter defines it, read once into
// tables: a 100 MB text is then a table walk, not a hundred million calls
// into iconv.
struct Tables {
    uint16_t single[256] = {};     // byte -> code point + 1; 0: no character
    bool lead[256] = {};           // first byte of a two-byte character
    std::vector<uint16_t> dbl;     // (lead << 8 | trail) -> code point; 0: none
    std::vector<uint16_t> enc;     // code point -> code (< 0x100: one byte), 0xFFFF: none
};

// One character through iconv; false when it will not go.
bool ConvertOne(iconv_t cd, const char *in, size_t inLen, char *out, size_t *outLen) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in);
    char *dst = out;
    size_t srcLeft = inLen, dstLeft = *outLen;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != 0 || srcLeft != 0) return false;  // refused, or replaced (r > 0)
    *outLen -= dstLeft;
    return true;
}

// The code point of one UTF-16 unit written by iconv ("UCS-2LE").
bool Ucs2(const char *b, size_t n, uint16_t *u) {
    if (n != 2) return false;
    *u = static_cast<uint16_t>(static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8);
    return true;
}

std::unique_ptr<Tables> Build() {
    auto t = std::make_unique<Tables>();
    t->dbl.assign(0x10000, 0);
    t->enc.assign(0x10000, 0xFFFF);
    iconv_t dec = iconv_open("UCS-2LE", "CP932");
    iconv_t enc = iconv_open("CP932", "UCS-2LE");
    if (dec == reinterpret_cast<iconv_t>(-1) || enc == reinterpret_cast<iconv_t>(-1)) return t;
    char out[8];
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        size_t n = sizeof out;
        uint16_t u;
        if (ConvertOne(dec, &in, 1, out, &n) && Ucs2(out, n, &u)) t->single[b] = static_cast<uint16_t>(u + 1);
    }
    for (int l = 0x81; l <= 0xFC; ++l) {
        if (t->single[l]) continue;
        for (int r = 0x40; r <= 0xFC; ++r) {
            char in[2] = {static_cast<char>(l), static_cast<char>(r)};
            size_t n = sizeof out;
            uint16_t u;
            if (ConvertOne(dec, in, 2, out, &n) && Ucs2(out, n, &u) && u != 0) {
                t->dbl[l << 8 | r] = u;
                t->lead[l] = true;
            }
        }
    }
    for (uint32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        size_t n = sizeof out;
        if (!ConvertOne(enc, in, 2, out, &n)) continue;
        uint16_t code;
        if (n == 1)
            code = static_cast<unsigned char>(out[0]);
        else if (n == 2)
            code = static_cast<uint16_t>(static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]));
        else
            continue;
        // Kept only where the code reads back as the same character:
        // several characters share a code, and those would be a loss.
        uint16_t back = code < 0x100 ? (t->single[code] ? t->single[code] - 1 : 0xFFFF) : t->dbl[code];
        if (back == u && (code < 0x100 || code >= 0x8100)) t->enc[u] = code;
    }
    iconv_close(dec);
    iconv_close(enc);
    return t;
}

const Tables &T() {
    static std::once_flag once;
    static std::unique_ptr<Tables> tables;
    std::call_once(once, [] { tables = Build(); });
    return *tables;
}

void PutUtf8(std::string &out, uint32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | u >> 6);
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | u >> 12);
        out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

}  // namespace

std::optional<std::string> Utf8ToCp932(std::string_view utf8, bool crlf) {
    const Tables &t = T();
    // Never longer than the UTF-8, every character shrinks or stays, but
    // for the CR before each LF.
    size_t lfs = crlf ? static_cast<size_t>(std::count(utf8.begin(), utf8.end(), '\n')) : 0;
    std::string out(utf8.size() + lfs, '\0');
    char *o = out.data();
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = p + utf8.size();
    while (p < end) {
        uint32_t c = *p;
        if (c - 1 < 0x7F) {  // ASCII but NUL
            if (c == '\n' && crlf) *o++ = '\r';
            *o++ = static_cast<char>(c);
            ++p;
            continue;
        }
        if (c == 0) return std::nullopt;  // would end a CF_TEXT early
        // Strict UTF-8: no overlong forms, no surrogates; four-byte forms
        // lie outside the BMP and so outside code page 932 anyway.
        if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            c = (c & 0x1F) << 6 | (p[1] & 0x3F);
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            c = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
            p += 3;
        } else {
            return std::nullopt;
        }
        uint16_t code = t.enc[c];
        if (code == 0xFFFF) return std::nullopt;
        if (code >= 0x100) *o++ = static_cast<char>(code >> 8);
        *o++ = static_cast<char>(code & 0xFF);
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

namespace {
char *PutUtf8(char *o, uint32_t u) {
    if (u < 0x80) {
        *o++ = static_cast<char>(u);
    } else if (u < 0x800) {
        *o++ = static_cast<char>(0xC0 | u >> 6);
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
        *o++ = static_cast<char>(0xE0 | u >> 12);
        *o++ = static_cast<char>(0x80 | (u >> 6 & 0x3F));
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    return o;
}
}  // namespace

std::optional<std::string> Cp932ToUtf8(std::string_view cp932, bool lf) {
    const Tables &t = T();
    // At most three bytes for each byte (a half-width kana).
    std::string out(cp932.size() * 3, '\0');
    char *o = out.data();
    const auto *p = reinterpret_cast<const unsigned char *>(cp932.data());
    const auto *end = p + cp932.size();
    while (p < end) {
        unsigned c = *p;
        if (c < 0x80) {
            // A CR is never the second byte of a character.
            if (!(lf && c == '\r' && end - p >= 2 && p[1] == '\n')) *o++ = static_cast<char>(c);
            ++p;
        } else if (t.single[c]) {
            o = PutUtf8(o, t.single[c] - 1u);
            ++p;
        } else if (t.lead[c] && end - p >= 2 && t.dbl[c << 8 | p[1]]) {
            o = PutUtf8(o, t.dbl[c << 8 | p[1]]);
            p += 2;
        } else {
            return std::nullopt;
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 8);
    for (unsigned char c : latin1) PutUtf8(out, c);
    return out;
}

LineEnds FindLineEnds(std::string_view text) {
    bool bare = false, crlf = false;
    const char *p = text.data(), *end = p + text.size();
    while ((p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
        if (p > text.data() && p[-1] == '\r')
            crlf = true;
        else
            bare = true;
        ++p;
    }
    return bare && crlf ? LineEnds::Mixed : bare ? LineEnds::BareLf : crlf ? LineEnds::CrLf : LineEnds::Nothing;
}

std::string LfToCrLf(std::string_view text, bool *hadBareLf) {
    bool bare = false, crlf = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        if (i > 0 && text[i - 1] == '\r')
            crlf = true;
        else
            bare = true;
    }
    // A text that mixes both keeps its bytes: which LF was meant how cannot
    // be told, and the way back could not restore it.
    bool convert = bare && !crlf;
    if (hadBareLf) *hadBareLf = convert;
    if (!convert) return std::string(text);
    size_t lfs = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    std::string out(text.size() + lfs, '\0');
    char *o = out.data();
    for (char c : text) {
        if (c == '\n') *o++ = '\r';
        *o++ = c;
    }
    return out;
}

std::string CrLfToLf(std::string_view text) {
    std::string out(text.size(), '\0');
    char *o = out.data();
    const char *p = text.data(), *end = p + text.size();
    while (p < end) {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            ++p;
            continue;
        }
        *o++ = *p++;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

}  // namespace win16::x11
