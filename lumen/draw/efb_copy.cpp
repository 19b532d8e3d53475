/*
 * Turns EFB copies and clears into recorder commands, mapping source rectangles from the logical
 * framebuffer to the render target and depth to its reversed form. copy_tex first tries to update
 * a band of a texture copied earlier in the frame; otherwise it gets a texture from the cache and
 * notes its size in g_gxState.copyTextures under the destination address. A clear that follows a
 * copy obeys the GX update flags, and alpha is cleared only when the pixel format stores it.
 */
#include "lumen/draw/efb_copy.h"

#include <cmath>

#include "lumen/config.h"
#include "lumen/gpu/efb_copies.h"
#include "lumen/gpu/offscreen.h"
#include "lumen/gpu/readback_commands.h"
#include "lumen/gpu/recording.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/viewport.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gx {
namespace {

constexpr u32 kPixelFormatWithAlpha = 1;  // RGBA6 with Z24
constexpr f32 kDepthMax = 16777215.0f;

// Block size in texels and bytes. All zeros marks a format whose copies get a texture of their own
// and are not matched against earlier ones.
struct PartialTiling {
    u32 blockWidth = 0;
    u32 blockHeight = 0;
    u32 blockBytes = 0;
};

// The block layout of the formats whose copies can land inside an earlier one.
PartialTiling partial_tiling(u32 format)
{
    switch (format) {
    case 0:
    case 8:
    case 14:
    case 32:
    case 48: return {8, 8, 32};
    case 1:
    case 2:
    case 9:
    case 17:
    case 34:
    case 39:
    case 40:
    case 41:
    case 42:
    case 57:
    case 58: return {8, 4, 32};
    case 3:
    case 4:
    case 5:
    case 10:
    case 19:
    case 35:
    case 43:
    case 44:
    case 60: return {4, 4, 32};
    case 6:
    case 22: return {4, 4, 64};
    default: return {};
    }
}

// Depth as stored: reversed, so 0xFFFFFF clears to 0.
f32 reversed_depth(u32 depth)
{
    return 1.0f - f32(depth) / kDepthMax;
}

gfx::Vec4f clear_color()
{
    const GXState& s = g_gxState;
    return {s.clearColor[0], s.clearColor[1], s.clearColor[2], s.clearColor[3]};
}

bool clear_alpha(bool clear)
{
    const GXState& s = g_gxState;
    return clear && s.alphaUpdate && s.pixelFormat == kPixelFormatWithAlpha;
}

void remember_source(GXState& s)
{
    for (const gfx::ClipRect& r : s.recentCopyRects) {
        if (r == s.texCopySrc)
            return;
    }
    // The counter runs on and the remainder picks the slot, so the ninth distinct rectangle
    // replaces the first. A rectangle already held is not moved.
    s.recentCopyRects[s.recentCopyRectNext % 8] = s.texCopySrc;
    ++s.recentCopyRectNext;
}

// The copy lands in a band of a texture copied earlier this frame: that
// texture is updated instead of a new one being made.
bool copy_into_existing(GXState& s, u64 dest, const gfx::ClipRect& src, bool clear)
{
    const PartialTiling t = partial_tiling(s.texCopyFormat);
    if (t.blockBytes == 0 || s.copyTextures.empty())
        return false;
    // Bytes in one row of blocks, with the width rounded up to whole blocks: 100 texels in 8x4
    // blocks of 32 bytes take 13 blocks, or 416 bytes.
    const u64 rowBytes = u64((s.texCopyWidth + t.blockWidth - 1) / t.blockWidth) * t.blockBytes;
    if (rowBytes == 0)
        return false;
    const u64 frame = texture::frame_count();
    GXState::CopyTextureRef* found = nullptr;
    u64 foundRow = 0;
    for (auto& [address, e] : s.copyTextures) {
        // The earlier texture must be from this frame, share format and width, be strictly taller,
        // and have a block row starting at `dest`. The address order is tested before the
        // subtraction, which would wrap for a lower `dest`.
        if (!e.texture || e.frame != frame || e.format != s.texCopyFormat || e.width != s.texCopyWidth ||
            s.texCopyHeight >= e.height || dest < address || (dest - address) % rowBytes != 0)
            continue;
        // With rows of 416 bytes and blocks 4 lines high, a destination 832 bytes in is block row
        // 2, texel row 8.
        const u64 row = (dest - address) / rowBytes * t.blockHeight;
        if (e.height < row + s.texCopyHeight)
            continue;
        // When several textures contain the band, the tallest is updated.
        if (!found || e.height > found->height) {
            found = &e;
            foundRow = row;
        }
    }
    if (!found)
        return false;
    // The texture may be larger than the size the game asked for. Both edges are scaled and
    // rounded, not the height, so neighbouring bands share an edge: at 2.25, rows 8 to 16 become
    // 18 to 36.
    const f64 scale = f64(found->texture->size.height) / f64(found->height);
    const s32 y0 = s32(std::lround(f64(foundRow) * scale));
    const s32 y1 = s32(std::lround(f64(foundRow + s.texCopyHeight) * scale));
    if (y0 >= y1)
        return false;
    ++found->partialCopies;
    gfx::resolve_pass_into(found->texture, src, clear && s.colorUpdate, clear_alpha(clear), clear && s.depthUpdate,
                           clear_color(), reversed_depth(s.clearDepth), s.texCopyFormat, s.pixelFormat,
                           {0, y0, s32(found->texture->size.width), y1 - y0});
    texture::invalidate_bindings();
    return true;
}

}  // namespace

