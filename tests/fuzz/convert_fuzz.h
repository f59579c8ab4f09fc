// The shape of one CONVERT call drawn from the fuzzer's input: the mode, and
// how the text sits in its block (terminated, with bytes after the NUL, or
// filling the block with no NUL at all).
#pragma once

#include "fuzz_support.h"

namespace fuzz {

struct Call {
    ConvertMode mode;
    bool withNul;
    std::string slack;  // bytes after the NUL
    std::string text;   // what the block's text is: up to its first NUL
    HGLOBAL hIn;
    win16::AllocFaults faults;  // for the CONVERT call only
};

// Takes one shape byte (and, when it asks for a failing allocation, one
// more), then the slack's length and bytes; the rest is text.
inline Call DrawCall(Input &in) {
    Call c;
    uint8_t shape = in.Byte();
    c.mode = (shape & 1) ? MODE_CLIPBOARD : MODE_DROP;
    c.withNul = (shape & 6) != 6;  // one input in four has no terminator
    // Blocks that move on every reallocation catch pointers kept across one.
    c.faults.moveOnRealloc = (shape & 0x10) != 0;
    if (shape & 0x20) c.faults.failNth = in.Byte() % 48 + 1;
    if (c.withNul && (shape & 8)) c.slack = in.Bytes(in.Byte() % 16);
    std::string data = in.Rest();
    c.text = data.substr(0, data.find('\0'));
    c.hIn = MakeBlock(data, c.withNul, c.slack);
    return c;
}

// CONVERT under the call's fault plan. When an allocation was made to fail
// and the module gave its text back, that text must be as it was and the
// failure heard; *givenBack tells the caller there is nothing more to check.
inline HGLOBAL Invoke(Module &m, const Call &c, bool *givenBack) {
    size_t beeps = win16::BeepCount();
    win16::SetAllocFaults(c.faults);
    HGLOBAL hOut = m.pfnConvert(&m.info, c.hIn, c.mode);
    bool fired = win16::FaultsFired() > 0;
    win16::SetAllocFaults(win16::AllocFaults());
    *givenBack = fired && hOut == c.hIn;
    if (*givenBack) {
        FUZZ_CHECK(TextOf(hOut) == c.text, Show(c.text) + " came back as " + Show(TextOf(hOut)));
        FUZZ_CHECK(win16::BeepCount() > beeps, "a failure not heard, " + Show(c.text));
        FUZZ_CHECK((GlobalFlags(hOut) & GMEM_LOCKCOUNT) == 0, "given back locked");
    }
    return hOut;
}

}  // namespace fuzz
