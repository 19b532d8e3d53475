/*
 * Builds DDS and PNG files in memory and puts them on disk for the texture-pack tests. For DDS, a
 * header description is filled in first, may then be changed by the test, and is finally
 * serialised in front of block data made by the single-colour block builders. PNG images go
 * through libpng, whose output is collected in a byte vector by a write callback. The scratch
 * folder gives a test a place for these files and removes them afterwards.
 */
#include "tests/lumen/texture/pack_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <fstream>

namespace lumen::test {
namespace {

// Shifting writes the low byte first whatever the byte order of the host, as DDS headers need.
void put32(Bytes& out, u32 value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(u8(value >> (8 * i)));
}

// Bits written from the least significant end, as BC7 blocks are read.
class BitWriter {
public:
    void put(u64 value, u32 bits)
    {
        // Bit i of the value lands in bit m_at % 8 of byte m_at / 8, and m_at carries on across
        // calls. The array has room for 128 bits, which is one BC7 block; callers must not put
        // more.
        for (u32 i = 0; i < bits; ++i, ++m_at) {
            if (value >> i & 1)
                m_bytes[m_at / 8] |= u8(1u << (m_at % 8));
        }
    }
    Bytes bytes() const { return Bytes(m_bytes.begin(), m_bytes.end()); }

private:
    std::array<u8, 16> m_bytes{};
    u32 m_at = 0;
};

// libpng hands over the file in pieces, so each one is appended to the vector registered with
// png_set_write_fn.
void write_png(png_structp png, png_bytep data, png_size_t length)
{
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

}  // namespace

// The array of five takes exactly four characters and the terminator. The first character goes
// into the low byte, so put32 writes them in reading order: "DX10" becomes 0x30315844. The u8
// casts keep a negative char from spreading its sign into the other bytes.
u32 four_cc(const char (&text)[5])
{
    return u32(u8(text[0])) | u32(u8(text[1])) << 8 | u32(u8(text[2])) << 16 | u32(u8(text[3])) << 24;
}

DdsFields dds_fields(u32 width, u32 height, u32 mips, const char (&code)[5], u32 dxgi)
{
    DdsFields f;
    f.width = width;
    f.height = height;
    f.mipCount = mips;
    f.fourCC = four_cc(code);
    // One level keeps the defaults. From two levels on, flags go from 0x1007 to 0x21007 and caps
    // from 0x1000 to 0x401008.
    if (mips >= 2) {
        f.flags |= 0x20000;
        f.caps |= 0x400008;
    }
    if (f.fourCC == four_cc("DX10")) {
        f.dx10 = true;
        f.dxgiFormat = dxgi;
    }
    return f;
}

DdsFields dds_rgba_fields(u32 width, u32 height, u32 mips, bool bgra)
{
    DdsFields f = dds_fields(width, height, mips, "\0\0\0\0");
    f.pixelFormatFlags = 0x41;
    f.rgbBitCount = 32;
    // BGRA differs from RGBA in the red and blue masks alone; green and alpha sit in the same
    // bytes in both.
    const u32 red = bgra ? 0xFF0000 : 0xFF;
    const u32 blue = bgra ? 0xFF : 0xFF0000;
    f.masks[0] = red;
    f.masks[1] = 0xFF00;
    f.masks[2] = blue;
    f.masks[3] = 0xFF000000;
    return f;
}

// The order of the calls is the file layout, with height ahead of width. The magic and header take
// 4 + 124 = 128 bytes, and the extended header adds 20. Fields are written as given, so changing
// headerSize alters the stored number but not the bytes that follow.
Bytes dds_file(const DdsFields& f, std::span<const u8> data)
{
    Bytes out;
    put32(out, four_cc("DDS "));
    put32(out, f.headerSize);
    put32(out, f.flags);
    put32(out, f.height);
    put32(out, f.width);
    put32(out, 0);  // pitch
    put32(out, 0);  // depth
    put32(out, f.mipCount);
    for (int i = 0; i < 11; ++i)
        put32(out, 0);
    put32(out, f.pixelFormatSize);
    put32(out, f.pixelFormatFlags);
    put32(out, f.fourCC);
    put32(out, f.rgbBitCount);
    for (const u32 mask : f.masks)
        put32(out, mask);
    put32(out, f.caps);
    put32(out, f.caps2);
    for (int i = 0; i < 3; ++i)
        put32(out, 0);
    if (f.dx10) {
        put32(out, f.dxgiFormat);
        put32(out, f.dimension);
        put32(out, 0);
        put32(out, f.arraySize);
        put32(out, 0);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes bc1_block(u16 rgb565)
{
    // colour0 > colour1 keeps the four-colour mode; every index picks colour0.
    return {u8(rgb565), u8(rgb565 >> 8), 0, 0, 0, 0, 0, 0};
}

Bytes bc3_block(u16 rgb565, u8 alpha)
{
    // The alpha half comes first: two endpoints, then six bytes of indices. Zero indices pick the
    // first endpoint, so the whole block has the given alpha.
    Bytes block = {alpha, 0, 0, 0, 0, 0, 0, 0};
    const Bytes colour = bc1_block(rgb565);
    block.insert(block.end(), colour.begin(), colour.end());
    return block;
}

Bytes bc7_block(Rgba rgba)
{
    // Mode 6: seven bits per channel and endpoint plus one shared low bit
    // per endpoint; index 0 everywhere gives endpoint 0.
    BitWriter bits;
    // The mode is told by the position of the lowest set bit: six zeros and a one select mode 6.
    bits.put(1u << 6, 7);
    for (const u8 channel : rgba) {
        // The same seven high bits go to both endpoints, channel by channel.
        bits.put(channel >> 1, 7);
        bits.put(channel >> 1, 7);
    }
    // Red's low bit serves all four channels, hence the equal parity they need: 200 is stored as
    // 100 and bit 0, and read back as 100 * 2 + 0. This ends at bit 65, and the untouched zeros
    // after it are the indices.
    bits.put(rgba[0] & 1, 1);
    bits.put(rgba[0] & 1, 1);
    return bits.bytes();
}

Bytes repeat(const Bytes& block, u64 count)
{
    Bytes out;
    for (u64 i = 0; i < count; ++i)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

u64 blocks_of(u32 width, u32 height)
{
    // Sides round up to blocks of four: 6x6 gives 2 * 2 = 4 blocks. A side of 0 gives 3 / 4 = 0
    // and is raised to 1.
    return u64(std::max(1u, (width + 3) / 4)) * std::max(1u, (height + 3) / 4);
}

Bytes png_file(u32 width, u32 height, int colorType, int bitDepth, const Bytes& rows, const Bytes& palette,
               const Bytes& alpha)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // The caller gets an empty vector along with the recorded test failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test image";
        return {};
    }
    png_set_write_fn(png, &out, write_png, nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
    // Palette and transparency must be set before png_write_info, which writes out the header
    // chunks.
    if (!colours.empty())
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
    if (!alpha.empty())
        png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
    png_write_info(png, info);
    // The row length follows from the data, which also suits packed pixels: two 4-bit pixels make
    // a row of one byte. The height must not be zero, and the rows must be of equal length.
    const size_t rowBytes = rows.size() / height;
    for (u32 y = 0; y < height; ++y)
        png_write_row(png, rows.data() + rowBytes * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes png_rgba(u32 width, u32 height, Rgba colour)
{
    Bytes rows;
    for (u64 i = 0; i < u64(width) * height; ++i)
        rows.insert(rows.end(), colour.begin(), colour.end());
    return png_file(width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows);
}

// ASSERT_TRUE leaves just this function; the test that called it is marked as failed but runs on.
void write_bytes(const std::filesystem::path& path, std::span<const u8> bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

// Process id and test name keep test processes running side by side apart. A second object in the
// same test would get the same path and empty it, so use one per test.
ScratchFolder::ScratchFolder()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("lumen-pack-") + std::to_string(getpid());
    if (test)
        name += std::string("-") + test->test_suite_name() + "-" + test->name();
    // Names of parameterised tests contain slashes, which would turn the folder name into nested
    // folders.
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    m_path = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

ScratchFolder::~ScratchFolder()
{
    // The overload with an error code reports a failed removal without throwing, as a destructor
    // must not let an exception out.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace lumen::test
