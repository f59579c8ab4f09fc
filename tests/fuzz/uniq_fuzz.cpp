// vekuniq's CONVERT on any text, in both modes: the kept lines and the
// repeats together are the input's lines, each exactly as read, and each of
// the two keeps the input's order.
#include <cstring>

#include "convert_fuzz.h"

using namespace fuzz;

namespace {

void UseSettings(Module &m, bool global, bool negative) {
    static int last = -1;
    int now = (global ? 1 : 0) | (negative ? 2 : 0);
    if (now == last) return;
    WritePrivateProfileString("VekUniq", "Global", global ? "True" : "False", VEKFILT_PROFILE);
    WritePrivateProfileString("VekUniq", "Negative", negative ? "True" : "False", VEKFILT_PROFILE);
    Reregister(m);
    last = now;
}

// The result of one CONVERT; false when the module gave the text back
// after a failed allocation.
bool Run(Module &m, Input in, bool global, bool negative, std::string *text, std::string *out) {
    UseSettings(m, global, negative);
    size_t live = Live();
    Call c = DrawCall(in);
    *text = c.text;
    bool givenBack;
    HGLOBAL hOut = Invoke(m, c, &givenBack);
    FUZZ_CHECK(hOut != 0, Show(c.text));
    bool terminated;
    *out = TextOf(hOut, &terminated);
    if (!givenBack) {
        FUZZ_CHECK(terminated, Show(*out));
        FUZZ_CHECK(GlobalSize(hOut) == out->size() + 1, "result block of " + std::to_string(GlobalSize(hOut)));
    }
    GlobalFree(hOut);
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    return !givenBack;
}

// Whether `lines` is an interleaving of `a` and `b`, each kept in order.
// reach[i]: the first k lines can be made of a[0..i) and b[0..k-i).
bool Interleaves(const std::vector<std::string> &lines, const std::vector<std::string> &a,
                 const std::vector<std::string> &b) {
    if (lines.size() != a.size() + b.size()) return false;
    std::vector<char> reach(a.size() + 1, 0), next(a.size() + 1);
    reach[0] = 1;
    for (size_t k = 0; k < lines.size(); ++k) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t i = 0; i <= a.size() && i <= k; ++i) {
            if (!reach[i]) continue;
            size_t j = k - i;
            if (i < a.size() && a[i] == lines[k]) next[i + 1] = any = 1;
            if (j < b.size() && b[j] == lines[k]) next[i] = any = 1;
        }
        if (!any) return false;
        reach.swap(next);
    }
    return reach[a.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Module &m = LoadModule("vekuniq.dll");
    Input in(data, size);
    bool global = in.Byte() & 1;
    std::string text, kept, dups;
    if (!Run(m, in, global, false, &text, &kept)) return 0;
    if (!Run(m, in, global, true, &text, &dups)) return 0;
    std::vector<std::string> lines = SplitLines(text);
    FUZZ_CHECK(Interleaves(lines, SplitLines(kept), SplitLines(dups)),
               Show(text) + " -> kept " + Show(kept) + ", repeats " + Show(dups));
    return 0;
}