void copy_tex(const void* dest, bool clear)
{
    GXState& s = g_gxState;
    remember_source(s);
    const gfx::ClipRect src = map_logical_scissor(s.texCopySrc);
    const u64 address = reinterpret_cast<u64>(dest);
    if (copy_into_existing(s, address, src, clear))
        return;

    u32 width = s.texCopyWidth;
    u32 height = s.texCopyHeight;
    const Extent logical = logical_fb_size();
    const Extent target = gfx::get_render_target_size();
    // Scales the copy to the render target's resolution: 320x240 of a 640x480 framebuffer drawn at
    // 1920x1440 becomes 960x720. Policy 2 keeps the game's size, the zero tests guard the
    // divisions, and the lower bound of 1 keeps a tiny copy from vanishing.
    if (s.viewportPolicy != 2 && logical.width != 0 && logical.height != 0 && target.width != 0 &&
        target.height != 0) {
        width = std::max<u32>(1, u32(std::lround(f64(width) * target.width / logical.width)));
        height = std::max<u32>(1, u32(std::lround(f64(target.height) / logical.height * height)));
    }
    GXState::CopyTextureRef made = texture::resolve_copy_texture({address, width, height, s.texCopyFormat});
    GXState::CopyTextureRef& entry = s.copyTextures[address];
    // The entry keeps the unscaled size, the units in which copy_into_existing matches later
    // copies and works out its scale.
    entry.width = s.texCopyWidth;
    entry.height = s.texCopyHeight;
    entry.pixelFormat = s.pixelFormat;
    gfx::resolve_pass_into(std::move(made.texture), src, clear && s.colorUpdate, clear_alpha(clear),
                           clear && s.depthUpdate, clear_color(), reversed_depth(s.clearDepth), s.texCopyFormat,
                           s.pixelFormat, {});
}

void copy_disp(bool clear)
{
    if (!g_config.display_copies)
        return;
    const GXState& s = g_gxState;
    const gfx::ClipRect src = map_logical_scissor(s.dispCopySrc);
    s32 firstLine = 0;
    u32 lines = 0;
    // Without XFB lines or source height both values stay 0, but the copy below is still issued,
    // as it also carries the clear.
    if (s.xfbLines != 0 && s.dispCopySrc.height > 0) {
        const u32 logicalHeight = logical_fb_size().height;
        const u32 targetHeight = gfx::get_render_target_size().height;
        f64 scale = 1;
        if (logicalHeight != 0 && targetHeight != 0 && s.viewportPolicy != 2)
            scale = f64(targetHeight) / logicalHeight;
        // Adding 0.5 before the cast rounds to the nearest line: 243 lines at 2.25 are 546.75, so
        // 547.
        lines = u32(s.xfbLines * scale + 0.5);
        firstLine = s32(s.dispCopyLine * scale + 0.5);
    }
    gfx::copy_disp(src, clear && s.colorUpdate, clear_alpha(clear), clear && s.depthUpdate, clear_color(),
                   reversed_depth(s.clearDepth), firstLine, lines);
}

void clear_efb(const gfx::ClipRect& rect, bool wholeTarget, bool color, bool alpha, bool depth, GXColor value,
               u32 depthValue)
{
    gfx::ClipRect target;
    if (wholeTarget) {
        const Extent size = gfx::get_render_target_size();
        target = {0, 0, s32(size.width), s32(size.height)};
    } else {
        target = map_logical_scissor(rect);
    }
    const gfx::Vec4f colour{value.r / 255.0f, value.g / 255.0f, value.b / 255.0f, value.a / 255.0f};
    // Colour and depth follow the caller's flags alone, not the GX update flags that a copy's
    // clear obeys.
    gfx::clear_rect(target, color, alpha && g_gxState.pixelFormat == kPixelFormatWithAlpha, depth, colour,
                    reversed_depth(depthValue));
}

void connect_efb_copies(Sink& sink)
{
    // The pointer is only a carrier for the address: copy_tex turns it back into a number and does
    // not read through it.
    sink.copy_tex = [](u64 destination, bool clear) { copy_tex(reinterpret_cast<const void*>(destination), clear); };
    sink.copy_disp = copy_disp;
    sink.clear_efb = [](const EfbClear& c) {
        clear_efb(c.rect, c.wholeTarget, c.color, c.alpha, c.depth, c.value, c.depthValue);
    };
    sink.begin_offscreen = gfx::begin_offscreen;
    sink.end_offscreen = gfx::end_offscreen;
    sink.capture_peeks = readback::handle_capture_peeks;
    sink.capture_copies = readback::handle_capture_copies;
}

}  // namespace lumen::gx
