#include "codepage.h"

#include <win16/hugepages.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace win16::x11 {

namespace {

// Code page 932 as iconv's CP932 converter defines it, read once into
// tables: a 100 MB text is then a table walk, not a hundred million calls
// into iconv.
struct Tables {
    uint16_t single[256] = {};  // byte -> code point + 1; 0: no character
    bool lead[256] = {};        // first byte of a two-byte character
    std::vector<uint16_t> dbl;  // (lead << 8 | trail) -> code point; 0: none
    std::vector<uint16_t> enc;  // code point -> code (< 0x100: one byte), 0xFFFF: none
    // The same characters as UTF-8, ready to store: the bytes from the low
    // end, their count in the top byte; 0: none.
    uint32_t utf8Single[256] = {};
    std::vector<uint32_t> utf8Dbl;
};

// The codes whose character Unicode writes in two ways: the form the code
// page's table gives, and the other one. Bit i of AltForms is kPairs[i].
struct Pair {
    uint16_t code;
    uint16_t table, alt;
};
constexpr Pair kPairs[] = {
    {0x8160, 0xFF5E, 0x301C},  // FULLWIDTH TILDE, WAVE DASH
    {0x817C, 0xFF0D, 0x2212},  // FULLWIDTH HYPHEN-MINUS, MINUS SIGN
    {0x8161, 0x2225, 0x2016},  // PARALLEL TO, DOUBLE VERTICAL LINE
    {0x8191, 0xFFE0, 0x00A2},  // FULLWIDTH CENT SIGN, CENT SIGN
    {0x8192, 0xFFE1, 0x00A3},  // FULLWIDTH POUND SIGN, POUND SIGN
    {0x81CA, 0xFFE2, 0x00AC},  // FULLWIDTH NOT SIGN, NOT SIGN
    {0x815C, 0x2015, 0x2014},  // HORIZONTAL BAR, EM DASH
};
static_assert(std::size(kPairs) <= 8 * sizeof(AltForms));

// For the second byte of a code 0x81xx: 1 + its place in kPairs; 0: none.
constexpr std::array<uint8_t, 256> kPairOfTrail = [] {
    std::array<uint8_t, 256> t{};
    for (size_t i = 0; i < std::size(kPairs); ++i) t[kPairs[i].code & 0xFF] = static_cast<uint8_t>(i + 1);
    return t;
}();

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
    t->utf8Dbl.assign(0x10000, 0);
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
    // The other forms of the seven go to the same codes; the text tells
    // which form it uses.
    for (const Pair &p : kPairs)
        if (t->dbl[p.code] == p.table && t->enc[p.table] == p.code) t->enc[p.alt] = p.code;
    iconv_close(dec);
    iconv_close(enc);
    auto pack = [](uint32_t u) -> uint32_t {
        if (u < 0x80) return 1u << 24 | u;
        if (u < 0x800) return 2u << 24 | (0x80 | (u & 0x3F)) << 8 | (0xC0 | u >> 6);
        return 3u << 24 | (0x80 | (u & 0x3F)) << 16 | (0x80 | (u >> 6 & 0x3F)) << 8 | (0xE0 | u >> 12);
    };
    for (int b = 0x80; b < 256; ++b)
        if (t->single[b]) t->utf8Single[b] = pack(t->single[b] - 1u);
    for (uint32_t c = 0; c < 0x10000; ++c)
        if (t->dbl[c]) t->utf8Dbl[c] = pack(t->dbl[c]);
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

namespace {

#if !defined(__SSE2__)
// Without the vector instructions, eight bytes at a time.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

uint64_t Load8(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The high bit of each byte of `w` below 0x80 that is `b`. Exact for the
// first such byte; later ones may be marked wrongly.
uint64_t BytesOf(uint64_t w, unsigned char b) {
    uint64_t x = w ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

// How many bytes of the eight come before the first one marked in `marks`
// (some mark set): with the bytes in memory order, ASCII runs shorter than
// eight are copied whole too. Other byte orders go a byte at a time.
size_t Before(uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<size_t>(std::countr_zero(marks)) >> 3;
    else
        return 0;
}
#endif

// Plain ASCII goes this many bytes at a time.
constexpr size_t kWide = 32;

// How many of the kWide bytes at `p` come before the first one of 0x80 or
// above, or one that is `x` or `y` (0x80 for none): that many are copied as
// they are. Reads kWide bytes. Inlined: a call per run would cost more than
// the run.
[[gnu::always_inline]] inline size_t AsciiRun(const unsigned char *p, unsigned char x, unsigned char y) {
#if defined(__SSE2__)
    const __m128i vx = _mm_set1_epi8(static_cast<char>(x)), vy = _mm_set1_epi8(static_cast<char>(y));
    auto marks = [&](const unsigned char *q) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
        // The top bit of each byte: set by the byte itself, or by a match.
        v = _mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, vx), _mm_cmpeq_epi8(v, vy)));
        return static_cast<uint32_t>(_mm_movemask_epi8(v));
    };
    uint32_t m = marks(p) | marks(p + 16) << 16;
    return m ? static_cast<size_t>(std::countr_zero(m)) : kWide;
#else
    for (size_t i = 0; i < kWide; i += 8) {
        uint64_t w = Load8(p + i);
        uint64_t marks = (w & kHighs) | BytesOf(w, x) | BytesOf(w, y);
        if (marks) return i + Before(marks);
    }
    return kWide;
#endif
}

