// DDS files of texture packs, from hand-written headers: the forms the
// reader takes, every refusal, the small end of a mip chain, and the dump
// writer's files.
#include "lumen/texture/replacement/dds.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/lumen/texture/pack_files.h"

namespace {

using namespace lumen::gfx::dds;
using namespace lumen::test;
using F = wgpu::TextureFormat;

// A file of the header and enough data for its levels.
Bytes file_with_data(const DdsFields& fields, u64 dataBytes)
{
    // Consecutive bytes differ by 31 modulo 256, so data copied from a few bytes off does not
    // compare equal. The pattern repeats after 256 bytes.
    Bytes data(dataBytes);
    for (u64 i = 0; i < data.size(); ++i)
        data[i] = u8(i * 31 + 7);
    return dds_file(fields, data);
}

// Works on its own copy, so the caller's file stays whole.
Bytes cut(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Checks the header alone; the files carry no level data, which parse_dds_header doesn't ask for.
TEST(Dds, AcceptedFormsParse)
{
    struct Case {
        const char* name;
        DdsFields fields;
        F format;
        u64 dataOffset;
        u32 mips;
    };
    // Data starts at 128, the four-byte magic and the 124-byte header; a DX10 file has 20 more
    // bytes of header, hence 148. A stored mip count of 0 is read as one level, as in the first
    // case.
    const Case kCases[] = {
        {"DXT1", dds_fields(16, 16, 0, "DXT1"), F::BC1RGBAUnorm, 128, 1},
        {"DXT5", dds_fields(16, 16, 1, "DXT5"), F::BC3RGBAUnorm, 128, 1},
        {"ATI2", dds_fields(16, 16, 5, "ATI2"), F::BC5RGUnorm, 128, 5},
        {"RGBA masks", dds_rgba_fields(3, 5, 1), F::RGBA8Unorm, 128, 1},
        {"BGRA masks", dds_rgba_fields(3, 5, 1, true), F::BGRA8Unorm, 128, 1},
        {"DX10 RGBA8", dds_fields(8, 8, 1, "DX10", 28), F::RGBA8Unorm, 148, 1},
        {"DX10 BGRA8", dds_fields(8, 8, 1, "DX10", 87), F::BGRA8Unorm, 148, 1},
        {"DX10 BC1", dds_fields(8, 8, 1, "DX10", 71), F::BC1RGBAUnorm, 148, 1},
        {"DX10 BC3", dds_fields(8, 8, 1, "DX10", 77), F::BC3RGBAUnorm, 148, 1},
        {"DX10 BC5", dds_fields(8, 8, 1, "DX10", 83), F::BC5RGUnorm, 148, 1},
        {"DX10 BC7 with mips", dds_fields(8, 8, 4, "DX10", 98), F::BC7RGBAUnorm, 148, 4},
        {"DX10 ASTC 4x4", dds_fields(8, 8, 1, "DX10", 134), F::ASTC4x4Unorm, 148, 1},
        {"DX10 ASTC 4x4 sRGB", dds_fields(8, 8, 1, "DX10", 135), F::ASTC4x4UnormSrgb, 148, 1},
        {"DX10 ASTC 12x12 sRGB", dds_fields(24, 24, 1, "DX10", 187), F::ASTC12x12UnormSrgb, 148, 1},
        {"a partial chain", dds_fields(256, 256, 4, "DXT1"), F::BC1RGBAUnorm, 128, 4},
        {"one side of 1", dds_fields(1, 8, 4, "DXT1"), F::BC1RGBAUnorm, 128, 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes file = file_with_data(c.fields, 0);
        const std::optional<ParsedDDS> parsed = parse_dds_header(file);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->format, c.format);
        EXPECT_EQ(parsed->data_offset, c.dataOffset);
        EXPECT_EQ(parsed->width, c.fields.width);
        EXPECT_EQ(parsed->height, c.fields.height);
        EXPECT_EQ(parsed->mip_count, c.mips);
    }
}

TEST(Dds, BadHeadersAreRefused)
{
    // Applies one change to a copy of valid fields, so that a refusal can be put down to that
    // change.
    auto with = [](DdsFields f, auto change) {
        change(f);
        return f;
    };
    const DdsFields dxt1 = dds_fields(256, 256, 9, "DXT1");
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes badMagic = file_with_data(dxt1, 0);
    // The magic is "DDS" and a space; this replaces the space.
    badMagic[3] = 'X';
    // Limits are tested just past the edge: 16385 against 16384, 10 levels where 256x256 allows 9,
    // and 147 and 127 bytes against headers of 148 and 128.
    const Case kCases[] = {
        {"a wrong magic", badMagic},
        {"header size 128", file_with_data(with(dxt1, [](DdsFields& f) { f.headerSize = 128; }), 0)},
        {"pixel format size 0", file_with_data(with(dxt1, [](DdsFields& f) { f.pixelFormatSize = 0; }), 0)},
        {"width 0", file_with_data(with(dxt1, [](DdsFields& f) { f.width = 0; }), 0)},
        {"height 0", file_with_data(with(dxt1, [](DdsFields& f) { f.height = 0; }), 0)},
        {"a side past the largest texture", file_with_data(with(dxt1, [](DdsFields& f) { f.width = 16385; }), 0)},
        {"a cube map", file_with_data(with(dxt1, [](DdsFields& f) { f.caps2 = 0x200; }), 0)},
        {"a volume", file_with_data(with(dxt1, [](DdsFields& f) { f.caps2 = 0x200000; }), 0)},
        {"10 levels of 256x256", file_with_data(with(dxt1, [](DdsFields& f) { f.mipCount = 10; }), 0)},
        {"2 levels without the count flag", file_with_data(with(dxt1, [](DdsFields& f) {
             f.mipCount = 2;
             // Clears the header flag that declares the mip count valid.
             f.flags &= ~0x20000u;
         }), 0)},
        {"2 levels without the caps", file_with_data(with(dxt1, [](DdsFields& f) {
             f.mipCount = 2;
             // Keeps the texture and complex bits but leaves out the mipmap bit, 0x400000.
             f.caps = 0x1008;
         }), 0)},
        {"2 levels of 1x1", file_with_data(dds_fields(1, 1, 2, "DXT1"), 0)},
        {"DXT3", file_with_data(dds_fields(8, 8, 1, "DXT3"), 0)},
        {"24-bit RGB", file_with_data(with(dds_rgba_fields(8, 8, 1), [](DdsFields& f) { f.rgbBitCount = 24; }), 0)},
        {"other RGB masks", file_with_data(with(dds_rgba_fields(8, 8, 1), [](DdsFields& f) { f.masks[3] = 0; }), 0)},
        {"neither FourCC nor RGB", file_with_data(with(dxt1, [](DdsFields& f) { f.pixelFormatFlags = 0x2; }), 0)},
        {"DX10 of array size 6", file_with_data(with(dds_fields(8, 8, 1, "DX10", 71),
                                                     [](DdsFields& f) { f.arraySize = 6; }),
                                                0)},
        {"DX10 of a 3D texture", file_with_data(with(dds_fields(8, 8, 1, "DX10", 71),
                                                     [](DdsFields& f) { f.dimension = 4; }),
                                                0)},
        {"DX10 format 72 (sRGB BC1)", file_with_data(dds_fields(8, 8, 1, "DX10", 72), 0)},
        {"DX10 format 136 (past the ASTC pairs)", file_with_data(dds_fields(8, 8, 1, "DX10", 136), 0)},
        {"DX10 format 190 (past ASTC)", file_with_data(dds_fields(8, 8, 1, "DX10", 190), 0)},
        {"DX10 cut to 147 bytes", cut(file_with_data(dds_fields(8, 8, 1, "DX10", 71), 0), 147)},
        {"127 bytes", cut(file_with_data(dxt1, 0), 127)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_dds_header(c.file));
        EXPECT_FALSE(parse_dds_bytes(c.file));
    }
    // Without a second level the flags do not matter.
    for (const u32 mips : {0u, 1u}) {
        SCOPED_TRACE(mips);
        DdsFields plain = dds_fields(8, 8, 0, "DXT1");
        plain.mipCount = mips;
        plain.flags = 0;
        plain.caps = 0;
        EXPECT_TRUE(parse_dds_header(file_with_data(plain, 0)));
    }
}

TEST(Dds, MipChainOfABc1File)
{
    // BC1 takes 8 bytes for a 4x4 block. The levels are 32768, 8192, 2048, 512, 128, 32 and three
    // times 8 bytes, 43704 in total.
    const DdsFields fields = dds_fields(256, 256, 9, "DXT1");
    const Bytes file = file_with_data(fields, 43704);
    const std::optional<lumen::gfx::ConvertedTexture> whole = parse_dds_bytes(file);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->format, F::BC1RGBAUnorm);
    EXPECT_EQ(whole->mips, 9u);
    ASSERT_EQ(whole->data.size(), 43704u) << "levels of 4x4 and smaller take one block each";
    EXPECT_EQ(0, std::memcmp(whole->data.data(), file.data() + 128, 43704));
    EXPECT_FALSE(parse_dds_bytes(std::span(file).first(file.size() - 1))) << "one byte short";

    const std::optional<ParsedDDS> parsed = parse_dds_header(file);
    ASSERT_TRUE(parsed);
    // The tail is the run of levels whose sides are at most 64. It starts at level 2, after 32768
    // + 8192 = 40960 bytes, and holds the other 7 levels in 43704 - 40960 = 2744 bytes. The layout
    // needs only the parsed header.
    const std::optional<MipTailLayout> layout = mip_tail_layout(*parsed, 64);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->offset, 128u + 40960);
    EXPECT_EQ(layout->size, 2744u);
    EXPECT_EQ(layout->width, 64u);
    EXPECT_EQ(layout->height, 64u);
    EXPECT_EQ(layout->mip_count, 7u);
    // Two larger levels come before the tail, so it is not the whole texture.
    EXPECT_FALSE(layout->whole);

