/*
 * Decodes texture bytes into tightly packed pixels, one level after another. convert_texture
 * checks the input size once, then has decode_tiled or expand_linear walk the source; colours come
 * out as RGBA8 and palette indices as 16-bit integers. convert_texture_palette looks those indices
 * up in the output of convert_tlut. Whether a host format is expanded depends on the backend's
 * flags at the time of the call; one the device samples directly comes back as a description with
 * empty data. Guest colour textures with several levels are also tested for levels that are not
 * plain reductions of the first.
 */
#include "lumen/texture/texture_convert.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "lumen/log.h"
#include "lumen/texture/texture_backend.h"

namespace lumen::gfx {
namespace {

constexpr Module Log{"lumen::gfx"};

static_assert(std::endian::native == std::endian::little, "RGBA texels are packed for a little-endian host");

using gx::texture::texture_source_size;

// An RGBA8 texel as it lies in memory: R first.
constexpr u32 rgba(u32 r, u32 g, u32 b, u32 a)
{
    return r | g << 8 | b << 16 | a << 24;
}

// The expanders repeat the high bits in the low ones, so zero stays 0 and the largest value
// becomes 255: 5 in three bits gives 160 | 20 | 2 = 182, and 7 gives 255.
constexpr u32 expand3(u32 x) { return x << 5 | x << 2 | x >> 1; }
constexpr u32 expand4(u32 x) { return x * 17; }
constexpr u32 expand5(u32 x) { return x << 3 | x >> 2; }
constexpr u32 expand6(u32 x) { return x << 2 | x >> 4; }

// Guest texels and palette entries are big-endian; le16 serves the BC1 blocks, which are
// little-endian.
constexpr u32 be16(const u8* p) { return u32(p[0]) << 8 | p[1]; }
constexpr u32 le16(const u8* p) { return u32(p[1]) << 8 | p[0]; }

constexpr u32 rgb565(u32 v)
{
    return rgba(expand5(v >> 11), expand6((v >> 5) & 0x3F), expand5(v & 0x1F), 255);
}

// The top bit picks the layout: set, five bits per colour and opaque; clear, three bits of alpha
// and four per colour. 0x3F00 has alpha 3 and red 15, so it becomes red 255 with alpha 109.
constexpr u32 rgb5a3(u32 v)
{
    if (v & 0x8000)
        return rgba(expand5((v >> 10) & 0x1F), expand5((v >> 5) & 0x1F), expand5(v & 0x1F), 255);
    return rgba(expand4((v >> 8) & 0xF), expand4((v >> 4) & 0xF), expand4(v & 0xF), expand3((v >> 12) & 7));
}

// Alpha is the high byte, intensity the low one.
constexpr u32 ia8(u32 v)
{
    const u32 i = v & 0xFF;
    return rgba(i, i, i, v >> 8);
}

constexpr u32 channel(u32 texel, u32 c) { return (texel >> (8 * c)) & 0xFF; }

// The four colours of a CMPR or BC1 block. In three-colour mode the CMPR
// fourth colour keeps the colour of the third; BC1's is black.
struct Palette4 {
    u32 c[4];
};

// The mode depends on the raw 16-bit values, not the expanded colours, and equal values select
// three-colour mode. In four-colour mode the middle colours are weighted 5:3 and 3:5, so channels
// 255 and 0 give 159 and 95.
Palette4 block_colors(u32 v0, u32 v1, bool cmpr)
{
    Palette4 p;
    p.c[0] = rgb565(v0);
    p.c[1] = rgb565(v1);
    u32 c2 = 0;
    u32 c3 = 0;
    for (u32 ch = 0; ch < 3; ++ch) {
        const u32 a = channel(p.c[0], ch);
        const u32 b = channel(p.c[1], ch);
        if (v0 > v1) {
            c2 |= ((5 * a + 3 * b) >> 3) << (8 * ch);
            c3 |= ((3 * a + 5 * b) >> 3) << (8 * ch);
        } else {
            c2 |= ((a + b) >> 1) << (8 * ch);
        }
    }
    p.c[2] = c2 | 0xFF000000u;
    // The loop fills only the colour bits, so c2 still has alpha 0 here: in three-colour mode the
    // fourth entry is transparent for both formats.
    if (v0 > v1)
        p.c[3] = c3 | 0xFF000000u;
    else
        p.c[3] = cmpr ? c2 : 0;
    return p;
}

// The high nibble is the left texel of each pair. Intensity goes into alpha as well, as in
// decode_i8.
void decode_i4(const u8* s, u32* out)
{
    for (u32 i = 0; i < 64; ++i) {
        const u32 v = expand4(i & 1 ? s[i / 2] & 0xF : s[i / 2] >> 4);
        out[i] = rgba(v, v, v, v);
    }
}

void decode_i8(const u8* s, u32* out)
{
    for (u32 i = 0; i < 32; ++i)
        out[i] = rgba(s[i], s[i], s[i], s[i]);
}

// The high nibble is alpha and the low one intensity.
void decode_ia4(const u8* s, u32* out)
{
    for (u32 i = 0; i < 32; ++i) {
        const u32 v = expand4(s[i] & 0xF);
        out[i] = rgba(v, v, v, expand4(s[i] >> 4));
    }
}

void decode_ia8(const u8* s, u32* out)
{
    for (u32 i = 0; i < 16; ++i)
        out[i] = ia8(be16(s + 2 * i));
}

void decode_rgb565(const u8* s, u32* out)
{
    for (u32 i = 0; i < 16; ++i)
        out[i] = rgb565(be16(s + 2 * i));
}

void decode_rgb5a3(const u8* s, u32* out)
{
    for (u32 i = 0; i < 16; ++i)
        out[i] = rgb5a3(be16(s + 2 * i));
}

// A block is split in two halves: 32 bytes of alpha and red pairs, then 32 bytes of green and blue
// pairs. Texel 1 takes alpha and red from bytes 2 and 3, green and blue from bytes 34 and 35.
void decode_rgba8(const u8* s, u32* out)
{
    for (u32 i = 0; i < 16; ++i)
        out[i] = rgba(s[2 * i + 1], s[32 + 2 * i], s[32 + 2 * i + 1], s[2 * i]);
}

// An 8x8 block is four 4x4 sub-blocks of 8 bytes: top left, top right, bottom left, bottom right.
// Sub-block 3 starts at x 4, y 4, which is out[36]. The leftmost texel of a row sits in the
// highest two bits of its byte.
void decode_cmpr(const u8* s, u32* out)
{
    for (u32 sub = 0; sub < 4; ++sub) {
        const u8* b = s + 8 * sub;
        const Palette4 p = block_colors(be16(b), be16(b + 2), true);
        const u32 x0 = (sub & 1) * 4;
        const u32 y0 = (sub >> 1) * 4;
        for (u32 y = 0; y < 4; ++y) {
            const u32 bits = b[4 + y];
            for (u32 x = 0; x < 4; ++x)
                out[(y0 + y) * 8 + x0 + x] = p.c[(bits >> (6 - 2 * x)) & 3];
        }
    }
}

void decode_c4(const u8* s, u16* out)
{
    for (u32 i = 0; i < 64; ++i)
        out[i] = i & 1 ? s[i / 2] & 0xF : s[i / 2] >> 4;
}

void decode_c8(const u8* s, u16* out)
{
    for (u32 i = 0; i < 32; ++i)
        out[i] = s[i];
}

// The mask drops the two top bits, so an index is at most 16383 and stays positive in the signed
// R16Sint format.
void decode_c14x2(const u8* s, u16* out)
{
    for (u32 i = 0; i < 16; ++i)
        out[i] = be16(s + 2 * i) & 0x3FFF;
}

// Unlike CMPR, the first texel sits in the lowest two bits, so the four index bytes are joined low
// byte first and read upwards.
void decode_bc1(const u8* s, u32* out)
{
    const Palette4 p = block_colors(le16(s), le16(s + 2), false);
    const u32 bits = u32(s[4]) | u32(s[5]) << 8 | u32(s[6]) << 16 | u32(s[7]) << 24;
    for (u32 i = 0; i < 16; ++i)
        out[i] = p.c[(bits >> (2 * i)) & 3];
}

// Halves rounding down but stops at 1, so 5 goes 2, 1, 1. The walk over the source, the texel
// count and the mip test share it and must agree on level sizes.
constexpr u32 next_size(u32 size) { return size > 1 ? size / 2 : size; }

u64 total_texels(u32 width, u32 height, u32 mips)
{
    u64 total = 0;
    for (u32 i = 0; i < mips; ++i, width = next_size(width), height = next_size(height))
        total += u64(width) * height;
    return total;
}

// Decodes every level of a tiled source: each block whole, then the texels
// that lie inside the level copied to their rows.
template <typename Texel, u32 BW, u32 BH, u32 BlockBytes>
void decode_tiled(const u8* src, u32 width, u32 height, u32 mips, Texel* out, void (*decode)(const u8*, Texel*))
{
    // The source advances by whole blocks even where the level ends inside one, while the output
    // holds no padding. A 10x4 I8 level reads two 8x4 blocks and keeps two columns of the second.
    // Nothing here checks bounds: the caller must have verified the source size and sized the
    // output for every level.
    Texel block[BW * BH];
    for (u32 level = 0; level < mips; ++level) {
        for (u32 by = 0; by < height; by += BH) {
            const u32 rows = height - by < BH ? height - by : BH;
            for (u32 bx = 0; bx < width; bx += BW, src += BlockBytes) {
                decode(src, block);
                const u32 columns = width - bx < BW ? width - bx : BW;
                for (u32 y = 0; y < rows; ++y)
                    std::memcpy(out + u64(by + y) * width + bx, block + y * BW, columns * sizeof(Texel));
            }
        }
        out += u64(width) * height;
        width = next_size(width);
        height = next_size(height);
    }
}

// Host formats are linear: one level after another.
template <u32 Bytes>
void expand_linear(const u8* src, u64 texels, u32* out)
{
    for (u64 i = 0; i < texels; ++i, src += Bytes) {
        if constexpr (Bytes == 1)
            out[i] = rgba(src[0], src[0], src[0], src[0]);
        else
            out[i] = rgba(src[0], src[0], src[0], src[1]);
    }
}

// Leaves data empty; a converter that produces pixels sizes it afterwards.
ConvertedTexture result(wgpu::TextureFormat format, u32 width, u32 height, u32 mips)
{
    ConvertedTexture r;
    r.format = format;
    r.width = width;
    r.height = height;
    r.mips = mips;
    return r;
}

[[noreturn]] void unknown_format(u32 format)
{
    Log.fatal("convert_texture: unknown texture format {}", format);
}

}  // namespace

// Makes the same choices from the same device flags as convert_texture, so a change to one needs
// the same change in the other. An unknown format yields RGBA8 here but is fatal there.
wgpu::TextureFormat texture_format_for(u32 gxFormat)
{
    const TextureBackend& device = texture_backend();
    switch (gxFormat) {
    case GX_TF_C4:
    case GX_TF_C8:
    case GX_TF_C14X2: return wgpu::TextureFormat::R16Sint;
    case GX_TF_R8_PC: return device.componentSwizzles ? wgpu::TextureFormat::R8Unorm : wgpu::TextureFormat::RGBA8Unorm;
    case GX_TF_RG8_PC:
        return device.componentSwizzles ? wgpu::TextureFormat::RG8Unorm : wgpu::TextureFormat::RGBA8Unorm;
    case GX_TF_BC1_PC: return device.bcTextures ? wgpu::TextureFormat::BC1RGBAUnorm : wgpu::TextureFormat::RGBA8Unorm;
    default: return wgpu::TextureFormat::RGBA8Unorm;
    }
}

ConvertedTexture convert_texture(u32 format, u32 width, u32 height, u32 mips, std::span<const u8> data)
{
    const u64 needed = texture_source_size(format, width, height, mips);
    // A size of zero alone may just mean an empty texture; the format counts as unknown only when
    // it has no block size either.
    if (needed == 0 && tiling(format).blockBytes == 0)
        unknown_format(format);
    if (data.size() < needed)
        Log.fatal("convert_texture: {} bytes given for {} levels of {}x{} in format {}, {} needed", data.size(), mips,
                  width, height, format, needed);

    const TextureBackend& device = texture_backend();
    const u8* src = data.data();
    const u64 texels = total_texels(width, height, mips);
    auto rgba8 = [&] {
        ConvertedTexture r = result(wgpu::TextureFormat::RGBA8Unorm, width, height, mips);
        r.data.resize(texels * 4);
        return r;
    };
    auto indices = [&] {
        ConvertedTexture r = result(wgpu::TextureFormat::R16Sint, width, height, mips);
        r.data.resize(texels * 2);
        return r;
    };
    auto out32 = [](ConvertedTexture& r) { return reinterpret_cast<u32*>(r.data.data()); };
    auto out16 = [](ConvertedTexture& r) { return reinterpret_cast<u16*>(r.data.data()); };

    ConvertedTexture r;
    switch (format) {
    case GX_TF_I4: r = rgba8(); decode_tiled<u32, 8, 8, 32>(src, width, height, mips, out32(r), decode_i4); break;
    case GX_TF_I8: r = rgba8(); decode_tiled<u32, 8, 4, 32>(src, width, height, mips, out32(r), decode_i8); break;
    case GX_TF_IA4: r = rgba8(); decode_tiled<u32, 8, 4, 32>(src, width, height, mips, out32(r), decode_ia4); break;
    case GX_TF_IA8: r = rgba8(); decode_tiled<u32, 4, 4, 32>(src, width, height, mips, out32(r), decode_ia8); break;
    case GX_TF_RGB565:
        r = rgba8();
        decode_tiled<u32, 4, 4, 32>(src, width, height, mips, out32(r), decode_rgb565);
        break;
    case GX_TF_RGB5A3:
        r = rgba8();
        decode_tiled<u32, 4, 4, 32>(src, width, height, mips, out32(r), decode_rgb5a3);
        break;
    case GX_TF_RGBA8: r = rgba8(); decode_tiled<u32, 4, 4, 64>(src, width, height, mips, out32(r), decode_rgba8); break;
    case GX_TF_CMPR: r = rgba8(); decode_tiled<u32, 8, 8, 32>(src, width, height, mips, out32(r), decode_cmpr); break;
    // The index formats return at once because the mip test below reads four bytes per texel, and
    // differences between indices say nothing about colours.
    case GX_TF_C4: r = indices(); decode_tiled<u16, 8, 8, 32>(src, width, height, mips, out16(r), decode_c4); return r;
    case GX_TF_C8: r = indices(); decode_tiled<u16, 8, 4, 32>(src, width, height, mips, out16(r), decode_c8); return r;
    case GX_TF_C14X2:
        r = indices();
        decode_tiled<u16, 4, 4, 32>(src, width, height, mips, out16(r), decode_c14x2);
        return r;
    case GX_TF_R8_PC:
        // With swizzles a view can spread the single channel, so the source needs no expansion and
        // only the description is returned.
        if (device.componentSwizzles)
            return result(wgpu::TextureFormat::R8Unorm, width, height, mips);
        r = rgba8();
        expand_linear<1>(src, texels, out32(r));
        return r;
    case GX_TF_RG8_PC:
        if (device.componentSwizzles)
            return result(wgpu::TextureFormat::RG8Unorm, width, height, mips);
        r = rgba8();
        expand_linear<2>(src, texels, out32(r));
        return r;
    case GX_TF_RGBA8_PC: return result(wgpu::TextureFormat::RGBA8Unorm, width, height, mips);
    case GX_TF_BC1_PC:
        if (device.bcTextures)
            return result(wgpu::TextureFormat::BC1RGBAUnorm, width, height, mips);
        r = rgba8();
        decode_tiled<u32, 4, 4, 8>(src, width, height, mips, out32(r), decode_bc1);
        return r;
    default: unknown_format(format);
    }
    // Only the guest colour formats get here; index and host formats have returned already.
    if (mips >= 2)
        r.hasArbitraryMips = has_arbitrary_mips(r.data, width, height, mips);
    return r;
}

// Takes a texture format, not a palette format: tlut_texture_format translates first. The palette
// becomes a texture one texel high, with entry i at x = i.
ConvertedTexture convert_tlut(u32 format, u32 count, std::span<const u8> data)
{
    u32 (*expand)(u32) = nullptr;
    switch (format) {
    case GX_TF_IA8: expand = [](u32 v) { return ia8(v); }; break;
    case GX_TF_RGB565: expand = [](u32 v) { return rgb565(v); }; break;
    case GX_TF_RGB5A3: expand = [](u32 v) { return rgb5a3(v); }; break;
    default: Log.fatal("convert_tlut: unsupported tlut format {}", format);
    }
    if (data.size() < u64(count) * 2)
        Log.fatal("convert_tlut: {} bytes given for {} entries", data.size(), count);
    ConvertedTexture r = result(wgpu::TextureFormat::RGBA8Unorm, count, 1, 1);
    r.data.resize(u64(count) * 4);
    u32* out = reinterpret_cast<u32*>(r.data.data());
    for (u32 i = 0; i < count; ++i)
        out[i] = expand(be16(data.data() + 2 * i));
    return r;
}

// The addition relies on the three palette formats having the same order as the consecutive
// texture formats that start at GX_TF_IA8.
GXTexFmt tlut_texture_format(GXTlutFmt format)
{
    if (format > GX_TL_RGB5A3)
        Log.fatal("tlut_texture_format: unsupported tlut format {}", format);
    return GXTexFmt(u32(format) + GX_TF_IA8);
}

// The format must be a colour-index one, since the converted data is read back as 16-bit indices.
// If the indices or the palette come out empty, the result is an Undefined format of size 0x0,
// which callers can tell from a real texture.
ConvertedTexture convert_texture_palette(u32 format, u32 width, u32 height, u32 mips, std::span<const u8> data,
                                         GXTlutFmt tlutFormat, u32 entryCount, std::span<const u8> tlutData)
{
    const ConvertedTexture indices = convert_texture(format, width, height, mips, data);
    if (indices.data.empty())
        return result(wgpu::TextureFormat::Undefined, 0, 0, 1);
    const ConvertedTexture palette = convert_tlut(tlut_texture_format(tlutFormat), entryCount, tlutData);
    if (palette.data.empty())
        return result(wgpu::TextureFormat::Undefined, 0, 0, 1);

    ConvertedTexture r = result(wgpu::TextureFormat::RGBA8Unorm, width, height, mips);
    const u64 texels = indices.data.size() / 2;
    r.data.resize(texels * 4);
    const u16* index = reinterpret_cast<const u16*>(indices.data.data());
    const u32* colors = reinterpret_cast<const u32*>(palette.data.data());
    u32* out = reinterpret_cast<u32*>(r.data.data());
    // An index past the end of the palette becomes transparent black instead of reading beyond the
    // entries.
    for (u64 i = 0; i < texels; ++i)
        out[i] = index[i] < entryCount ? colors[index[i]] : 0;
    // Tested on the looked-up colours, as the indices themselves were not.
    r.hasArbitraryMips = has_arbitrary_mips(r.data, width, height, mips);
    return r;
}

// Averages 2x2 texels down from level 0 and measures how far each stored level is from that. The
// bytes must be RGBA8 with every level packed in order.
bool has_arbitrary_mips(std::span<const u8> rgba, u32 width, u32 height, u32 mips)
{
    // Also keeps the division by mips - 1 at the end from being by zero.
    if (mips < 2)
        return false;
    // The reference chain is built from level 0 alone; only the level being
    // reduced and its reduction are alive at a time.
    std::vector<u8> reference(rgba.begin(), rgba.begin() + u64(width) * height * 4);
    std::vector<u8> reduced;
    // Byte offset of the stored level being compared, starting just past level 0.
    u64 stored = u64(width) * height * 4;
    float total = 0;
    for (u32 level = 1; level < mips; ++level) {
        const u32 w = next_size(width);
        const u32 h = next_size(height);
        reduced.assign(u64(w) * h * 4, 0);
        for (u32 y = 0; y < h; ++y) {
            // The clamps matter once a side has shrunk to 1: both samples then fall on the same
            // row or column. With an odd side the last one is left out, so a width of 5 reads
            // columns 0 to 3.
            const u32 y0 = std::min(2 * y, height - 1);
            const u32 y1 = std::min(y0 + 1, height - 1);
            for (u32 x = 0; x < w; ++x) {
                const u32 x0 = std::min(2 * x, width - 1);
                const u32 x1 = std::min(x0 + 1, width - 1);
                auto at = [&](u32 sx, u32 sy, u32 c) { return reference[(u64(sy) * width + sx) * 4 + c]; };
                for (u32 c = 0; c < 4; ++c) {
                    // The added 2 rounds to the nearest value: a sum of 7 gives 2, not 1.
                    const u32 sum = at(x0, y0, c) + at(x1, y0, c) + at(x0, y1, c) + at(x1, y1, c);
                    reduced[(u64(y) * w + x) * 4 + c] = u8((sum + 2) >> 2);
                }
            }
        }
        const u8* level_bytes = rgba.data() + stored;
        double squares = 0;
        for (u64 i = 0; i < reduced.size(); ++i) {
            const double d = double(level_bytes[i]) - double(reduced[i]);
            squares += d * d;
        }
        // Root mean square difference over all four channels, as a percentage of 256: a difference
        // of 25.6 counts as 10.
        total += float(std::sqrt(squares / double(reduced.size())) / 2.56);
        stored += reduced.size();
        // The reduction becomes the source of the next one, so width and height must follow it
        // before the next pass.
        reference.swap(reduced);
        width = w;
        height = h;
    }
    // The mean over the levels below the first decides, so one level can tip it: differences of 0
    // and 90 score 0 and about 35.2, and their mean of 17.6 exceeds the limit.
    return total / float(mips - 1) > 15.0f;
}

}  // namespace lumen::gfx
