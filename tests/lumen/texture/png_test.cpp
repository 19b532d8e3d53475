// PNG decoding of pack files written here with libpng: every colour type
// comes out as 8-bit RGBA, and a damaged file gives nothing and one line.
#include "lumen/texture/replacement/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/lumen/log_capture.h"
#include "tests/lumen/texture/pack_files.h"

namespace {

using namespace lumen::test;
using lumen::gfx::ConvertedTexture;

// Texels are four bytes each with no padding; the index has to lie inside the data, so check its
// size first.
Rgba texel(const ConvertedTexture& t, u32 index)
{
    return {t.data[index * 4], t.data[index * 4 + 1], t.data[index * 4 + 2], t.data[index * 4 + 3]};
}

// Each file is two texels wide and one high, so two expected colours cover it and the decoded data
// is 2 * 4 = 8 bytes.
TEST(Png, EveryColourTypeDecodesToRgba8)
{
    struct Case {
        const char* name;
        Bytes file;
        Rgba first, second;
    };
    // Packed pixels are read from the high bits down. In 0b11010000 the first two are 3 and 1,
    // scaled to 255 and 255 / 3 = 85; 0x10 picks palette entry 1, then 0. The single transparency
    // byte covers entry 0 and leaves entry 1 opaque. For 16 bits, the sample 0x00FF must come out
    // as 0, where rounding to the nearest 8-bit value would give 1.
    const Case kCases[] = {
        {"8-bit RGB gets alpha 255", png_file(2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60}),
         {10, 20, 30, 255}, {40, 50, 60, 255}},
        {"8-bit RGBA", png_file(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4},
         {5, 6, 7, 8}},
        {"grey with alpha", png_file(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {90, 128, 200, 255}), {90, 90, 90, 128},
         {200, 200, 200, 255}},
        {"8-bit grey", png_file(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 250}), {7, 7, 7, 255}, {250, 250, 250, 255}},
        {"2-bit grey", png_file(2, 1, PNG_COLOR_TYPE_GRAY, 2, {0b11010000}), {255, 255, 255, 255},
         {85, 85, 85, 255}},
        {"16-bit RGB keeps the high bytes",
         png_file(2, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x99, 0x34, 0x99, 0x56, 0x99, 0xFF, 0, 0, 0xFF, 0x80, 0x7F}),
         {0x12, 0x34, 0x56, 255}, {0xFF, 0x00, 0x80, 255}},
        {"palette with transparency",
         png_file(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, {255, 0, 0, 0, 0, 255}, {64}), {255, 0, 0, 64},
         {0, 0, 255, 255}},
        {"4-bit palette", png_file(2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x10}, {9, 8, 7, 6, 5, 4}), {6, 5, 4, 255},
         {9, 8, 7, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        const std::optional<ConvertedTexture> t = lumen::gfx::png::parse_png_bytes(c.file);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->format, wgpu::TextureFormat::RGBA8Unorm);
        EXPECT_EQ(t->width, 2u);
        EXPECT_EQ(t->height, 1u);
        EXPECT_EQ(t->mips, 1u);
        EXPECT_FALSE(t->hasArbitraryMips);
        // Stops the case here on a wrong size, because the texel reads below index the data
        // directly.
        ASSERT_EQ(t->data.size(), 8u);
        EXPECT_EQ(texel(*t, 0), c.first);
        EXPECT_EQ(texel(*t, 1), c.second);
    }
}

// The intact file is decoded first, so a failure of its shortened copies comes from the cut. The
// cut at 20 bytes falls right after the width: 8 bytes of signature, 8 of chunk length and type,
// then 4 of width.
TEST(Png, DamagedFilesGiveNothingAndOneError)
{
    Bytes image;
    for (u32 i = 0; i < 64 * 64; ++i)
        image.insert(image.end(), {u8(i), u8(i >> 4), u8(i * 3), 255});
    const Bytes file = png_file(64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8, image);
    ASSERT_TRUE(lumen::gfx::png::parse_png_bytes(file));

    // A valid image one texel wider than any texture the GPU takes.
    const Bytes huge = png_file(16385, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(16385));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case kCases[] = {
        {"cut inside the image data", Bytes(file.begin(), file.begin() + file.size() / 2)},
        {"cut inside the header", Bytes(file.begin(), file.begin() + 20)},
        {"no PNG at all", Bytes(100, 0x42)},
        {"empty", {}},
        {"too wide", huge},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new capture per case, so the count of one line belongs to this file alone.
        LogCapture log;
        EXPECT_FALSE(lumen::gfx::png::parse_png_bytes(c.bytes));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].message, "libpng encountered an error");
        EXPECT_EQ(log.lines()[0].module, "lumen::gfx::png");
        EXPECT_EQ(log.lines()[0].level, LUMEN_LOG_ERROR);
    }
}

// A one-texel grey image whose header, checksum included, claims another size.
Bytes with_header_size(u32 width, u32 height)
{
    Bytes file = png_file(1, 1, PNG_COLOR_TYPE_GRAY, 8, {0});
    for (int i = 0; i < 4; ++i) {
        // The header's data starts at 16, after the signature, chunk length and chunk type. Width
        // and height are big-endian: 16000 is stored as 00 00 3E 80.
        file[16 + i] = u8(width >> (24 - 8 * i));
        file[20 + i] = u8(height >> (24 - 8 * i));
    }
    // The checksum covers the chunk type and 13 data bytes, 17 in all from offset 12, and is
    // stored right behind them at 29. With the old checksum the header would count as damaged, and
    // the claimed size would not be what gets tested.
    const uLong crc = crc32(0, file.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        file[29 + i] = u8(crc >> (24 - 8 * i));
    return file;
}

// 16000x16000 in RGBA would need 1,024,000,000 bytes, claimed by a file that holds one texel. The
// sides are below the 16385 refused as too wide above, so it is the comparison with the file's
// length that must stop it, with its own message instead of the general libpng one.
TEST(Png, AnImageLargerThanItsFileCanHoldIsNotAllocated)
{
    LogCapture log;
    const Bytes file = with_header_size(16000, 16000);
    EXPECT_FALSE(lumen::gfx::png::parse_png_bytes(file));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message,
              "png image of 16000x16000 cannot be held by its " + std::to_string(file.size()) + " bytes");
}

// Texel 5 is the last of the 3x2 image, so a right value there shows that both rows arrived. A
// missing file also gives no texture, but its one line names the path and not a libpng error.
TEST(Png, FilesAreReadWhole)
{
    ScratchFolder folder;
    write_bytes(folder.path() / "a.png", png_rgba(3, 2, {1, 2, 3, 4}));
    const std::optional<ConvertedTexture> t = lumen::gfx::png::load_png_file(folder.path() / "a.png");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->data.size(), 24u);
    EXPECT_EQ(texel(*t, 5), (Rgba{1, 2, 3, 4}));

    LogCapture log;
    EXPECT_FALSE(lumen::gfx::png::load_png_file(folder.path() / "missing.png"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, "failed to open file: " + (folder.path() / "missing.png").string());
}

}  // namespace