// Stores a packed UTF-8 character; writes three bytes whatever its length.
char *Put(char *o, uint32_t packed) {
    o[0] = static_cast<char>(packed);
    o[1] = static_cast<char>(packed >> 8);
    o[2] = static_cast<char>(packed >> 16);
    return o + (packed >> 24);
}

}  // namespace

namespace {

// Above this, a buffer lies in memory of its own.
constexpr size_t kMapAbove = 1 << 20;

size_t PageRound(size_t n) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

}  // namespace

GrowBuffer::~GrowBuffer() { Release(); }

GrowBuffer::GrowBuffer(GrowBuffer &&o) noexcept
    : p_(std::exchange(o.p_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      cap_(std::exchange(o.cap_, 0)),
      mapped_(std::exchange(o.mapped_, false)) {}

GrowBuffer &GrowBuffer::operator=(GrowBuffer &&o) noexcept {
    if (this != &o) {
        Release();
        p_ = std::exchange(o.p_, nullptr);
        size_ = std::exchange(o.size_, 0);
        cap_ = std::exchange(o.cap_, 0);
        mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
}

void GrowBuffer::Release() {
    if (mapped_)
        munmap(p_, cap_);
    else
        std::free(p_);
    p_ = nullptr;
    size_ = cap_ = 0;
    mapped_ = false;
}

void GrowBuffer::reserve(size_t n) {
    if (n <= cap_) return;
    if (n < kMapAbove) {
        void *q = std::realloc(p_, n);
        if (!q) throw std::bad_alloc();
        p_ = static_cast<char *>(q);
        cap_ = n;
        return;
    }
    size_t want = PageRound(n);
    if (mapped_) {
        // The pages move, not the bytes.
        void *q = mremap(p_, cap_, want, MREMAP_MAYMOVE);
        if (q == MAP_FAILED) throw std::bad_alloc();
        p_ = static_cast<char *>(q);
    } else {
        void *q = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (q == MAP_FAILED) throw std::bad_alloc();
        if (size_) std::memcpy(q, p_, size_);
        std::free(p_);
        p_ = static_cast<char *>(q);
        mapped_ = true;
    }
    // A text of many megabytes is written through once, so 2 MB pages
    // (measured on two cores with 100 MB of ordinary lines, medians of 9:
    // the stream to code page 932 took 0.49x the time with 4 KB pages, the
    // conversion back to UTF-8 piece by piece 0.60x). Asked again as it
    // grows: a text whose size was not announced starts small.
    win16::PreferHugePages(p_, want);
    cap_ = want;
}

void GrowBuffer::resize(size_t n) {
    // An eighth more each time: the room made ahead costs address space
    // only, and remapping costs no copy.
    if (n > cap_) reserve(std::max(n, cap_ + cap_ / 8));
    size_ = n;
}

std::string GrowBuffer::Take() {
    std::string s;
    if (!mapped_) {
        s.assign(p_ ? p_ : "", size_);
        Release();
        return s;
    }
    // A slice at a time, each page given back once it is copied: the text
    // is never held twice.
    constexpr size_t kTakeSlice = 8u << 20;
    s.reserve(size_);
    for (size_t at = 0; at < size_; at += kTakeSlice) {
        size_t n = std::min(kTakeSlice, size_ - at);
        s.append(p_ + at, n);
        madvise(p_ + at, n, MADV_DONTNEED);
    }
    Release();
    return s;
}

void Utf8Check::Add(std::string_view s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()), *end = p + s.size();
    while (p < end && !bad_) {
        if (need_ == 0) {
            // ASCII runs, a word at a time
            while (end - p >= 8) {
                uint64_t w;
                std::memcpy(&w, p, 8);
                if (w & 0x8080808080808080ull) break;
                p += 8;
            }
            if (p == end) break;
            unsigned c = *p++;
            if (c < 0x80) continue;
            lo_ = 0x80;
            hi_ = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                need_ = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                need_ = 2;
                if (c == 0xE0) lo_ = 0xA0;
                if (c == 0xED) hi_ = 0x9F;  // no surrogates
            } else if (c >= 0xF0 && c <= 0xF4) {
                need_ = 3;
                if (c == 0xF0) lo_ = 0x90;
                if (c == 0xF4) hi_ = 0x8F;
            } else {
                bad_ = true;
            }
        } else {
            unsigned c = *p++;
            if (c < lo_ || c > hi_) bad_ = true;
            lo_ = 0x80;
            hi_ = 0xBF;
            --need_;
        }
    }
}

SharedText::SharedText(GrowBuffer bytes) : buffer_(std::move(bytes)) {
    size_ = buffer_.size();
    buffer_.resize(size_ + 1);
    buffer_.data()[size_] = 0;
    buffer_.resize(size_);
    data_ = buffer_.data();
}

SharedText::SharedText(std::string bytes) : string_(std::move(bytes)) {
    size_ = string_.size();
    data_ = string_.data();
}

Utf8ToCp932Stream::Utf8ToCp932Stream(size_t expected) {
    // Never longer than the UTF-8 but for the CRs added; most texts shrink.
    // Room made for a slice ahead must not make it grow at the end.
    if (expected) out_.reserve(expected + expected / 16 + 2 * kSlice + 64);
}

Utf8ToCp932Stream::Stop Utf8ToCp932Stream::Convert(const unsigned char *&from, const unsigned char *end, char *&to,
                                                   bool crBefore) {
    // Locals, not the references and members: every byte stored could
    // alias those, and the compiler would load them again each time.
    const uint16_t *enc = T().enc.data();
    const unsigned char *begin = from, *p = from;
    char *o = to;
    bool inserting = inserting_;
    Stop stop = Stop::Done;
    while (p < end) {
        uint32_t c = *p;
        if (c < 0x80) {
            // Plain ASCII up to the next line end, NUL or other character
            // goes kWide bytes at a time; the room made for the slice holds
            // the kWide bytes stored.
            if (static_cast<size_t>(end - p) >= kWide) {
                size_t run = AsciiRun(p, 0, '\n');
                if (run) {
                    std::memcpy(o, p, kWide);
                    o += run;
                    p += run;
                    continue;
                }
            }
            if (c == '\n') {
                if (p > begin ? p[-1] == '\r' : crBefore) {
                    crlf_ = true;
                    if (inserting && decide_) {
                        o = LinesAreCrLf(o);
                        inserting = false;
                    }
                } else {
                    bare_ = true;
                }
                if (inserting) *o++ = '\r';
            } else if (c == 0) {
                stop = Stop::Bad;  // would end a CF_TEXT early
                break;
            }
            *o++ = static_cast<char>(c);
            ++p;
            continue;
        }
        // Strict UTF-8: no overlong forms, no surrogates; four-byte forms
        // lie outside the BMP and so outside code page 932 anyway.
        size_t need;
        if (c >= 0xE0 && c <= 0xEF) {
            need = 3;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 2;
        } else {
            stop = Stop::Bad;
            break;
        }
        if (static_cast<size_t>(end - p) < need) {
            stop = Stop::Short;
            for (const unsigned char *q = p + 1; q < end; ++q)
                if ((*q & 0xC0) != 0x80) stop = Stop::Bad;
            break;
        }
        if (need == 2) {
            if ((p[1] & 0xC0) != 0x80) {
                stop = Stop::Bad;
                break;
            }
            c = (c & 0x1F) << 6 | (p[1] & 0x3F);
        } else {
            if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) {
                stop = Stop::Bad;
                break;
            }
            c = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) {
                stop = Stop::Bad;
                break;
            }
        }
        uint16_t code = enc[c];
        if (code == 0xFFFF) {
            stop = Stop::Bad;
            break;
        }
        if (code >> 8 == 0x81) {
            if (unsigned pair = kPairOfTrail[code & 0xFF]) {
                auto bit = static_cast<AltForms>(1u << (pair - 1));
                (c == kPairs[pair - 1].alt ? altForms_ : tableForms_) |= bit;
                if (altForms_ & tableForms_) {
                    stop = Stop::Bad;  // both forms: the way back could give only one
                    break;
                }
            }
        }
        p += need;
        if (code >= 0x100) *o++ = static_cast<char>(code >> 8);
        *o++ = static_cast<char>(code & 0xFF);
    }
    from = p;
    to = o;
    return stop;
}

