// BC1 and BC3 as the standard defines them, in floating point: endpoints
// expanded as x/31 and x/63, interpolation at thirds (three colours and a
// transparent black for BC1 blocks whose first endpoint is not the larger).
#include "runtime/gfx/button_icons_pack.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace rt::gfx::buttons {
namespace {

// Reads a DDS file and expands its top level into an RGBA image. readDxtFile checks the header,
// loads the whole block array in one read and hands each 4 × 4 block to decodeBlock in row order.
// decodeBlock builds the block's small table of colours, and for BC3 one of alphas, then writes
// the texels straight into the image. Values stay in double until store rounds them to bytes, so
// rounding happens once per channel.
constexpr u32 kHeaderBytes = 128;
constexpr u32 kMaxSide = 8192;

u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u16 le16(const u8* p) { return u16(p[0] | p[1] << 8); }

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
};

Colour endpoint(u16 v) { return {((v >> 11) & 31) / 31.0, ((v >> 5) & 63) / 63.0, (v & 31) / 31.0, 1}; }

Colour mix(const Colour& x, const Colour& y, double wx, double wy, double sum)
{
    return {(wx * x.r + wy * y.r) / sum, (wx * x.g + wy * y.g) / sum, (wx * x.b + wy * y.b) / sum, 1};
}

u8 store(double v) { return u8(std::lround(v * 255)); }

void decodeBlock(const u8* block, bool bc3, u32 bx, u32 by, PackImage& image)
{
    double alpha[8];
    const u8* colourBlock = block;
    if (bc3) {
        const double a0 = block[0] / 255.0, a1 = block[1] / 255.0;
        alpha[0] = a0;
        alpha[1] = a1;
        // The order of the two endpoints picks the mode. With the first larger, six steps lie
        // between them: i = 2 gives (6 × a0 + a1) / 7. Otherwise there are four steps, and the
        // last two entries are exactly 0 and 1.
        if (block[0] > block[1]) {
            for (int i = 2; i < 8; ++i)
                alpha[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
        } else {
            for (int i = 2; i < 6; ++i)
                alpha[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
            alpha[6] = 0;
            alpha[7] = 1;
        }
        colourBlock = block + 8;
    }
    const u16 v0 = le16(colourBlock), v1 = le16(colourBlock + 2);
    Colour c[4] = {endpoint(v0), endpoint(v1)};
    // A BC3 colour block takes four colours whatever the order of its endpoints; the mode with a
    // transparent entry belongs to BC1 alone.
    if (bc3 || v0 > v1) {
        c[2] = mix(c[0], c[1], 2, 1, 3);
        c[3] = mix(c[0], c[1], 1, 2, 3);
    } else {
        c[2] = mix(c[0], c[1], 1, 1, 2);
        c[3] = {0, 0, 0, 0};
    }
    const u32 indices = le32(colourBlock + 4);
    u64 alphaBits = 0;
    // Sixteen 3-bit indices in 48 bits, lowest first. For BC1 the loop still stays inside the
    // 8-byte block and its result goes unused.
    for (int i = 0; i < 6; ++i)
        alphaBits |= u64(block[2 + i]) << (8 * i);
    for (u32 i = 0; i < 16; ++i) {
        const u32 x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Blocks may reach past the right or bottom edge: a width of 6 takes two blocks, and
        // columns 6 and 7 must be dropped, or they would land in the next row.
        if (x >= image.width || y >= image.height)
            continue;
        Colour t = c[(indices >> (2 * i)) & 3];
        if (bc3)
            t.a = alpha[(alphaBits >> (3 * i)) & 7];
        u8* o = image.rgba.data() + (size_t(y) * image.width + x) * 4;
        o[0] = store(t.r);
        o[1] = store(t.g);
        o[2] = store(t.b);
        o[3] = store(t.a);
    }
}

}  // namespace

std::optional<PackImage> readDxtFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    u8 header[kHeaderBytes];
    if (!in.read(reinterpret_cast<char*>(header), kHeaderBytes) || std::memcmp(header, "DDS ", 4) != 0)
        return std::nullopt;
    const bool dxt1 = std::memcmp(header + 84, "DXT1", 4) == 0;
    const bool dxt5 = std::memcmp(header + 84, "DXT5", 4) == 0;
    const u32 width = le32(header + 16), height = le32(header + 12);
    // The sides are bounded before any size is computed from them, so the additions and products
    // below cannot wrap.
    if ((!dxt1 && !dxt5) || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
        return std::nullopt;
    const u32 blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    const u32 blockBytes = dxt1 ? 8 : 16;
    // Only level 0 is read: the sides are bounded, so this is at most 64 MiB.
    std::vector<u8> blocks(size_t(blocksX) * blocksY * blockBytes);
    if (!in.read(reinterpret_cast<char*>(blocks.data()), std::streamsize(blocks.size())))
        return std::nullopt;
    PackImage image{width, height, std::vector<u8>(size_t(width) * height * 4)};
    for (u32 by = 0; by < blocksY; ++by)
        for (u32 bx = 0; bx < blocksX; ++bx)
            decodeBlock(blocks.data() + (size_t(by) * blocksX + bx) * blockBytes, dxt5, bx, by, image);
    return image;
}

}  // namespace rt::gfx::buttons
