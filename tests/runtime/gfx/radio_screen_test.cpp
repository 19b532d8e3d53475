// The bridge's extras in front of the renderer on the test's X server and
// the CPU Vulkan adapter: the XFB read back into guest memory as YUYV, the
// renderer state replayed after a load drawing the same picture, and the
// seam blend's custom draw.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lumen/gpu/gpu.h"
#include "lumen/gpu/render_worker.h"
#include "lumen/lumen.h"
#include "runtime/gfx/bridge_savestate.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/gfx/radio_picture.h"
#include "runtime/gfx/widescreen.h"
#include "runtime/hw/hw.h"
#include "runtime/io.h"
#include "tests/runtime/gfx/screen_fixture.h"
#include "tests/runtime/hw/gx_test_support.h"
#include "runtime/state.h"
#include "tests/lumen/gx_stream.h"
#include "tests/support/display.h"
#include "tests/support/gpu.h"
#include "tests/support/guest_fixture.h"

namespace {

using namespace std::chrono_literals;
using lumen::test::GxStream;
using namespace gfxtest;

GxStream displayCopy() { return GxStream().bp(0x52, 1 << 14); }

// Feeds a stream to the sink one command at a time.
void feed(const GxStream& stream)
{
    const std::vector<u8>& b = stream.bytes;
    size_t at = 0;
    while (at < b.size()) {
        size_t len = 0;
        switch (b[at]) {
        case 0x61: len = 5; break;
        case 0x08: len = 6; break;
        case 0x10: len = 5 + 4 * ((size_t(b[at + 1]) << 8 | b[at + 2]) + 1); break;
        default: len = 3 + 9 * (size_t(b[at + 1]) << 8 | b[at + 2]); break;  // this file's draws
        }
        rt::gfx::onCommand(b.data() + at, u32(len));
        at += len;
    }
}

class Extras : public gfxtest::ScreenFixture {
protected:
    static void SetUpTestSuite()
    {
        ScreenFixture::SetUpTestSuite();
        if (!s_fx)
            return;
        const float corners[3][4] = {{-1, 1, 1, -1}, {-0.9f, 0.4f, -0.1f, -0.4f}, {0.1f, 0.4f, 0.9f, -0.4f}};
        for (u32 q = 0; q < 3; ++q) {
            const float x0 = corners[q][0], y0 = corners[q][1], x1 = corners[q][2], y1 = corners[q][3];
            const float v[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
            for (u32 i = 0; i < 4; ++i) {
                const u32 at = 0x80000000 | (kPositions + (q * 4 + i) * 12);
                s_fx->wf(at, v[i][0]);
                s_fx->wf(at + 4, v[i][1]);
                s_fx->wf(at + 8, 0);
            }
            for (u32 t = 0; t < 64; ++t)
                s_fx->w16(0x80000000 | (kTextures + q * 128 + t * 2), kColours[q]);
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_up);
        rt::gfx::bridge::dropRadioPicture();
    }

    // The guest XFB's pixel pair at (x, y), x even.
    static rt::gfx::Yuyv xfbPair(u32 x, u32 y)
    {
        const u32 at = 0x80000000 | (kXfb + y * kWidth * 2 + x * 2);
        return {u8(s_fx->r8(at)), u8(s_fx->r8(at + 1)), u8(s_fx->r8(at + 2)), u8(s_fx->r8(at + 3))};
    }
    static void expectPair(u32 x, u32 y, u16 colour)
    {
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
        const Rgb c = expanded(colour);
        const rt::gfx::Yuyv want = rt::gfx::yuyvPair(c.r, c.g, c.b, c.r, c.g, c.b);
        const rt::gfx::Yuyv got = xfbPair(x, y);
        EXPECT_EQ(got.y0, want.y0);
        EXPECT_EQ(got.u, want.u);
        EXPECT_EQ(got.y1, want.y1);
        EXPECT_EQ(got.v, want.v);
    }
    // Draws frames until the renderer has built the frame's pipelines (its
    // first frames skip draws whose pipelines still compile) and the green
    // rectangle reads back; draws is fed after `before` on each attempt.
    static bool readBackUntilDrawn(const GxStream& before)
    {
        const Rgb g = expanded(kColours[1]);
        const rt::gfx::Yuyv want = rt::gfx::yuyvPair(g.r, g.g, g.b, g.r, g.g, g.b);
        for (int attempt = 0; attempt < 300; ++attempt) {
            feed(before);
            feed(drawStream());
            feed(displayCopy());
            clearXfb();
            rt::gfx::readXfbToRam(kXfb, kWidth, kHeight);
            const rt::gfx::Yuyv got = xfbPair(160, 240);
            if (got.y0 == want.y0 && got.u == want.u && got.v == want.v)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    static void clearXfb()
    {
        for (u32 i = 0; i < kWidth * kHeight * 2; i += 4)
            s_fx->w32(0x80000000 | (kXfb + i), 0);
    }
};

TEST_F(Extras, TheXfbIsReadBackAsYuyvAndKeptAtHalfResolution)
{
    ASSERT_TRUE(readBackUntilDrawn(stateStream()));
    expectPair(320, 40, kColours[0]);
    expectPair(160, 240, kColours[1]);
    expectPair(480, 240, kColours[2]);
    expectPair(638, 478, kColours[0]);

    const rt::gfx::RadioPicture& p = rt::gfx::s_radioPicture;
    ASSERT_EQ(p.width, kWidth / 2);
    ASSERT_EQ(p.height, kHeight / 2);
    const u8* green = p.pixels.data() + (120 * p.width + 80) * 4;
    const bool bgra = green[0] == 0 && green[2] == 0;  // either order: only green is set
    EXPECT_TRUE(bgra);
    EXPECT_EQ(green[1], 0xFF);
    EXPECT_EQ(green[3], 0xFF);
}

TEST_F(Extras, AfterALoadTheReplayedStateDrawsTheSamePicture)
{
    ASSERT_TRUE(readBackUntilDrawn(stateStream()));
    rt::state::Writer w;
    rt::gfx::bridgeSaveState(w);

    // Other registers programmed before the load: another vertex format,
    // array, projection and TEV stage.
    feed(GxStream().cp(0x50, 1 << 9).cp(0xA0, 0x00200000).bp(0x28, 0).bp(0xC0, 0));
    GxStream projection;
    projection.put8(0x10).put16(6).put16(0x1020);
    for (float v : {0.1f, 0.5f, 0.1f, 0.5f, 0.0f, -0.5f})
        projection.putf(v);
    projection.put32(1);
    feed(projection);

    rt::state::Reader r(w.data);
    rt::gfx::bridgeLoadState(r);
    ASSERT_TRUE(r.ok);
    rt::gfx::bridgeAfterLoad();
    // The guest draws again with the registers it had at the save.
    ASSERT_TRUE(readBackUntilDrawn(GxStream()));
    expectPair(320, 40, kColours[0]);
    expectPair(160, 240, kColours[1]);
    expectPair(480, 240, kColours[2]);
}

// The blend mirrors the picture about each seam: at 4:3 the seams lie two
// lines inside the picture's edges, so the outermost columns show the
// columns just inside them.
TEST_F(Extras, TheSeamBlendMirrorsThePictureAboutTheSeams)
{
    const wgpu::Device& device = lumen::webgpu::g_device;
    wgpu::TextureDescriptor desc;
    desc.label = "seam test snapshot";
    desc.size = {kWidth, kHeight, 1};
    desc.format = wgpu::TextureFormat::RGBA8Unorm;
    desc.usage = wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopyDst;
    const wgpu::Texture snapshot = device.CreateTexture(&desc);
    // Red in the two outer columns of each side, yellow inside.
    std::vector<u8> pixels(kWidth * kHeight * 4);
    for (u32 y = 0; y < kHeight; ++y)
        for (u32 x = 0; x < kWidth; ++x) {
            u8* p = pixels.data() + (y * kWidth + x) * 4;
            const bool outer = x < 2 || x >= kWidth - 2;
            p[0] = 255;
            p[1] = outer ? 0 : 255;
            p[2] = 0;
            p[3] = 255;
        }
    wgpu::TexelCopyTextureInfo dst;
    dst.texture = snapshot;
    wgpu::TexelCopyBufferLayout layout;
    layout.bytesPerRow = kWidth * 4;
    layout.rowsPerImage = kHeight;
    lumen::webgpu::g_queue.WriteTexture(&dst, pixels.data(), pixels.size(), &layout, &desc.size);

    bool shown = false;
    unsigned long seen[3] = {};
    for (int attempt = 0; attempt < 300 && !shown; ++attempt) {
        feed(stateStream());
        feed(drawStream());
        EXPECT_TRUE(rt::gfx::bridge::pushSeamDraw(snapshot.CreateView().MoveToCHandle(), 0.08f));
        feed(displayCopy());
        lumen::gfx::render_worker::synchronize();
        seen[0] = windowPixel(0, 240);
        seen[1] = windowPixel(kWidth - 1, 240);
        seen[2] = windowPixel(320, 240);
        shown = near(seen[0], 0xFFFF00) && near(seen[1], 0xFFFF00) && near(seen[2], 0xFF00FF);
        if (!shown)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(shown) << std::hex << seen[0] << " " << seen[1] << " " << seen[2];
}

}  // namespace
