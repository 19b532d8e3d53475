// The junk-data generator.
#include "disc/junk.h"

#include <algorithm>
#include <cstring>

#include "disc/bytes.h"

namespace disc {

void JunkGenerator::seed(const u8* seedBytes)
{
    for (int i = 0; i < 17; ++i)
        m_words[i] = be32(seedBytes + 4 * i);
    // Ascending order matters: each word uses the one made just before it.
    for (int i = 17; i < 521; ++i)
        m_words[i] = (m_words[i - 17] << 23) ^ (m_words[i - 16] >> 9) ^ m_words[i - 1];
    // Output bytes of a word w are w>>24, w>>18, w>>8 and w: the second byte
    // comes from bits 18-25, not 16-23.
    for (u32& w : m_words)
        w = __builtin_bswap32((w & 0xFF00FFFFu) | ((w >> 2) & 0x00FF0000u));
    for (int i = 0; i < 4; ++i)
        forward();
    m_pos = 0;
}

// Advances all 521 words in place. The first 32 take old words from the end of the array, so they
// go before the second loop overwrites those; the rest take the already renewed word 32 places
// back.
void JunkGenerator::forward()
{
    for (int i = 0; i < 32; ++i)
        m_words[i] ^= m_words[i + 489];
    for (int i = 32; i < 521; ++i)
        m_words[i] ^= m_words[i - 32];
}

void JunkGenerator::skip(u64 count)
{
    // From position 2000, skipping 100 gives 2100: one step, then position 16.
    count += m_pos;
    for (; count >= kStepBytes; count -= kStepBytes)
        forward();
    m_pos = u32(count);
}

void JunkGenerator::take(u8* dst, u64 count)
{
    const u8* bytes = reinterpret_cast<const u8*>(m_words);
    while (count > 0) {
        // The step waits until a byte is needed, so m_pos may rest at 2084 between calls; skip()
        // then makes that step.
        if (m_pos == kStepBytes) {
            forward();
            m_pos = 0;
        }
        const u32 n = u32(std::min<u64>(count, kStepBytes - m_pos));
        std::memcpy(dst, bytes + m_pos, n);
        dst += n;
        m_pos += n;
        count -= n;
    }
}

}  // namespace disc
