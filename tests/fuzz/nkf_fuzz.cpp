// veknkf's CONVERT on any bytes: the result is a terminated text no longer
// than the input's, and plain ASCII (nothing that could switch to kanji)
// comes out as it went in.
#include <cstring>

#include "convert_fuzz.h"

using namespace fuzz;

namespace {

// No byte above 0x7F, no ESC and no escape-less "$B" shift.
bool PlainAscii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80 || c == 0x1B) return false;
    return s.find("$B") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Module &m = LoadModule("veknkf.dll");
    Input in(data, size);
    size_t live = Live();
    Call c = DrawCall(in);
    bool givenBack;
    HGLOBAL hOut = Invoke(m, c, &givenBack);
    if (givenBack) {
        GlobalFree(hOut);
        FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
        return 0;
    }
    std::string out;
    if (hOut) {
        bool terminated;
        out = TextOf(hOut, &terminated);
        FUZZ_CHECK(terminated, Show(c.text) + " -> " + Show(out));
        FUZZ_CHECK(GlobalSize(hOut) <= c.text.size() + 1,
                   Show(c.text) + " -> block of " + std::to_string(GlobalSize(hOut)));
        GlobalFree(hOut);
    }
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    if (PlainAscii(c.text) && !c.text.empty()) FUZZ_CHECK(out == c.text, Show(c.text) + " -> " + Show(out));
    return 0;
}
