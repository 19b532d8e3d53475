// The console's junk-data generator, which filled the unused parts of every
// pressed disc: a lagged Fibonacci generator over 521 words seeded with 17.
// RVZ files store a seed in place of such data and expect it regenerated
// byte for byte.
#pragma once

#include "runtime/types.h"

namespace disc {

class JunkGenerator {
public:
    static constexpr u32 kSeedBytes = 68;
    static constexpr u32 kStepBytes = 521 * 4;

    // The 17 big-endian seed words; afterwards the next byte is output byte 0.
    void seed(const u8* seedBytes);
    // Moves on by count output bytes.
    void skip(u64 count);
    void take(u8* dst, u64 count);

private:
    void forward();

    // Kept already in output form: each word bit-selected and stored so that
    // its bytes in memory are the output bytes, which keeps take() a copy.
    // The selection is linear over XOR, so the forward steps work on it too.
    u32 m_words[521];
    u32 m_pos = 0;  // next output byte within m_words
};

}  // namespace disc