    const std::optional<MipTail> tail = parse_dds_mip_tail(file, 64);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->texture.mips, 7u);
    EXPECT_EQ(tail->texture.width, 64u);
    EXPECT_EQ(0, std::memcmp(tail->texture.data.data(), file.data() + 128 + 40960, 2744));

    DdsFields four = fields;
    // A chain may stop early: the count stays at 4 and isn't extended to the 9 levels that 256x256
    // allows.
    four.mipCount = 4;
    const std::optional<ParsedDDS> partial = parse_dds_header(file_with_data(four, 0));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->mip_count, 4u);
}

// The start is the first level with both sides within maxDim, or nothing if no level qualifies.
// Layout and start must agree on whether there is a tail.
TEST(Dds, MipTailStart)
{
    struct Case {
        const char* name;
        DdsFields fields;
        u32 maxDim;
        std::optional<u32> start;
        bool whole;
    };
    // The 256x32 texture shrinks to 128x16 and then 64x8, so it starts at level 2 although its
    // height fits from the beginning. With maxDim 2 the first level that fits is 2x2, smaller than
    // a BC1 block, and is refused. The 40x40 ASTC file is five blocks of 8 a side and starts at
    // level 0, which makes its tail the whole file.
    const Case kCases[] = {
        {"a small ASTC 8x8 file is whole", dds_fields(40, 40, 1, "DX10", 162), 64, 0, true},
        {"one large level has none", dds_fields(1024, 1024, 1, "DXT1"), 64, std::nullopt, false},
        {"a level that is no whole block", dds_fields(256, 256, 9, "DXT1"), 2, std::nullopt, false},
        {"maxDim 0", dds_fields(16, 16, 1, "DXT1"), 0, std::nullopt, false},
        {"a wide texture waits for its width", dds_fields(256, 32, 9, "DXT1"), 64, 2, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<ParsedDDS> parsed = parse_dds_header(file_with_data(c.fields, 0));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(mip_tail_start(*parsed, c.maxDim), c.start);
        const std::optional<MipTailLayout> layout = mip_tail_layout(*parsed, c.maxDim);
        EXPECT_EQ(layout.has_value(), c.start.has_value());
        if (layout) {
            EXPECT_EQ(layout->whole, c.whole);
        }
    }
}

TEST(Dds, FilesAreReadOnlyAsFarAsNeeded)
{
    ScratchFolder folder;
    const Bytes file = file_with_data(dds_fields(256, 256, 9, "DXT1"), 43704);
    const std::filesystem::path path = folder.path() / "tex.dds";
    write_bytes(path, file);
    const std::optional<MipTail> tail = load_dds_mip_tail(path, 64);
    ASSERT_TRUE(tail);
    // The tail runs to the end of the file, so its bytes are the rest after the header and the two
    // skipped levels.
    EXPECT_EQ(tail->texture.data, Bytes(file.begin() + 128 + 40960, file.end()));
    const std::optional<lumen::gfx::ConvertedTexture> whole = load_dds_file(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->data.size(), 43704u);

    // Cut inside the tail, then to a bare header: the tail is missing; a
    // file of less than a header has no tail either.
    const std::filesystem::path cut = folder.path() / "cut.dds";
    // The missing byte belongs to the last 1x1 level, which is part of both the tail and the full
    // chain, so neither load may succeed.
    write_bytes(cut, std::span(file).first(file.size() - 1));
    EXPECT_FALSE(load_dds_mip_tail(cut, 64));
    EXPECT_FALSE(load_dds_file(cut));
    // 100 bytes end inside the 128-byte header.
    write_bytes(cut, std::span(file).first(100));
    EXPECT_FALSE(load_dds_mip_tail(cut, 64));
    write_bytes(cut, {});
    EXPECT_FALSE(load_dds_mip_tail(cut, 64));
    EXPECT_FALSE(load_dds_mip_tail(folder.path() / "missing.dds", 64));
    EXPECT_FALSE(load_dds_file(folder.path() / "missing.dds"));

    // Bytes past the levels are not read; a header promising more than the
    // file holds is refused before anything is allocated for it.
    Bytes longer = file;
    // The filler would show up in the comparison below if the loader took the file's length
    // instead of the length the header implies.
    longer.resize(file.size() + 1000, 0xEE);
    write_bytes(cut, longer);
    const std::optional<lumen::gfx::ConvertedTexture> first = load_dds_file(cut);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, Bytes(file.begin() + 128, file.end()));
    // The first level alone would need 16384 * 16384 * 4 bytes, 1 GiB, while 64 bytes follow the
    // header.
    write_bytes(cut, dds_file(dds_fields(16384, 16384, 15, "DX10", 28), Bytes(64)));
    EXPECT_FALSE(load_dds_file(cut));
}

