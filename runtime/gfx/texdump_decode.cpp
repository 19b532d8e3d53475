// Level 0 of the console's texture formats to RGBA, block by block, for the
// dumps and for the prompt rewrites that look at game textures.
#include "runtime/gfx/texdump.h"

#include "runtime/gfx/texdump_blocks.h"

namespace rt::gfx::texdump {
namespace {

// Turns tiled texture data into row-major RGBA bytes. decodeRgba calls decode, which rejects
// unknown formats and then walks the blocks left to right and top to bottom. Format 14 blocks go
// to decodeCmprBlock, and the others are read one texel at a time by texel. Palette entries and
// direct 16-bit colours share fromTlut, so a change there affects both. Blocks overhang images
// whose sides are not multiples of the block size, so every write is checked against the image's
// edges.
constexpr Rgba kMissingEntry = {255, 0, 255, 255};

// These widen a channel by repeating its top bits below, so 0 stays 0 and the maximum becomes 255.
// For example, expand5(16) is 128 | 4 = 132.
u8 expand3(u32 x) { return u8(x << 5 | x << 2 | x >> 1); }
u8 expand4(u32 x) { return u8(x * 17); }
u8 expand5(u32 x) { return u8(x << 3 | x >> 2); }
u8 expand6(u32 x) { return u8(x << 2 | x >> 4); }

// Format 0 holds alpha in the high byte and intensity in the low one, and format 1 is RGB565. In
// any other format the top bit chooses between opaque 5-bit channels and 4-bit channels with 3
// bits of alpha: 0x3F00 is red 255 with alpha 109.
Rgba fromTlut(u16 v, u32 format)
{
    if (format == 0)
        return {u8(v), u8(v), u8(v), u8(v >> 8)};
    if (format == 1)
        return {expand5(v >> 11), expand6((v >> 5) & 63), expand5(v & 31), 255};
    if (v & 0x8000)
        return {expand5((v >> 10) & 31), expand5((v >> 5) & 31), expand5(v & 31), 255};
    return {expand4((v >> 8) & 15), expand4((v >> 4) & 15), expand4(v & 15), expand3((v >> 12) & 7)};
}

struct Palette {
    u32 format;
    const u8* bytes;
    u32 entries;

