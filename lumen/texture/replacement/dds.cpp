/*
 * Reads DDS textures, from memory or from disk, into a format, a size and tightly packed mip
 * levels, and writes plain RGBA8 ones. Both ways in go through `parse_dds_header`, which checks
 * the magic, the header, the pixel format and the mip count before any pixel data is looked at. A
 * caller can take the whole chain or only the mip tail, the levels that fit a given dimension.
 * Sizes computed from the header are compared with the bytes present before pixels are copied or
 * read. Anything unsupported or cut short yields an empty optional.
 */
#include "lumen/texture/replacement/dds.h"

#include <algorithm>
#include <cstring>

#include "lumen/io.h"
#include "lumen/texture/format_info.h"

namespace lumen::gfx::dds {
namespace {

using F = wgpu::TextureFormat;

constexpr u32 kMagic = 0x20534444;  // "DDS "
constexpr u32 kPixelFormatSize = 32;
constexpr u32 kFlagMipMapCount = 0x20000;
constexpr u32 kPixelFourCC = 0x4;
constexpr u32 kPixelRgb = 0x40;
constexpr u32 kCapsComplexMipmap = 0x400008;
constexpr u32 kCaps2CubeMap = 0x200;
constexpr u32 kCaps2Volume = 0x200000;
constexpr u32 kDimensionTexture2D = 3;

// Packs the characters in the byte order `read_u32` uses, so the result compares directly with
// `header.fourCC`. The fifth element is the terminating zero of the literal, and constexpr lets
// the result serve as a case label.
constexpr u32 four_cc(const char (&text)[5])
{
    return u32(u8(text[0])) | u32(u8(text[1])) << 8 | u32(u8(text[2])) << 16 | u32(u8(text[3])) << 24;
}

// Putting the value together byte by byte gives the file's little-endian meaning on any host and
// needs no alignment of `at`.
u32 read_u32(const u8* at)
{
    return u32(at[0]) | u32(at[1]) << 8 | u32(at[2]) << 16 | u32(at[3]) << 24;
}

void write_u32(u8* at, u32 value)
{
    at[0] = u8(value);
    at[1] = u8(value >> 8);
    at[2] = u8(value >> 16);
    at[3] = u8(value >> 24);
}

// The ASTC block sizes in DXGI's order, each with its unsigned-normalised
// and sRGB form.
constexpr F kAstcFormats[14][2] = {
    {F::ASTC4x4Unorm, F::ASTC4x4UnormSrgb},     {F::ASTC5x4Unorm, F::ASTC5x4UnormSrgb},
    {F::ASTC5x5Unorm, F::ASTC5x5UnormSrgb},     {F::ASTC6x5Unorm, F::ASTC6x5UnormSrgb},
    {F::ASTC6x6Unorm, F::ASTC6x6UnormSrgb},     {F::ASTC8x5Unorm, F::ASTC8x5UnormSrgb},
    {F::ASTC8x6Unorm, F::ASTC8x6UnormSrgb},     {F::ASTC8x8Unorm, F::ASTC8x8UnormSrgb},
    {F::ASTC10x5Unorm, F::ASTC10x5UnormSrgb},   {F::ASTC10x6Unorm, F::ASTC10x6UnormSrgb},
    {F::ASTC10x8Unorm, F::ASTC10x8UnormSrgb},   {F::ASTC10x10Unorm, F::ASTC10x10UnormSrgb},
    {F::ASTC12x10Unorm, F::ASTC12x10UnormSrgb}, {F::ASTC12x12Unorm, F::ASTC12x12UnormSrgb},
};

// The size of one mip level, never below 1: 256 at level 3 is 32, and at level 9 it is 1. Levels
// from 32 on skip the shift, which would be undefined.
u32 level_size(u32 size, u32 level)
{
    return std::max(1u, level < 32 ? size >> level : 0);
}

ConvertedTexture texture_of(F format, u32 width, u32 height, u32 mips, std::span<const u8> bytes)
{
    ConvertedTexture t;
    t.format = format;
    t.width = width;
    t.height = height;
    t.mips = mips;
    t.data.assign(bytes.begin(), bytes.end());
    return t;
}

// A file whose header has been read and checked; nothing else is read yet.
struct OpenedDDS {
    // Stays open after the header is read, so the loaders can fetch just the pixel bytes they
    // want.
    io::StreamHandle stream;
    u64 size = 0;
    ParsedDDS parsed;
};

std::optional<OpenedDDS> open_dds(const std::filesystem::path& path)
{
    OpenedDDS file;
    file.stream = io::open_file(path, "rb");
    if (!file.stream)
        return std::nullopt;
    const s64 size = io::stream_size(file.stream.get());
    if (size <= 0)
        return std::nullopt;
    file.size = u64(size);
    u8 head[kDx10DataOffset] = {};
    // A small file without the DX10 extension can end before that offset. Only the bytes present
    // are read, and the parser is given that true length, not the zero-filled rest of the buffer.
    const u64 headSize = std::min<u64>(file.size, kDx10DataOffset);
    if (!io::read_at(file.stream.get(), 0, head, headSize))
        return std::nullopt;
    const std::optional<ParsedDDS> parsed = parse_dds_header(std::span<const u8>(head, headSize));
    if (!parsed)
        return std::nullopt;
    file.parsed = *parsed;
    return file;
}

}  // namespace

// Decodes the header as little-endian words and copies them over the struct, so the fields of
// `DDSHeader` must be 32 bits wide and in file order. The assertion catches a change in its total
// size, but not a swapped pair of fields.
DDSHeader read_dds_header(std::span<const u8, kHeaderSize> bytes)
{
    u32 words[kHeaderSize / 4];
    for (u32 i = 0; i < kHeaderSize / 4; ++i)
        words[i] = read_u32(bytes.data() + i * 4);
    DDSHeader h;
    static_assert(sizeof(DDSHeader) == kHeaderSize);
    std::memcpy(&h, words, kHeaderSize);
    return h;
}

bool validate_dds_header(const DDSHeader& header)
{
    // Cube maps and volumes hold more than one image per level, which the size calculations here
    // do not describe. The dimension limit also bounds the sizes computed later.
    return header.size == kHeaderSize && header.pixelFormatSize == kPixelFormatSize && header.width != 0 &&
           header.height != 0 && header.width <= kMaxDimension && header.height <= kMaxDimension &&
           (header.caps2 & (kCaps2CubeMap | kCaps2Volume)) == 0;
}

// Halves both sides, rounding down but not below 1, until both are 1. For 256 x 64 the longer side
// decides, and the count is 9.
u32 max_mip_count(u32 width, u32 height)
{
    u32 count = 1;
    while (width > 1 || height > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++count;
    }
    return count;
}

std::optional<u32> resolve_mip_count(const DDSHeader& header)
{
    // Counts of 0 and 1 both mean a single level, and the mip flags are not consulted for them.
    if (header.mipMapCount < 2)
        return 1;
    // A longer chain has to be declared in the flags and by both bits of the caps mask, hence the
    // comparison with the whole mask instead of a test for nonzero.
    if (!(header.flags & kFlagMipMapCount) || (header.caps & kCapsComplexMipmap) != kCapsComplexMipmap)
        return std::nullopt;
    if (header.width < 2 && header.height < 2)
        return std::nullopt;
    // A 16 x 16 texture has at most 5 levels, so a count of 6 is refused.
    if (header.mipMapCount > max_mip_count(header.width, header.height))
        return std::nullopt;
    return header.mipMapCount;
}

std::optional<wgpu::TextureFormat> resolve_dx10_format(u32 dxgiFormat)
{
    switch (dxgiFormat) {
    case 28: return F::RGBA8Unorm;
    case 87: return F::BGRA8Unorm;
    case 71: return F::BC1RGBAUnorm;
    case 77: return F::BC3RGBAUnorm;
    case 83: return F::BC5RGUnorm;
    case 98: return F::BC7RGBAUnorm;
    default: break;
    }
    // ASTC codes run in groups of four per block size, of which the first two, linear and sRGB,
    // are accepted. Code 139 gives k = 1 and form 1, which is ASTC5x4UnormSrgb; code 136 gives
    // form 2 and is refused.
    if (dxgiFormat >= 134 && dxgiFormat < 134 + 14 * 4) {
        const u32 k = (dxgiFormat - 134) / 4;
        const u32 form = (dxgiFormat - 134) % 4;
        if (form < 2)
            return kAstcFormats[k][form];
    }
    return std::nullopt;
}

// Finds the pixel format and where the pixels begin. A four-character code takes precedence: if it
// is unknown the file is refused, without trying the channel masks.
std::optional<DDSLayout> resolve_dds_layout(std::span<const u8> bytes, const DDSHeader& header)
{
    if (header.pixelFormatFlags & kPixelFourCC) {
        switch (header.fourCC) {
        case four_cc("DXT1"): return DDSLayout{F::BC1RGBAUnorm, kDataOffset};
        case four_cc("DXT5"): return DDSLayout{F::BC3RGBAUnorm, kDataOffset};
        case four_cc("ATI2"): return DDSLayout{F::BC5RGUnorm, kDataOffset};
        case four_cc("DX10"): {
            // The caller has only made sure of the basic header, so the extension's presence is
            // checked before it is read.
            if (bytes.size() < kDx10DataOffset)
                return std::nullopt;
            const u8* dx10 = bytes.data() + kDataOffset;
            const u32 dimension = read_u32(dx10 + 4);
            const u32 arraySize = read_u32(dx10 + 12);
            if (dimension != kDimensionTexture2D || arraySize != 1)
                return std::nullopt;
            const std::optional<F> format = resolve_dx10_format(read_u32(dx10));
            if (!format)
                return std::nullopt;
            return DDSLayout{*format, kDx10DataOffset};
        }
        default: return std::nullopt;
        }
    }
    if ((header.pixelFormatFlags & kPixelRgb) && header.rgbBitCount == 32) {
        // The masks apply to a little-endian word, so a red mask of 0xFF puts red in the first
        // byte, which is RGBA order. All four must match, so a file with an empty alpha mask is
        // refused.
        const u32 masks[4] = {header.redMask, header.greenMask, header.blueMask, header.alphaMask};
        constexpr u32 kRgba[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
        constexpr u32 kBgra[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        if (std::equal(masks, masks + 4, kRgba))
            return DDSLayout{F::RGBA8Unorm, kDataOffset};
        if (std::equal(masks, masks + 4, kBgra))
            return DDSLayout{F::BGRA8Unorm, kDataOffset};
    }
    return std::nullopt;
}

std::optional<ParsedDDS> parse_dds_header(std::span<const u8> bytes)
{
    // The length test comes first because reading the magic and taking the fixed-size subspan both
    // need those bytes to be there. Whether the pixel data is complete is left to the callers.
    if (bytes.size() < kDataOffset || read_u32(bytes.data()) != kMagic)
        return std::nullopt;
    const DDSHeader header = read_dds_header(bytes.subspan<4, kHeaderSize>());
    if (!validate_dds_header(header))
        return std::nullopt;
    const std::optional<DDSLayout> layout = resolve_dds_layout(bytes, header);
    if (!layout)
        return std::nullopt;
    const std::optional<u32> mips = resolve_mip_count(header);
    if (!mips)
        return std::nullopt;
    return ParsedDDS{layout->format, layout->data_offset, header.width, header.height, *mips};
}

// Finds the largest level whose sides both fit `maxDim`. For 1024 x 512 and a limit of 256 that is
// level 2, at 256 x 128.
std::optional<u32> mip_tail_start(const ParsedDDS& parsed, u32 maxDim)
{
    if (maxDim == 0 || parsed.mip_count == 0)
        return std::nullopt;
    for (u32 level = 0; level < parsed.mip_count; ++level) {
        const u32 w = level_size(parsed.width, level);
        const u32 h = level_size(parsed.height, level);
        if (w <= maxDim && h <= maxDim) {
            // This level becomes the base of a new texture, whose size must be whole blocks. The
            // search does not go on to smaller levels: BC1 at 12 x 12 with a limit of 8 stops at 6
            // x 6 and gives nothing.
            if (!is_block_aligned(parsed.format, w, h))
                return std::nullopt;
            return level;
        }
    }
    return std::nullopt;
}

std::optional<MipTailLayout> mip_tail_layout(const ParsedDDS& parsed, u32 maxDim)
{
    const std::optional<u32> start = mip_tail_start(parsed, maxDim);
    if (!start)
        return std::nullopt;
    const u32 level = *start;
    MipTailLayout layout;
    layout.width = level_size(parsed.width, level);
    layout.height = level_size(parsed.height, level);
    layout.mip_count = parsed.mip_count - level;
    layout.whole = level == 0;
    // Levels are stored largest first, so the tail begins after the bytes of the levels above it.
    // BC1 at 1024 x 1024 starting at level 2 skips 524288 + 131072 = 655360 bytes.
    const u64 skipped = level == 0 ? 0 : calc_texture_size(parsed.format, parsed.width, parsed.height, level);
    layout.size = calc_texture_size(parsed.format, layout.width, layout.height, layout.mip_count);
    // Each sum is tested for overflow before it is formed, which lets the callers add offset and
    // size without a check of their own.
    if (layout.size == 0 || parsed.data_offset > ~u64(0) - skipped)
        return std::nullopt;
    layout.offset = parsed.data_offset + skipped;
    if (layout.offset > ~u64(0) - layout.size)
        return std::nullopt;
    return layout;
}

std::optional<MipTail> slice_mip_tail(std::span<const u8> bytes, const ParsedDDS& parsed, u32 maxDim)
{
    const std::optional<MipTailLayout> layout = mip_tail_layout(parsed, maxDim);
    if (!layout || bytes.size() < layout->offset + layout->size)
        return std::nullopt;
    return MipTail{texture_of(parsed.format, layout->width, layout->height, layout->mip_count,
                              bytes.subspan(layout->offset, layout->size)),
                   layout->whole};
}

std::optional<MipTail> parse_dds_mip_tail(std::span<const u8> bytes, u32 maxDim)
{
    const std::optional<ParsedDDS> parsed = parse_dds_header(bytes);
    if (!parsed)
        return std::nullopt;
    return slice_mip_tail(bytes, *parsed, maxDim);
}

std::optional<MipTail> load_dds_mip_tail(const std::filesystem::path& path, u32 maxDim)
{
    const std::optional<OpenedDDS> file = open_dds(path);
    if (!file)
        return std::nullopt;
    const std::optional<MipTailLayout> layout = mip_tail_layout(file->parsed, maxDim);
    // Comparing with the file size before the buffer is resized keeps a short file with large
    // header dimensions from causing a large allocation.
    if (!layout || file->size < layout->offset + layout->size)
        return std::nullopt;
    MipTail tail;
    tail.whole = layout->whole;
    tail.texture.format = file->parsed.format;
    tail.texture.width = layout->width;
    tail.texture.height = layout->height;
    tail.texture.mips = layout->mip_count;
    tail.texture.data.resize(layout->size);
    // Only the tail is read from disk; the larger levels before it are passed over by the offset.
    if (!io::read_at(file->stream.get(), layout->offset, tail.texture.data.data(), layout->size))
        return std::nullopt;
    return tail;
}

std::optional<ConvertedTexture> parse_dds_bytes(std::span<const u8> bytes)
{
    const std::optional<ParsedDDS> parsed = parse_dds_header(bytes);
    if (!parsed)
        return std::nullopt;
    const u64 size = calc_texture_size(parsed->format, parsed->width, parsed->height, parsed->mip_count);
    // The subtraction cannot wrap, since the header parser accepts a file only if it reaches its
    // data offset. Bytes after the last level are ignored.
    if (size == 0 || bytes.size() - parsed->data_offset < size)
        return std::nullopt;
    return texture_of(parsed->format, parsed->width, parsed->height, parsed->mip_count,
                      bytes.subspan(parsed->data_offset, size));
}

std::optional<ConvertedTexture> load_dds_file(const std::filesystem::path& path)
{
    const std::optional<OpenedDDS> file = open_dds(path);
    if (!file)
        return std::nullopt;
    const ParsedDDS& p = file->parsed;
    const u64 size = calc_texture_size(p.format, p.width, p.height, p.mip_count);
    // The offset is compared first so that the unsigned subtraction after it cannot wrap.
    if (size == 0 || file->size < p.data_offset || file->size - p.data_offset < size)
        return std::nullopt;
    ConvertedTexture t;
    t.format = p.format;
    t.width = p.width;
    t.height = p.height;
    t.mips = p.mip_count;
    t.data.resize(size);
    if (!io::read_at(file->stream.get(), p.data_offset, t.data.data(), size))
        return std::nullopt;
    return t;
}

// Builds a file with one uncompressed level. `rgba` is copied as it is, so the caller must pass
// width * height * 4 bytes, rows from the top without padding.
std::vector<u8> encode_rgba8_dds(u32 width, u32 height, std::span<const u8> rgba)
{
    // The vector starts zeroed, so fields not written below are 0. That includes the mip count,
    // which `resolve_mip_count` reads as one level.
    std::vector<u8> file(kDataOffset + rgba.size());
    u8* h = file.data();
    write_u32(h + 0, kMagic);
    write_u32(h + 4, kHeaderSize);
    write_u32(h + 8, 0x100F);  // caps, height, width, pitch, pixel format
    write_u32(h + 12, height);
    write_u32(h + 16, width);
    // The pitch is the bytes in one row: a width of 256 gives 1024.
    write_u32(h + 20, width * 4);
    write_u32(h + 76, kPixelFormatSize);
    write_u32(h + 80, 0x41);  // RGB with alpha
    write_u32(h + 88, 32);
    // These four masks equal `kRgba` in `resolve_dds_layout`, so the file reads back as
    // RGBA8Unorm.
    write_u32(h + 92, 0x000000FF);
    write_u32(h + 96, 0x0000FF00);
    write_u32(h + 100, 0x00FF0000);
    write_u32(h + 104, 0xFF000000);
    write_u32(h + 108, 0x1000);  // texture
    // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
    if (!rgba.empty())
        std::memcpy(h + kDataOffset, rgba.data(), rgba.size());
    return file;
}

bool write_rgba8_dds(const std::filesystem::path& path, u32 width, u32 height, std::span<const u8> rgba)
{
    return io::write_file(path, encode_rgba8_dds(width, height, rgba));
}

}  // namespace lumen::gfx::dds
