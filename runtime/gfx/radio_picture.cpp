// XFB readback and the radio screen's picture: the renderer's XFB texture
// is read back, written into guest memory as the console's YUYV so that the
// game's own conversion works unchanged, and kept at half resolution to
// replace the game's blurred RGB565 copy of it.
#include "runtime/gfx/radio_picture.h"

#include <webgpu/webgpu_cpp.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>

#include "lumen/gpu/efb_copies.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/targets.h"
#include "lumen/gx/fifo.h"
#include "lumen/texture/gx_texture_format.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/fifo_writer.h"
#include "runtime/gfx/texture_identity.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt::gfx {

// Carries one picture from the renderer to the game and back. readXfbToRam maps the XFB texture,
// writes it to guest memory as YUYV and has captureRadioPicture keep a half-size copy in
// s_radioPicture. Once the game has written its own texture, radioSnapshotWritten registers that
// copy as the replacement, so the readback has to come first. dropRadioPicture ends the picture's
// life, and s_snapshot describes the guest texture last reported.
RadioPicture s_radioPicture;

namespace bridge {
namespace {

constexpr u32 kMaxSide = 1024;
constexpr u32 kBgra8 = u32(wgpu::TextureFormat::BGRA8Unorm);

RadioSnapshot s_snapshot;

// The renderer's texture holding the picture copied to the XFB at address.
lumen::webgpu::TextureWithSampler xfbTexture(u32 address) { return lumen::gfx::detail::xfb_at(address); }

struct Rgb {
    u32 r, g, b;
};

Rgb texel(const u8* p, bool bgra) { return bgra ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]}; }

// Writes the guest XFB from the mapped picture, nearest texel to each
// pixel centre.
void writeYuyv(u8* out, u32 width, u32 height, const u8* pixels, u32 rowPitch, u32 w, u32 h, bool bgra)
{
    for (u32 t = 0; t < height; ++t) {
        // Takes the source row under the centre of output row t: from 480 rows to 240, t = 0 reads
        // row 1 and t = 1 reads row 3. The result stays below h even for the last row.
        const u8* row = pixels + u64(rowPitch) * ((2 * u64(t) + 1) * h / (2 * u64(height)));
        u8* line = out + u64(t) * width * 2;
        for (u32 k = 0; k < width / 2; ++k) {
            // Output pixels 2k and 2k + 1 have their centres at (4k + 1) / 2 and (4k + 3) / 2,
            // hence the odd factors over twice the width.
            const u64 c0 = (4 * u64(k) + 1) * w / (2 * u64(width));
            const u64 c1 = (4 * u64(k) + 3) * w / (2 * u64(width));
            const Rgb a = texel(row + 4 * c0, bgra), b = texel(row + 4 * c1, bgra);
            // Two pixels share one U and one V, so each pair fills four bytes in the order Y0, U,
            // Y1, V.
            const Yuyv p = yuyvPair(a.r, a.g, a.b, b.r, b.g, b.b);
            line[4 * k] = p.y0;
            line[4 * k + 1] = p.u;
            line[4 * k + 2] = p.y1;
            line[4 * k + 3] = p.v;
        }
    }
}

// Copies the texture into a mappable buffer and maps it; false when the
// mapping failed.
bool readTexture(const lumen::webgpu::TextureWithSampler& xfb, u32 rowPitch, wgpu::Buffer& buffer)
{
    const wgpu::Device& device = lumen::webgpu::g_device;
    const u32 height = xfb.size.height;
    wgpu::BufferDescriptor desc;
    desc.label = "CPU XFB read";
    desc.size = u64(rowPitch) * height;
    desc.usage = wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst;
    buffer = device.CreateBuffer(&desc);
    wgpu::CommandEncoder encoder = device.CreateCommandEncoder();
    wgpu::TexelCopyTextureInfo source;
    source.texture = xfb.texture;
    wgpu::TexelCopyBufferInfo dest;
    dest.buffer = buffer;
    dest.layout.bytesPerRow = rowPitch;
    dest.layout.rowsPerImage = height;
    const wgpu::Extent3D extent{xfb.size.width, height, 1};
    encoder.CopyTextureToBuffer(&source, &dest, &extent);
    const wgpu::CommandBuffer commands = encoder.Finish();
    lumen::webgpu::g_queue.Submit(1, &commands);
    enum class Map { Pending, Done, Failed };
    // Atomic because a spontaneous callback may run on another thread. It refers to this local
    // variable, so the function must not return before the callback has run.
    std::atomic<Map> state = Map::Pending;
    buffer.MapAsync(wgpu::MapMode::Read, 0, desc.size, wgpu::CallbackMode::AllowSpontaneous,
                    [&state](wgpu::MapAsyncStatus status, wgpu::StringView) {
                        state = status == wgpu::MapAsyncStatus::Success ? Map::Done : Map::Failed;
                    });
    while (state == Map::Pending) {
        lumen::webgpu::g_instance.ProcessEvents();
        // Checked again because ProcessEvents may just have finished the mapping, and then there
        // is nothing to wait for.
        if (state == Map::Pending)
            lumen::gfx::wait_for_gpu_progress(std::chrono::milliseconds(100));
    }
    return state == Map::Done;
}

