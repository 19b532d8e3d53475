/*
 * Turns the bytes of a PNG into a single level of 8-bit RGBA through libpng, whatever bit depth or
 * colour type they are stored in. A file is read whole into memory first, and libpng then pulls
 * from those bytes through a callback and a cursor. libpng reports an error by a long jump back
 * into the parser, so what has to be freed is owned by objects built before the recovery point.
 */
#include "lumen/texture/replacement/png.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "lumen/io.h"
#include "lumen/log.h"

namespace lumen::gfx::png {
namespace {

constexpr Module Log{"lumen::gfx::png"};

struct Cursor {
    std::span<const u8> bytes;
    size_t at = 0;
};

// What a decode builds. It lives on the heap, reached through a pointer set
// before the recovery point, so a long jump out of libpng leaves it whole
// and its destructor frees it.
struct Decode {
    Cursor cursor;
    std::vector<u8> pixels;
    std::vector<png_bytep> rows;
};

// Frees whatever has been created so far on each return, also the one taken after a long jump. The
// info struct may still be null when its creation fails.
struct Structs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Structs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

void readPngData(png_struct* png, unsigned char* out, size_t length)
{
    Cursor* cursor = static_cast<Cursor*>(png_get_io_ptr(png));
    // The cursor never passes the end, so the subtraction cannot wrap: with 10 bytes and at = 8, a
    // request for 3 fails against the 2 left. png_error does not return, it jumps to the recovery
    // point.
    if (length > cursor->bytes.size() - cursor->at) {
        png_error(png, "unexpected end of data");
        return;
    }
    std::memcpy(out, cursor->bytes.data() + cursor->at, length);
    cursor->at += length;
}

std::optional<ConvertedTexture> parse_png_bytes(std::span<const u8> bytes)
{
    Structs s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!s.png) {
        Log.error("png_create_read_struct failed");
        return std::nullopt;
    }
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        Log.error("png_create_info_struct failed");
        return std::nullopt;
    }
    const std::unique_ptr<Decode> decode = std::make_unique<Decode>();
    decode->cursor.bytes = bytes;
    Decode* const d = decode.get();

    if (setjmp(png_jmpbuf(s.png))) {
        Log.error("libpng encountered an error");
        return std::nullopt;
    }
    png_set_read_fn(s.png, &d->cursor, readPngData);
    // Must come before png_read_info, which checks the image size against these limits as it reads
    // the header.
    png_set_user_limits(s.png, kMaxDimension, kMaxDimension);
    png_read_info(s.png, s.info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    int compression = 0;
    int filter = 0;
    if (!png_get_IHDR(s.png, s.info, &width, &height, &bitDepth, &colorType, &interlace, &compression, &filter)) {
        Log.error("libpng unable to read IHDR");
        return std::nullopt;
    }
    // No conversion is set yet, so the row bytes are still those of the stored form. A 16384x16384
    // RGBA8 image takes 1073741824 bytes, so a file of fewer than 1032445 bytes is refused.
    if (u64(png_get_rowbytes(s.png, s.info)) * height > kMaxInflateRatio * bytes.size()) {
        Log.error("png image of {}x{} cannot be held by its {} bytes", width, height, bytes.size());
        return std::nullopt;
    }

    png_set_gray_to_rgb(s.png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA))
        png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
    png_set_expand(s.png);
    png_set_strip_16(s.png);
    png_set_interlace_handling(s.png);
    // After this call png_get_rowbytes gives the converted size: a row of 100 palette pixels goes
    // from 100 bytes at 8 bits to 400.
    png_read_update_info(s.png, s.info);
    const size_t rowBytes = png_get_rowbytes(s.png, s.info);
    if (rowBytes != size_t(width) * 4) {
        Log.error("libpng encountered an error");
        return std::nullopt;
    }

    // The row pointers point into pixels, so it must not be resized again before the image is
    // read.
    d->pixels.resize(rowBytes * height);
    d->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        d->rows[y] = d->pixels.data() + rowBytes * y;
    png_read_image(s.png, d->rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels fails as well.
    png_read_end(s.png, nullptr);

    ConvertedTexture t;
    t.format = wgpu::TextureFormat::RGBA8Unorm;
    t.width = width;
    t.height = height;
    t.mips = 1;
    t.data = std::move(d->pixels);
    return t;
}

std::optional<ConvertedTexture> load_png_file(const std::filesystem::path& path)
{
    const std::optional<std::vector<u8>> bytes = io::read_file(path);
    if (!bytes) {
        Log.error("failed to open file: {}", io::fs_path_to_string(path));
        return std::nullopt;
    }
    return parse_png_bytes(*bytes);
}

}  // namespace lumen::gfx::png
