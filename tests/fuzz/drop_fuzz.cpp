// The drop path's reading and joining on files of any contents and size:
// the layer reads each file as a desktop keeps it (up to its first NUL,
// bare LF as CR LF, valid UTF-8 with non-ASCII text through the converter),
// the host reads the text the drop names and joins them in order, and
// nothing is left behind.
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "blocks.h"
#include "fuzz_support.h"
#include "user/person.h"

using namespace fuzz;

namespace {

// UTF-8 by its code points: no overlong form, no surrogate, nothing past
// U+10FFFF.
bool IsUtf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!n || i + n > s.size()) return false;
        unsigned long cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = (unsigned char)s[i + k];
            if ((t & 0xC0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3F);
        }
        static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// The converter: marks what it converts, and refuses a text with a 4-byte
// character, as a code page without one would.
std::optional<std::string> Mark(std::string_view utf8) {
    if (!IsUtf8(std::string(utf8))) Fail("converter given no UTF-8", std::string(utf8));
    for (unsigned char c : utf8)
        if (c >= 0xF0) return std::nullopt;
    return "<" + std::string(utf8) + ">";
}

// What the layer makes of a file's bytes; nullopt when it skips it.
std::optional<std::string> Expected(const std::string &bytes) {
    std::string s = bytes.substr(0, bytes.find('\0')), t;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) t += '\r';
        t += s[i];
    }
    bool ascii = true;
    for (unsigned char c : t) ascii = ascii && c < 0x80;
    if (ascii || !IsUtf8(t)) return t;
    return Mark(t.rfind("\xEF\xBB\xBF", 0) == 0 ? t.substr(3) : t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    EnsureSession();
    Input in(data, size);
    uint8_t first = in.Byte();
    size_t cFiles = first % 6;
    // Now and then one allocation of the reading and joining fails.
    win16::AllocFaults faults;
    if (first & 0x80) faults.failNth = in.Byte() % 24 + 1;
    std::vector<std::string> names, texts;
    for (size_t i = 0; i < cFiles; ++i) {
        uint8_t kind = in.Byte();
        std::string name = WindowsDir() + "/drop" + std::to_string(i) + ".txt";
        if (kind == 0xFF) {
            // A name that does not exist: skipped by the layer.
            unlink(name.c_str());
            names.push_back(name);
            continue;
        }
        size_t cb = kind < 0xF0 ? kind : in.Word();
        std::string bytes = in.Bytes(cb);
        if (kind >= 0xF8) bytes.append((size_t)in.Word() * 17, 'L');  // past 64 KB now and then
        std::ofstream(name, std::ios::binary | std::ios::trunc).write(bytes.data(), (std::streamsize)bytes.size());
        names.push_back(name);
        std::optional<std::string> text = Expected(bytes);
        if (text) texts.push_back(*text);
    }

    // The layer reads them; the host reads the texts the drop names.
    win16::person::DroppedFiles dropped = win16::person::ReadDroppedFiles(names, Mark);
    FUZZ_CHECK(!dropped.Refused(), "a drop of a few files refused");
    FUZZ_CHECK(dropped.Count() == texts.size(), std::to_string(dropped.Count()) + " texts read");
    std::vector<int> fds = dropped.Release();
    names.clear();
    for (int fd : fds) names.push_back("/proc/self/fd/" + std::to_string(fd));

    size_t live = Live();
    std::string want;
    HGLOBAL hAccum = 0;
    win16::SetAllocFaults(faults);
    for (size_t i = 0; i < names.size(); ++i) {
        long fired = win16::FaultsFired();
        HGLOBAL hNew = ReadWholeFile(names[i].c_str());
        if (!hNew && (texts[i].empty() || win16::FaultsFired() > fired)) continue;  // left out, as the host does
        FUZZ_CHECK(hNew != 0, names[i]);
        FUZZ_CHECK(TextOf(hNew) == texts[i], names[i]);
        HGLOBAL hCopy = CopyBlock(hNew);
        if (hCopy) {
            FUZZ_CHECK(GlobalSize(hCopy) == GlobalSize(hNew) && TextOf(hCopy) == texts[i], names[i]);
            GlobalFree(hCopy);
        } else {
            FUZZ_CHECK(win16::FaultsFired() > fired, "CopyBlock " + names[i]);
        }
        fired = win16::FaultsFired();
        hAccum = JoinBlocks(hAccum, hNew);
        if (!hAccum) {
            // No memory: both blocks are gone, and nothing leaks (checked below).
            FUZZ_CHECK(win16::FaultsFired() > fired, "join failed with memory to spare");
            break;
        }
        want += texts[i];
        bool terminated;
        FUZZ_CHECK(TextOf(hAccum, &terminated) == want && terminated, Show(TextOf(hAccum)));
    }
    win16::SetAllocFaults(win16::AllocFaults());
    if (hAccum) GlobalFree(hAccum);
    for (int fd : fds) close(fd);
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    return 0;
}