TEST(Dds, DumpsAreUncompressedRgba8)
{
    const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::vector<u8> file = encode_rgba8_dds(2, 2, rgba);
    // 128 bytes of header and four pixels of four bytes.
    ASSERT_EQ(file.size(), 144u);
    // Reads a little-endian word byte by byte, so the check doesn't depend on the host's byte
    // order. Offsets count from the start of the file and include the magic.
    auto word = [&](u32 offset) {
        return u32(file[offset]) | u32(file[offset + 1]) << 8 | u32(file[offset + 2]) << 16 |
               u32(file[offset + 3]) << 24;
    };
    EXPECT_EQ(word(0), four_cc("DDS "));
    EXPECT_EQ(word(4), 124u);
    // The flags for caps, height, width, pitch and pixel format; the mip count flag is absent, as
    // a dump has one level.
    EXPECT_EQ(word(8), 0x100Fu);
    // One row is 2 pixels of 4 bytes.
    EXPECT_EQ(word(20), 8u) << "pitch";
    // RGB with alpha.
    EXPECT_EQ(word(80), 0x41u);
    EXPECT_EQ(word(108), 0x1000u);
    EXPECT_EQ(Bytes(file.begin() + 128, file.end()), rgba);

    // The reader takes what the writer wrote.
    const std::optional<lumen::gfx::ConvertedTexture> back = parse_dds_bytes(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, F::RGBA8Unorm);
    EXPECT_EQ(back->data, rgba);

    ScratchFolder folder;
    // The test doesn't create the dumps folder itself, so the writer has to make it before it
    // opens the file.
    const std::filesystem::path path = folder.path() / "dumps" / "tex1_2x2_00000000000000ab_6.dds";
    ASSERT_TRUE(write_rgba8_dds(path, 2, 2, rgba));
    EXPECT_EQ(std::filesystem::file_size(path), 144u);
}

// The larger side decides: it is halved, rounding down, until it reaches 1. 5x3 goes 5, 2, 1 and
// has three levels; 16384 is 2^14 and has 15.
TEST(Dds, MipCountLimits)
{
    EXPECT_EQ(max_mip_count(1, 1), 1u);
    EXPECT_EQ(max_mip_count(256, 256), 9u);
    EXPECT_EQ(max_mip_count(256, 1), 9u);
    EXPECT_EQ(max_mip_count(5, 3), 3u);
    EXPECT_EQ(max_mip_count(16384, 16384), 15u);
}

}  // namespace
