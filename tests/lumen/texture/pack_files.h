// Texture-pack files made by the tests themselves: DDS files with
// hand-written headers, blocks of one colour in BC1, BC3 and BC7, PNG files
// written with libpng, and a scratch folder per test.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "lumen/types.h"

namespace lumen::test {

using Bytes = std::vector<u8>;
using Rgba = std::array<u8, 4>;

// The fields of a DDS header a test may set; the defaults make a valid
// one-level file of the given size and FourCC.
struct DdsFields {
    u32 headerSize = 124;
    u32 flags = 0x1007;
    u32 width = 0;
    u32 height = 0;
    u32 mipCount = 0;
    u32 pixelFormatSize = 32;
    u32 pixelFormatFlags = 0x4;  // FourCC
    u32 fourCC = 0;
    u32 rgbBitCount = 0;
    u32 masks[4] = {};
    u32 caps = 0x1000;
    u32 caps2 = 0;
    bool dx10 = false;
    u32 dxgiFormat = 0;
    u32 dimension = 3;
    u32 arraySize = 1;
};

u32 four_cc(const char (&text)[5]);

// `mips` levels (their header flags set from 2 levels up) with FourCC
// `code`; "DX10" adds the extended header with `dxgi`.
DdsFields dds_fields(u32 width, u32 height, u32 mips, const char (&code)[5], u32 dxgi = 0);
// Uncompressed 32-bit RGBA (red in the low byte) or BGRA.
DdsFields dds_rgba_fields(u32 width, u32 height, u32 mips, bool bgra = false);
Bytes dds_file(const DdsFields& fields, std::span<const u8> data);

// One 4x4 block of a single colour. BC1 and BC3 take an RGB565 colour, BC7
// (mode 6) an RGBA colour whose four channels are all odd or all even.
Bytes bc1_block(u16 rgb565);
Bytes bc3_block(u16 rgb565, u8 alpha);
Bytes bc7_block(Rgba rgba);
// `count` copies of a block.
Bytes repeat(const Bytes& block, u64 count);
// The blocks of one level of width x height texels (at least one block).
u64 blocks_of(u32 width, u32 height);

// A PNG of the given libpng colour type and bit depth; `rows` holds the
// pixels as libpng takes them (16-bit samples big-endian). A palette image
// takes `palette` (RGB triples) and `alpha` (its transparency chunk).
Bytes png_file(u32 width, u32 height, int colorType, int bitDepth, const Bytes& rows, const Bytes& palette = {},
               const Bytes& alpha = {});
Bytes png_rgba(u32 width, u32 height, Rgba colour);

void write_bytes(const std::filesystem::path& path, std::span<const u8> bytes);

// A folder of its own for the running test, removed with the object.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace lumen::test
