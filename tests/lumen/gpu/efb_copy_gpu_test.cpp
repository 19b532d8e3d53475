// EFB copies, clears, conversions and readback on Dawn's CPU Vulkan device:
// GX streams draw a frame, the copy front end and the frame recorder turn
// copies into passes, and what comes back (through readback or by reading
// the textures) is compared with the console's formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "lumen/config.h"
#include "lumen/draw/draw_path.h"
#include "lumen/draw/draw_submission.h"
#include "lumen/draw/efb_copy.h"
#include "lumen/gpu/efb.h"
#include "lumen/gpu/efb_copies.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/frame_inputs.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/offscreen.h"
#include "lumen/gpu/readback.h"
#include "lumen/gpu/readback_commands.h"
#include "lumen/gpu/recording.h"
#include "lumen/gx/command_processor.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/texture/gx_texture_format.h"
#include "lumen/texture/tex_copy_conv.h"
#include "lumen/texture/tex_palette_conv.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/texture/texture_ref.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/surface.h"
#include "tests/lumen/gpu/renderer.h"
#include "tests/lumen/gpu/x_window.h"
#include "tests/lumen/gx_decode.h"
#include "tests/lumen/gx_stream.h"
#include "tests/lumen/log_capture.h"
#include "tests/support/gpu.h"

