// The "tex1_" file-name grammar read and written: names packs use, names the
// parser must refuse, and names the builders make parsing back to their key.
#include "lumen/texture/replacement/replacement_name.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace lumen::texture;
using lumen::gfx::texture_replacement::build_texture_replacement_name;
using lumen::gfx::texture_replacement::format_source_key_for_log;

// Takes the fields in the key's own order. hasTlut is passed separately because a palette hash of
// 0 alone doesn't say whether the name had a palette part.
TextureSourceKey key(u64 hash, u64 tlut, u32 width, u32 height, u32 format, bool hasTlut)
{
    return {hash, tlut, width, height, format, hasTlut};
}

// The form is tex1_WxH, an optional "m", the hash, an optional palette hash, the format and an
// optional "arb". The ending and the hex digits may be in either case; hashes are hex while sizes
// and format are decimal.
TEST(ReplacementName, AcceptedNamesGiveTheirKeys)
{
    struct Case {
        const char* name;
        TextureSourceKey expected;
    };
    // In "tex1_8x8_14_arb" one part serves twice: as the hash it is read as 0x14, as the format it
    // is decimal 14. The 17-digit hash loses its first digit and keeps the last 16. A "$" becomes
    // the wildcard of its position, so the first gives kAnyTextureHash and the second
    // kAnyPaletteHash.
    const Case kCases[] = {
        {"tex1_64x32_0123456789abcdef_14.dds", key(0x0123456789ABCDEF, 0, 64, 32, 14, false)},
        {"tex1_64x32_0123456789abcdef_14.DDS", key(0x0123456789ABCDEF, 0, 64, 32, 14, false)},
        {"tex1_64x32_0123456789ABCDEF_14.PnG", key(0x0123456789ABCDEF, 0, 64, 32, 14, false)},
        {"tex1_8x8_m_00000000000000ff_0000000000001234_9.png", key(0xFF, 0x1234, 8, 8, 9, true)},
        {"tex1_8x8_$_5.dds", key(kAnyTextureHash, 0, 8, 8, 5, false)},
        {"tex1_8x8_ab_$_9.dds", key(0xAB, kAnyPaletteHash, 8, 8, 9, true)},
        {"tex1_8x8_$_$_9.dds", key(kAnyTextureHash, kAnyPaletteHash, 8, 8, 9, true)},
        {"tex1_8x8_ab_14_arb.dds", key(0xAB, 0, 8, 8, 14, false)},
        {"tex1_8x8_14_arb.dds", key(0x14, 0, 8, 8, 14, false)},
        {"tex1_8x8_m_ab_14_arb.dds", key(0xAB, 0, 8, 8, 14, false)},
        {"tex1_8x8_1123456789abcdef0_14.dds", key(0x123456789ABCDEF0, 0, 8, 8, 14, false)},
        {"tex1_4294967295x1_ab_14.dds", key(0xAB, 0, 4294967295u, 1, 14, false)},
        {"tex1_0x0_0_0.dds", key(0, 0, 0, 0, 0, false)},
        // "has_tlut" follows the name, not the format.
        {"tex1_8x8_ab_cd_14.dds", key(0xAB, 0xCD, 8, 8, 14, true)},
        {"tex1_8x8_ab_9.dds", key(0xAB, 0, 8, 8, 9, false)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<TextureSourceKey> parsed = parse_replacement_filename(c.name);
        // Stops the case here, since the next line dereferences the result.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.expected);
    }
}

// A refused name gives an empty optional, never a partly filled key.
TEST(ReplacementName, MalformedNamesAreRefused)
{
    // Many of these are one step away from an accepted name. 4294967296 is 2^32, one more than the
    // largest width accepted above, and "Tex1" shows that the prefix is case-sensitive although
    // the ending is not.
    const char* const kNames[] = {
        "tex1_64x32_0123456789abcdef_14.jpg",
        "tex1_64x32_0123456789abcdef_14.dd",
        "tex1_64x32_0123456789abcdef_14.ddss",
        "tex1_64x32_0123456789abcdef_14",
        "tex1_64x32_0123456789abcdef_14.",
        "Tex1_64x32_0123456789abcdef_14.dds",
        "tex2_64x32_0123456789abcdef_14.dds",
        "tex1.dds",
        "tex1_.dds",
        "tex1_8x8_ab.dds",                 // too few parts
        "tex1_8x8_m_a_b_c_14.dds",         // seven parts
        "tex1_8x8_ab_cd_9_arb.dds",        // a palette and "arb"
        "tex1_8x8_ab_cd_ef_9.dds",         // three parts after the hash
        "tex1_8x8_m_14.dds",               // "m" and nothing after the hash
        "tex1_8xx8_ab_14.dds",
        "tex1_x8_ab_14.dds",
        "tex1_8x_ab_14.dds",
        "tex1_88_ab_14.dds",
        "tex1_4294967296x8_ab_14.dds",
        "tex1_8x8_ab_1a.dds",              // format with a non-digit
        "tex1_8x8_ab_-1.dds",
        "tex1_8x8_abg_14.dds",             // hash outside 0-9, a-f
        "tex1_8x8__14.dds",                // empty hash
        "tex1_8x8_ab_14_.dds",             // empty format after a trailing '_'
        "tex1_8x8_ab_zz_14.dds",           // palette outside 0-9, a-f
        "tex1_8x8_ab_14_arb_.dds",
        "tex1_8x8_ab_4294967296.dds",
    };
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_replacement_filename(name));
    }
}