char *Utf8ToCp932Stream::LinesAreCrLf(char *o) {
    // Every LF so far was bare and was given a CR; the text has a CR LF of
    // its own, so it keeps its line ends as they came: the CRs go again.
    char *base = out_.data();
    char *w = base;
    const char *r = base;
    while (const char *lf = static_cast<const char *>(std::memchr(r, '\n', static_cast<size_t>(o - r)))) {
        size_t n = static_cast<size_t>(lf - 1 - r);
        std::memmove(w, r, n);
        w += n;
        *w++ = '\n';
        r = lf + 1;
    }
    size_t n = static_cast<size_t>(o - r);
    std::memmove(w, r, n);
    inserting_ = false;
    return w + n;
}

void Utf8ToCp932Stream::Add(std::string_view utf8) {
    if (utf8.empty()) return;
    const auto *start = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *p = start;
    const auto *end = p + utf8.size();
    if (refused_) {
        // Nothing more is converted, but the line ends are still told, and
        // whether it is UTF-8 at all.
        if (start == end) return;
        rest_.Add(utf8);
        for (const auto *q = p;
             (q = static_cast<const unsigned char *>(std::memchr(q, '\n', static_cast<size_t>(end - q)))); ++q) {
            if (q > start ? q[-1] == '\r' : lastCr_)
                crlf_ = true;
            else
                bare_ = true;
        }
        lastCr_ = end[-1] == '\r';
        return;
    }
    if (tailLen_) {
        // First the character the last piece cut off, completed from this one.
        unsigned char buf[8];
        size_t take = std::min<size_t>(utf8.size(), 3);
        std::memcpy(buf, tail_, tailLen_);
        std::memcpy(buf + tailLen_, p, take);
        size_t used = out_.size();
        out_.resize(used + 2 * (tailLen_ + take) + 8);
        char *o = out_.data() + used;
        const unsigned char *q = buf;
        Stop stop = Convert(q, buf + tailLen_ + take, o, false);
        out_.resize(static_cast<size_t>(o - out_.data()));
        size_t done = static_cast<size_t>(q - buf);
        if (stop == Stop::Bad) {
            // Refused on the character the last piece began.
            rest_.Add(std::string_view(reinterpret_cast<const char *>(tail_), tailLen_));
            return Refuse(utf8);
        }
        if (done < tailLen_) {
            // Still cut off: this piece was all of it so far.
            std::memcpy(tail_, buf, tailLen_ + take);
            tailLen_ += take;
            return;
        }
        p += done - tailLen_;
        tailLen_ = 0;
    }
    // Then the rest a slice at a time, so that the room made ahead of the
    // text stays small and in the cache.
    while (p < end) {
        const unsigned char *stop = p + std::min<size_t>(kSlice, static_cast<size_t>(end - p));
        size_t used = out_.size();
        // Room for the worst case: every byte kept, a CR before each LF.
        out_.resize(used + static_cast<size_t>(stop - p) * (inserting_ ? 2 : 1) + 8);
        char *o = out_.data() + used;
        bool crBefore = p > start ? p[-1] == '\r' : lastCr_;
        Stop result = Convert(p, stop, o, crBefore);
        out_.resize(static_cast<size_t>(o - out_.data()));
        if (result == Stop::Bad) return Refuse(utf8.substr(static_cast<size_t>(p - start)));
        if (result == Stop::Short && stop == end) {
            // Cut off by the end of the piece; a character cut by the end of
            // a slice starts the next one.
            tailLen_ = static_cast<size_t>(end - p);
            std::memcpy(tail_, p, tailLen_);
            break;
        }
    }
    lastCr_ = end[-1] == '\r';
}

