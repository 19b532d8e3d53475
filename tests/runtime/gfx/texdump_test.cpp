// Texture dumps: names in the pack grammar, each texture written once, the
// decoder against the renderer's own conversion, and PNG files that libpng
// reads back to the same texels.
#include "runtime/gfx/texdump.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "lumen/texture/replacement/replacement_name.h"
#include "lumen/texture/texture_convert.h"
#include "tests/runtime/gfx/gfx_test_support.h"

namespace {

using namespace gfxtest;
namespace texdump = rt::gfx::texdump;
namespace fs = std::filesystem;

// Textures here are seeded noise or hand-written bytes, and each goes through the dump module's
// naming, decoding, PNG encoding or whole dump step. Names are checked by feeding them to the
// renderer's replacement-name parser, texels against the renderer's converters, and PNG bytes
// against zlib and libpng. The dump tests come last and take the naming and decoding functions as
// their reference, so a fault in those shows up in the earlier tests first. Dumping needs a folder
// set for the whole process, so the case without one starts the test program again with a changed
// environment.
Bytes decoded(u32 format, u32 w, u32 h, const Bytes& data, u32 tlutFormat = 0, const Bytes& tlut = {},
              u32 entries = 0)
{
    Bytes out;
    // A fatal assertion can't be used in a function that returns a value, so a failed decode is
    // reported and the caller goes on with whatever out holds. An empty palette becomes a null
    // pointer, which is how callers ask for the case without a palette.
    EXPECT_TRUE(texdump::decodeRgba(format, w, h, data.data(), tlutFormat, tlut.empty() ? nullptr : tlut.data(),
                                    entries, out));
    return out;
}

TEST(TexDumpName, FollowsThePackGrammar)
{
    const Bytes i8 = noise(16 * 16, 1);
    // I8 takes one byte per texel and 16 x 16 is a whole number of blocks, so the hash covers
    // exactly the 256 bytes, with seed 0.
    const u64 hash = XXH64(i8.data(), i8.size(), 0);
    char expected[64];
    snprintf(expected, sizeof expected, "tex1_16x16_%016llx_1", (unsigned long long)hash);
    EXPECT_EQ(texdump::name(1, 16, 16, false, i8.data(), nullptr, 0), expected);
    snprintf(expected, sizeof expected, "tex1_16x16_m_%016llx_1", (unsigned long long)hash);
    EXPECT_EQ(texdump::name(1, 16, 16, true, i8.data(), nullptr, 0), expected);

    // Partial blocks hash whole: a 5 × 3 RGBA8 texture spans two 64-byte blocks.
    const Bytes rgba8 = noise(128, 2);
    // Both sides round up to blocks of 4 x 4, so 5 x 3 is stored as 8 x 4 texels of 4 bytes: 128
    // bytes are hashed, not 5 * 3 * 4 = 60. The name still carries the real size.
    const std::string partial = texdump::name(6, 5, 3, false, rgba8.data(), nullptr, 0);
    const auto key = lumen::texture::parse_replacement_filename(partial + ".png");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->hash, XXH64(rgba8.data(), 128, 0));
    EXPECT_EQ(key->width, 5u);
    EXPECT_EQ(key->height, 3u);
    EXPECT_EQ(key->format, 6u);
    EXPECT_FALSE(key->has_tlut);
}