    Rgba at(u32 index) const
    {
        // Covers both a missing palette and an index beyond it, so bad indices show up in the
        // picture and never read outside the palette.
        if (!bytes || index >= entries)
            return kMissingEntry;
        return fromTlut(be16(bytes + index * 2), format);
    }
};

// One texel of a block: position inside the block (in texel order) to colour.
Rgba texel(u32 format, const u8* block, u32 i, const Palette& palette)
{
    switch (format) {
    case 0: {
        const u8 byte = block[i / 2];
        // The even texel of each pair sits in the high four bits.
        const u8 n = expand4(i % 2 == 0 ? byte >> 4 : byte & 15);
        return {n, n, n, n};
    }
    case 1: return {block[i], block[i], block[i], block[i]};
    case 2: {
        const u8 i4 = expand4(block[i] & 15);
        return {i4, i4, i4, expand4(block[i] >> 4)};
    }
    case 3: return {block[i * 2 + 1], block[i * 2 + 1], block[i * 2 + 1], block[i * 2]};
    case 4: return fromTlut(be16(block + i * 2), 1);
    case 5: return fromTlut(be16(block + i * 2), 2);
    // The block is split in two halves of 32 bytes: alpha and red pairs, then green and blue
    // pairs. Texel 1 takes alpha and red from bytes 2 and 3, green and blue from 34 and 35.
    case 6: return {block[i * 2 + 1], block[32 + i * 2], block[32 + i * 2 + 1], block[i * 2]};
    case 8: return palette.at(i % 2 == 0 ? block[i / 2] >> 4 : block[i / 2] & 15);
    case 9: return palette.at(block[i]);
    // Only format 10 arrives here, since decode turns away the unknown formats and handles 14
    // itself.
    default: return palette.at(be16(block + i * 2) & 0x3FFF);
    }
}

Rgba rgb565(u16 v) { return fromTlut(v, 1); }

// One 8 × 8 CMPR block: four 4 × 4 sub-blocks, top-left, top-right,
// bottom-left, bottom-right.
void decodeCmprBlock(const u8* block, u32 x0, u32 y0, u32 width, u32 height, std::vector<Rgba>& out)
{
    for (u32 sub = 0; sub < 4; ++sub) {
        const u8* s = block + sub * 8;
        const u16 v0 = be16(s), v1 = be16(s + 2);
        Rgba c[4] = {rgb565(v0), rgb565(v1), {}, {}};
        // The order of the two raw colours selects the mode. With 0xFFFF before 0x0000 the extra
        // colours are the greys 170 and 85; the other way round they are the grey 127 and a fully
        // transparent black.
        if (v0 > v1) {
            c[2] = {u8((2 * c[0].r + c[1].r) / 3), u8((2 * c[0].g + c[1].g) / 3), u8((2 * c[0].b + c[1].b) / 3), 255};
            c[3] = {u8((c[0].r + 2 * c[1].r) / 3), u8((c[0].g + 2 * c[1].g) / 3), u8((c[0].b + 2 * c[1].b) / 3), 255};
        } else {
            c[2] = {u8((c[0].r + c[1].r) >> 1), u8((c[0].g + c[1].g) >> 1), u8((c[0].b + c[1].b) >> 1), 255};
            c[3] = {0, 0, 0, 0};
        }
        const u32 sx = x0 + (sub % 2) * 4, sy = y0 + (sub / 2) * 4;
        for (u32 row = 0; row < 4; ++row) {
            const u8 bits = s[4 + row];
            for (u32 col = 0; col < 4; ++col) {
                const u32 x = sx + col, y = sy + row;
                if (x < width && y < height)
                    out[size_t(y) * width + x] = c[(bits >> (6 - 2 * col)) & 3];
            }
        }
    }
}

bool decode(u32 format, u32 width, u32 height, const u8* data, const Palette& palette, std::vector<Rgba>& out)
{
    if (format == 7 || format > 14 || (format > 10 && format < 14))
        return false;
    // Null data is accepted for an image with a zero side, which decodes to no texels.
    if (!data && width != 0 && height != 0)
        return false;
    out.assign(size_t(width) * height, Rgba{});
    const BlockShape shape = blockShape(format);
    const u8* block = data;
    for (u32 y0 = 0; y0 < height; y0 += shape.height) {
        // The pointer moves a whole block each time, even where the block is partly outside the
        // image; otherwise all later blocks would be misread.
        for (u32 x0 = 0; x0 < width; x0 += shape.width, block += shape.bytes) {
            if (format == 14) {
                decodeCmprBlock(block, x0, y0, width, height, out);
                continue;
            }
            for (u32 i = 0; i < shape.width * shape.height; ++i) {
                const u32 x = x0 + i % shape.width, y = y0 + i / shape.width;
                if (x < width && y < height)
                    out[size_t(y) * width + x] = texel(format, block, i, palette);
            }
        }
    }
    return true;
}

}  // namespace

bool decodeRgba(u32 format, u32 width, u32 height, const u8* data, u32 tlutFormat, const u8* tlut,
                u32 tlutEntries, std::vector<u8>& out)
{
    // Decoding goes into a local buffer, which keeps the caller's vector unchanged on failure.
    std::vector<Rgba> texels;
    if (!decode(format, width, height, data, Palette{tlutFormat, tlut, tlutEntries}, texels))
        return false;
    out.resize(texels.size() * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
        out[i * 4] = texels[i].r;
        out[i * 4 + 1] = texels[i].g;
        out[i * 4 + 2] = texels[i].b;
        out[i * 4 + 3] = texels[i].a;
    }
    return true;
}

}  // namespace rt::gfx::texdump
