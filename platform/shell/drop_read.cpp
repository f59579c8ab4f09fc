// Dropped files read as a Linux desktop keeps them (see person.h): each file
// once, into an anonymous file of its own that the drop handle names.
//
// The reading never asks the session for anything, so a desktop can read a
// drop on a thread of its own while the program goes on.
#include "user/person.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace win16::person {

namespace {

constexpr size_t kPiece = 1u << 20;
constexpr size_t kMaxFiles = 0xFFFF;  // DragQueryFile counts with a UINT; 0xFFFF asks the count

// Strict UTF-8, fed in pieces: no overlong forms, no surrogates, nothing
// past U+10FFFF.
class Utf8Check {
public:
    void Add(const unsigned char *p, size_t n) {
        const unsigned char *e = p + n;
        while (ok_ && p < e) {
            if (need_ == 0) {
                // Runs of ASCII eight bytes at a time.
                while (e - p >= 8) {
                    uint64_t w;
                    std::memcpy(&w, p, 8);
                    if (w & 0x8080808080808080ull) break;
                    p += 8;
                }
                if (p == e) break;
                unsigned char c = *p++;
                if (c < 0x80) continue;
                nonAscii_ = true;
                lo_ = 0x80, hi_ = 0xBF;
                if (c >= 0xC2 && c <= 0xDF) {
                    need_ = 1;
                } else if (c >= 0xE0 && c <= 0xEF) {
                    need_ = 2;
                    if (c == 0xE0) lo_ = 0xA0;
                    if (c == 0xED) hi_ = 0x9F;
                } else if (c >= 0xF0 && c <= 0xF4) {
                    need_ = 3;
                    if (c == 0xF0) lo_ = 0x90;
                    if (c == 0xF4) hi_ = 0x8F;
                } else {
                    ok_ = false;
                }
            } else {
                unsigned char c = *p++;
                if (c < lo_ || c > hi_) {
                    ok_ = false;
                    break;
                }
                lo_ = 0x80, hi_ = 0xBF;
                --need_;
            }
        }
    }
    bool Valid() const { return ok_ && need_ == 0; }
    bool NonAscii() const { return nonAscii_; }

private:
    bool ok_ = true, nonAscii_ = false;
    int need_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;
};

bool WriteAll(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int NewText() { return memfd_create("dropped-text", MFD_CLOEXEC); }

// A descriptor is short: the soft limit goes up to the hard one, once.
bool MoreDescriptors() {
    static std::atomic<bool> raised{false};
    if (raised.exchange(true)) return false;
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return false;
    r.rlim_cur = r.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

enum class Outcome { Read, Skipped, Refused };

struct FileText {
    int fd = -1;
    bool bareLf = false, crLf = false, cutOff = false;
};

class Reader {
public:
    Reader(const TextConverter &conv, const std::atomic<bool> *stop, unsigned long long limit)
        : conv_(conv), stop_(stop), limit_(limit) {}

    bool Ready() {
        in_.reset(new (std::nothrow) char[kPiece]);
        out_.reset(new (std::nothrow) char[2 * kPiece]);
        return in_ && out_;
    }

    Outcome Read(const std::string &path, FileText &t) {
        int fd = Open(path);
        if (fd == -2) return Outcome::Refused;
        if (fd < 0) return Outcome::Skipped;
        Outcome o = ReadOpen(fd, t);
        close(fd);
        if (o != Outcome::Read && t.fd >= 0) {
            close(t.fd);
            t.fd = -1;
        }
        return o;
    }

private:
    // The file, a regular one, ready to read; -1 to skip it, -2 when no
    // descriptor can be had. Opened without blocking, so a FIFO without a
    // writer cannot hold the reading, and looked at before it is read.
    int Open(const std::string &path) {
        for (;;) {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd >= 0) {
                struct stat st;
                if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                    static_cast<unsigned long long>(st.st_size) > limit_) {
                    close(fd);
                    return -1;
                }
                int fl = fcntl(fd, F_GETFL);
                if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
                return fd;
            }
            if (errno == EINTR) continue;
            if ((errno == EMFILE || errno == ENFILE) && MoreDescriptors()) continue;
            return (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ? -2 : -1;
        }
    }

    Outcome ReadOpen(int fd, FileText &t) {
        t.fd = NewText();
        if (t.fd < 0 && (errno == EMFILE || errno == ENFILE) && MoreDescriptors()) t.fd = NewText();
        if (t.fd < 0) return Outcome::Refused;
        Utf8Check utf8;
        unsigned long long total = 0;
        bool prevCr = false, done = false;
        while (!done) {
            if (stop_ && stop_->load(std::memory_order_relaxed)) return Outcome::Refused;
            ssize_t n = read(fd, in_.get(), kPiece);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Outcome::Skipped;
            if (n == 0) break;
            size_t len = static_cast<size_t>(n);
            // A text ends at its first zero byte.
            if (const void *nul = std::memchr(in_.get(), 0, len)) {
                len = static_cast<size_t>(static_cast<const char *>(nul) - in_.get());
                done = true;
            }
            size_t o = Lines(in_.get(), len, prevCr, t);
            if (total + o > limit_) {
                o = static_cast<size_t>(limit_ - total);
                t.cutOff = done = true;
            }
            utf8.Add(reinterpret_cast<const unsigned char *>(out_.get()), o);
            if (!WriteAll(t.fd, out_.get(), o)) return Outcome::Refused;  // no memory for it
            total += o;
        }
        if (conv_ && utf8.NonAscii() && utf8.Valid()) return Convert(t, total);
        return Outcome::Read;
    }

    // The piece with CR before each bare LF, into out_; its length.
    size_t Lines(const char *p, size_t n, bool &prevCr, FileText &t) {
        char *o = out_.get();
        const char *e = p + n;
        while (p < e) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
            size_t run = lf ? static_cast<size_t>(lf - p) : static_cast<size_t>(e - p);
            if (run) {
                std::memcpy(o, p, run);
                o += run;
                prevCr = p[run - 1] == '\r';
                p += run;
            }
            if (!lf) break;
            if (prevCr) {
                t.crLf = true;
            } else {
                t.bareLf = true;
                *o++ = '\r';
            }
            *o++ = '\n';
            prevCr = false;
            ++p;
        }
        return static_cast<size_t>(o - out_.get());
    }

    // The UTF-8 text read as code page 932, in a text of its own; skipped
    // when the converter refuses it or there is no room to convert it.
    Outcome Convert(FileText &t, unsigned long long size) {
        void *map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, t.fd, 0);
        if (map == MAP_FAILED) return Outcome::Skipped;
        std::string_view utf8(static_cast<const char *>(map), static_cast<size_t>(size));
        if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);  // a byte-order mark is no text
        std::optional<std::string> cp932;
        try {
            cp932 = conv_(utf8);
        } catch (const std::bad_alloc &) {}
        munmap(map, static_cast<size_t>(size));
        if (!cp932) return Outcome::Skipped;
        int fd = NewText();
        if (fd < 0) return Outcome::Refused;
        if (!WriteAll(fd, cp932->data(), cp932->size())) {
            close(fd);
            return Outcome::Refused;
        }
        close(t.fd);
        t.fd = fd;
        return Outcome::Read;
    }

    const TextConverter &conv_;
    const std::atomic<bool> *stop_;
    unsigned long long limit_;
    std::unique_ptr<char[]> in_, out_;
};

}  // namespace