// Cuts a value to its top bits and refills the low ones from the top, as when a 5- or 6-bit
// channel is widened to 8. With 5 bits, 135 becomes 128 | 4 = 132, and 255 stays 255.
u8 keepBits(u32 avg, u32 bits)
{
    const u32 mask = (0xFFu << (8 - bits)) & 0xFF;
    return u8((avg & mask) | (avg >> bits));
}

}  // namespace

const RadioSnapshot& radioSnapshot() { return s_snapshot; }

void dropRadioPicture()
{
    RadioPicture& p = s_radioPicture;
    if (p.registration.id != 0) {
        // The renderer may still be drawing with the replacement's bytes.
        lumen::gx::fifo::drain();
        lumen::texture::unregister_replacement(p.registration);
    }
    // Comes last, because it also clears the registration that the unregister call needs.
    p = RadioPicture();
}

// Only forgets the records; unlike dropRadioPicture it neither drains nor unregisters.
void radioResetForTest()
{
    s_radioPicture = RadioPicture();
    s_snapshot = RadioSnapshot();
}

}  // namespace bridge

using namespace bridge;

// Luma runs from 16 for black to 235 for white. Chroma works on the sum of both pixels, so it
// divides by 512 instead of 256, with 256 added for rounding; greys cancel out to 128.
Yuyv yuyvPair(u32 r0, u32 g0, u32 b0, u32 r1, u32 g1, u32 b1)
{
    const auto luma = [](s32 r, s32 g, s32 b) { return u8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); };
    // Floor division: the sums can be negative.
    const auto chroma = [](s32 sum) {
        // C++ division rounds towards zero, so negative sums are rounded down by hand: -1 gives
        // -1, not 0. Two pure red pixels give a U sum of -19124, which becomes -38 and so 90.
        const s32 q = sum >= 0 ? sum / 512 : -((-sum + 511) / 512);
        return u8(128 + q);
    };
    const s32 r = s32(r0 + r1), g = s32(g0 + g1), b = s32(b0 + b1);
    return {luma(s32(r0), s32(g0), s32(b0)), chroma(112 * b - 74 * g - 38 * r + 256),
            luma(s32(r1), s32(g1), s32(b1)), chroma(112 * r - 94 * g - 18 * b + 256)};
}

void readXfbToRam(u32 address, u32 width, u32 height)
{
    // Dropped before any check, so each early return below leaves no old picture to be registered
    // later.
    dropRadioPicture();
    // The width must be even because YUYV stores pixels in pairs.
    if (!s_enabled || !switches().xfb || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        width % 2 != 0)
        return;
    u8* out = physPtr(address, width * 2 * height);
    if (!out)
        return;
    lumen::gx::fifo::drain();
    lumen::webgpu::TextureWithSampler xfb = xfbTexture(address & 0x3FFFFFFF);
    if (!xfb.texture)
        return;
    if (st().hasDisplayCopy) {
        endFrame();
        lumen::gx::fifo::drain();
    }
    lumen::gfx::synchronize();
    const u32 w = xfb.size.width, h = xfb.size.height;
    // WebGPU wants rows of a buffer copy aligned to 256 bytes: 608 pixels take 2432 bytes and are
    // padded to 2560.
    const u32 rowPitch = (w * 4 + 255) & ~255u;
    const bool bgra = u32(xfb.format) == kBgra8;
    wgpu::Buffer buffer;
    if (!readTexture(xfb, rowPitch, buffer)) {
        logf("gfx", "could not map XFB %08X for CPU conversion", address);
        return;
    }
    // The pointer is valid only until Unmap, so both the YUYV conversion and the half-size copy
    // are made before it.
    const u8* pixels = static_cast<const u8*>(buffer.GetConstMappedRange(0, u64(rowPitch) * h));
    writeYuyv(out, width, height, pixels, rowPitch, w, h, bgra);
    captureRadioPicture(pixels, rowPitch, w, h, bgra);
    buffer.Unmap();
    logf("gfx", "read XFB %08X (%ux%u YUYV) for CPU conversion", address, width, height);
}

