// Text between the X clipboard (UTF-8, LF line ends) and the programs'
// clipboard (code page 932, CR LF line ends).
//
// Nothing here is lossy: a text that would not come back as it went in is
// refused, and the caller leaves the clipboard it came from alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win16::x11 {

// Seven codes of code page 932 stand for a character that Unicode writes
// in two ways: the code page's own table reads 0x8160 as FULLWIDTH TILDE,
// while the EUC-JP and ISO-2022-JP decoders and many editors write WAVE
// DASH for it; likewise MINUS SIGN, DOUBLE VERTICAL LINE, the cent, pound
// and not signs and EM DASH. A text may use either form of each, one bit
// per code set where it used the other one, so that the way back gives it
// the form it came with. A text with both forms of one is refused.
using AltForms = uint8_t;

// UTF-8 to code page 932. Refused (nullopt) when some character has no
// code-page-932 form, when two characters would share one (U+00A5 and the
// backslash, WAVE DASH and FULLWIDTH TILDE in one text...), when the UTF-8
// is malformed, or when the text holds a NUL, which would cut a CF_TEXT
// short. With `crlf`, each LF also becomes CR LF on the way. `alt`: the
// forms the text used.
std::optional<std::string> Utf8ToCp932(std::string_view utf8, bool crlf = false, AltForms *alt = nullptr);

// Code page 932 to UTF-8; nullopt for bytes that are no code-page-932 text.
// With `lf`, each CR LF becomes LF on the way; `alt`: the forms to write.
std::optional<std::string> Cp932ToUtf8(std::string_view cp932, bool lf = false, AltForms alt = 0);

// A text in a block of its own, which nothing clears before it is written:
// a large one costs no more than its writing.
struct TextBlock {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    std::string_view View() const { return {bytes.get(), size}; }
};

// The same for a large text, on several threads at once.
std::optional<TextBlock> Cp932ToUtf8Block(std::string_view cp932, bool lf = false, AltForms alt = 0);

// ISO 8859-1 (the STRING target) to UTF-8; always possible.
std::string Latin1ToUtf8(std::string_view latin1);

// Bytes that grow at the end, as a converted text does. A large one lies
// in memory of its own that grows by remapping, never by copying, so that
// it costs its size and no more while it grows; Take gives its room back as
// it copies it out.
class GrowBuffer {
public:
    GrowBuffer() = default;
    ~GrowBuffer();
    GrowBuffer(GrowBuffer &&o) noexcept;
    GrowBuffer &operator=(GrowBuffer &&o) noexcept;
    GrowBuffer(const GrowBuffer &) = delete;
    GrowBuffer &operator=(const GrowBuffer &) = delete;

    char *data() { return p_; }
    size_t size() const { return size_; }
    // Room for `n` bytes, not yet used (throws std::bad_alloc).
    void reserve(size_t n);
    // `n` bytes in use; new ones are not written.
    void resize(size_t n);
    // The bytes, as a string; the buffer is empty after it.
    std::string Take();

private:
    void Release();
    char *p_ = nullptr;
    size_t size_ = 0, cap_ = 0;
    bool mapped_ = false;
};

// A text that several hold and none changes: written once, then read, and
// made into the programs' clipboard block without a copy (a global block
// over its bytes, win16/sharedblock.h). A NUL follows its bytes.
class SharedText {
public:
    explicit SharedText(GrowBuffer bytes);  // throws std::bad_alloc
    explicit SharedText(std::string bytes);
    SharedText(const SharedText &) = delete;
    SharedText &operator=(const SharedText &) = delete;

    std::string_view View() const { return {data_, size_}; }
    size_t size() const { return size_; }
    // The text and its NUL, for a block made over them.
    char *Bytes() { return data_; }

private:
    GrowBuffer buffer_;
    std::string string_;
    char *data_ = nullptr;
    size_t size_ = 0;
};

// Whether bytes that come in pieces are well-formed UTF-8.
class Utf8Check {
public:
    void Add(std::string_view s);
    bool Ok() const { return !bad_ && need_ == 0; }

private:
    unsigned need_ = 0, lo_ = 0x80, hi_ = 0xBF;
    bool bad_ = false;
};

// The line ends a text from X had.
enum class LineEnds { Nothing, BareLf, CrLf, Mixed };

// UTF-8 that comes in pieces, as a large selection does, converted while it
// comes. The result is Utf8ToCp932 of the whole text, with LF made CR LF
// when its lines end in bare LF only: a text with any CR LF keeps its line
// ends as they are, since the way back could not tell which LF was which.
// A piece may end inside a character.
class Utf8ToCp932Stream {
public:
    // `expected`: the size the text is announced with, if known.
    explicit Utf8ToCp932Stream(size_t expected = 0);

    void Add(std::string_view utf8);
    // Some character so far has no lossless form; later pieces are not
    // looked at.
    bool Refused() const { return refused_; }
    // The bytes so far are no well-formed UTF-8 (or end inside a
    // character). What it converts is strict UTF-8, so only what came from
    // the character it refused on is looked at again for that.
    bool Malformed() const { return refused_ ? !rest_.Ok() : tailLen_ != 0; }
    // The text in code page 932, or nullopt as Utf8ToCp932 refuses one
    // (also for a character cut off at the end). `ends`: the line ends the
    // UTF-8 had; `alt`: the forms it used.
    std::optional<std::string> Finish(LineEnds *ends = nullptr, AltForms *alt = nullptr);
    // The same without a copy: the text in the memory it was written to;
    // null where Finish gives nullopt.
    std::shared_ptr<SharedText> FinishShared(LineEnds *ends = nullptr, AltForms *alt = nullptr);

private:
    bool Finishes(LineEnds *ends, AltForms *alt);
    friend std::optional<std::string> Utf8ToCp932(std::string_view, bool, AltForms *);
    enum class Stop { Done, Short, Bad };
    Stop Convert(const unsigned char *&p, const unsigned char *end, char *&o, bool crBefore);
    char *LinesAreCrLf(char *o);
    void Refuse(std::string_view rest);
    static constexpr size_t kSlice = 64 * 1024;

    GrowBuffer out_;
    unsigned char tail_[4] = {};  // the start of a character cut off by the piece's end
    size_t tailLen_ = 0;
    bool lastCr_ = false;    // the last byte added was a CR
    bool inserting_ = true;  // a CR goes before each LF: no CR LF seen yet
    bool decide_ = true;     // the line ends decide `inserting_`
    bool bare_ = false, crlf_ = false;
    AltForms tableForms_ = 0, altForms_ = 0;  // the forms of the seven seen so far
    bool refused_ = false;
    Utf8Check rest_;  // the bytes from the character refused on
};

}  // namespace win16::x11