TEST(TexDumpName, PaletteHashCoversOnlyTheIndicesUsed)
{
    // A C8 texture using indices 4..9 of a 16-entry palette.
    Bytes c8(8 * 4);
    // With 32 texels the remainder runs through 0 to 5 several times, so both ends of the range, 4
    // and 9, do occur.
    for (size_t i = 0; i < c8.size(); ++i)
        c8[i] = u8(4 + i % 6);
    const Bytes palette = noise(32, 3);
    Bytes insideChanged = palette, outsideChanged = palette;
    // Entries are two bytes. This flips byte 19, the last one inside the used range; the two flips
    // below hit byte 20, just after it, and byte 6, in the entry just before it.
    insideChanged[9 * 2 + 1] ^= 1;
    outsideChanged[10 * 2] ^= 1;
    outsideChanged[3 * 2] ^= 1;

    const std::string base = texdump::name(9, 8, 4, false, c8.data(), palette.data(), 16);
    EXPECT_NE(texdump::name(9, 8, 4, false, c8.data(), insideChanged.data(), 16), base);
    EXPECT_EQ(texdump::name(9, 8, 4, false, c8.data(), outsideChanged.data(), 16), base);

    const auto key = lumen::texture::parse_replacement_filename(base + ".dds");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->has_tlut);
    // The range starts at entry 4, byte 8, and holds entries 4 to 9: 6 * 2 = 12 bytes.
    EXPECT_EQ(key->tlut_hash, XXH64(palette.data() + 8, 12, 0));

    struct Case {
        const char* name;
        const u8* tlut;
        u32 entries;
    };
    // Nine entries allow indices 0 to 8, so index 9 has no entry. The expected hash is then 0, the
    // same as with no palette, and not a hash of the part that exists.
    const Case kZero[] = {
        {"no palette", nullptr, 0},
        {"index 9 past the palette", palette.data(), 9},
    };
    for (const Case& c : kZero) {
        SCOPED_TRACE(c.name);
        const auto k = lumen::texture::parse_replacement_filename(
            texdump::name(9, 8, 4, false, c8.data(), c.tlut, c.entries) + ".dds");
        ASSERT_TRUE(k);
        EXPECT_EQ(k->tlut_hash, 0u);
    }

    // C4 sees both nibbles; C14X2 the low 14 bits of big-endian words.
    Bytes c4(32, 0x21);
    // Each byte 0x21 holds the indices 2 and 1, so the range is entries 1 to 2: 4 bytes from
    // offset 2. Looking at one nibble alone would give a single entry.
    const std::string c4Name = texdump::name(8, 8, 8, false, c4.data(), palette.data(), 16);
    EXPECT_EQ(lumen::texture::parse_replacement_filename(c4Name + ".dds")->tlut_hash,
              XXH64(palette.data() + 2, 4, 0));
    Bytes c14(32);
    for (size_t i = 0; i < c14.size(); i += 2) {
        c14[i] = 0xC0;  // the top two bits are not part of the index
        c14[i + 1] = 2;
    }
    // Every word is 0xC002, which masked to 14 bits is index 2: one entry, 2 bytes from offset 4.
    // Without the mask the index would lie far past the 16 entries.
    const std::string c14Name = texdump::name(10, 4, 4, false, c14.data(), palette.data(), 16);
    EXPECT_EQ(lumen::texture::parse_replacement_filename(c14Name + ".dds")->tlut_hash,
              XXH64(palette.data() + 4, 2, 0));
}

