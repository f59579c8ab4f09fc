// veksort's CONVERT on any text with any settings: the result holds exactly
// the input's lines, each once, in some order. An unterminated last line
// gains a CR LF unless it comes out last.
#include <algorithm>
#include <cstring>

#include "convert_fuzz.h"

using namespace fuzz;

namespace {

const char *const aszKeys[8] = {"KeyIsNumber", "Space", "ZenSpace", "Tab", "ZenTab", "Comma", "ZenComma", "Reverse"};

void UseSettings(Module &m, uint8_t switches, int key) {
    static int lastSwitches = -1, lastKey = -1;
    if (switches == lastSwitches && key == lastKey) return;
    for (int i = 0; i < 8; ++i)
        WritePrivateProfileString("VekSort", aszKeys[i], (switches >> i) & 1 ? "True" : "False", VEKFILT_PROFILE);
    char sz[16];
    snprintf(sz, sizeof sz, "%d", key);
    WritePrivateProfileString("VekSort", "Key", sz, VEKFILT_PROFILE);
    Reregister(m);
    lastSwitches = switches;
    lastKey = key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Module &m = LoadModule("veksort.dll");
    Input in(data, size);
    uint8_t switches = in.Byte();
    uint8_t k = in.Byte();
    // Mostly small key numbers, which select real fields; now and then any
    // 16-bit number, negative ones too.
    int key = k < 0xF0 ? k % 10 : (int)(int16_t)in.Word();
    UseSettings(m, switches, key);

    size_t live = Live();
    Call c = DrawCall(in);
    bool givenBack;
    HGLOBAL hOut = Invoke(m, c, &givenBack);
    FUZZ_CHECK(hOut != 0, Show(c.text));
    bool terminated;
    std::string out = TextOf(hOut, &terminated);
    FUZZ_CHECK(terminated || givenBack, Show(out));
    GlobalFree(hOut);
    FUZZ_CHECK(Live() == live, "live objects " + std::to_string(Live()) + ", were " + std::to_string(live));
    if (givenBack) return 0;

    std::vector<std::string> want = SplitLines(c.text), got = SplitLines(out);
    FUZZ_CHECK(want.size() == got.size(), Show(c.text) + " -> " + Show(out));
    if (!want.empty() && want.back().size() >= 1 &&
        !(want.back().size() >= 2 && want.back().compare(want.back().size() - 2, 2, "\r\n") == 0)) {
        // The unterminated line: as it was if it came out last, else with CR LF.
        std::string last = want.back();
        if (got.back() != last) want.back() += "\r\n";
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    FUZZ_CHECK(want == got, Show(c.text) + " -> " + Show(out));
    return 0;
}