void captureRadioPicture(const u8* pixels, u32 rowPitch, u32 width, u32 height, bool bgra)
{
    RadioPicture& p = s_radioPicture;
    // Rounds up, so an odd last row or column is kept: 5 columns become 3, and the last one
    // averages column 4 with itself.
    p.width = (width + 1) / 2;
    p.height = (height + 1) / 2;
    p.pixels.assign(size_t(p.width) * p.height * 4, 0);
    // Red, green and blue are read as the source orders them; the copy is RGBA8.
    const u32 order[3] = {bgra ? 2u : 0u, 1u, bgra ? 0u : 2u};
    for (u32 i = 0; i < p.height; ++i) {
        const u8* rows[2] = {pixels + u64(rowPitch) * (2 * i), pixels + u64(rowPitch) * std::min(2 * i + 1, height - 1)};
        for (u32 j = 0; j < p.width; ++j) {
            const u32 cols[2] = {2 * j, std::min(2 * j + 1, width - 1)};
            u8* dst = p.pixels.data() + (size_t(i) * p.width + j) * 4;
            for (u32 c = 0; c < 3; ++c) {
                const u32 at = order[c];
                const u32 sum = rows[0][4 * cols[0] + at] + rows[0][4 * cols[1] + at] + rows[1][4 * cols[0] + at] +
                                rows[1][4 * cols[1] + at];
                // The game's texture is RGB565: green keeps 6 bits, the others 5.
                dst[c] = keepBits((sum + 2) / 4, c == 1 ? 6 : 5);
            }
            dst[3] = 255;
        }
    }
}

void radioSnapshotWritten(u32 address, u32 width, u32 height, bool fresh)
{
    if (!s_enabled)
        return;
    State& s = st();
    s_snapshot.address = address & 0x3FFFFFFF;
    // A fresh write discards the kept picture, so nothing is registered below. Otherwise the same
    // pixels are registered again for the new guest contents.
    if (fresh)
        dropRadioPicture();
    const bool validSize = width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
    RadioPicture& p = s_radioPicture;
    if (validSize && !p.pixels.empty()) {
        if (p.registration.id != 0) {
            lumen::gx::fifo::drain();
            // Removes only the old registration and keeps the pixels, which dropRadioPicture would
            // clear as well.
            lumen::texture::unregister_replacement(p.registration);
            p.registration = {};
        }
        // RGB565 is stored in tiles of 4 × 4 texels and 32 bytes, with partial tiles counted
        // whole: 320 × 240 gives 80 * 60 * 32 = 153600.
        const u32 bytes = ((width + 3) / 4) * ((height + 3) / 4) * 32;
        if (const u8* texture = physPtr(s_snapshot.address, bytes)) {
            lumen::texture::TextureSourceKey key;
            // The key hashes the guest texture as it is now, so this must run after the game has
            // finished writing it. The key holds the guest's size, the replacement its own.
            key.hash = XXH64(texture, bytes, 0);
            key.width = width;
            key.height = height;
            key.format = GX_TF_RGB565;
            lumen::texture::RawTextureReplacement raw;
            raw.data = p.pixels;
            raw.width = p.width;
            raw.height = p.height;
            raw.mip_count = 1;
            raw.gx_format = GX_TF_RGBA8_PC;
            raw.label = "Radio background";
            p.registration = lumen::texture::register_replacement(key, raw, {lumen::texture::kProgramPriority});
            logf("gfx", "Radio background %ux%u at half framebuffer resolution (guest %ux%u)", p.width, p.height, width,
                 height);
        }
    }
    const auto copy = s.copyDests.find(s_snapshot.address);
    if (copy != s.copyDests.end()) {
        // The address now holds data the game wrote itself, so its record as a copy destination is
        // removed; with a frame open, the command stream is told as well.
        s.copyDests.erase(copy);
        ensureFrame();
        if (s.inFrame) {
            aur(kExtForgetCopy);
            writePointer(physPtr(s_snapshot.address, 1));
        }
    }
    forceTextureRecheck();
    // Cleared before the size check, so an invalid size leaves a snapshot with id 0.
    s_snapshot.id = 0;
    if (!validSize)
        return;
    // Width - 1 fills the low 10 bits and height - 1 the next 10, which the kMaxSide limit of 1024
    // just allows. The constant is 4 << 20, the same 4 passed to levelBytes; 320 × 240 gives
    // 0x43BD3F.
    s_snapshot.image0 = ((height - 1) << 10) | (width - 1) | 0x400000;
    const u32 bytes = levelBytes(4, width, height);
    textureIdentity(s_snapshot.address, s_snapshot.image0, false, 1, physPtr(s_snapshot.address, bytes), s_snapshot.id,
                    s_snapshot.revision);
}

}  // namespace rt::gfx
