// A PNG writer small enough to need no library: RGBA8 rows, filter 0, in
// stored (uncompressed) deflate blocks. Dumps are written once and edited
// by hand, so size does not matter and speed barely does.
#include "runtime/gfx/texdump.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace rt::gfx::texdump {
namespace {

// Builds a complete PNG in memory and puts it on disk under its final name in one step. encodePng
// prefixes each row with a filter byte, has zlibStored wrap the rows as uncompressed deflate data,
// and frames the parts with chunk, which adds length and checksum. writePng saves the result to a
// temporary file and renames it. The limit here is the largest length a stored block's 16-bit
// field can hold.
constexpr u32 kMaxStoredBlock = 65535;

// The CRC-32 remainder of each byte value, built on first use, lets chunk process a byte per step.
const std::array<u32, 256>& crcTable()
{
    static const std::array<u32, 256> s_table = [] {
        std::array<u32, 256> t{};
        for (u32 n = 0; n < 256; ++n) {
            u32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return s_table;
}

void putBe32(std::vector<u8>& out, u32 v)
{
    out.insert(out.end(), {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)});
}

void chunk(std::vector<u8>& file, const char type[4], const std::vector<u8>& data)
{
    putBe32(file, u32(data.size()));
    // Taken after the length field, because the checksum covers the type and the data but not the
    // length. An empty chunk such as IEND still gets a checksum over its four type bytes.
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    const std::array<u32, 256>& table = crcTable();
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = start; i < file.size(); ++i)
        crc = table[(crc ^ file[i]) & 0xFF] ^ (crc >> 8);
    putBe32(file, crc ^ 0xFFFFFFFFu);
}

std::vector<u8> zlibStored(const std::vector<u8>& raw)
{
    std::vector<u8> z = {0x78, 0x01};
    size_t at = 0;
    // The body runs at least once, so empty input still gets its closing block. 100000 bytes
    // become blocks of 65535 and 34465, with only the second flagged as last.
    do {
        const u32 len = u32(std::min<size_t>(raw.size() - at, kMaxStoredBlock));
        const bool last = at + len == raw.size();
        // After the flag come the length and its complement, low byte first: length 5 is written
        // as 05 00 FA FF.
        z.insert(z.end(), {u8(last ? 1 : 0), u8(len), u8(len >> 8), u8(~len), u8(~len >> 8)});
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + len);
        at += len;
    } while (at < raw.size());
    // Adler-32 over the uncompressed bytes, which ends the zlib stream high byte first, unlike the
    // block lengths.
    u32 s1 = 1, s2 = 0;
    for (u8 b : raw) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    putBe32(z, s2 << 16 | s1);
    return z;
}

}  // namespace

std::vector<u8> encodePng(u32 width, u32 height, const u8* rgba)
{
    const size_t rowBytes = size_t(width) * 4;
    std::vector<u8> raw;
    raw.reserve((rowBytes + 1) * height);
    for (u32 y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba + y * rowBytes, rgba + (y + 1) * rowBytes);
    }
    std::vector<u8> header;
    putBe32(header, width);
    putBe32(header, height);
    // The three zeros are the compression, filter and interlace methods.
    header.insert(header.end(), {8, 6, 0, 0, 0});

    std::vector<u8> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", zlibStored(raw));
    chunk(file, "IEND", {});
    return file;
}

bool writePng(const std::string& path, u32 width, u32 height, const u8* rgba)
{
    const std::filesystem::path p(path);
    std::error_code ec;
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    // Written beside and renamed into place, so a reader (or another
    // process writing the same picture) never sees half a file.
    const std::filesystem::path tmp = p.string() + "." + std::to_string(getpid()) + ".tmp";
    {
        // The enclosing scope closes the stream before the rename below.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        const std::vector<u8> file = encodePng(width, height, rgba);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        // Flushing brings write errors, such as a full disk, to light before the temporary file
        // can replace a good picture.
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::filesystem::rename(tmp, p, ec);
    // A failed rename leaves the target alone, and the temporary file is removed.
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace rt::gfx::texdump