// Writing and then reading a key must give back each field, has_tlut included, or a dumped file
// could not be used as a replacement for the texture it came from.
TEST(ReplacementName, BuiltNamesParseBackToTheirKey)
{
    // The last key lies just below the reserved values: the wildcards are ~0 for the texture and
    // ~0 - 1 for the palette, so ~0 - 2 and ~0 - 3 must survive as ordinary hashes. The zero key
    // checks that padding keeps an all-zero hash readable.
    const TextureSourceKey kKeys[] = {
        key(0x0123456789ABCDEF, 0, 64, 32, 14, false),
        key(0xFF, 0x1234, 8, 8, 9, true),
        key(0, 0, 1, 1, 0, false),
        key(kAnyTextureHash, 0x77, 16, 4, 8, true),
        key(0x5, kAnyPaletteHash, 1024, 1024, 10, true),
        key(~u64(0) - 2, ~u64(0) - 3, 4294967295u, 4294967295u, 4294967295u, true),
    };
    for (const TextureSourceKey& k : kKeys) {
        const std::string name = build_texture_replacement_name(k);
        SCOPED_TRACE(name);
        const std::optional<TextureSourceKey> parsed = parse_replacement_filename(name);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, k);
    }
    // Without has_tlut no palette part is written, so the name has one hash.
    EXPECT_EQ(build_texture_replacement_name(key(0x0123456789ABCDEF, 0, 64, 32, 14, false)),
              "tex1_64x32_0123456789abcdef_14.dds");
    // Both hashes are padded to 16 digits: 0xFF becomes 00000000000000ff.
    EXPECT_EQ(build_texture_replacement_name(key(0xFF, 0x1234, 8, 8, 9, true)),
              "tex1_8x8_00000000000000ff_0000000000001234_9.dds");
    // The digits are the wildcards' own values, so such a name still parses back to the same key.
    EXPECT_EQ(build_texture_replacement_name(key(kAnyTextureHash, kAnyPaletteHash, 8, 8, 9, true)),
              "tex1_8x8_ffffffffffffffff_fffffffffffffffe_9.dds")
        << "wildcards are written as digits, never as '$'";
}

// The log form is for reading and differs from file names: wildcards appear as "$".
TEST(ReplacementName, LogFormShowsWildcardsAsDollars)
{
    struct Case {
        TextureSourceKey key;
        const char* expected;
    };
    // The "tlut=" field follows has_tlut, not the hash value, so the keys without a palette leave
    // it out.
    const Case kCases[] = {
        {key(0xAB, 0, 64, 32, 14, false), "64x32 tex=00000000000000ab fmt=14"},
        {key(0xAB, 0xCD, 8, 8, 9, true), "8x8 tex=00000000000000ab tlut=00000000000000cd fmt=9"},
        {key(kAnyTextureHash, kAnyPaletteHash, 8, 8, 9, true), "8x8 tex=$ tlut=$ fmt=9"},
        {key(kAnyTextureHash, 0, 4, 4, 5, false), "4x4 tex=$ fmt=5"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(format_source_key_for_log(c.key), c.expected);
}

// The two parsers treat excess differently: parse_hex drops leading digits, parse_u32 refuses a
// value that doesn't fit.
TEST(ReplacementName, NumbersParseStrictly)
{
    EXPECT_EQ(parse_hex("fF09"), 0xFF09u);
    // Seventeen digits: the leading 1 falls away and the sixteen zeros remain.
    EXPECT_EQ(parse_hex("10000000000000000"), 0u) << "the last 16 digits are kept";
    EXPECT_FALSE(parse_hex(""));
    // No prefix is allowed; the "x" counts as a bad digit.
    EXPECT_FALSE(parse_hex("0x1"));
    EXPECT_EQ(parse_u32("4294967295", 10), 4294967295u);
    EXPECT_FALSE(parse_u32("4294967296", 10));
    EXPECT_FALSE(parse_u32("", 10));
    // Signs are refused even where the value would fit.
    EXPECT_FALSE(parse_u32("+1", 10));
    // Not a digit in base 10, though base 16 takes letters, as the next line shows.
    EXPECT_FALSE(parse_u32("a", 10));
    EXPECT_EQ(parse_u32("ff", 16), 255u);
}

}  // namespace
