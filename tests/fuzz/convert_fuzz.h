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
};

// Takes one shape byte, then the slack's length and bytes, the rest is text.
inline Call DrawCall(Input &in) {
    Call c;
    uint8_t shape = in.Byte();
    c.mode = (shape & 1) ? MODE_CLIPBOARD : MODE_DROP;
    c.withNul = (shape & 6) != 6;  // one input in four has no terminator
    if (c.withNul && (shape & 8)) c.slack = in.Bytes(in.Byte() % 16);
    std::string data = in.Rest();
    c.text = data.substr(0, data.find('\0'));
    c.hIn = MakeBlock(data, c.withNul, c.slack);
    return c;
}

}  // namespace fuzz
