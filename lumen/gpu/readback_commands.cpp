/*
 * Carries pixel captures through the GX FIFO and turns them into readback jobs. The capture calls
 * check a request on the producer's side, then write a header and the items field by field. The
 * handlers read the same fields in the same order, check them against the GX state of that moment,
 * and build a job for the frame. A request refused before writing returns false, while one that
 * fails during decoding can only log. Fetching results bypasses the FIFO and reads the stream's
 * latest packet.
 */
#include "lumen/gpu/readback_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lumen/gpu/efb_copies.h"
#include "lumen/gpu/recording.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/log.h"
#include "lumen/texture/texture_ref.h"
#include "lumen/vi.h"

namespace lumen::gx::readback {
namespace {

namespace rb = gfx::readback;

constexpr Module Log{"lumen::gx::readback"};
// The mode that returns the stored alpha, so colour peeks in it need an EFB pixel format that has
// alpha.
constexpr u32 kAlphaReadNone = 2;
constexpr u32 kPixelFormatWithAlpha = 1;

// The front of both capture payloads. The fields travel one by one, 8 + 8 + 4 = 20 bytes, so the
// struct's padding is not in the stream.
struct Header {
    u64 stream = 0;
    u64 sequence = 0;
    u32 count = 0;
};

Header read_header(ByteReader& reader)
{
    Header h;
    // The read order has to match write_header.
    h.stream = reader.read<u64>();
    h.sequence = reader.read<u64>();
    h.count = reader.read<u32>();
    return h;
}

void write_header(u16 subcommand, u64 stream, u32 count)
{
    fifo::write_extension(subcommand);
    fifo::write_u64(stream);
    // The sequence is taken when the command is written, so the order of capture calls, not the
    // order in which jobs complete, decides which packet is the latest.
    fifo::write_u64(rb::next_sequence(stream));
    fifo::write_u32(count);
}

// The message why the capture cannot be written, or empty.
template <typename Item>
std::string check_capture(u64 stream, const Item* items, u32 count)
{
    if (count == 0 || !items || !rb::valid_stream(stream))
        return "invalid capture arguments";
    // The limit also bounds what the handlers allocate per item and keeps their 4 * count result
    // size small, at most 16384 bytes.
    if (count > kMaxCaptureItems)
        return "capture exceeds the item limit";
    if (fifo::in_display_list())
        return "captures cannot be recorded into display lists";
    std::vector<u64> keys(count);
    for (u32 i = 0; i < count; ++i)
        keys[i] = items[i].key;
    // Sorting a copy brings equal keys together and leaves the caller's order alone: keys 5, 9, 5
    // become 5, 5, 9 and 0x5 is reported.
    std::sort(keys.begin(), keys.end());
    const auto dup = std::adjacent_find(keys.begin(), keys.end());
    if (dup != keys.end())
        return fmt::format("duplicate key {:#x}", *dup);
    return {};
}

bool reject(std::string_view why)
{
    Log.warn("capture rejected: {}", why);
    return false;
}

void capture_failed(std::string_view why)
{
    Log.warn("capture failed: {}", why);
}

// The render-target pixel under the centre of console pixel v.
u64 to_target(u32 v, u32 num, u32 den)
{
    // This is floor((v + 0.5) * num / den) in integers, and den must not be 0. With 1280 target
    // pixels for 640 console pixels, v = 10 gives 21 * 1280 / 1280 = 21.
    return ((2 * u64(v) + 1) * num) / (2 * u64(den));
}

}  // namespace

bool capture_peeks(u64 stream, const LumenReadbackPeekRequest* requests, u32 count, u32 alphaMode)
{
    if (!rb::supported())
        return false;
    if (const std::string why = check_capture(stream, requests, count); !why.empty())
        return reject(why);
    // The handler repeats this bounds check with the size in force when it decodes.
    const auto [efbWidth, efbHeight] = vi::configured_fb_size();
    for (u32 i = 0; i < count; ++i) {
        const LumenReadbackPeekRequest& r = requests[i];
        if (r.kind > 1)
            return reject(fmt::format("invalid peek kind {}", r.kind));
        if (r.x >= efbWidth || r.y >= efbHeight)
            return reject(fmt::format("EFB point ({}, {}) is outside the {}x{} EFB", r.x, r.y, efbWidth, efbHeight));
    }
    // Writing starts only after every item has passed, so a rejected call leaves no partial
    // command in the FIFO and uses up no sequence number.
    write_header(GX_LUMEN_CAPTURE_PEEKS, stream, count);
    fifo::write_u8(u8(alphaMode));
    for (u32 i = 0; i < count; ++i) {
        // Each item takes 8 + 1 + 2 + 2 = 13 bytes, and handle_capture_peeks must read the same
        // widths.
        fifo::write_u64(requests[i].key);
        fifo::write_u8(u8(requests[i].kind));
        fifo::write_u16(requests[i].x);
        fifo::write_u16(requests[i].y);
    }
    return true;
}

bool capture_copies(u64 stream, const LumenReadbackCopySrc* sources, u32 count)
{
    if (!rb::supported())
        return false;
    if (const std::string why = check_capture(stream, sources, count); !why.empty())
        return reject(why);
    for (u32 i = 0; i < count; ++i) {
        if (sources[i].source == 0)
            return reject("null copy source");
    }
    write_header(GX_LUMEN_CAPTURE_COPIES, stream, count);
    for (u32 i = 0; i < count; ++i) {
        fifo::write_u64(sources[i].key);
        fifo::write_u64(sources[i].source);
    }
    return true;
}

void handle_capture_peeks(ByteReader& reader)
{
    const Header h = read_header(reader);
    const u32 alphaMode = reader.read<u8>();
    struct Peek {
        u64 key;
        u32 kind;
        u32 x;
        u32 y;
    };
    std::vector<Peek> peeks(h.count);
    for (Peek& p : peeks) {
        p.key = reader.read<u64>();
        p.kind = reader.read<u8>();
        p.x = reader.read<u16>();
        p.y = reader.read<u16>();
    }
    // The whole payload is consumed before any later check can give up, so a failed capture does
    // not leave its items to be decoded as commands.
    if (!reader.ok())
        return;

    const GXState& state = g_gxState;
    std::vector<rb::Output> outputs(h.count);
    std::vector<rb::GatherRecord> records(h.count);
    bool anyColor = false;
    for (u32 i = 0; i < h.count; ++i) {
        // Each peek owns one word: the third has byte offset 8 in the packet and output word 2 in
        // its gather record.
        outputs[i] = {peeks[i].key, 4 * i, 4};
        const u32 color = peeks[i].kind == 1 ? 1 : 0;
        anyColor |= color != 0;
        records[i] = {peeks[i].x, peeks[i].y, 1, 1, i, color, alphaMode, state.pixelFormat};
    }

    const gfx::ReadbackCapture capture = gfx::readback_capture();
    if (!capture.valid)
        return capture_failed("no active frame to capture");
    if (capture.offscreen)
        return capture_failed("EFB capture inside an offscreen framebuffer is unsupported");
    const auto [efbWidth, efbHeight] = vi::configured_fb_size();
    if (capture.width == 0 || capture.height == 0 || efbWidth == 0 || efbHeight == 0)
        return capture_failed("EFB size is unknown");
    // Depth peeks have no alpha, so a request of depth points alone passes in this mode with any
    // pixel format.
    if (alphaMode == kAlphaReadNone && anyColor && state.pixelFormat != kPixelFormatWithAlpha)
        return capture_failed("GX_READ_NONE alpha requires an EFB format with alpha");

    // Under this policy console pixels are target pixels. The fractions become 1/1 and to_target
    // returns v itself, since (2v + 1) / 2 rounds down to v.
    const bool unscaled = state.viewportPolicy == 2;
    const u32 numX = unscaled ? 1 : capture.width;
    const u32 denX = unscaled ? 1 : efbWidth;
    const u32 numY = unscaled ? 1 : capture.height;
    const u32 denY = unscaled ? 1 : efbHeight;
    for (const Peek& p : peeks) {
        if (p.x >= efbWidth || p.y >= efbHeight || to_target(p.x, numX, denX) >= capture.width ||
            to_target(p.y, numY, denY) >= capture.height)
            return capture_failed(fmt::format("EFB point ({}, {}) is outside the render target", p.x, p.y));
    }

    std::shared_ptr<rb::Job> job =
        rb::create_job(h.stream, h.sequence, rb::JobKind::EfbGather, std::move(outputs), 4 * h.count);
    const rb::GatherParams params{h.count, h.count, 0, 0, numX, denX, numY, denY, capture.width, capture.height, 0, 0};
    // The records and parameters go into the frame's buffers before the job is handed over,
    // because the render worker may take it from then on.
    job->storage = gfx::push_storage(reinterpret_cast<const u8*>(records.data()), records.size() * sizeof records[0]);
    job->uniform = gfx::push_uniform(reinterpret_cast<const u8*>(&params), sizeof params);
    job->wordCount = h.count;
    if (!gfx::push_readback_op(job, true))
        rb::fail_job(*job, "could not record the EFB capture");
}

void handle_capture_copies(ByteReader& reader)
{
    const Header h = read_header(reader);
    std::vector<std::pair<u64, u64>> items(h.count);
    for (auto& [key, source] : items) {
        key = reader.read<u64>();
        source = reader.read<u64>();
    }
    if (!reader.ok())
        return;

    std::vector<rb::Output> outputs;
    std::vector<rb::PackParams> params;
    std::vector<std::shared_ptr<gfx::TextureRef>> textures;
    // The running size in 32-bit words; each copy's output begins where the previous one ended.
    u64 words = 0;
    for (const auto& [key, source] : items) {
        // The lookup happens at decode time, so it finds copies made earlier in the command stream
        // and not those still to come.
        const auto at = g_gxState.copyTextures.find(source);
        if (at == g_gxState.copyTextures.end() || !at->second.texture)
            return capture_failed(
                fmt::format("{} is not a texture copy destination", reinterpret_cast<const void*>(source)));
        const GXState::CopyTextureRef& copy = at->second;
        const rb::FormatInfo info = rb::format_info(copy.format);
        // Partial tiles count as whole ones. A 100x50 copy with 8x4 tiles of 32 bytes has 13 x 13
        // tiles and 5408 bytes. The valid test also avoids a division by the zero tile size of an
        // unknown format.
        const u64 tilesX = info.valid ? (copy.width + info.tileWidth - 1) / info.tileWidth : 0;
        const u64 tilesY = info.valid ? (copy.height + info.tileHeight - 1) / info.tileHeight : 0;
        const u64 bytes = tilesX * tilesY * info.tileBytes;
        if (!info.valid || copy.width == 0 || copy.height == 0 || bytes == 0 || bytes >= (u64(1) << 32))
            return capture_failed(fmt::format("native readback of copy format {:#x} is unsupported", copy.format));
        outputs.push_back({key, u32(4 * words), u32(bytes)});
        rb::PackParams p;
        p.family = info.family;
        p.encoding = info.encoding;
        p.tileWidth = info.tileWidth;
        p.tileHeight = info.tileHeight;
        p.tileBytes = info.tileBytes;
        p.tilesX = u32(tilesX);
        p.width = copy.width;
        p.height = copy.height;
        p.srcWidth = copy.texture->size.width;
        p.srcHeight = copy.texture->size.height;
        // The division is exact, as format_info's tiles are 32 or 64 bytes.
        p.wordCount = u32(bytes / 4);
        p.outWord = u32(words);
        // Both conditions count: the format must allow the quantizing, and the copy must have been
        // made with that pixel format, whatever the EFB uses now.
        p.quantizeRgba6 = info.quantizeCapable && copy.pixelFormat == kPixelFormatWithAlpha ? 1 : 0;
        params.push_back(p);
        textures.push_back(copy.texture);
        words += bytes / 4;
        // Checking after each copy keeps the 32-bit offsets above from wrapping; a total of
        // exactly 32 MiB is still accepted.
        if (4 * words > kMaxCopyPayload)
            return capture_failed("capture payload limit reached");
    }

    std::shared_ptr<rb::Job> job =
        rb::create_job(h.stream, h.sequence, rb::JobKind::CopyPack, std::move(outputs), u32(4 * words));
    for (size_t i = 0; i < params.size(); ++i) {
        const gfx::Range range = gfx::push_uniform(reinterpret_cast<const u8*>(&params[i]), sizeof params[i]);
        // The job shares ownership of the texture, so it survives even if the address is copied to
        // again. Sources keep the order of the outputs.
        job->sources.push_back({textures[i], range.offset, params[i].wordCount});
    }
    if (!gfx::push_readback_op(job, false))
        rb::fail_job(*job, "could not record the copy readback");
}

bool get(u64 stream, LumenReadbackDest* dests, u32 count)
{
    // Clears every flag on an early exit, so no entry keeps a stale true; a null array is
    // tolerated.
    const auto invalidate = [&] {
        for (u32 i = 0; dests && i < count; ++i)
            dests[i].valid = false;
        return false;
    };
    if (!rb::supported())
        return invalidate();
    bool nullData = false;
    for (u32 i = 0; dests && i < count; ++i)
        nullData |= dests[i].data == nullptr;
    if (count == 0 || !dests || !rb::valid_stream(stream) || nullData) {
        Log.warn("invalid read arguments");
        return invalidate();
    }
    // Holding the pointer keeps this packet alive during the copying, even if a newer one is
    // published meanwhile.
    const std::shared_ptr<const rb::Packet> packet = rb::latest(stream);
    // A stream without a completed capture is normal, so this exit logs nothing.
    if (!packet)
        return invalidate();
    bool any = false;
    for (u32 i = 0; i < count; ++i) {
        LumenReadbackDest& d = dests[i];
        d.valid = false;
        const rb::Output* out = packet->find(d.key);
        if (!out)
            continue;
        // Sizes must match exactly, as the copy below writes out->size bytes into the caller's
        // memory. A mismatch skips this entry only.
        if (out->size != d.size) {
            Log.warn("invalid read: key {:#x} has a {}-byte result, not {}", d.key, out->size, d.size);
            continue;
        }
        std::memcpy(d.data, packet->data.data() + out->offset, out->size);
        d.valid = true;
        any = true;
    }
    return any;
}

}  // namespace lumen::gx::readback

namespace lumen::gfx::readback {

// The values follow FormatInfo's field order. Tile bytes are width x height x bits / 8: 8x8 at 4
// bits gives 32, 4x4 at 32 bits gives 64. Unlisted formats return valid = false with zero tile
// sizes, so callers must test it before dividing.
FormatInfo format_info(u32 format)
{
    switch (format) {
    case 0:
    case 32:
    case 48: return {0, 1, 8, 8, 32, false, true};
    case 1:
    case 17:
    case 57:
    case 58: return {1, 0, 8, 4, 32, false, true};
    case 39:
    case 40:
    case 41:
    case 42: return {1, 0, 8, 4, 32, true, true};
    case 2:
    case 34: return {1, 2, 8, 4, 32, false, true};
    case 3:
    case 19:
    case 60: return {2, 3, 4, 4, 32, false, true};
    case 35:
    case 43:
    case 44: return {2, 3, 4, 4, 32, true, true};
    case 4: return {2, 4, 4, 4, 32, false, true};
    case 5: return {2, 5, 4, 4, 32, false, true};
    case 6: return {3, 6, 4, 4, 64, true, true};
    case 22: return {3, 6, 4, 4, 64, false, true};
    default: return {};
    }
}

}  // namespace lumen::gfx::readback