void Utf8ToCp932Stream::Refuse(std::string_view rest) {
    refused_ = true;
    out_ = GrowBuffer();
    tailLen_ = 0;
    // The rest of this piece still tells line ends.
    Add(rest);
}

bool Utf8ToCp932Stream::Finishes(LineEnds *ends, AltForms *alt) {
    if (alt) *alt = altForms_;
    if (ends)
        *ends = bare_ && crlf_ ? LineEnds::Mixed
                : bare_        ? LineEnds::BareLf
                : crlf_        ? LineEnds::CrLf
                               : LineEnds::Nothing;
    return !refused_ && !tailLen_;
}

std::optional<std::string> Utf8ToCp932Stream::Finish(LineEnds *ends, AltForms *alt) {
    if (!Finishes(ends, alt)) return std::nullopt;
    return out_.Take();
}

std::shared_ptr<SharedText> Utf8ToCp932Stream::FinishShared(LineEnds *ends, AltForms *alt) {
    if (!Finishes(ends, alt)) return nullptr;
    return std::make_shared<SharedText>(std::exchange(out_, GrowBuffer()));
}

std::optional<std::string> Utf8ToCp932(std::string_view utf8, bool crlf, AltForms *alt) {
    Utf8ToCp932Stream s;
    s.decide_ = false;
    s.inserting_ = crlf;
    s.Add(utf8);
    return s.Finish(nullptr, alt);
}

