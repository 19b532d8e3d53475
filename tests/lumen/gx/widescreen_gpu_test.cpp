// A HUD-like GX stream drawn for the console's 640 x 480 frame on a 16:9
// render target of 640 x 360 on Dawn's CPU Vulkan device: the picture read
// back has the HUD at the screen's edges in its 4:3 shape, and the
// background over the whole width.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <vector>

#include "lumen/config.h"
#include "lumen/draw/draw_path.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/targets.h"
#include "lumen/gx/command_processor.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/widescreen.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "tests/lumen/gpu/renderer.h"
#include "tests/lumen/gx_decode.h"
#include "tests/lumen/gx_stream.h"
#include "tests/support/gpu.h"

namespace {

namespace gfx = lumen::gfx;
namespace gx = lumen::gx;
using lumen::test::GxStream;
using lumen::test::decode;
using Rgba = std::array<u8, 4>;

constexpr u32 kWidth = 640;
constexpr u32 kHeight = 360;
constexpr Rgba kClear = {0, 0, 0, 255};
constexpr Rgba kBackground = {20, 60, 20, 255};
constexpr Rgba kGauge = {40, 80, 220, 255};
constexpr Rgba kCounter = {220, 40, 40, 255};
constexpr Rgba kReticle = {240, 240, 240, 255};
constexpr Rgba kDigit = {230, 200, 40, 255};

// NDC of the logical frame, and the target pixels the draw must cover.
struct Element {
    const char* name;
    f32 x0, x1, y0, y1;
    Rgba color;
    u32 left, top, right, bottom;
};

// On 640 x 360 a logical NDC unit is 320 pixels wide before squeezing, 240
// after (1/k = 3/4), and 180 pixels tall. The reticle is square on the
// console (96 x 96 logical pixels) and stays square. The score's digits are
// drawn right to left; the last two lie nearer the middle than the edge and
// follow their neighbours.
const Element kHud[] = {
    {"background", -1, 1, -1, 1, kBackground, 0, 0, 640, 360},
    {"gauge at the top left", -0.9f, -0.5f, 0.75f, 0.85f, kGauge, 24, 27, 120, 45},
    {"counter at the right", 0.6f, 0.9f, 0.5f, 0.7f, kCounter, 544, 54, 616, 90},
    {"reticle in the middle", -0.15f, 0.15f, -0.2f, 0.2f, kReticle, 284, 144, 356, 216},
    {"score digit 1", 0.5f, 0.55f, -0.9f, -0.8f, kDigit, 520, 324, 532, 342},
    {"score digit 2", 0.45f, 0.5f, -0.9f, -0.8f, kDigit, 508, 324, 520, 342},
    {"score digit 3", 0.4f, 0.45f, -0.9f, -0.8f, kDigit, 496, 324, 508, 342},
    {"score digit 4", 0.35f, 0.4f, -0.9f, -0.8f, kDigit, 484, 324, 496, 342},
};

// Vertex format 1: position XYZ f32 and colour 0 RGBA8, direct; one stage
// passing the vertex colour through; no depth test; an orthographic
// projection that keeps x and y; the viewport and the scissor the whole
// logical frame.
GxStream hud_stream()
{
    GxStream s;
    s.bp(0x4F, kClear[3] << 8 | kClear[0]).bp(0x50, kClear[1] << 8 | kClear[2]).bp(0x51, 0xFFFFFF);
    s.ext(gx::GX_LUMEN_SET_DRAWS_BLOCKING).put8(1);
    s.xf_floats(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    s.cp(0x50, GX_DIRECT << 9 | GX_DIRECT << 13).cp(0x71, 1 | GX_F32 << 1 | 1 << 13 | GX_RGBA8 << 14);
    s.bp(0x00, 0 | 1 << 4);
    s.bp(0x28, 0);
    s.bp(0xC0, 10 | 15 << 4 | 15 << 8 | 15 << 12 | 1 << 19);
    s.bp(0xC1, 5 << 4 | 7 << 7 | 7 << 10 | 7 << 13 | 1 << 19);
    s.bp(0x40, 0);
    s.xf(0x1009, {1});
    s.xf(0x100E, {1});
    s.xf(0x1010, {1});
    s.put8(0x10).put16(6).put16(0x1020);
    for (f32 v : {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, -0.5f})
        s.putf(v);
    s.put32(1);
    s.xf_floats(0x101A, {320, -240, 16777215, 660, 580, 16777215});
    s.bp(0x20, 0).bp(0x21, 639 << 12 | 479);
    return s;
}

GxStream& quad(GxStream& s, const Element& e)
{
    s.draw(GX_QUADS, 1, 4);
    for (const auto& [x, y] : {std::pair{e.x0, e.y1}, {e.x1, e.y1}, {e.x1, e.y0}, {e.x0, e.y0}}) {
        s.putf(x).putf(y).putf(0);
        for (u8 c : e.color)
            s.put8(c);
    }
    return s;
}

class WidescreenPicture : public ::testing::Test {
protected:
    void SetUp() override
    {
        lumen::g_config.log_level = LUMEN_LOG_WARNING;
        gx::g_gxState = gx::GXState();
        gx::fifo::detail::reset_placement();
        gx::Sink sink = gx::default_sink();
        gx::texture::connect_sink(sink);
        gx::connect_draw_path(sink);
        gx::set_sink(sink);
        const std::string why =
            lumen::test::bring_up_renderer({LUMEN_SURFACE_HEADLESS, kWidth, kHeight, 1.0f, nullptr, 0});
        ASSERT_TRUE(why.empty()) << why;
        m_up = true;
        gfx::TextureBackend textures;
        textures.device = lumen::webgpu::g_device;
        gfx::set_texture_backend(textures);
    }
    void TearDown() override
    {
        gx::texture::shutdown();
        gfx::set_texture_backend({});
        if (m_up)
            lumen::test::shut_down_renderer();
        gx::set_sink(gx::default_sink());
        gx::fifo::detail::reset_placement();
    }

    // The elements drawn as one frame; the EFB's pixels, 4 bytes each.
    static std::vector<u8> draw_frame(bool anchoring, std::span<const Element> elements)
    {
        const GxStream setup = hud_stream();
        decode(setup);
        gx::g_gxState.hudAnchoring = anchoring;
        EXPECT_TRUE(gfx::begin_frame());
        decode(setup);
        GxStream frame;
        for (const Element& e : elements)
            quad(frame, e);
        decode(frame);
        gfx::finish();
        gfx::end_frame(lumen::test::submit_frame());
        gfx::synchronize();
        gx::fifo::clear_draw_cache();
        CpuGpu gpu;
        gpu.instance = lumen::webgpu::g_instance;
        gpu.adapter = lumen::webgpu::g_adapter;
        gpu.device = lumen::webgpu::g_device;
        gpu.queue = lumen::webgpu::g_queue;
        return readPixels(gpu, lumen::webgpu::g_frameBuffer.texture);
    }

private:
    bool m_up = false;
};

// What the picture must hold at (x, y): the last element covering it.
Rgba expected_at(u32 x, u32 y)
{
    Rgba color = kClear;
    for (const Element& e : kHud) {
        if (x >= e.left && x < e.right && y >= e.top && y < e.bottom)
            color = e.color;
    }
    return color;
}

TEST_F(WidescreenPicture, TheHudSitsAtTheEdgesInItsOwnShape)
{
    const std::vector<u8> pixels = draw_frame(true, kHud);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    u32 wrong = 0;
    for (u32 y = 0; y < kHeight; ++y) {
        for (u32 x = 0; x < kWidth; ++x) {
            const u8* p = pixels.data() + 4 * (y * kWidth + x);
            const Rgba got = {p[0], p[1], p[2], p[3]};
            const Rgba expected = expected_at(x, y);
            if (got != expected && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " "
                              << int(got[2]) << " " << int(got[3]) << ", expected " << int(expected[0]) << " "
                              << int(expected[1]) << " " << int(expected[2]);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// With anchoring off the HUD is only squeezed about the middle: the counter
// at x 0.6-0.9 covers pixels 464-536 and the score 404-452. (Drawn without
// the background: with anchoring off, a 2D draw in unchanged state keeps the
// placement of the draw before it.)
TEST_F(WidescreenPicture, WithoutAnchoringTheHudIsOnlySqueezed)
{
    const std::vector<u8> pixels = draw_frame(false, std::span(kHud).subspan(1));
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    const auto at = [&](u32 x, u32 y) {
        const u8* p = pixels.data() + 4 * (y * kWidth + x);
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    struct Case {
        const char* name;
        u32 x, y;
        Rgba color;
    };
    const Case kCases[] = {
        {"counter's left edge", 464, 70, kCounter},  {"counter's right edge", 535, 70, kCounter},
        {"right of the counter", 536, 70, kClear},   {"counter's anchored place", 600, 70, kClear},
        {"score's left edge", 404, 330, kDigit},     {"score's right edge", 451, 330, kDigit},
        {"score's anchored place", 500, 330, kClear}, {"reticle", 320, 180, kReticle},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(at(c.x, c.y), c.color);
    }
}

}  // namespace
