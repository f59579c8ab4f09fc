// String services: lstr*, wsprintf, the Ansi* case functions (code page
// 932 aware: a trail byte is never taken for a letter), and the small
// system queries.
#include <windows.h>

#include <chrono>
#include <cstdarg>
#include <cstring>

namespace {

constexpr bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <char (*Conv)(char)>
LPSTR ConvertCase(LPSTR s) {
    // A value below 0x10000 is a single character in the low byte.
    if (IS_INTRESOURCE(s)) {
        auto c = static_cast<char>(reinterpret_cast<uintptr_t>(s) & 0xFF);
        return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<unsigned char>(Conv(c))));
    }
    for (char *p = s; *p; ++p) {
        if (IsLead(static_cast<unsigned char>(*p))) {
            if (!p[1]) break;
            ++p;
            continue;
        }
        *p = Conv(*p);
    }
    return s;
}

// Writes one formatted field; `len` bytes of `text`, padded to `width`.
void Field(char *&out, const char *text, size_t len, int width, bool left, char pad) {
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t fill = w > len ? w - len : 0;
    if (!left) {
        std::memset(out, pad, fill);
        out += fill;
    }
    std::memcpy(out, text, len);
    out += len;
    if (left) {
        std::memset(out, ' ', fill);
        out += fill;
    }
}

}  // namespace

extern "C" {

int lstrlen(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

LPSTR lstrcpy(LPSTR dst, LPCSTR src) {
    if (!dst) return nullptr;
    if (!src) src = "";
    std::memmove(dst, src, std::strlen(src) + 1);
    return dst;
}

LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int cChars) {
    if (!dst || cChars <= 0) return dst;
    if (!src) src = "";
    size_t n = std::strlen(src);
    size_t max = static_cast<size_t>(cChars) - 1;
    if (n > max) n = max;
    std::memmove(dst, src, n);
    dst[n] = '\0';
    return dst;
}

LPSTR lstrcat(LPSTR dst, LPCSTR src) {
    if (!dst) return nullptr;
    if (!src) return dst;
    std::memmove(dst + std::strlen(dst), src, std::strlen(src) + 1);
    return dst;
}

int lstrcmp(LPCSTR a, LPCSTR b) {
    int r = std::strcmp(a ? a : "", b ? b : "");
    return (r > 0) - (r < 0);
}

int lstrcmpi(LPCSTR a, LPCSTR b) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a ? a : "");
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b ? b : "");
    for (;; ++p, ++q) {
        unsigned char x = static_cast<unsigned char>(ToLower(static_cast<char>(*p)));
        unsigned char y = static_cast<unsigned char>(ToLower(static_cast<char>(*q)));
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

int wsprintf(LPSTR out, LPCSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *o = out;
    for (const char *f = fmt; *f;) {
        if (*f != '%') {
            *o++ = *f++;
            continue;
        }
        ++f;
        bool left = false, alt = false;
        char pad = ' ';
        for (;; ++f) {
            if (*f == '-')
                left = true;
            else if (*f == '0')
                pad = '0';
            else if (*f == '#')
                alt = true;
            else
                break;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        int prec = -1;
        if (*f == '.') {
            ++f;
            prec = 0;
            while (*f >= '0' && *f <= '9') prec = prec * 10 + (*f++ - '0');
        }
        if (*f == 'l' || *f == 'h') ++f;  // 32-bit and 16-bit values arrive as ints here
        if (left) pad = ' ';
        char num[40];
        char type = *f ? *f++ : '\0';
        switch (type) {
        case 'd':
        case 'i': {
            int v = va_arg(ap, int);
            unsigned long long mag = v < 0 ? 0ull - static_cast<long long>(v) : static_cast<unsigned long long>(v);
            char *e = num + sizeof num, *p = e;
            do *--p = static_cast<char>('0' + mag % 10);
            while (mag /= 10);
            if (v < 0) {
                if (pad == '0') {  // the sign goes before the zeros
                    *o++ = '-';
                    if (width > 0) --width;
                } else {
                    *--p = '-';
                }
            }
            Field(o, p, static_cast<size_t>(e - p), width, left, pad);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned v = va_arg(ap, unsigned);
            unsigned base = type == 'u' ? 10 : 16;
            const char *digits = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char *e = num + sizeof num, *p = e;
            do *--p = digits[v % base];
            while (v /= base);
            if (alt && type != 'u') {
                *--p = type;
                *--p = '0';
            }
            Field(o, p, static_cast<size_t>(e - p), width, left, pad);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            Field(o, &c, 1, width, left, pad);
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s) s = "(null)";
            size_t n = std::strlen(s);
            if (prec >= 0 && static_cast<size_t>(prec) < n) n = static_cast<size_t>(prec);
            Field(o, s, n, width, left, pad);
            break;
        }
        case '\0': break;
        default:  // "%%" and anything unknown: the character itself
            *o++ = type;
            break;
        }
    }
    *o = '\0';
    va_end(ap);
    return static_cast<int>(o - out);
}

LPSTR AnsiUpper(LPSTR s) { return ConvertCase<ToUpper>(s); }
LPSTR AnsiLower(LPSTR s) { return ConvertCase<ToLower>(s); }

LPSTR AnsiNext(LPCSTR p) {
    if (!p || !*p) return const_cast<LPSTR>(p);
    if (IsLead(static_cast<unsigned char>(*p)) && p[1]) return const_cast<LPSTR>(p + 2);
    return const_cast<LPSTR>(p + 1);
}

BOOL IsDBCSLeadByte(BYTE c) { return IsLead(c); }

DWORD GetTickCount(void) {
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Windows 3.10 (minor in the high byte of the low word) on DOS 5.00.
DWORD GetVersion(void) { return 0x05000A03u; }

}  // extern "C"