DroppedFiles::~DroppedFiles() {
    for (int fd : texts_) close(fd);
}

DroppedFiles::DroppedFiles(DroppedFiles &&other) noexcept { *this = std::move(other); }

DroppedFiles &DroppedFiles::operator=(DroppedFiles &&other) noexcept {
    if (this != &other) {
        for (int fd : texts_) close(fd);
        texts_ = std::move(other.texts_);
        other.texts_.clear();
        skipped_ = other.skipped_;
        cutOff_ = other.cutOff_;
        refused_ = other.refused_;
        anyBareLf_ = other.anyBareLf_;
        anyCrLf_ = other.anyCrLf_;
    }
    return *this;
}

std::optional<bool> DroppedFiles::LfLines() const {
    if (texts_.empty()) return std::nullopt;
    return anyBareLf_ && !anyCrLf_;
}

std::vector<int> DroppedFiles::Release() { return std::exchange(texts_, {}); }

DroppedFiles ReadDroppedFiles(const std::vector<std::string> &paths, const TextConverter &utf8ToCp932,
                              const std::atomic<bool> *stop, unsigned long long limit) {
    DroppedFiles d;
    auto refuse = [&] {
        for (int fd : d.texts_) close(fd);
        d.texts_.clear();
        d.refused_ = true;
        return std::move(d);
    };
    Reader reader(utf8ToCp932, stop, limit);
    if (paths.size() > kMaxFiles || !reader.Ready()) return refuse();
    try {
        d.texts_.reserve(paths.size());
    } catch (const std::bad_alloc &) { return refuse(); }
    for (const std::string &path : paths) {
        FileText t;
        switch (reader.Read(path, t)) {
        case Outcome::Refused: return refuse();
        case Outcome::Skipped: ++d.skipped_; break;
        case Outcome::Read:
            d.texts_.push_back(t.fd);
            d.anyBareLf_ |= t.bareLf;
            d.anyCrLf_ |= t.crLf;
            d.cutOff_ += t.cutOff;
            break;
        }
    }
    return d;
}

}  // namespace win16::person
