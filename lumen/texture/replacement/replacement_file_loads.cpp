// The loads the loader threads run: pack and virtual files decoded whole,
// with their separate mip files, the guarded virtual reads, and the checks a
// decoded texture passes before it is used.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <system_error>

#include "lumen/io.h"
#include "lumen/log.h"
#include "lumen/texture/format_info.h"
#include "lumen/texture/replacement/dds.h"
#include "lumen/texture/replacement/loader_jobs.h"
#include "lumen/texture/replacement/png.h"
#include "lumen/texture/texture_backend.h"

namespace lumen::texture::detail {
namespace {

namespace dds = gfx::dds;
namespace fs = std::filesystem;
using gfx::ConvertedTexture;

constexpr Module Log{"lumen::texture"};

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The size test comes first because it keeps `text.end() - suffix.size()` inside the text; a
// shorter text is simply no match.
bool ends_with_folded(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                      [](char a, char b) { return fold(a) == fold(b); });
}

bool is_png_name(std::string_view name)
{
    const size_t dot = name.rfind('.');
    // The dot must stand exactly four characters before the end, so the suffix is compared without
    // it: in "a.png" the dot is at 1 and 5 - 1 is 4. A name that merely ends in "png" without that
    // dot is not taken for a PNG.
    return dot != std::string_view::npos && name.size() - dot == 4 && ends_with_folded(name, "png");
}

u32 level_size(u32 size, u32 level)
{
    // Shifting a u32 by 32 or more is undefined, so such levels give 0 before the clamp. A side of
    // 5 goes 5, 2, 1 and then stays at 1 where the shift would reach 0.
    return std::max(1u, level < 32 ? size >> level : 0);
}

// Decodes a further level by name; sets `missing` when there is no such file.
using FetchTexture = std::function<std::optional<ConvertedTexture>(const std::string& name, bool& missing)>;

// Makes one texture of a one-level base and its level files "<stem>_mip<n>".
// A missing, unreadable or mismatched level ends the chain with the levels
// found before it.
std::optional<ConvertedTexture> add_mip_files(ConvertedTexture base, const std::function<std::string(u32)>& mipName,
                                              const FetchTexture& fetch)
{
    std::vector<ConvertedTexture> levels;
    const u32 maxLevels = dds::max_mip_count(base.width, base.height);
    for (u32 n = 1; n < maxLevels; ++n) {
        const std::string name = mipName(n);
        bool missing = false;
        std::optional<ConvertedTexture> mip = fetch(name, missing);
        // A missing file is the normal end of a chain and is not logged; a file that exists but
        // does not decode is.
        if (missing)
            break;
        if (!mip) {
            Log.warn("texture_replacement: could not load mip {}", name);
            break;
        }
        const u32 w = level_size(base.width, n);
        const u32 h = level_size(base.height, n);
        // Level n must be exactly the base halved n times, in the same format, since the levels
        // end up in one buffer described only by the base. For a 256x64 base, level 3 has to be
        // 32x8.
        if (mip->format != base.format || mip->width != w || mip->height != h) {
            Log.warn("texture_replacement: expected {}x{} for mip {}, got {}x{}", w, h, name, mip->width,
                     mip->height);
            break;
        }
        // A level file may hold a mip chain of its own. Only its first level is kept, as the
        // smaller ones would land in the joined buffer where the next level is expected.
        if (mip->mips > 1) {
            const u64 first = gfx::calc_texture_size(mip->format, w, h, 1);
            if (mip->data.size() < first) {
                Log.warn("texture_replacement: could not slice first mip {}", name);
                break;
            }
            mip->data.resize(first);
            mip->mips = 1;
        }
        levels.push_back(std::move(*mip));
    }
    if (levels.empty())
        return base;

    const u32 mips = 1 + u32(levels.size());
    const u64 total = gfx::calc_texture_size(base.format, base.width, base.height, mips);
    std::vector<u8> data;
    data.reserve(total);
    // The copy is limited to what the base really holds, so short base data is not read past its
    // end; the total checked below then comes out too small.
    const u64 baseSize = std::min<u64>(gfx::calc_texture_size(base.format, base.width, base.height, 1),
                                       base.data.size());
    data.insert(data.end(), base.data.begin(), base.data.begin() + baseSize);
    for (const ConvertedTexture& level : levels)
        data.insert(data.end(), level.data.begin(), level.data.end());
    // This catches a base or level whose byte count differs from its format and size. The whole
    // texture is then dropped, base included, because every later level would start at a wrong
    // offset.
    if (data.size() != total)
        return std::nullopt;
    base.data = std::move(data);
    base.mips = mips;
    return base;
}

// A decoded base level, if it loaded and passes the checks every texture
// passes before it is used; nothing, with a warning, otherwise.
std::optional<ConvertedTexture> accepted(std::optional<ConvertedTexture> texture, std::string_view name)
{
    if (!texture) {
        Log.warn("texture_replacement: failed to load texture {}", name);
        return std::nullopt;
    }
    // The format is tested against the device before the size, so an unsupported format is
    // reported as such even when its size is not block aligned either.
    if (!usable_format(texture->format)) {
        Log.warn("texture_replacement: failed to load texture {} due to unsupported format: {}", name,
                 u32(texture->format));
        return std::nullopt;
    }
    if (!validate_texture_size(texture->format, texture->width, texture->height, name))
        return std::nullopt;
    return texture;
}

}  // namespace

