// DDS files, a mode-6 decoder written from the BC7 format, and Pillow.
#include "tests/runtime/gfx/block_reference.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace gfxtest {
namespace {

// Stores `v` lowest byte first, the order DDS headers use, whatever the host's own order. `b` must
// already reach `at + 4`.
void put32(Bytes& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = u8(v >> (8 * i));
}

// Reads from the low end of each byte upwards; the first bit read becomes bit 0 of the result.
// `at` advances by `count`, so the order of the calls is the layout of the block.
u32 bits(const u8* block, u32& at, u32 count)
{
    u32 v = 0;
    for (u32 i = 0; i < count; ++i, ++at)
        v |= u32(block[at / 8] >> (at % 8) & 1) << i;
    return v;
}

}  // namespace

Bytes ddsFile(u32 width, u32 height, u32 mips, const char* fourCC, u32 dxgi, const Bytes& blocks)
{
    const bool dx10 = std::strcmp(fourCC, "DX10") == 0;
    // The 4-byte magic and 124-byte header make 128; the DX10 extension adds 20. Fields not
    // written below stay zero.
    Bytes f(dx10 ? 148 : 128, 0);
    std::memcpy(f.data(), "DDS ", 4);
    put32(f, 4, 124);
    put32(f, 8, 0x1007 | (mips > 1 ? 0x20000 : 0));
    put32(f, 12, height);
    put32(f, 16, width);
    put32(f, 28, mips);
    put32(f, 76, 32);
    put32(f, 80, 4);
    std::memcpy(f.data() + 84, fourCC, 4);
    put32(f, 108, 0x1000 | (mips > 1 ? 0x400008 : 0));
    if (dx10) {
        put32(f, 128, dxgi);
        put32(f, 132, 3);
        put32(f, 140, 1);
    }
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

Bytes decodeBc7Mode6(const u8* block)
{
    u32 at = 0;
    if (bits(block, at, 7) != 0x40)
        return {};
    u32 e[2][4];
    // Both endpoints of one channel come before the next channel. Bit 0 stays free for the
    // endpoint's P-bit, read after all the colours: 127 << 1 | 1 is 255.
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 2; ++i)
            e[i][ch] = bits(block, at, 7) << 1;
    for (int i = 0; i < 2; ++i) {
        const u32 p = bits(block, at, 1);
        for (int ch = 0; ch < 4; ++ch)
            e[i][ch] |= p;
    }
    static constexpr u32 kWeights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
    Bytes out(64);
    for (int t = 0; t < 16; ++t) {
        // Texel 0 is the anchor: its index has an implied top bit of 0, so only 3 bits are stored.
        // That makes 7 + 56 + 2 + 3 + 60 = 128 bits.
        const u32 w = kWeights[bits(block, at, t == 0 ? 3 : 4)];
        for (int ch = 0; ch < 4; ++ch)
            out[t * 4 + ch] = u8((e[0][ch] * (64 - w) + e[1][ch] * w + 32) >> 6);
    }
    return out;
}

Bytes decodeBc7Image(const Bytes& dds, u32 width, u32 height)
{
    Bytes out(size_t(width) * height * 4);
    const u32 blocksX = width / 4;
    for (u32 by = 0; by < height / 4; ++by)
        for (u32 bx = 0; bx < blocksX; ++bx) {
            // The fixed 148 skips a DX10 header, so files with another fourCC do not fit here.
            // Block (1, 1) of a 16-wide image is number 5, at byte 228.
            const Bytes texels = decodeBc7Mode6(dds.data() + 148 + (size_t(by) * blocksX + bx) * 16);
            if (texels.empty())
                return {};
            for (u32 i = 0; i < 16; ++i)
                std::memcpy(out.data() + ((size_t(by) * 4 + i / 4) * width + bx * 4 + i % 4) * 4, &texels[i * 4], 4);
        }
    return out;
}

Bytes pillowDecode(const std::filesystem::path& dds)
{
    const std::filesystem::path raw = dds.string() + ".rgba";
    const std::string command = std::string(QX_PILLOW_PYTHON) +
                                " -c \"import sys; from PIL import Image; "
                                "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
                                dds.string() + "' '" + raw.string() + "'";
    // A failed command gives an empty result, which callers detect by its size.
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace gfxtest
