// SipHash, the keyed hash of Aumasson and Bernstein ("SipHash: a fast
// short-input PRF", 2012). Without the 128-bit key its outputs cannot be
// told in advance, so whoever writes a text cannot choose lines that all
// fall on one slot of an index keyed by it.
//
// The message is read as little-endian 64-bit words; the last word holds the
// bytes left over and, in its top byte, the message length modulo 256. Each
// word passes through cCompress rounds, the end through cFinal rounds.
// SipHash<2, 4> is the variant of the paper (its test vectors check this
// code); the index uses SipHash<1, 3>, the lighter variant for hash tables.
#pragma once

#include <windows.h>

#include <string.h>

struct SIPKEY {
    uint64_t k0, k1;  // the key's bytes 0-7 and 8-15, little-endian
};

// The hash's state, for callers that feed the message a word at a time as
// they come upon it: Word for each whole word, then Finish with the last.
class cSipState {
public:
    explicit cSipState(const SIPKEY &key)
        : v0(key.k0 ^ 0x736f6d6570736575ull),
          v1(key.k1 ^ 0x646f72616e646f6dull),
          v2(key.k0 ^ 0x6c7967656e657261ull),
          v3(key.k1 ^ 0x7465646279746573ull) {}

    template <int cCompress>
    void Word(uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < cCompress; ++i) Round();
        v0 ^= m;
    }
    // `tail`: the bytes after the last whole word, in its low bytes;
    // `cbTotal`: the length of the whole message.
    template <int cCompress, int cFinal>
    uint64_t Finish(uint64_t tail, DWORD cbTotal) {
        Word<cCompress>(tail | (uint64_t)(cbTotal & 0xFF) << 56);
        v2 ^= 0xFF;
        for (int i = 0; i < cFinal; ++i) Round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    static uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void Round() {
        v0 += v1;
        v1 = Rotl(v1, 13);
        v1 ^= v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotl(v1, 17);
        v1 ^= v2;
        v2 = Rotl(v2, 32);
    }
    uint64_t v0, v1, v2, v3;
};

// Eight bytes as a message word. The host is little-endian, as the words are.
inline uint64_t SipLoad8(const char _huge *hp) {
    uint64_t w;
    memcpy(&w, hp, 8);
    return w;
}

template <int cCompress, int cFinal>
uint64_t SipHash(const SIPKEY &key, const char _huge *hp, DWORD cb) {
    cSipState s(key);
    const DWORD cbTotal = cb;
    for (; cb >= 8; hp += 8, cb -= 8) s.Word<cCompress>(SipLoad8(hp));
    uint64_t tail = 0;
    // A message of a word or more reads its last eight bytes at once and
    // drops the ones already taken.
    if (cb && cbTotal >= 8) {
        tail = SipLoad8(hp + cb - 8) >> (8 * (8 - cb));
    } else {
        for (DWORD i = 0; i < cb; ++i) tail |= (uint64_t)(unsigned char)hp[i] << (8 * i);
    }
    return s.Finish<cCompress, cFinal>(tail, cbTotal);
}