namespace {

namespace gfx = lumen::gfx;
namespace gx = lumen::gx;
namespace rb = lumen::gfx::readback;
using lumen::test::GxStream;
using lumen::test::decode;
using Rgba = std::array<u8, 4>;
using namespace std::chrono_literals;

// Drives the copy front end a frame at a time and checks it at two points. Between
// begin_frame_with_quad() and end_frame() a test looks at the packet being recorded: its passes,
// uploads and conversions. After end_frame() it compares bytes, from a readback stream or straight
// from a texture, with values worked out by hand. The decoder's state is the global g_gxState,
// which SetUp resets; finished copies are found there in copyTextures by destination address, so
// tests use addresses of static objects as guest memory.
constexpr u32 kWidth = 640;
constexpr u32 kHeight = 480;
// Both colours sit in the middle of their 4-, 5- and 6-bit bins, so the
// GPU's rounding cannot move a packed value.
constexpr Rgba kClear = {12, 22, 28, 100};
// Alpha 255 here and 100 in kClear lie on either side of RGB5A3's limit of 224, so one copy across
// the quad's edge exercises both of its layouts.
constexpr Rgba kQuad = {204, 102, 52, 255};

// The clear colour and depth, RGBA6 with alpha, blocking draws, and a
// quad format whose colour passes through: the quad covers x 160-480 and
// y 120-360 at console depth 0.5.
GxStream frame_setup(u32 clearDepth)
{
    GxStream s;
    // Two components share a word: alpha 100 and red 12 give 0x640C, green 22 and blue 28 give
    // 0x161C.
    s.bp(0x4F, kClear[3] << 8 | kClear[0]).bp(0x50, kClear[1] << 8 | kClear[2]).bp(0x51, clearDepth);
    s.bp(0x43, 1).bp(0x42, 0);  // RGBA6 with Z24, no constant alpha
    s.ext(gx::GX_LUMEN_SET_DRAWS_BLOCKING).put8(1);
    s.xf_floats(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    // The length field is the word count less one: 6 covers the six floats and the type word after
    // them. The last pair, 0 and -0.5, gives the same depth whatever z a vertex has.
    s.put8(0x10).put16(6).put16(0x1020);
    for (f32 v : {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.5f - 1.0f})
        s.putf(v);
    s.put32(1);
    // Position and colour both travel in the stream. The format goes into slot 1, the slot quad()
    // names in its draw, so the two functions must change together: three floats and four colour
    // bytes, 16 bytes a vertex.
    s.cp(0x50, GX_DIRECT << 9 | GX_DIRECT << 13).cp(0x71, 1 | GX_F32 << 1 | 1 << 13 | GX_RGBA8 << 14);
    s.bp(0x00, 0 | 1 << 4);
    s.bp(0x28, 0);
    s.bp(0xC0, 10 | 15 << 4 | 15 << 8 | 15 << 12 | 1 << 19);
    s.bp(0xC1, 5 << 4 | 7 << 7 | 7 << 10 | 7 << 13 | 1 << 19);
    s.xf(0x1009, {1});
    s.xf(0x100E, {1});
    s.xf(0x1010, {1});
    return s;
}

// Corners at plus and minus 0.5 fall a quarter of the frame in from each edge: x 320 - 160 to 320
// + 160 and y 240 - 120 to 240 + 120. The order of the fields must follow the vertex format from
// frame_setup().
GxStream quad()
{
    GxStream s;
    s.draw(GX_QUADS, 1, 4);
    for (const auto& [x, y] : {std::pair{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}}) {
        s.putf(x).putf(y).putf(0);
        for (u8 c : kQuad)
            s.put8(c);
    }
    return s;
}

// Brings up a headless 640 x 480 renderer for each test and joins the GX decoder to it. The static
// helpers work on the renderer's globals, so one such fixture can be live at a time.
class EfbCopies : public ::testing::Test {
protected:
    void SetUp() override
    {
        lumen::g_config.log_level = LUMEN_LOG_WARNING;
        lumen::g_config.display_copies = true;
        // Registers from an earlier test would otherwise carry over into this one's copies.
        gx::g_gxState = gx::GXState();
        const std::string why =
            lumen::test::bring_up_renderer({LUMEN_SURFACE_HEADLESS, kWidth, kHeight, 1.0f, nullptr, 0});
        ASSERT_TRUE(why.empty()) << why;
        // Set once the renderer is really up. GoogleTest runs TearDown even after a fatal failure
        // in SetUp, and TearDown must not shut down what never started.
        m_up = true;
        gfx::TextureBackend textures;
        // The device and the EFB format are read after bring-up, which is what sets them.
        textures.device = lumen::webgpu::g_device;
        textures.efbFormat = lumen::webgpu::g_efbFormat;
        textures.needs_conversion = gfx::tex_copy_conv::needs_conversion;
        textures.queue_palette_conv = [](gfx::tex_palette_conv::ConvRequest&& r) {
            gfx::queue_palette_conv(std::move(r));
        };
        gfx::set_texture_backend(textures);
        // Each connect call fills in its own part of this one sink, so the finished sink is
        // installed last.
        gx::Sink sink = gx::default_sink();
        gx::texture::connect_sink(sink);
        gx::connect_draw_path(sink);
        gx::connect_efb_copies(sink);
        gx::set_sink(sink);
        m_stream = rb::create_stream();
    }
    void TearDown() override
    {
        // The texture state and the backend hold handles of the device, so both are let go before
        // the renderer that owns it shuts down.
        gx::texture::shutdown();
        gfx::set_texture_backend({});
        if (m_up)
            lumen::test::shut_down_renderer();
        gx::set_sink(gx::default_sink());
        lumen::g_config.display_copies = false;
    }


    // What the capture calls wrote into the FIFO buffer, decoded now.
    static void decode_fifo()
    {
        const u8* data = gx::fifo::get_buffer_data();
        // A copy of its own lets the buffer be emptied before the decoder runs over the bytes.
        const std::vector<u8> bytes(data, data + gx::fifo::get_buffer_size());
        gx::fifo::clear_buffer();
        decode(bytes.data(), u32(bytes.size()));
    }

    // A frame with the quad drawn.
    static void begin_frame_with_quad(u32 clearDepth = 0xFFFFFF)
    {
        // The registers come first, so the clear colour and depth are in place when the frame
        // opens; the quad needs an open frame and comes after.
        decode(frame_setup(clearDepth));
        ASSERT_TRUE(gfx::begin_frame());
        decode(quad());
    }

    static void end_frame()
    {
        // Recording is closed, then the frame is handed on, then synchronize() waits for it, so a
        // test may read textures as soon as this returns. Checks on packet() belong before this
        // call.
        gfx::finish();
        gfx::end_frame(lumen::test::submit_frame());
        gfx::synchronize();
        gx::fifo::clear_draw_cache();
    }

    // Dereferenced without a check: a frame must be in recording. The packet's vectors can grow
    // with later commands, so a reference to a pass should not be kept across another copy.
    static gfx::detail::FramePacket& packet() { return *gfx::detail::recording_packet(); }

    // The stream's result for `key`, once mapped; empty after five seconds.
    std::vector<u8> result(u64 key, u32 size) const
    {
        std::vector<u8> bytes(size);
        // The destination points into `bytes`, so a successful get() has filled the vector that is
        // returned.
        LumenReadbackDest dest{key, bytes.data(), size, false};
        // 5,000 tries with a wait of 1 ms make up the five seconds. A timeout returns an empty
        // vector, which the callers' size checks turn into a failure.
        for (int i = 0; i < 5000; ++i) {
            if (gx::readback::get(m_stream, &dest, 1))
                return bytes;
            gfx::wait_for_gpu_progress(1ms);
        }
        return {};
    }

    // Wraps the renderer's own device for readPixels(), so that textures are read on the device
    // that made them.
    static CpuGpu gpu()
    {
        CpuGpu g;
        g.instance = lumen::webgpu::g_instance;
        g.adapter = lumen::webgpu::g_adapter;
        g.device = lumen::webgpu::g_device;
        g.queue = lumen::webgpu::g_queue;
        return g;
    }

    // A texture copy of the EFB rectangle in `format` to the address of `dest`.
    static void copy_to(const void* dest, gfx::ClipRect src, u32 format, bool clear = false)
    {
        // Sets the copy registers by hand instead of through a stream. Width and height equal the
        // source's, so the guest asks for no scaling. `dest` serves as an address: the tests pass
        // single bytes for whole copies.
        gx::GXState& s = gx::g_gxState;
        s.texCopySrc = src;
        s.texCopyWidth = u32(src.width);
        s.texCopyHeight = u32(src.height);
        s.texCopyFormat = format;
        gx::copy_tex(dest, clear);
    }

    u64 m_stream = 0;

private:
    // True from a successful bring-up on; TearDown looks at it.
    bool m_up = false;
};

// Puts a pixel of the EFB texture into RGBA order, since the EFB may be BGRA. Readback results are
// in RGBA order already and do not go through here.
Rgba efb_format_pixel(const u8* p)
{
    if (lumen::webgpu::g_efbFormat == wgpu::TextureFormat::BGRA8Unorm)
        return {p[2], p[1], p[0], p[3]};
    return {p[0], p[1], p[2], p[3]};
}

TEST_F(EfbCopies, AHeadlessFrameIsCapturedWholeInRgbaOrder)
{
    begin_frame_with_quad();
    u32 width = 0;
    u32 height = 0;
    // The 7 is a key of the test's choosing; result() asks for the picture by it after the frame
    // has ended.
    ASSERT_TRUE(LumenReadbackCaptureColor(m_stream, 7, &width, &height));
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    end_frame();

    const std::vector<u8> pixels = result(7, kWidth * kHeight * 4);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    const auto at = [&](u32 x, u32 y) {
        const u8* p = pixels.data() + 4 * (y * kWidth + x);
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    // x 159 is the last column left of the quad, so together with x 160 below it pins the edge to
    // the pixel.
    for (const auto& [x, y] : {std::pair{0u, 0u}, {159u, 240u}, {kWidth - 1, kHeight - 1}})
        EXPECT_EQ(at(x, y), kClear) << x << "," << y;
    // The first and last pixels inside: the quad's far edges at 480 and 360 are exclusive.
    for (const auto& [x, y] : {std::pair{160u, 120u}, {320u, 240u}, {479u, 359u}})
        EXPECT_EQ(at(x, y), kQuad) << x << "," << y;
    EXPECT_EQ(rb::latest(m_stream)->width, kWidth);
}

TEST_F(EfbCopies, PeeksReadTheConsolesColourAndDepthWords)
{
    begin_frame_with_quad();
    // Each request is a key, 1 for colour or 0 for depth, and a pixel position.
    const LumenReadbackPeekRequest peeks[] = {
        {1, 1, 320, 240},  // the quad, colour
        {2, 1, 10, 10},    // the clear colour
        {3, 0, 320, 240},  // the quad's depth
        {4, 0, 10, 10},    // the clear depth
    };
    // The requests go into the FIFO buffer and take effect when decoded, so decode_fifo() has to
    // run while the frame is still open and after the quad is drawn.
    ASSERT_TRUE(gx::readback::capture_peeks(m_stream, peeks, 4, 0));
    decode_fifo();
    end_frame();

    // RGBA6: each channel's top six bits, the top two repeated below; alpha
    // mode 0 reads alpha as 0. Depth is the console's 24-bit value.
    struct Case {
        u64 key;
        u32 word;
    };
    // 204 is 11001100 in binary: its top six bits 110011 followed by their top two, 11, give
    // 11001111, or 0xCF. The quad's depth of 0.5 becomes 0.5 * 16777215 rounded up, 0x800000.
    const Case kCases[] = {
        {1, 0x00CF6534},  // 204 -> 0xCF, 102 -> 0x65, 52 -> 0x34
        {2, 0x000C141C},  // 12 -> 0x0C, 22 -> 0x14, 28 -> 0x1C
        {3, 0x800000},
        {4, 0xFFFFFF},  // the clear depth 0xFFFFFF is stored as 0.0
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const std::vector<u8> bytes = result(c.key, 4);
        ASSERT_EQ(bytes.size(), 4u);
        u32 word;
        std::memcpy(&word, bytes.data(), 4);
        EXPECT_EQ(word, c.word) << std::hex << word;
    }
}


// The tiled texel of (x, y) in a copy `width` texels wide with 4 x 4 tiles
// of 16-bit texels, high byte first.
u16 texel16(const std::vector<u8>& bytes, u32 width, u32 x, u32 y)
{
    // For x 5, y 6 in a copy 8 wide: tile 1 * 2 + 1 = 3, starting at byte 96, then row 2 and
    // column 1 within it, so the texel is at 96 + 2 * 9 = 114.
    const u32 tile = (y / 4) * (width / 4) + x / 4;
    const u32 at = tile * 32 + 2 * ((y % 4) * 4 + x % 4);
    return u16(bytes[at] << 8 | bytes[at + 1]);
}

TEST_F(EfbCopies, CopyReadbackPacksRgb565AndRgb5a3InTheConsolesTiles)
{
    // An 8 x 8 copy across the quad's top-left corner: the clear colour
    // left of x 160 and above y 120, the quad elsewhere.
    begin_frame_with_quad();
    // Two objects, because copies to one address would replace each other.
    static const u8 kDest565 = 0;
    static const u8 kDest5a3 = 0;
    // The source starts 4 pixels before the quad in both directions, so the quad fills just the
    // last of the four 4 x 4 tiles. A mistake in tile order shows up as well as one in packing.
    copy_to(&kDest565, {156, 116, 8, 8}, GX_TF_RGB565);
    copy_to(&kDest5a3, {156, 116, 8, 8}, GX_TF_RGB5A3);
    const LumenReadbackCopySrc sources[] = {{565, u64(&kDest565)}, {53, u64(&kDest5a3)}};
    ASSERT_TRUE(gx::readback::capture_copies(m_stream, sources, 2));
    decode_fifo();
    end_frame();

    // RGB565 r5 g6 b5. RGB5A3: below alpha 224, a3 r4 g4 b4; from 224 up,
    // bit 15 and r5 g5 b5.
    struct Case {
        const char* name;
        u64 key;
        u16 clear;
        u16 quad;
    };
    // Clear in RGB565: 12 >> 3 = 1, 22 >> 2 = 5, 28 >> 3 = 3. In RGB5A3 its alpha 100 >> 5 = 3 and
    // its colours drop four bits to 0, 1, 1. The quad is 204 >> 3 = 25, 102 >> 2 = 25 or 102 >> 3
    // = 12, and 52 >> 3 = 6.
    const Case kCases[] = {
        {"RGB565", 565, 1 << 11 | 5 << 5 | 3, 25 << 11 | 25 << 5 | 6},
        {"RGB5A3", 53, 3 << 12 | 0 << 8 | 1 << 4 | 1, 0x8000 | 25 << 10 | 12 << 5 | 6},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> bytes = result(c.key, 8 * 8 * 2);
        ASSERT_EQ(bytes.size(), 128u);
        for (u32 y = 0; y < 8; ++y) {
            for (u32 x = 0; x < 8; ++x) {
                const bool inQuad = x >= 4 && y >= 4;
                EXPECT_EQ(texel16(bytes, 8, x, y), inQuad ? c.quad : c.clear) << x << "," << y;
            }
        }
    }
}

TEST_F(EfbCopies, ACopyClearsTheWholeTargetByLoadOpAndAPartOfItByOneDraw)
{
    static const u8 kWhole = 0;
    static const u8 kLeft = 0;
    struct Case {
        const char* name;
        const void* dest;
        gfx::ClipRect src;
        bool loadClears;
        u32 clearDraws;
    };
    // Both sources start at the corner and differ in width, so what changes between the cases is
    // whether the clear covers the target.
    const Case kCases[] = {
        {"whole target", &kWhole, {0, 0, 640, 480}, true, 0},
        {"left half", &kLeft, {0, 0, 320, 480}, false, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        begin_frame_with_quad();
        copy_to(c.dest, c.src, GX_TF_RGBA8, true);
        // The copy ends the first pass and drawing goes on in a second, which is where the clear
        // must appear: the copy itself has to see the picture from before it.
        ASSERT_EQ(packet().passes.size(), 2u);
        EXPECT_TRUE(packet().passes[0].copyTarget != nullptr);
        const gfx::detail::RenderPass& next = packet().passes[1];
        EXPECT_EQ(next.colorAttachments[0].clear, c.loadClears);
        EXPECT_EQ(next.clearDepth, c.loadClears);
        u32 draws = 0;
        // The quad was recorded in the first pass, so a draw counted here can only come from the
        // clear.
        for (const gfx::detail::Command& command : next.commands)
            draws += command.type == gfx::detail::CommandType::Draw;
        EXPECT_EQ(draws, c.clearDraws);
        end_frame();

        // Either way the copied part is cleared and the rest keeps the quad.
        const std::vector<u8> pixels = readPixels(gpu(), lumen::webgpu::g_frameBuffer.texture);
        ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
        const auto at = [&](u32 x, u32 y) { return efb_format_pixel(pixels.data() + 4 * (y * kWidth + x)); };
        // Both points lie inside the quad, on either side of x 320, so the clear colour there can
        // come only from the clear after the copy.
        EXPECT_EQ(at(200, 240), kClear);
        EXPECT_EQ(at(400, 240), c.loadClears ? kClear : kQuad);
    }
}

TEST_F(EfbCopies, OffscreenTargetsAreReusedAndUnreadPassesSkipped)
{
    begin_frame_with_quad();
    const u32 color = u32(gfx::color_format());
    const u32 depth = u32(gfx::depth_format());
    // Two sections of equal size and formats, one after the other, have to share one cached
    // target.
    gfx::begin_offscreen(64, 64);
    EXPECT_TRUE(gfx::is_offscreen());
    gfx::end_offscreen();
    gfx::begin_offscreen(64, 64);
    gfx::end_offscreen();
    EXPECT_TRUE(gfx::detail::testing::is_offscreen_cached(64, 64, color, depth));
    EXPECT_EQ(gfx::detail::testing::offscreen_cache_stats().entries, 1u);
    // A colour and a depth texture of 64 x 64 at 4 bytes a texel: 32,768 bytes, counted once for
    // both sections.
    EXPECT_EQ(gfx::detail::testing::offscreen_cache_stats().bytes, 2u * 64 * 64 * 4);

    // The EFB pass had no consumer: it waited aside and is the last pass,
    // still clearing, its quad before the offscreen section.
    ASSERT_EQ(packet().passes.size(), 3u);
    // Nothing reads what the offscreen sections produced, so their passes are marked to be
    // skipped.
    EXPECT_EQ(packet().passes[0].name, "Offscreen");
    EXPECT_TRUE(packet().passes[0].skip);
    EXPECT_TRUE(packet().passes[1].skip);
    const gfx::detail::RenderPass& efb = packet().passes[2];
    EXPECT_EQ(efb.name, "EFB");
    EXPECT_TRUE(efb.colorAttachments[0].clear);
    EXPECT_TRUE(efb.hasDraws);
    // Still open for more draws, unlike a pass that a copy has closed.
    EXPECT_FALSE(efb.sealed);
    end_frame();
    EXPECT_EQ(readPixels(gpu(), lumen::webgpu::g_frameBuffer.texture).size(), size_t(kWidth) * kHeight * 4);
}

TEST_F(EfbCopies, DisplayCopiesStopAtTheXfbsLastLineAndRepeatTheLastPicture)
{
    begin_frame_with_quad();
    gx::GXState& s = gx::g_gxState;
    s.xfbBase = 0x1000;
    gfx::copy_disp({0, 0, 640, 480}, false, false, false, {}, 0, 400, 480);
    const gfx::detail::RenderPass& first = packet().passes[0];
    ASSERT_TRUE(first.xfbTarget != nullptr);
    EXPECT_EQ(first.xfbSrcRect, (gfx::ClipRect{0, 0, 640, 80}));
    EXPECT_EQ(first.xfbDstLine, 400u);
    // A handle is held so that later checks can tell this texture from a new one.
    const wgpu::Texture xfb = gfx::detail::xfb_at(0x1000).texture;
    EXPECT_EQ(xfb.GetHeight(), 480u);

    // The same rectangle to another XFB with the repeat flag: the new XFB
    // is filled from the first one's rows.
    s.xfbRepeat = true;
    s.xfbBase = 0x2000;
    gfx::copy_disp({0, 0, 640, 480}, false, false, false, {}, 0, 400, 480);
    const gfx::detail::RenderPass& second = packet().passes[1];
    // The source is the earlier XFB and not the EFB; its rows 400-479 are the ones the first copy
    // filled.
    EXPECT_EQ(second.xfbSource.Get(), xfb.Get());
    EXPECT_EQ(second.xfbSrcRect, (gfx::ClipRect{0, 400, 640, 80}));
    EXPECT_NE(gfx::detail::xfb_at(0x2000).texture.Get(), xfb.Get());
    EXPECT_EQ(gfx::detail::xfb_at(0x1000).texture.Get(), xfb.Get());
    // An address nothing was copied to yields an empty entry.
    EXPECT_EQ(gfx::detail::xfb_at(0x3000).view, nullptr);

    // A rectangle right of the target copies nothing but still splits the pass.
    gfx::copy_disp({700, 0, 50, 50}, false, false, false, {}, 0, 0, 0);
    // No XFB target was attached, yet the pass is closed and a fourth one is open after it.
    EXPECT_EQ(packet().passes[2].xfbTarget, nullptr);
    EXPECT_TRUE(packet().passes[2].sealed);
    EXPECT_EQ(packet().passes.size(), 4u);
    end_frame();
}

TEST_F(EfbCopies, UploadsUseA256BytePitchOrABufferOfTheirOwn)
{
    // 25 RGBA8 texels a row: 100 bytes.
    wgpu::TextureDescriptor desc{};
    // CopySrc is there for the test's own readback at the end.
    desc.usage = wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::CopySrc;
    desc.size = {25, 4, 1};
    desc.format = wgpu::TextureFormat::RGBA8Unorm;
    const wgpu::Texture pitched = lumen::webgpu::g_device.CreateTexture(&desc);
    const wgpu::Texture overflowed = lumen::webgpu::g_device.CreateTexture(&desc);
    // Four rows of 100 bytes with no padding, which is how the caller passes them and how
    // readPixels() returns them.
    std::vector<u8> rows(400);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = u8(i * 7);
    wgpu::TexelCopyTextureInfo destination{};

    begin_frame_with_quad();
    destination.texture = pitched;
    // Each 100-byte row takes a 256-byte slot in the frame's data, so four rows use 1,024 bytes.
    // The recorded bytesPerRow stays at the caller's 100.
    gfx::queue_texture_upload_data(rows.data(), 100, 4, destination, {25, 4, 1});
    ASSERT_EQ(packet().textureUploads.size(), 1u);
    const gfx::TextureUpload& upload = packet().textureUploads[0];
    EXPECT_EQ(upload.offset, 0u);
    EXPECT_EQ(upload.bytesPerRow, 100u);
    EXPECT_EQ(upload.rowsPerImage, 4u);
    EXPECT_EQ(upload.buffer, nullptr);
    EXPECT_EQ(packet().textureData.size(), 1024u);

    // 512 bytes left in the frame's region: 512 still fit, then nothing does.
    packet().textureData.append_zeros(gfx::kTextureUploadSize - 512 - packet().textureData.size());
    // Two padded rows are exactly the 512 bytes that remain. This pins the limit as inclusive: an
    // upload that ends at the region's last byte still belongs in it.
    gfx::queue_texture_upload_data(rows.data(), 100, 2, destination, {25, 2, 1});
    EXPECT_EQ(packet().textureUploads[1].buffer, nullptr);
    EXPECT_EQ(packet().textureData.size(), gfx::kTextureUploadSize);
    destination.texture = overflowed;
    gfx::queue_texture_upload_data(rows.data(), 100, 4, destination, {25, 4, 1});
    // With the region full, the upload carries a buffer of 1,024 bytes, again four rows of 256,
    // and the frame's data does not grow.
    ASSERT_NE(packet().textureUploads[2].buffer, nullptr);
    EXPECT_EQ(packet().textureUploads[2].buffer.GetSize(), 1024u);
    end_frame();

    // The second upload wrote the first two rows of `pitched` again with the same bytes, so both
    // textures must equal `rows`.
    for (const wgpu::Texture& texture : {pitched, overflowed})
        EXPECT_EQ(readPixels(gpu(), texture), rows);
}

TEST_F(EfbCopies, PresentToPresentsAnotherTargetOnceAFrame)
{
    // Declared before the target made on it, so the window outlives the surface; the target is
    // destroyed by hand at the end for the same reason.
    lumen::test::XWindow window(64, 64);
    ASSERT_TRUE(window.ok());
    gfx::PresentTargetDesc desc;
    desc.surface = lumen::webgpu::create_surface(lumen::webgpu::g_instance, window.desc(64, 64), "Other");
    desc.width = 64;
    desc.height = 64;
    const u64 other = gfx::create_present_target(std::move(desc));
    ASSERT_NE(other, 0u);

    lumen::test::LogCapture log(LUMEN_LOG_WARNING);
    begin_frame_with_quad();
    // The primary target is refused here because the end of the frame presents it anyway.
    EXPECT_FALSE(gfx::present_to(packet().efb.present.id));
    EXPECT_TRUE(log.contains("present_to: the primary XFB is presented at frame end"));
    // One past the id just handed out, so no target goes by it.
    EXPECT_FALSE(gfx::present_to(other + 1));
    EXPECT_TRUE(log.contains("present_to: invalid or retired target"));

    // The picture is resampled to its 4:3 place in the 64 x 64 target.
    ASSERT_TRUE(gfx::present_to(other));
    // 640 x 480 fitted to a width of 64 is 64 * 480 / 640 = 48 rows high.
    const lumen::webgpu::TextureWithSampler source = gfx::testing::recorded_present_source(other);
    EXPECT_EQ(source.size.width, 64u);
    EXPECT_EQ(source.size.height, 48u);
    EXPECT_TRUE(packet().passes[0].externalConsumer);
    // One resample for one accepted call: the two refused calls before it must not have queued
    // any.
    EXPECT_EQ(packet().resampleTasks.size(), 1u);
    EXPECT_FALSE(gfx::present_to(other));
    EXPECT_TRUE(log.contains("present_to: target has already been presented this frame"));
    end_frame();
    // Read after end_frame(), when the present has been carried out.
    EXPECT_EQ(gfx::present_target_status(other), gfx::kPresentPresented);
    gfx::destroy_present_target(other);
}

TEST_F(EfbCopies, ClearsKeepAlphaWhenTheEfbHasNone)
{
    begin_frame_with_quad();
    // Overrides the RGBA6 that frame_setup() chose, after the quad is drawn with its alpha.
    gx::g_gxState.pixelFormat = 0;  // RGB8 with Z24
    // The clear asks for alpha 7, a value found nowhere in the frame, so it would stand out if it
    // were written.
    gx::clear_efb({}, true, true, true, true, {200, 40, 60, 7}, 0);
    end_frame();
    const std::vector<u8> pixels = readPixels(gpu(), lumen::webgpu::g_frameBuffer.texture);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    // The clear area keeps its alpha of 100, the quad its 255.
    for (const auto& [x, alpha] : {std::pair{10u, kClear[3]}, {320u, kQuad[3]}})
        EXPECT_EQ(efb_format_pixel(pixels.data() + 4 * (240 * kWidth + x)), (Rgba{200, 40, 60, alpha}));
}


// One copy format with a function that works out the RGBA texel it should give. A format reads
// either the colour or the depth, and the other argument is ignored.
struct ConvCase {
    const char* name;
    u32 format;
    Rgba (*expected)(const std::array<f32, 4>& c, u32 z24);
};

// Clamps before scaling, which matters for quantize4(): its result can be above 1.
u8 unorm(f32 v)
{
    return u8(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Luma with an offset of 16. For kClear: 0.257 * 12 + 0.504 * 22 + 0.098 * 28 + 16 = 32.9, so I8
// gives 33.
f32 intensity(const std::array<f32, 4>& c)
{
    return 0.257f * c[0] + 0.504f * c[1] + 0.098f * c[2] + 16.0f / 255.0f;
}

// Sixteen equal bins spread over 0 to 1: alpha 100 / 255 * 16 = 6.27 falls in bin 6, and 6 / 15 is
// stored as 102. An input of 1.0 gives 16 / 15, which unorm() brings back to 255.
f32 quantize4(f32 v)
{
    return std::floor(v * 16.0f) / 15.0f;
}

// The cast keeps the low eight bits after the shift: 0x123456 gives 0x12, 0x34 and 0x56 for shifts
// of 16, 8 and 0.
u8 z_byte(u32 z24, u32 shift)
{
    return u8(z24 >> shift);
}

Rgba all(u8 v)
{
    return {v, v, v, v};
}

// What the console writes for each copy format, from the EFB colour c
// (channels 0-1) and the 24-bit depth.
const ConvCase kConversions[] = {
    {"I4", GX_TF_I4, [](const auto& c, u32) { return all(unorm(quantize4(intensity(c)))); }},
    {"I8", GX_TF_I8, [](const auto& c, u32) { return all(unorm(intensity(c))); }},
    {"IA4", GX_TF_IA4,
     [](const auto& c, u32) {
         const u8 q = unorm(quantize4(intensity(c)));
         return Rgba{q, q, q, unorm(quantize4(c[3]))};
     }},
    {"IA8", GX_TF_IA8,
     [](const auto& c, u32) {
         const u8 i = unorm(intensity(c));
         return Rgba{i, i, i, unorm(c[3])};
     }},
    {"RGB565", GX_TF_RGB565, [](const auto& c, u32) { return Rgba{unorm(c[0]), unorm(c[1]), unorm(c[2]), 255}; }},
    {"R4", GX_CTF_R4, [](const auto& c, u32) { return all(unorm(quantize4(c[0]))); }},
    {"RA4", GX_CTF_RA4,
     [](const auto& c, u32) {
         const u8 q = unorm(quantize4(c[0]));
         return Rgba{q, q, q, unorm(quantize4(c[3]))};
     }},
    {"RA8", GX_CTF_RA8, [](const auto& c, u32) { return Rgba{unorm(c[0]), unorm(c[0]), unorm(c[0]), unorm(c[3])}; }},
    {"A8", GX_CTF_A8, [](const auto& c, u32) { return all(unorm(c[3])); }},
    {"R8", GX_CTF_R8, [](const auto& c, u32) { return all(unorm(c[0])); }},
    {"G8", GX_CTF_G8, [](const auto& c, u32) { return all(unorm(c[1])); }},
    {"B8", GX_CTF_B8, [](const auto& c, u32) { return all(unorm(c[2])); }},
    {"RG8", GX_CTF_RG8, [](const auto& c, u32) { return Rgba{unorm(c[0]), unorm(c[0]), unorm(c[0]), unorm(c[1])}; }},
    {"GB8", GX_CTF_GB8, [](const auto& c, u32) { return Rgba{unorm(c[1]), unorm(c[1]), unorm(c[1]), unorm(c[2])}; }},
    {"Z4", GX_CTF_Z4, [](const auto&, u32 z) { return all(unorm(f32((z >> 20) & 0xF) / 15.0f)); }},
    {"Z8", GX_TF_Z8, [](const auto&, u32 z) { return all(z_byte(z, 16)); }},
    {"Z8M", GX_CTF_Z8M, [](const auto&, u32 z) { return all(z_byte(z, 8)); }},
    {"Z8L", GX_CTF_Z8L, [](const auto&, u32 z) { return all(z_byte(z, 0)); }},
    {"Z16", GX_TF_Z16,
     [](const auto&, u32 z) { return Rgba{z_byte(z, 16), z_byte(z, 16), z_byte(z, 16), z_byte(z, 8)}; }},
    {"Z16L", GX_CTF_Z16L,
     [](const auto&, u32 z) { return Rgba{z_byte(z, 8), z_byte(z, 8), z_byte(z, 8), z_byte(z, 0)}; }},
    {"Z24X8", GX_TF_Z24X8, [](const auto&, u32 z) { return Rgba{z_byte(z, 16), z_byte(z, 8), z_byte(z, 0), 255}; }},
};

TEST_F(EfbCopies, EachCopyFormatIsConvertedAsTheConsoleConvertsIt)
{
    ASSERT_TRUE(lumen::webgpu::g_hasCoreFeatures);
    // Three different bytes, so a format that picks the wrong part of the depth cannot pass by
    // chance.
    constexpr u32 kDepth = 0x123456;
    begin_frame_with_quad(kDepth);
    // One address per format keeps all the copies apart in copyTextures, where they are looked up
    // after the frame.
    static u8 dests[std::size(kConversions)];
    for (size_t i = 0; i < std::size(kConversions); ++i) {
        ASSERT_TRUE(gfx::tex_copy_conv::needs_conversion(kConversions[i].format)) << kConversions[i].name;
        copy_to(&dests[i], {0, 0, 8, 8}, kConversions[i].format);
    }
    end_frame();

    // The clear area: its colour as stored, its depth as the console reads it back.
    const std::array<f32, 4> c = {kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, kClear[3] / 255.0f};
    // Depth is stored reversed, near 1.0 for a small console depth. Going through the same 32-bit
    // floats as the renderer shows whether this value survives the trip.
    const f32 stored = 1.0f + f32(kDepth) / -16777215.0f;
    // Adding 0.5 to 16777215 in 32-bit floats rounds to 16777216, one more than 24 bits hold,
    // hence the cap.
    const u32 z24 = std::min(u32(std::clamp(1.0f - stored, 0.0f, 1.0f) * 16777215.0f + 0.5f), 0xFFFFFFu);
    ASSERT_EQ(z24, kDepth);
    for (size_t i = 0; i < std::size(kConversions); ++i) {
        const ConvCase& conv = kConversions[i];
        SCOPED_TRACE(conv.name);
        // The index operator adds an empty entry when the address is unknown, so a copy that was
        // never made shows up as the null texture checked next.
        const std::shared_ptr<gfx::TextureRef> texture = gx::g_gxState.copyTextures[u64(&dests[i])].texture;
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->format, wgpu::TextureFormat::RGBA8Unorm);
        const std::vector<u8> pixels = readPixels(gpu(), texture->texture);
        ASSERT_EQ(pixels.size(), 8u * 8 * 4);
        const Rgba want = conv.expected(c, z24);
        // Steps of 9 walk the diagonal of the 8 x 8 copy, touching each row and column once. A
        // difference of 1 is allowed for the GPU's rounding.
        for (u32 p = 0; p < 64; p += 9) {
            for (u32 k = 0; k < 4; ++k)
                EXPECT_NEAR(pixels[4 * p + k], want[k], 1) << "texel " << p << " channel " << k;
        }
    }
}


// A 2D texture of one level with the given bytes, sampled and rendered into.
std::shared_ptr<gfx::TextureRef> texture_of(u32 width, u32 height, wgpu::TextureFormat format, u32 texelBytes,
                                            const std::vector<u8>& bytes)
{
    wgpu::TextureDescriptor desc{};
    desc.usage = wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::RenderAttachment |
                 wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::CopySrc;
    desc.size = {width, height, 1};
    desc.format = format;
    auto ref = std::make_shared<gfx::TextureRef>();
    ref->texture = lumen::webgpu::g_device.CreateTexture(&desc);
    ref->view = ref->texture.CreateView();
    ref->attachmentView = ref->texture.CreateView();
    ref->size = desc.size;
    ref->format = format;
    ref->mipCount = 1;
    // No bytes means no upload: the texture is a target to be rendered into.
    if (!bytes.empty()) {
        wgpu::TexelCopyTextureInfo destination{};
        destination.texture = ref->texture;
        wgpu::TexelCopyBufferLayout layout{};
        // The rows are tightly packed, which a queue write allows; the 256-byte pitch is needed
        // for copies from a buffer.
        layout.bytesPerRow = width * texelBytes;
        layout.rowsPerImage = height;
        lumen::webgpu::g_queue.WriteTexture(&destination, bytes.data(), bytes.size(), &layout, &desc.size);
    }
    return ref;
}

Rgba palette_entry(u32 i)
{
    // Red is the index itself, so no two entries are alike and a wrong lookup can be read off the
    // pixel. Blue wraps at 256: entry 100 is {100, 155, 44, 255}.
    return {u8(i), u8(255 - i), u8(i * 3), 255};
}

TEST_F(EfbCopies, PaletteConversionsLookUpEachVariantsIndex)
{
    // 256 palette entries; each source texel says which one it means.
    std::vector<u8> palette;
    for (u32 i = 0; i < 256; ++i) {
        const Rgba e = palette_entry(i);
        palette.insert(palette.end(), e.begin(), e.end());
    }
    // One conversion variant with its source format, the raw source texels and the palette entry
    // that each of them should select.
    struct Case {
        const char* name;
        u8 variant;
        wgpu::TextureFormat format;
        u32 texelBytes;
        std::vector<u32> indices;  // the entry each source texel selects
        std::vector<u8> source;
    };
    std::vector<Case> cases;
    {
        Case c{"integer indices", 0, wgpu::TextureFormat::R16Sint, 2, {}, {}};
        for (u32 i = 0; i < 256; ++i) {
            c.indices.push_back(i);
            // Low byte first, then a zero high byte: the 16-bit integer i.
            c.source.push_back(u8(i));
            c.source.push_back(0);
        }
        cases.push_back(std::move(c));
    }
    {
        // Every 8-bit value selects its own entry: none may land just below it.
        Case c{"8-bit indices", 1, wgpu::TextureFormat::RGBA8Unorm, 4, {}, {}};
        for (u32 i = 0; i < 256; ++i) {
            c.indices.push_back(i);
            // The index is in red; green and blue are zero.
            c.source.insert(c.source.end(), {u8(i), 0, 0, 255});
        }
        cases.push_back(std::move(c));
    }
    {
        // The 16 quantised 4-bit values (k / 15), then 0.5, which truncates to 7.
        Case c{"4-bit indices", 2, wgpu::TextureFormat::RGBA8Unorm, 4, {}, {}};
        for (u32 k = 0; k < 16; ++k) {
            c.indices.push_back(k);
            // 17 * k is k / 15 on the 8-bit scale, for example 119 for index 7.
            c.source.insert(c.source.end(), {u8(17 * k), 0, 0, 255});
        }
        c.indices.push_back(7);
        // 128 / 255 * 15 = 7.53: truncation gives 7 where rounding would give 8.
        c.source.insert(c.source.end(), {128, 0, 0, 255});
        cases.push_back(std::move(c));
    }

    begin_frame_with_quad();
    const std::shared_ptr<gfx::TextureRef> tlut = texture_of(256, 1, wgpu::TextureFormat::RGBA8Unorm, 4, palette);
    std::vector<std::shared_ptr<gfx::TextureRef>> targets;
    for (const Case& c : cases) {
        const u32 width = u32(c.indices.size());
        gfx::tex_palette_conv::ConvRequest request;
        request.variant = c.variant;
        request.source = texture_of(width, 1, c.format, c.texelBytes, c.source);
        request.palette = tlut;
        // Twice the source's size: each index covers a 2 x 2 block.
        request.target = texture_of(2 * width, 2, wgpu::TextureFormat::RGBA8Unorm, 4, {});
        // Kept for the readback, since the request is moved away on the next line.
        targets.push_back(request.target);
        gfx::queue_palette_conv(std::move(request));
    }
    // The conversions hang on the pass being recorded and add no pass of their own at this point.
    ASSERT_EQ(packet().passes[0].paletteConversions.size(), cases.size());
    end_frame();

    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::vector<u8> pixels = readPixels(gpu(), targets[n]->texture);
        const u32 width = 2 * u32(c.indices.size());
        ASSERT_EQ(pixels.size(), size_t(width) * 2 * 4);
        u32 wrong = 0;
        for (u32 y = 0; y < 2; ++y) {
            for (u32 x = 0; x < width; ++x) {
                const u8* p = pixels.data() + 4 * (y * width + x);
                const Rgba want = palette_entry(c.indices[x / 2]);
                // Counts each wrong pixel but reports the first four, so a broken variant does not
                // flood the log.
                if (Rgba{p[0], p[1], p[2], p[3]} != want && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is not entry " << c.indices[x / 2];
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}


TEST_F(EfbCopies, ACopyIntoABandOfAnEarlierCopyUpdatesThatTexture)
{
    // RGB565 in 4 x 4 tiles of 32 bytes: a 64-wide copy has 512-byte tile
    // rows, so 1,024 bytes in is guest row 8.
    static u8 dest[8192];
    begin_frame_with_quad();
    // This source lies wholly inside the quad, and the next one wholly in the clear area, so each
    // row of the result tells which copy wrote it.
    copy_to(dest, {160, 120, 64, 64}, GX_TF_RGB565);
    const std::shared_ptr<gfx::TextureRef> first = gx::g_gxState.copyTextures[u64(dest)].texture;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size.width, 64u);
    // 1,024 / 512 = 2 tile rows of 4 lines each, hence row 8. The band is as wide as the first
    // copy and its 2,048 bytes end within that copy's 8,192.
    copy_to(dest + 1024, {0, 0, 64, 16}, GX_TF_RGB565);

    // The first copy, the band, and the pass left open after them.
    ASSERT_EQ(packet().passes.size(), 3u);
    const gfx::detail::RenderPass& band = packet().passes[1];
    EXPECT_EQ(band.copyTarget, first);
    EXPECT_EQ(band.copyDstRect, (gfx::ClipRect{0, 8, 64, 16}));
    EXPECT_EQ(gx::g_gxState.copyTextures[u64(dest)].partialCopies, 1u);
    // The band lives on in the first texture; an entry of its own would leave two textures for the
    // same guest memory.
    EXPECT_FALSE(gx::g_gxState.copyTextures.contains(u64(dest + 1024)));
    // Two sources, each remembered once.
    copy_to(dest + 4096, {0, 0, 64, 16}, GX_TF_RGB565);
    // The third copy repeats the band's source rectangle, so it adds nothing to the list.
    EXPECT_EQ(gx::g_gxState.recentCopyRectNext, 2u);
    end_frame();

    // Rows 8-23 now hold the clear colour, the rest the quad.
    const std::vector<u8> pixels = readPixels(gpu(), first->texture);
    ASSERT_EQ(pixels.size(), 64u * 64 * 4);
    // Rows 7, 8, 23 and 24 sit on both sides of the band's edges, so a shift by one row is caught.
    for (const auto& [y, want] : {std::pair{0u, kQuad}, {7u, kQuad}, {8u, kClear}, {23u, kClear}, {24u, kQuad}}) {
        const u8* p = pixels.data() + 4 * (y * 64 + 10);
        // Alpha is left out on both sides, because an RGB565 copy carries none.
        EXPECT_EQ((Rgba{p[0], p[1], p[2]}), (Rgba{want[0], want[1], want[2]})) << "row " << y;
    }
}


TEST_F(EfbCopies, CopiesScaleWithTheRenderTargetUnlessThePolicyKeepsTheConsolesSize)
{
    // Twice the logical 640 x 480 frame.
    lumen::gfx::efb::set_scale(2.0f);
    begin_frame_with_quad();
    ASSERT_EQ(gfx::get_render_target_size(), (lumen::Extent{1280, 960}));
    static const u8 kScaled = 0;
    static const u8 kKept = 0;
    // Both cases copy the same 320 x 240 rectangle; `width` and `height` are the texture's
    // expected size, not the guest's.
    struct Case {
        const char* name;
        const void* dest;
        s32 policy;
        u32 width, height;
    };
    const Case kCases[] = {
        {"scaled", &kScaled, 0, 640, 480},
        {"policy 2", &kKept, 2, 320, 240},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gx::g_gxState.viewportPolicy = c.policy;
        copy_to(c.dest, {0, 0, 320, 240}, GX_TF_RGBA8);
        const gx::GXState::CopyTextureRef& copy = gx::g_gxState.copyTextures[u64(c.dest)];
        EXPECT_EQ(copy.texture->size.width, c.width);
        EXPECT_EQ(copy.texture->size.height, c.height);
        // The guest's size is recorded alike under both policies, whatever the texture's real
        // size.
        EXPECT_EQ(copy.width, 320u);  // the guest's size
        EXPECT_EQ(copy.height, 240u);
    }

    // Half a frame into the lower half of a 480-line XFB: lines scale with the target.
    gx::GXState& s = gx::g_gxState;
    // The loop leaves policy 2 behind, which would hold back the scaling checked next.
    s.viewportPolicy = 0;
    s.dispCopySrc = {0, 0, 640, 240};
    s.xfbLines = 480;
    s.dispCopyLine = 240;
    s.xfbBase = 0x1000;
    gx::copy_disp(false);
    // The last pass is the one opened after the copy, so the copy is the one before it.
    const gfx::detail::RenderPass& copied = packet().passes[packet().passes.size() - 2];
    EXPECT_EQ(copied.xfbDstLine, 480u);
    EXPECT_EQ(gfx::detail::xfb_at(0x1000).size.height, 960u);
    end_frame();
}

}  // namespace