TEST(TexDumpDecode, ColourFormatsMatchTheRenderersConversion)
{
    struct Case {
        const char* name;
        u32 format, width, height;
    };
    // The last case has partial blocks: its data holds 8 x 4 texels, of which only 5 x 3 belong to
    // the picture, so the decoder has to skip the padding at the right and the bottom.
    const Case kCases[] = {
        {"I4", 0, 16, 8},    {"I8", 1, 8, 8},      {"IA4", 2, 8, 4},    {"IA8", 3, 4, 8},
        {"RGB565", 4, 8, 4}, {"RGB5A3", 5, 8, 8}, {"RGBA8", 6, 8, 4},  {"RGB5A3 5x3", 5, 5, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // 1024 bytes are more than any case reads; the largest need 128. Both converters get the
        // same buffer.
        const Bytes data = noise(size_t(1) << 10, c.format + 10);
        const lumen::gfx::ConvertedTexture ref =
            lumen::gfx::convert_texture(c.format, c.width, c.height, 1, data);
        EXPECT_EQ(decoded(c.format, c.width, c.height, data), ref.data);
    }
}

TEST(TexDumpDecode, ColourIndexAndCmpr)
{
    // Palette entries in every format against the renderer's palette path.
    const Bytes palette = noise(512, 20);
    const Bytes c8 = noise(8 * 4, 21);
    for (u32 tlutFormat : {0u, 1u, 2u}) {
        SCOPED_TRACE(tlutFormat);
        const auto ref = lumen::gfx::convert_texture_palette(9, 8, 4, 1, c8, GXTlutFmt(tlutFormat), 256, palette);
        EXPECT_EQ(decoded(9, 8, 4, c8, tlutFormat, palette, 256), ref.data);
    }
    // Without a palette, or past its end, texels are opaque magenta.
    const Bytes magenta = decoded(9, 8, 4, c8);
    for (size_t i = 0; i < magenta.size(); i += 4)
        ASSERT_EQ((Bytes{magenta[i], magenta[i + 1], magenta[i + 2], magenta[i + 3]}), (Bytes{255, 0, 255, 255}));
    // The byte 0x0F gives index 0, then index 15. Entry 0 is 0x801F in RGB5A3, where the top bit
    // selects opaque RGB555, so it is full blue; index 15 is past the single entry and turns
    // magenta.
    const Bytes few = decoded(8, 2, 1, Bytes(32, 0x0F), 2, Bytes{0x80, 0x1F}, 1);
    EXPECT_EQ(few, (Bytes{0, 0, 255, 255, 255, 0, 255, 255}));

    // CMPR: one sub-block each of four colours (thirds), three colours with
    // transparent black; other sub-blocks left zero (black, equal colours).
    Bytes cmpr(32, 0);
    // The first colour, 0xFFE0, is greater than 0x0821, which selects four colours. The index byte
    // 00 01 10 11 puts all four in the top row. For red, index 2 is (2 * 255 + 8) / 3 = 172 and
    // index 3 is (255 + 2 * 8) / 3 = 90.
    const u8 four[8] = {0xFF, 0xE0, 0x08, 0x21, 0b00011011, 0, 0, 0};  // yellow > near black
    // Here the first colour is the smaller one, so index 2 is the half-way mix, 255 / 2 = 127, and
    // index 3 is transparent.
    const u8 three[8] = {0x00, 0x1F, 0xF8, 0x00, 0b00011011, 0, 0, 0};  // blue < red
    std::copy(four, four + 8, cmpr.begin());
    // The second 8 bytes are the top right sub-block, so its texels start at x = 4. Its later
    // index bytes are zero, so the rows below the first show colour 0.
    std::copy(three, three + 8, cmpr.begin() + 8);
    const Bytes out = decoded(14, 8, 8, cmpr);
    const auto at = [&](u32 x, u32 y) {
        const size_t i = (size_t(y) * 8 + x) * 4;
        return Bytes{out[i], out[i + 1], out[i + 2], out[i + 3]};
    };
    EXPECT_EQ(at(0, 0), (Bytes{255, 255, 0, 255}));
    EXPECT_EQ(at(1, 0), (Bytes{8, 4, 8, 255}));
    EXPECT_EQ(at(2, 0), (Bytes{172, 171, 2, 255})) << "thirds, rounded down";
    EXPECT_EQ(at(3, 0), (Bytes{90, 87, 5, 255}));
    EXPECT_EQ(at(4, 0), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(at(6, 0), (Bytes{127, 0, 127, 255}));
    EXPECT_EQ(at(7, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(at(4, 1), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(at(0, 4), (Bytes{0, 0, 0, 255}));

    Bytes untouched = {1, 2, 3};
    // A format the decoder refuses must leave the output as it was. A zero width, tested last, is
    // a success instead and empties the output.
    EXPECT_FALSE(texdump::decodeRgba(7, 4, 4, cmpr.data(), 0, nullptr, 0, untouched));
    EXPECT_FALSE(texdump::decodeRgba(12, 4, 4, cmpr.data(), 0, nullptr, 0, untouched));
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
    EXPECT_TRUE(texdump::decodeRgba(6, 0, 4, cmpr.data(), 0, nullptr, 0, untouched));
    EXPECT_TRUE(untouched.empty());
}

TEST(TexDumpPng, LibpngReadsTheTexelsBack)
{
    struct Case {
        const char* name;
        u32 width, height;
    };
    // 200 × 100 rows make 80,100 raw bytes: two stored blocks.
    const Case kCases[] = {{"1x1", 1, 1}, {"odd 7x3", 7, 3}, {"several blocks", 200, 100}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Alpha is noise too, so the exact comparison would catch a writer or reader that changes
        // the colour of transparent texels.
        const Bytes rgba = noise(size_t(c.width) * c.height * 4, c.width);
        const fs::path path = outputDir() / "png" / (std::string(c.name) + ".png");
        ASSERT_TRUE(texdump::writePng(path.string(), c.width, c.height, rgba.data()));
        const std::optional<Image> back = readPng(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, c.width);
        EXPECT_EQ(back->height, c.height);
        EXPECT_EQ(back->rgba, rgba);
    }
    // The first case above left 1x1.png as a regular file, so it can't serve as a folder and the
    // write has to report failure.
    EXPECT_FALSE(texdump::writePng((outputDir() / "png" / "1x1.png" / "x.png").string(), 1, 1, Bytes(4).data()));
}

// Offset of the IDAT data in a file from encodePng: signature, IHDR chunk,
// then IDAT's length and type.
constexpr size_t kIdatData = 8 + 25 + 8;

TEST(TexDumpPng, StoredBlocksAndChecksums)
{
    const Bytes one = texdump::encodePng(1, 1, Bytes{9, 8, 7, 6}.data());
    // zlib header, a final stored block of 5 bytes (filter byte and texel), Adler-32.
    const Bytes idat(one.begin() + kIdatData, one.begin() + kIdatData + 2 + 5 + 5 + 4);
    // Each PNG row starts with a filter byte; 0 means the texels follow unchanged.
    const u8 raw[5] = {0, 9, 8, 7, 6};
    const uLong adler = adler32(adler32(0, nullptr, 0), raw, 5);
    // A stored block gives its length low byte first and then the complement: 5 is 05 00, and
    // 0xFFFA is FA FF. The Adler-32 is written high byte first.
    EXPECT_EQ(idat, (Bytes{0x78, 0x01, 1, 5, 0, 0xFA, 0xFF, 0, 9, 8, 7, 6, u8(adler >> 24), u8(adler >> 16),
                           u8(adler >> 8), u8(adler)}));
    // Every chunk's CRC as zlib computes it over type and data.
    for (size_t at = 8; at < one.size();) {
        const u32 length = u32(one[at]) << 24 | one[at + 1] << 16 | one[at + 2] << 8 | one[at + 3];
        // The CRC leaves out the length field but includes the 4 type bytes, hence length + 4 from
        // at + 4. A chunk without data is still checked over its type.
        const uLong crc = crc32(crc32(0, nullptr, 0), one.data() + at + 4, length + 4);
        const size_t end = at + 8 + length;
        EXPECT_EQ(u32(one[end]) << 24 | one[end + 1] << 16 | one[end + 2] << 8 | one[end + 3], u32(crc));
        at = end + 4;
    }

    const Bytes empty = texdump::encodePng(0, 0, nullptr);
    // With no rows the stream is a 2-byte zlib header, a 5-byte header of an empty final block and
    // 4 bytes of Adler-32, which is 1 for empty input.
    const Bytes stream(empty.begin() + kIdatData, empty.begin() + kIdatData + 11);
    EXPECT_EQ(stream, (Bytes{0x78, 0x01, 1, 0, 0, 0xFF, 0xFF, 0, 0, 0, 1}));

    // 200 × 100: blocks of 65,535 and 14,565 bytes, only the last final.
    const Bytes big = texdump::encodePng(200, 100, noise(80000, 5).data());
    EXPECT_EQ(big[kIdatData + 2], 0);
    EXPECT_EQ(big[kIdatData + 3] | big[kIdatData + 4] << 8, 65535);
    // A stored block's length has 16 bits, so 65,535 bytes is the most it holds. The next block
    // header follows the 2-byte zlib header, the first 5-byte block header and that data.
    const size_t second = kIdatData + 2 + 5 + 65535;
    EXPECT_EQ(big[second], 1);
    EXPECT_EQ(big[second + 1] | big[second + 2] << 8, 80100 - 65535);
}

TEST(TexDump, EachTextureIsWrittenOnceAsItsDecodedTexels)
{
    ASSERT_NE(texdump::directory(), nullptr);
    const fs::path dir = texdump::directory();
    const Bytes i8 = noise(16 * 16, 30);
    const fs::path file = dir / (texdump::name(1, 16, 16, false, i8.data(), nullptr, 0) + ".png");
    // A file left by an earlier run would make the check below pass without this call writing
    // anything.
    fs::remove(file);
    texdump::dump(1, 16, 16, false, i8.data(), 0, nullptr, 0);
    const std::optional<Image> png = readPng(file);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->rgba, decoded(1, 16, 16, i8));

    // With the file gone, the second dump can only be held back by what the process remembers, not
    // by a look at the disk.
    fs::remove(file);
    texdump::dump(1, 16, 16, false, i8.data(), 0, nullptr, 0);
    EXPECT_FALSE(fs::exists(file));

    // One index texture with two palettes that differ in the range it uses:
    // two files; the missing palette dumps magenta under palette hash 0.
    const Bytes c8 = noise(8 * 4, 31);
    const Bytes paletteA = noise(512, 32), paletteB = noise(512, 33);
    texdump::dump(9, 8, 4, false, c8.data(), 2, paletteA.data(), 256);
    texdump::dump(9, 8, 4, false, c8.data(), 2, paletteB.data(), 256);
    texdump::dump(9, 8, 4, false, c8.data(), 2, nullptr, 0);
    for (const Bytes* p : {&paletteA, &paletteB}) {
        const auto got = readPng(dir / (texdump::name(9, 8, 4, false, c8.data(), p->data(), 256) + ".png"));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->rgba, decoded(9, 8, 4, c8, 2, *p, 256));
    }
    const std::string missing = texdump::name(9, 8, 4, false, c8.data(), nullptr, 0);
    // The palette hash stands between the texture hash and the format, so sixteen zeros come right
    // before the final 9.
    EXPECT_NE(missing.find("_0000000000000000_9"), std::string::npos);
    const auto magenta = readPng(dir / (missing + ".png"));
    ASSERT_TRUE(magenta);
    EXPECT_EQ(magenta->rgba[0], 255);
    EXPECT_EQ(magenta->rgba[1], 0);

    // An undecodable format writes nothing.
    texdump::dump(7, 4, 4, false, c8.data(), 0, nullptr, 0);
    EXPECT_FALSE(fs::exists(dir / (texdump::name(7, 4, 4, false, c8.data(), nullptr, 0) + ".png")));
}

// Run only by the test below, in a fresh process of its own.
TEST(TexDumpOff, DISABLED_WritesNothing)
{
    // The usual test process has a folder, so this would fail there; the DISABLED_ prefix keeps it
    // out of normal runs. That no file appeared is checked by the parent.
    EXPECT_EQ(texdump::directory(), nullptr);
    const Bytes i8 = noise(16 * 16, 40);
    texdump::dump(1, 16, 16, false, i8.data(), 0, nullptr, 0);
}

TEST(TexDump, NothingWithoutAFolder)
{
    // A null value stands for a variable that is not set at all, the empty string for one set to
    // nothing; both must turn dumping off.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        const fs::path dir = outputDir() / (value ? "dump_off_empty" : "dump_off_unset");
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The child changes folder and environment and then replaces itself with a new run, so the
        // program sees the settings from its start and the parent keeps its own.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // _exit skips the exit handlers and buffered output copied from the parent. The codes
            // 2 and 3 tell a failed chdir or exec from a failed test, which ends with 1.
            if (chdir(dir.c_str()) != 0)
                _exit(2);
            setenv("QX_GFX_TEST_OWN_FOLDERS", "1", 1);
            if (value)
                setenv("QX_TEX_DUMP", value, 1);
            else
                unsetenv("QX_TEX_DUMP");
            // /proc/self/exe is the running test program itself. The second flag is needed because
            // the filter alone does not run a disabled test.
            execl("/proc/self/exe", "gfx_assets_tests", "--gtest_filter=TexDumpOff.DISABLED_WritesNothing",
                  "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(fs::is_empty(dir)) << "nothing written where the program runs";
    }
}

}  // namespace