std::optional<ConvertedTexture> load_texture_file(const fs::path& path)
{
    const std::string extension = io::fs_path_to_string(path.extension());
    // The extension includes its dot, hence the length of 4. Any other extension, or none, goes to
    // the DDS reader.
    if (extension.size() == 4 && ends_with_folded(extension, ".png"))
        return gfx::png::load_png_file(path);
    return gfx::dds::load_dds_file(path);
}

std::optional<ConvertedTexture> load_file_replacement(const EntryLoadSnapshot& snapshot)
{
    const std::string name = io::fs_path_to_string(snapshot.path);
    std::optional<ConvertedTexture> base = accepted(load_texture_file(snapshot.path), name);
    // A base that brings its own levels is complete, so no separate mip files are looked for.
    if (!base || base->mips >= 2)
        return base;

    const fs::path folder = snapshot.path.parent_path();
    const std::string stem = io::fs_path_to_string(snapshot.path.stem());
    const std::string extension = io::fs_path_to_string(snapshot.path.extension());
    auto mipName = [&](u32 n) {
        // Level files lie beside the base and keep its extension: for "tex.dds", level 2 is
        // "tex_mip2.dds" in the same folder.
        return io::fs_path_to_string(folder / io::fs_path_from_string(fmt::format("{}_mip{}{}", stem, n, extension)));
    };
    auto fetch = [](const std::string& mip, bool& missing) -> std::optional<ConvertedTexture> {
        const fs::path path = io::fs_path_from_string(mip);
        std::error_code ec;
        // With the error code overload, a path that cannot be queried counts as missing instead of
        // throwing.
        if (!fs::is_regular_file(path, ec)) {
            missing = true;
            return std::nullopt;
        }
        return load_texture_file(path);
    };
    return add_mip_files(std::move(*base), mipName, fetch);
}

std::optional<ConvertedTexture> load_virtual_replacement(const EntryLoadSnapshot& snapshot)
{
    const std::string& name = snapshot.virtual_name;
    // A failed read sets the flag, while bytes that were read but do not decode leave it false.
    // When used for mip levels, the first therefore ends the chain silently and the second with a
    // warning.
    auto read = [&](const std::string& file, bool& failedRead) -> std::optional<ConvertedTexture> {
        std::vector<u8> bytes;
        if (!guarded_virtual_read(snapshot.read_state, snapshot.source, file, bytes)) {
            failedRead = true;
            return std::nullopt;
        }
        return is_png_name(file) ? gfx::png::parse_png_bytes(bytes) : gfx::dds::parse_dds_bytes(bytes);
    };
    bool failedRead = false;
    std::optional<ConvertedTexture> base = accepted(read(name, failedRead), name);
    if (!base || base->mips >= 2)
        return base;

    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot in a folder name is not an extension. In "pack.v2/tex" the dot is at 4 and the slash
    // at 7, so level 1 is "pack.v2/tex_mip1" and not "pack_mip1.v2/tex".
    const bool dotInFileName = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    auto mipName = [&](u32 n) {
        if (dotInFileName)
            return fmt::format("{}_mip{}{}", name.substr(0, dot), n, name.substr(dot));
        return fmt::format("{}_mip{}", name, n);
    };
    auto fetch = [&](const std::string& mip, bool& missing) { return read(mip, missing); };
    return add_mip_files(std::move(*base), mipName, fetch);
}

