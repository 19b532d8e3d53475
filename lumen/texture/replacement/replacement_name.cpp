/*
 * Converts pack file names to source keys, and keys back to file names and log text. Parsing
 * splits the stem at underscores and locates the hash from the front and the format from the back;
 * a part that does not fit rejects the whole name. Building writes the plain form without "_m",
 * "_arb" or "$", so the text may differ from the name a key was parsed from, but parsing it again
 * yields the same key.
 */
#include "lumen/texture/replacement/replacement_name.h"

#include <fmt/format.h>

#include <vector>

namespace lumen::texture {
namespace {

constexpr std::string_view kPrefix = "tex1_";

// Folds ASCII letters alone, so the result does not depend on the locale.
char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equals_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// Accepts digits up to f whatever the base; parse_u32 compares the result with its base itself.
int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<u64> parse_hash(std::string_view text, u64 wildcard)
{
    if (text == "$")
        return wildcard;
    return parse_hex(text);
}

}  // namespace

std::optional<u64> parse_hex(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    u64 value = 0;
    for (const char c : text) {
        const int digit = digit_value(c);
        if (digit < 0)
            return std::nullopt;
        // "1F" gives 1 * 16 + 15 = 31. Past 16 digits the unsigned value wraps and the leading
        // digits drop out.
        value = value * 16 + u64(digit);
    }
    return value;
}

std::optional<u32> parse_u32(std::string_view text, int base)
{
    if (text.empty() || base < 2 || base > 16)
        return std::nullopt;
    u64 value = 0;
    for (const char c : text) {
        const int digit = digit_value(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * u64(base) + u64(digit);
        // Tested after each digit, so the value stays under 2^32 and the next multiplication by at
        // most 16 cannot overflow 64 bits. "4294967296" fails on its last digit.
        if (value > 0xFFFFFFFF)
            return std::nullopt;
    }
    return u32(value);
}

std::optional<TextureSourceKey> parse_replacement_filename(std::string_view name)
{
    const size_t dot = name.rfind('.');
    // The 4 counts the dot and three letters of the extension.
    if (dot == std::string_view::npos || name.size() - dot != 4)
        return std::nullopt;
    const std::string_view extension = name.substr(dot);
    if (!equals_folded(extension, ".dds") && !equals_folded(extension, ".png"))
        return std::nullopt;
    const std::string_view stem = name.substr(0, dot);
    // Unlike the extension, the prefix must be in lower case.
    if (stem.size() < kPrefix.size() || !stem.starts_with(kPrefix))
        return std::nullopt;

    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = stem.find('_', start);
        parts.push_back(stem.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
        // Stops early on names with many underscores. The longest valid forms have six parts, such
        // as tex1, size, m, hash, palette, format.
        if (parts.size() > 6)
            return std::nullopt;
    }
    if (parts.size() > 6 || parts.size() < 4)
        return std::nullopt;

    TextureSourceKey key;
    const std::string_view size = parts[1];
    const size_t x = size.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    const std::optional<u32> width = parse_u32(size.substr(0, x), 10);
    const std::optional<u32> height = parse_u32(size.substr(x + 1), 10);
    if (!width || !height)
        return std::nullopt;
    key.width = *width;
    key.height = *height;

    // An "m" part moves the hash and what follows it back by one; the key itself does not record
    // it.
    const size_t hashAt = parts[2] == "m" ? 3 : 2;
    const size_t last = parts.size() - 1;
    if (last < hashAt)
        return std::nullopt;
    // Parts after the hash: one is the format, two are palette and format, or format and "arb".
    const size_t tail = last - hashAt;
    if (tail != 1 && tail != 2)
        return std::nullopt;
    const std::optional<u64> hash = parse_hash(parts[hashAt], kAnyTextureHash);
    if (!hash)
        return std::nullopt;
    key.hash = *hash;

    // With "arb" the format may be the hash part itself: tex1_8x8_14_arb.
    const bool arbitrary = parts[last] == "arb";
    // count spans the hash through the format. For tex1_8x8_14_arb, last is 3 and tail 1, so
    // formatAt is 2 and count 1: the same part gives hash 0x14 and format 14.
    const size_t formatAt = arbitrary ? last - 1 : last;
    const size_t count = arbitrary ? tail : tail + 1;
    const std::optional<u32> format = parse_u32(parts[formatAt], 10);
    if (!format)
        return std::nullopt;
    key.format = *format;

    // Three parts mean hash, palette, format. With "arb" count is at most 2, so such names carry
    // no palette.
    if (count == 3) {
        const std::optional<u64> palette = parse_hash(parts[hashAt + 1], kAnyPaletteHash);
        if (!palette)
            return std::nullopt;
        key.tlut_hash = *palette;
        key.has_tlut = true;
    }
    return key;
}

}  // namespace lumen::texture

namespace lumen::gfx::texture_replacement {

using lumen::texture::kAnyPaletteHash;
using lumen::texture::kAnyTextureHash;
using lumen::texture::TextureSourceKey;

std::string build_texture_replacement_name(const TextureSourceKey& key)
{
    // The additional hash part is what tells the parser that the key has a palette.
    if (key.has_tlut)
        return fmt::format("tex1_{}x{}_{:016x}_{:016x}_{}.dds", key.width, key.height, key.hash, key.tlut_hash,
                           key.format);
    return fmt::format("tex1_{}x{}_{:016x}_{}.dds", key.width, key.height, key.hash, key.format);
}

std::string format_source_key_for_log(const TextureSourceKey& key)
{
    const std::string hash = key.hash == kAnyTextureHash ? "$" : fmt::format("{:016x}", key.hash);
    if (!key.has_tlut)
        return fmt::format("{}x{} tex={} fmt={}", key.width, key.height, hash, key.format);
    const std::string palette = key.tlut_hash == kAnyPaletteHash ? "$" : fmt::format("{:016x}", key.tlut_hash);
    return fmt::format("{}x{} tex={} tlut={} fmt={}", key.width, key.height, hash, palette, key.format);
}

}  // namespace lumen::gfx::texture_replacement