namespace {

// The packed UTF-8 of the seven in the forms `alt` asks for: the other
// form where its bit is set, else 0 (the table's).
struct Forms {
    uint32_t packed[std::size(kPairs)] = {};
    explicit Forms(AltForms alt) {
        for (size_t i = 0; i < std::size(kPairs); ++i) {
            uint32_t u = kPairs[i].alt;
            if (alt >> i & 1)
                packed[i] = u < 0x800 ? 2u << 24 | (0x80 | (u & 0x3F)) << 8 | (0xC0 | u >> 6)
                                      : 3u << 24 | (0x80 | (u & 0x3F)) << 16 | (0x80 | (u >> 6 & 0x3F)) << 8 |
                                            (0xE0 | u >> 12);
        }
    }
};

// Code page 932 read as UTF-8 comes of it, from `at` on until it is past
// `stop` (a step may pass it by up to kWide - 1 bytes; `end` is where the
// text ends). Each run of ASCII that stays as it is goes to
// sink.Ascii(bytes, n), which may read kWide bytes there whatever n is;
// each other character to sink.Char(packed). False at bytes that are no
// code-page-932 text. `at` is left where it stopped. The one reading both
// for the size of the UTF-8 and for its writing, so that the two agree.
template <class Sink>
bool Cp932Walk(const unsigned char *&at, const unsigned char *stop, const unsigned char *end, bool lf,
               const Forms &forms, bool alt, Sink &sink) {
    const Tables &t = T();
    const uint32_t *single = t.utf8Single, *dbl = t.utf8Dbl.data();
    const unsigned char cr = lf ? '\r' : 0x80;
    const unsigned char *p = at;
    bool ok = true;
    while (p < stop) {
        unsigned c = *p;
        if (c < 0x80) {
            if (static_cast<size_t>(end - p) >= kWide) {
                size_t run = AsciiRun(p, cr, cr);
                if (run) {
                    sink.Ascii(p, run);
                    p += run;
                    continue;
                }
            }
            // A CR is never the second byte of a character.
            if (!(lf && c == '\r' && end - p >= 2 && p[1] == '\n')) sink.Ascii(p, 1);
            ++p;
        } else if (uint32_t v = single[c]) {
            sink.Char(v);
            ++p;
        } else if (end - p >= 2 && (v = dbl[c << 8 | p[1]])) {
            if (alt && c == 0x81)
                if (size_t pair = kPairOfTrail[p[1]]; pair && forms.packed[pair - 1]) v = forms.packed[pair - 1];
            sink.Char(v);
            p += 2;
        } else {
            ok = false;
            break;
        }
    }
    at = p;
    return ok;
}

// Counts the UTF-8.
struct Counter {
    size_t n = 0;
    void Ascii(const unsigned char *, size_t k) { n += k; }
    void Char(uint32_t packed) { n += packed >> 24; }
};

// Writes the UTF-8 at `o`, which has room for kWide bytes more than it is.
struct Writer {
    char *o;
    void Ascii(const unsigned char *p, size_t k) {
        if (k == 1)
            *o = static_cast<char>(*p);
        else
            std::memcpy(o, p, kWide);
        o += k;
    }
    void Char(uint32_t packed) { o = Put(o, packed); }
};

// Code page 932 to UTF-8 a slice at a time through a buffer that stays in
// the cache, each slice's UTF-8 handed to put(bytes, n); false for bytes
// that are no code-page-932 text (what came before is handed on).
template <class Put>
bool Cp932Slices(std::string_view cp932, bool lf, AltForms alt, const Put &put) {
    const Forms forms(alt);
    // At most three bytes come of each byte, and a step may pass the
    // slice's end.
    constexpr size_t kSlice = 16384;
    char buf[(kSlice + kWide) * 3 + kWide];
    const auto *p = reinterpret_cast<const unsigned char *>(cp932.data());
    const auto *end = p + cp932.size();
    while (p < end) {
        const unsigned char *stop = p + std::min<size_t>(kSlice, static_cast<size_t>(end - p));
        Writer w{buf};
        if (!Cp932Walk(p, stop, end, lf, forms, alt != 0, w)) return false;
        put(buf, static_cast<size_t>(w.o - buf));
    }
    return true;
}

// The size of Cp932ToUtf8(cp932, lf, alt), or nullopt where it refuses,
// without writing it.
std::optional<size_t> Utf8Size(std::string_view cp932, bool lf, AltForms alt) {
    const auto *p = reinterpret_cast<const unsigned char *>(cp932.data());
    Counter count;
    if (!Cp932Walk(p, p + cp932.size(), p + cp932.size(), lf, Forms(alt), alt != 0, count)) return std::nullopt;
    return count.n;
}

}  // namespace