// Runs the source's read callback for one reader at a time per state. `reading` is the gate, and
// the mutex is held only to take and release it, so a slow callback does not keep others from
// checking or setting `cancelled`. On false, `bytes` may still have been written to and must not
// be used.
bool guarded_virtual_read(const std::shared_ptr<VirtualReadState>& state, const VirtualFileSource& source,
                          const std::string& name, std::vector<u8>& bytes)
{
    if (!state || !source.read)
        return false;
    {
        std::unique_lock lock(state->mutex);
        if (state->cancelled)
            return false;
        // Cancelling also satisfies the wait, so a reader queued behind a slow callback can give
        // up without its turn; `cancelled` is then tested again before the gate is taken.
        state->cv.wait(lock, [&] { return state->reading == 0 || state->cancelled; });
        if (state->cancelled)
            return false;
        state->reading = 1;
    }
    bool ok = false;
    // An exception must not skip the release below: with `reading` left at 1, later readers of
    // this state would wait until it is cancelled.
    try {
        ok = source.read(source.user, name.c_str(), bytes);
    } catch (...) {
        Log.warn("texture_replacement: virtual read callback threw for {}", name);
        ok = false;
    }
    bool cancelled = false;
    {
        std::lock_guard lock(state->mutex);
        state->reading = 0;
        // The state may have been cancelled while the callback ran, in which case even a
        // successful read is reported as failed.
        cancelled = state->cancelled;
    }
    state->cv.notify_all();
    return ok && !cancelled;
}

bool usable_format(wgpu::TextureFormat format)
{
    using F = wgpu::TextureFormat;
    const u32 value = u32(format);
    // The range tests rely on the ASTC formats, and likewise the BC formats, having consecutive
    // enum values. Formats in neither range need no optional device feature here and pass.
    if (value >= u32(F::ASTC4x4Unorm) && value <= u32(F::ASTC12x12UnormSrgb))
        return gfx::texture_backend().astcTextures;
    if (value >= u32(F::BC1RGBAUnorm) && value <= u32(F::BC7RGBAUnormSrgb))
        return gfx::texture_backend().bcTextures;
    return true;
}

bool validate_texture_size(wgpu::TextureFormat format, u32 width, u32 height, std::string_view label)
{
    if (gfx::is_block_aligned(format, width, height))
        return true;
    const u32 info = gfx::format_info(format);
    Log.warn("texture_replacement: failed to load texture {} because {}x{} is not aligned to {}x{} texel blocks for "
             "format {}",
             label, width, height, gfx::block_width(info), gfx::block_height(info), u32(format));
    return false;
}

bool is_dds_entry(const EntryLoadSnapshot& snapshot)
{
    if (snapshot.kind == kVirtualFile)
        return ends_with_folded(snapshot.virtual_name, ".dds");
    return ends_with_folded(io::fs_path_to_string(snapshot.path.extension()), ".dds") &&
           snapshot.path.extension().native().size() == 4;
}

// Sums all levels with each row of blocks padded to a multiple of 256 bytes, so the result can be
// well above the data size. A 100x100 BC1 level has 25 blocks of 8 bytes per row, 200 bytes padded
// to 256, and 25 rows: 6400 bytes.
u64 upload_size(const ConvertedTexture& texture)
{
    const u32 info = gfx::format_info(texture.format);
    const u64 bw = gfx::block_width(info);
    const u64 bh = gfx::block_height(info);
    const u64 bytes = gfx::block_bytes(info);
    u64 total = 0;
    for (u32 level = 0; level < texture.mips; ++level) {
        const u64 w = level_size(texture.width, level);
        const u64 h = level_size(texture.height, level);
        const u64 rows = (h + bh - 1) / bh;
        const u64 pitch = ((w + bw - 1) / bw * bytes + 255) / 256 * 256;
        // Dividing tests for overflow without causing it. The largest u64 is returned instead,
        // which a caller comparing against a budget sees as too large.
        if (pitch != 0 && rows > (~u64(0) - total) / pitch)
            return ~u64(0);
        total += rows * pitch;
    }
    return total;
}

}  // namespace lumen::texture::detail
