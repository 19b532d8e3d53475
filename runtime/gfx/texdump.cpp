// The dump itself: names in the texture-pack grammar, and each name written
// once per run.
#include "runtime/gfx/texdump.h"

#include <xxhash.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "runtime/gfx/texdump_blocks.h"

namespace rt::gfx::texdump {
namespace {

// Names a texture after its contents and writes each name's picture at most once per run. dump
// stops early without a folder or data, builds the name, and records it in a shared set before
// decoding and writing the PNG. Colour-index formats also hash the part of the palette their
// texels reach, so the same texels with different colours in that range get different names. The
// set's lock is held through the write, so threads dump one at a time.
bool isColourIndex(u32 format) { return format == 8 || format == 9 || format == 10; }

// The hash of the palette entries the texels use, or 0 when that range is
// not wholly in the palette.
u64 paletteHash(u32 format, const u8* data, u64 bytes, const u8* tlut, u32 tlutEntries)
{
    // The range starts inverted, so an image without texels leaves largest below smallest and
    // yields 0. Indices 3, 7 and 5 give the range 3 to 7: ten bytes hashed from byte 6 of the
    // palette.
    u32 smallest = 0xFFFF, largest = 0;
    const auto see = [&](u32 index) {
        smallest = index < smallest ? index : smallest;
        largest = index > largest ? index : largest;
    };
    if (format == 8) {
        for (u64 i = 0; i < bytes; ++i) {
            see(data[i] >> 4);
            see(data[i] & 15);
        }
    } else if (format == 9) {
        for (u64 i = 0; i < bytes; ++i)
            see(data[i]);
    } else {
        // The index is the low 14 bits of a big-endian pair; the top two bits are masked off.
        for (u64 i = 0; i + 1 < bytes; i += 2)
            see(be16(data + i) & 0x3FFF);
    }
    if (!tlut || largest >= tlutEntries || largest < smallest)
        return 0;
    return XXH64(tlut + size_t(smallest) * 2, size_t(largest - smallest + 1) * 2, 0);
}

struct Dumped {
    std::mutex m;
    std::set<std::string> done;
};

Dumped& dumped()
{
    // Never deleted, so the mutex and the set outlive static destructors that might still lead
    // here.
    static Dumped* s_dumped = new Dumped;
    return *s_dumped;
}

}  // namespace

const char* directory()
{
    static const std::string s_dir = [] {
        const char* value = std::getenv("QX_TEX_DUMP");
        return std::string(value ? value : "");
    }();
    return s_dir.empty() ? nullptr : s_dir.c_str();
}

std::string name(u32 format, u32 width, u32 height, bool mipmapped, const u8* data, const u8* tlut,
                 u32 tlutEntries)
{
    // Counts whole blocks, so padding is hashed too: a 10 x 10 image in format 14 covers 2 x 2
    // blocks, 128 bytes, all of which must be readable at data.
    const u64 bytes = levelBytes(format, width, height);
    const u64 hash = XXH64(data, size_t(bytes), 0);
    const char* mip = mipmapped ? "_m" : "";
    // The longest name, with ten-digit numbers and both hashes, is 73 characters.
    char text[96];
    if (isColourIndex(format)) {
        const u64 palette = paletteHash(format, data, bytes, tlut, tlutEntries);
        std::snprintf(text, sizeof text, "tex1_%ux%u%s_%016" PRIx64 "_%016" PRIx64 "_%u", width, height, mip, hash,
                      palette, format);
    } else {
        std::snprintf(text, sizeof text, "tex1_%ux%u%s_%016" PRIx64 "_%u", width, height, mip, hash, format);
    }
    return text;
}

void dump(u32 format, u32 width, u32 height, bool mipmapped, const u8* data, u32 tlutFormat, const u8* tlut,
          u32 tlutEntries)
{
    const char* dir = directory();
    if (!dir || !data)
        return;
    const std::string file = name(format, width, height, mipmapped, data, tlut, tlutEntries);
    Dumped& d = dumped();
    std::lock_guard lock(d.m);
    // The name goes in before decoding: a texture that cannot be decoded is
    // not tried again.
    if (d.done.size() > kMaxDumps || !d.done.insert(file).second)
        return;
    std::vector<u8> rgba;
    if (!decodeRgba(format, width, height, data, tlutFormat, tlut, tlutEntries, rgba))
        return;
    std::error_code ec;
    // The error is not checked here: if the folder is missing, writePng fails to open its file.
    std::filesystem::create_directories(dir, ec);
    writePng((std::filesystem::path(dir) / (file + ".png")).string(), width, height, rgba.data());
}

}  // namespace rt::gfx::texdump