std::optional<std::string> Cp932ToUtf8(std::string_view cp932, bool lf, AltForms alt) {
    std::string out;
    // Kanji grow by half; only half-width kana grow more, and rarely fill a text.
    out.reserve(cp932.size() + cp932.size() / 2 + 16);
    if (!Cp932Slices(cp932, lf, alt, [&](const char *bytes, size_t n) { out.append(bytes, n); })) return std::nullopt;
    return out;
}

namespace {

// Runs fn(0) ... fn(n - 1) side by side, fn(0) on this thread. What one
// of them throws (no memory for its part) is thrown here once all have
// ended: a helper thread's exception would end the process.
template <class F>
void SideBySide(size_t n, const F &fn) {
    std::vector<std::exception_ptr> failed(n);
    auto run = [&fn, &failed](size_t i) {
        try {
            fn(i);
        } catch (...) { failed[i] = std::current_exception(); }
    };
    std::vector<std::thread> helpers;
    std::vector<size_t> here;  // the parts no thread could be had for
    try {
        helpers.reserve(n);
        here.reserve(n);
    } catch (...) {
        // Not even room to count them: one after another, here.
        for (size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    for (size_t i = 1; i < n; ++i) {
        try {
            helpers.emplace_back(run, i);
        } catch (...) { here.push_back(i); }
    }
    run(0);
    for (size_t i : here) run(i);
    for (std::thread &t : helpers) t.join();
    for (const std::exception_ptr &e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace

std::optional<TextBlock> Cp932ToUtf8Block(std::string_view cp932, bool lf, AltForms alt) {
    // A thread pays for itself from about a megabyte on; a few are enough
    // to make the conversion cheaper than the transfer.
    constexpr size_t kPerThread = 1 << 20;
    constexpr size_t kThreads = 4;
    size_t n = std::clamp<size_t>(cp932.size() / kPerThread, 1, kThreads);
    // Cut after a byte below 0x40: no second byte of a character is, so the
    // next byte starts one. Never between CR and LF.
    std::vector<size_t> cuts = {0};
    for (size_t i = 1; i < n; ++i) {
        size_t at = std::max(cuts.back() + 1, cp932.size() / n * i);
        while (at < cp932.size() && !(static_cast<unsigned char>(cp932[at - 1]) < 0x40 && cp932[at - 1] != '\r')) ++at;
        if (at >= cp932.size()) break;
        cuts.push_back(at);
    }
    cuts.push_back(cp932.size());
    size_t parts = cuts.size() - 1;
    auto part = [&](size_t i) { return cp932.substr(cuts[i], cuts[i + 1] - cuts[i]); };
    // Each part measured first, then written straight into its place in
    // the block: the text is written once, into memory touched only by it.
    std::vector<std::optional<size_t>> sizes(parts);
    SideBySide(parts, [&](size_t i) { sizes[i] = Utf8Size(part(i), lf, alt); });
    std::vector<size_t> at = {0};
    for (const std::optional<size_t> &size : sizes) {
        if (!size) return std::nullopt;
        at.push_back(at.back() + *size);
    }
    TextBlock block;
    block.size = at.back();
    block.bytes.reset(new char[std::max<size_t>(block.size, 1)]);
    win16::PreferHugePages(block.bytes.get(), block.size);
    std::vector<char> ok(parts, 0);
    SideBySide(parts, [&](size_t i) {
        char *o = block.bytes.get() + at[i], *limit = block.bytes.get() + at[i + 1];
        bool fits = true;
        bool converted = Cp932Slices(part(i), lf, alt, [&](const char *bytes, size_t count) {
            if (count > static_cast<size_t>(limit - o)) {
                fits = false;
                count = static_cast<size_t>(limit - o);
            }
            std::memcpy(o, bytes, count);
            o += count;
        });
        ok[i] = converted && fits && o == limit;
    });
    // The measure and the text agree, or nothing is given for it.
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
    return block;
}

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 8);
    for (unsigned char c : latin1) PutUtf8(out, c);
    return out;
}

}  // namespace win16::x11
