// Mode-6 BC7 blocks written bit by bit from bit 0, as the format lays them out.
#include "runtime/gfx/bc7_encode.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace rt::gfx::bc7 {
namespace {

// Turns 16 texels into one 16-byte BC7 block. Both encoders fix a pair of endpoints, try the 16
// weights for each texel, keep the index with the smallest error and pass the result to write,
// which packs it through BitWriter. write may exchange the endpoints and alters the caller's index
// array while doing so.
struct Endpoint {
    u8 c[4];  // 7-bit values
    u8 p;     // P-bit
};

// Fills from bit 0 upwards, as BC7 lays its fields out.
struct BitWriter {
    u8* out;
    u32 at = 0;
    // Only sets bits, so the buffer must be zero beforehand. The position carries on between
    // calls, which makes the order of the calls the layout of the block.
    void put(u32 value, u32 bits)
    {
        for (u32 i = 0; i < bits; ++i, ++at)
            if (value >> i & 1)
                out[at / 8] |= u8(1 << (at % 8));
    }
};

// The anchor texel's index has only 3 bits: when it would need the fourth,
// the endpoints change places and every index turns round.
void write(Endpoint e0, Endpoint e1, u8 index[16], u8 out[16])
{
    // The weights are symmetrical (kWeights[15 - i] is 64 - kWeights[i]), so the swap leaves the
    // colours as they were: index 9, weight 38, becomes index 6, weight 26, seen from the other
    // end.
    if (index[0] >= 8) {
        std::swap(e0, e1);
        for (int i = 0; i < 16; ++i)
            index[i] = u8(15 - index[i]);
    }
    std::memset(out, 0, 16);
    BitWriter w{out};
    // The mode is six zero bits and a one. With 56 endpoint bits, 2 P-bits and 3 + 60 index bits
    // this fills exactly 128.
    w.put(1 << 6, 7);
    for (int ch = 0; ch < 4; ++ch) {
        w.put(e0.c[ch], 7);
        w.put(e1.c[ch], 7);
    }
    w.put(e0.p, 1);
    w.put(e1.p, 1);
    w.put(index[0], 3);
    for (int i = 1; i < 16; ++i)
        w.put(index[i], 4);
}

int decoded(const Endpoint& e, int ch) { return e.c[ch] << 1 | e.p; }

}  // namespace

void whiteAlpha(const u8 alpha[16], u8 out[16])
{
    // The P-bit is shared by all four channels: alpha runs from 0 to 255, while white runs from
    // 254 to 255.
    const Endpoint e0 = {{127, 127, 127, 0}, 0}, e1 = {{127, 127, 127, 127}, 1};
    u8 index[16];
    for (int t = 0; t < 16; ++t) {
        int best = 0, bestError = 1 << 30;
        for (int i = 0; i < 16; ++i) {
            // For alpha 128, weight 30 gives 120 and weight 34 gives 135, so index 8 wins with an
            // error of 7. A tie keeps the lower index.
            const int error = std::abs(((kWeights[i] * 255 + 32) >> 6) - alpha[t]);
            if (error < bestError) {
                best = i;
                bestError = error;
            }
        }
        index[t] = u8(best);
    }
    write(e0, e1, index, out);
}

void encodeBlock(const u8 rgba[64], u8 out[16])
{
    // Starting below zero lets the pair 0 and 1 win even when all texels are equal.
    int first = 0, second = 1, farthest = -1;
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j) {
            int d = 0;
            for (int ch = 0; ch < 4; ++ch) {
                const int v = rgba[i * 4 + ch] - rgba[j * 4 + ch];
                d += v * v;
            }
            if (d > farthest) {
                farthest = d;
                first = i;
                second = j;
            }
        }
    // With fixed P-bits the first endpoint decodes to even values and the second to odd ones: 200
    // becomes 200 in e0 but 201 in e1.
    Endpoint e0{{}, 0}, e1{{}, 1};
    for (int ch = 0; ch < 4; ++ch) {
        e0.c[ch] = u8(rgba[first * 4 + ch] >> 1);
        e1.c[ch] = u8(rgba[second * 4 + ch] >> 1);
    }
    u8 index[16];
    for (int t = 0; t < 16; ++t) {
        int best = 0, bestError = 1 << 30;
        for (int i = 0; i < 16; ++i) {
            int error = 0;
            for (int ch = 0; ch < 4; ++ch) {
                const int v = (decoded(e0, ch) * (64 - kWeights[i]) + decoded(e1, ch) * kWeights[i] + 32) >> 6;
                error += (v - rgba[t * 4 + ch]) * (v - rgba[t * 4 + ch]);
            }
            if (error < bestError) {
                best = i;
                bestError = error;
            }
        }
        index[t] = u8(best);
    }
    write(e0, e1, index, out);
}

}  // namespace rt::gfx::bc7
