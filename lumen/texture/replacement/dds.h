// DDS files of texture packs, read only in the forms the GPU samples as they
// are (RGBA8, BGRA8, BC1, BC3, BC5, BC7, ASTC; single 2D textures with a full
// or partial mip chain), whole or only the small end of the mip chain; and
// the uncompressed RGBA8 files the miss dumps write. Pack files come from
// anywhere: every header field is checked before anything is allocated or
// read, and a file that fails a check gives no result.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "lumen/texture/texture_convert.h"
#include "lumen/types.h"

namespace lumen::gfx::dds {

constexpr u32 kHeaderSize = 124;
constexpr u64 kDataOffset = 128;
constexpr u64 kDx10DataOffset = 148;
// Larger sides are refused: no GPU samples them, and their sizes would
// overflow the byte counts.
constexpr u32 kMaxDimension = 16384;

// The 124 bytes after the magic, fields as stored (little-endian).
struct DDSHeader {
    u32 size = 0;
    u32 flags = 0;
    u32 height = 0;
    u32 width = 0;
    u32 pitchOrLinearSize = 0;
    u32 depth = 0;
    u32 mipMapCount = 0;
    u32 reserved1[11] = {};
    u32 pixelFormatSize = 0;
    u32 pixelFormatFlags = 0;
    u32 fourCC = 0;
    u32 rgbBitCount = 0;
    u32 redMask = 0;
    u32 greenMask = 0;
    u32 blueMask = 0;
    u32 alphaMask = 0;
    u32 caps = 0;
    u32 caps2 = 0;
    u32 caps3 = 0;
    u32 caps4 = 0;
    u32 reserved2 = 0;
};

struct ParsedDDS {
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    u64 data_offset = 0;
    u32 width = 0;
    u32 height = 0;
    u32 mip_count = 0;
};

struct DDSLayout {
    wgpu::TextureFormat format = wgpu::TextureFormat::Undefined;
    u64 data_offset = 0;
};

// Where the levels from the first one of at most maxDim texels a side lie.
struct MipTailLayout {
    u64 offset = 0;
    u64 size = 0;
    u32 width = 0;
    u32 height = 0;
    u32 mip_count = 0;
    bool whole = false;  // the tail starts at level 0
};

struct MipTail {
    ConvertedTexture texture;
    bool whole = false;
};

// Reads the header fields from the 124 bytes after the magic.
DDSHeader read_dds_header(std::span<const u8, kHeaderSize> bytes);

bool validate_dds_header(const DDSHeader& header);
u32 max_mip_count(u32 width, u32 height);
std::optional<u32> resolve_mip_count(const DDSHeader& header);
std::optional<wgpu::TextureFormat> resolve_dx10_format(u32 dxgiFormat);
std::optional<DDSLayout> resolve_dds_layout(std::span<const u8> bytes, const DDSHeader& header);
std::optional<ParsedDDS> parse_dds_header(std::span<const u8> bytes);

std::optional<u32> mip_tail_start(const ParsedDDS& parsed, u32 maxDim);
std::optional<MipTailLayout> mip_tail_layout(const ParsedDDS& parsed, u32 maxDim);
std::optional<MipTail> slice_mip_tail(std::span<const u8> bytes, const ParsedDDS& parsed, u32 maxDim);
std::optional<MipTail> parse_dds_mip_tail(std::span<const u8> bytes, u32 maxDim);
// Reads only the header and the tail's bytes.
std::optional<MipTail> load_dds_mip_tail(const std::filesystem::path& path, u32 maxDim);

std::optional<ConvertedTexture> parse_dds_bytes(std::span<const u8> bytes);
// Reads the header, then only the bytes its levels take.
std::optional<ConvertedTexture> load_dds_file(const std::filesystem::path& path);

// A one-level RGBA8 file of `rgba` (not checked against the size).
std::vector<u8> encode_rgba8_dds(u32 width, u32 height, std::span<const u8> rgba);
bool write_rgba8_dds(const std::filesystem::path& path, u32 width, u32 height, std::span<const u8> rgba);

}  // namespace lumen::gfx::dds
