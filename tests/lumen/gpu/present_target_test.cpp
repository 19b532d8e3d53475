// Present targets on X11 windows of a private Xvfb, with the CPU Vulkan
// driver presenting: what the renderer presents is what the X server shows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lumen/config.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/surface.h"
#include "lumen/gpu/targets.h"
#include "tests/lumen/gpu/renderer.h"
#include "tests/lumen/log_capture.h"
#include "tests/support/display.h"
#include "tests/support/gpu.h"
#include "tests/lumen/gpu/x_window.h"

namespace {

namespace gfx = lumen::gfx;
namespace webgpu = lumen::webgpu;
using lumen::test::XWindow;
using namespace std::chrono_literals;

// Red, green and blue from the high byte down: 0xFF, 0x80 and 0x00, the same colour as the clear
// value {1.0, 128/255, 0.0} used below.
constexpr unsigned long kOrange = 0xFF8000;

// Brings the whole renderer up on a fresh window for each test and takes it down again, so no
// target or revision carries over.
class XfbPresent : public ::testing::Test {
protected:
    // A 16:9 window, so that a 4:3 picture leaves bars at both sides.
    static constexpr u32 kWidth = 320;
    static constexpr u32 kHeight = 180;

    void SetUp() override
    {
        // A failed ASSERT ends SetUp here and skips the test body, but TearDown still runs; m_up
        // tells it whether there is a renderer to shut down.
        ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
        ASSERT_TRUE(m_window.ok());
        lumen::g_config.log_level = LUMEN_LOG_WARNING;
        const std::string why = lumen::test::bring_up_renderer(m_window.desc(kWidth, kHeight));
        ASSERT_TRUE(why.empty()) << why;
        m_up = true;
    }
    void TearDown() override
    {
        if (m_up)
            lumen::test::shut_down_renderer();
    }

    // A picture of one colour in the EFB format.
    static webgpu::TextureWithSampler picture(u32 width, u32 height, const wgpu::Color& colour)
    {
        // The pass below has no draws: clearing the attachment and storing the result is enough to
        // fill the texture with the colour.
        webgpu::TextureWithSampler texture = webgpu::create_render_texture(width, height, false);
        wgpu::RenderPassColorAttachment attachment{};
        attachment.view = texture.view;
        attachment.loadOp = wgpu::LoadOp::Clear;
        attachment.storeOp = wgpu::StoreOp::Store;
        attachment.clearValue = colour;
        wgpu::RenderPassDescriptor pass{};
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &attachment;
        const wgpu::CommandEncoder encoder = webgpu::g_device.CreateCommandEncoder();
        encoder.BeginRenderPass(&pass).End();
        const wgpu::CommandBuffer commands = encoder.Finish();
        // Submitted at once, so on the queue the clear comes before the commands of the frame that
        // later samples the picture.
        webgpu::g_queue.Submit(1, &commands);
        return texture;
    }

    // One frame that presents the picture on the XFB target, letterboxed.
    static void present_frame(const webgpu::TextureWithSampler& source)
    {
        // A failed ASSERT returns from this helper alone, so callers check the target's status
        // afterwards.
        ASSERT_TRUE(gfx::begin_frame());
        gfx::detail::FramePacket* packet = gfx::detail::recording_packet();
        gfx::present::Request request;
        // The target comes from the packet being recorded, so it describes the surface as this
        // frame sees it.
        request.target = packet->efb.present;
        request.source = source;
        request.viewport = webgpu::calculate_present_viewport(kWidth, kHeight, source.size.width, source.size.height);
        request.imgui = true;
        packet->presents.push_back(request);
        // The order matters: recording is finished, the frame is ended with its submission, and
        // synchronize comes last so that the caller can read the status this present left.
        gfx::finish();
        gfx::end_frame(lumen::test::submit_frame());
        gfx::synchronize();
    }

    XWindow m_window{kWidth, kHeight};
    XWindow m_reader{1, 1};  // a second connection, for reading pixels back

private:
    // Set only after the renderer came up without an error.
    bool m_up = false;
};

TEST_F(XfbPresent, ThePictureReachesTheWindowPillarboxed)
{
    const u64 xfb = gfx::xfb_target();
    ASSERT_NE(xfb, 0u);
    // Bound is the state before the first present; the loop below expects it to turn into
    // presented.
    EXPECT_EQ(gfx::present_target_status(xfb), gfx::kPresentBound);
    EXPECT_TRUE(webgpu::g_efbFormat == wgpu::TextureFormat::BGRA8Unorm ||
                webgpu::g_efbFormat == wgpu::TextureFormat::RGBA8Unorm);

    // 4:3 into 16:9: the picture is 240 pixels wide from x = 40.
    const webgpu::TextureWithSampler source = picture(64, 48, {1.0, 128.0 / 255.0, 0.0, 1.0});
    // Starts as a colour other than orange, so the loop cannot stop before a pixel has been read.
    unsigned long centre = 0;
    // Presenting runs ahead of the X server, so the picture may take a few frames;
    // two at least, for a frame rate.
    for (int frame = 0; frame < 30 && (frame < 2 || centre != kOrange); ++frame) {
        present_frame(source);
        // Checked on each pass, so a present that fails ends the test at once and is not mistaken
        // for a slow X server.
        ASSERT_EQ(gfx::present_target_status(xfb), gfx::kPresentPresented);
        centre = readWindowPixel(m_reader.display(), m_window.window(), kWidth / 2, kHeight / 2);
        if (centre != kOrange)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(centre, kOrange);
    // The picture spans x = 40 to 279, because 180 * 4 / 3 is 240 and (320 - 240) / 2 is 40. This
    // point is one pixel inside the left edge, on the bottom row, so it also shows that the full
    // height is used.
    EXPECT_EQ(readWindowPixel(m_reader.display(), m_window.window(), 41, kHeight - 1), kOrange);
    // x = 38 lies two pixels outside the left edge and x = 281, below, two outside the right one;
    // both bars must be black.
    EXPECT_EQ(readWindowPixel(m_reader.display(), m_window.window(), 38, kHeight / 2), 0x000000ul);
    EXPECT_EQ(readWindowPixel(m_reader.display(), m_window.window(), kWidth - 39, kHeight / 2), 0x000000ul);
    EXPECT_GT(lumen_get_fps(), 0.0f);
}

TEST_F(XfbPresent, ResizesReconfigureAndEmptyOrStaleRequestsDoNot)
{
    const u64 xfb = gfx::xfb_target();
    const webgpu::TextureWithSampler source = picture(64, 48, {0.0, 0.0, 1.0, 1.0});
    present_frame(source);
    ASSERT_EQ(gfx::present_target_status(xfb), gfx::kPresentPresented);

    // A resize is a new revision: the next present configures again and succeeds.
    gfx::resize_present_target(xfb, kWidth, kHeight, 1.0f);
    const u64 revision = gfx::present::snapshot(xfb, true).revision;
    gfx::resize_present_target(xfb, kWidth, kHeight, 2.0f);
    EXPECT_EQ(gfx::present::snapshot(xfb, true).revision, revision + 1);
    // The pixels stay the same while the scale doubles, so the logical width halves: 320 / 2 is
    // 160.
    EXPECT_EQ(gfx::present::snapshot(xfb, true).size.window_width, kWidth / 2);
    present_frame(source);
    EXPECT_EQ(gfx::present_target_status(xfb), gfx::kPresentPresented);

    // Vsync on the XFB target: a new revision only when it changes.
    const gfx::present::TargetSnapshot before = gfx::present::snapshot(xfb, true);
    lumen_enable_vsync(true);
    const gfx::present::TargetSnapshot synced = gfx::present::snapshot(xfb, true);
    EXPECT_EQ(synced.revision, before.revision + 1);
    // Which of the two modes is chosen depends on what the surface offers; both wait for the
    // vertical blank.
    EXPECT_TRUE(synced.presentMode == wgpu::PresentMode::Fifo || synced.presentMode == wgpu::PresentMode::FifoRelaxed);
    // Asking for the state already in force must not raise the revision, which would cost another
    // configuration.
    lumen_enable_vsync(true);
    EXPECT_EQ(gfx::present::snapshot(xfb, true).revision, synced.revision);
    EXPECT_TRUE(webgpu::vsync_enabled());
    present_frame(source);
    EXPECT_EQ(gfx::present_target_status(xfb), gfx::kPresentPresented);

    // Without pixels there is nothing to present on; a request of an earlier
    // surface generation is dropped without touching the status.
    struct Case {
        const char* name;
        u64 generationBack;
        u8 status;
    };
    // The order of the cases matters. The present just above left the status at presented, and the
    // stale request must leave it so; the case without pixels then changes it to skipped.
    const Case kCases[] = {
        {"earlier surface", 1, gfx::kPresentPresented},
        {"no pixels", 0, gfx::kPresentSkipped},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(gfx::begin_frame());
        gfx::detail::FramePacket* packet = gfx::detail::recording_packet();
        gfx::present::Request request;
        request.target = packet->efb.present;
        // These edits touch the request's copy of the target, not the one in the packet.
        request.target.generation -= c.generationBack;
        // Zero for both cases, so the stale request would read as skipped if its generation were
        // not looked at first.
        request.target.size.pixel_width = 0;
        request.source = source;
        request.viewport = {0, 0, kWidth, kHeight, 0, 1};
        packet->presents.push_back(request);
        gfx::finish();
        gfx::end_frame(lumen::test::submit_frame());
        gfx::synchronize();
        EXPECT_EQ(gfx::present_target_status(xfb), c.status);
    }
}

TEST_F(XfbPresent, ASurfaceIsRegisteredOnce)
{
    lumen::test::LogCapture log(LUMEN_LOG_WARNING);
    XWindow other(64, 64);
    ASSERT_TRUE(other.ok());
    const wgpu::Surface surface = webgpu::create_surface(webgpu::g_instance, other.desc(64, 64), "Other");
    ASSERT_NE(surface, nullptr);
    // Builds a new description for each call, because create_present_target may take over the one
    // it is given.
    const auto desc = [&] {
        gfx::PresentTargetDesc d;
        d.surface = surface;
        d.width = 64;
        d.height = 64;
        return d;
    };
    const u64 first = gfx::create_present_target(desc());
    ASSERT_NE(first, 0u);
    // Zero is the failure value, and the first registration is still alive at this point.
    EXPECT_EQ(gfx::create_present_target(desc()), 0u);
    EXPECT_TRUE(log.contains("create_present_target: surface is already registered"));

    // Drops the earlier warning, so the next check sees only what later calls log.
    log.clear();
    gfx::PresentTargetDesc copyOnly = desc();
    copyOnly.usage = static_cast<u64>(wgpu::TextureUsage::CopySrc);  // surfaces are rendered to
    // The surface is still registered under first, yet the message expected is the one about the
    // usage.
    EXPECT_EQ(gfx::create_present_target(std::move(copyOnly)), 0u);
    EXPECT_TRUE(log.contains("create_present_target: surface is incompatible with the active adapter"));
    EXPECT_EQ(gfx::create_present_target(gfx::PresentTargetDesc{}), 0u);

    gfx::destroy_present_target(first);
    // A destroyed id reads as lost, the same answer a retired XFB target gives in the headless
    // test.
    EXPECT_EQ(gfx::present_target_status(first), gfx::kPresentLost);  // no longer registered
    EXPECT_FALSE(gfx::present::snapshot(first, false).target);
    // A destroyed target no longer holds its surface.
    const u64 second = gfx::create_present_target(desc());
    EXPECT_NE(second, 0u);
    // The surface can be registered again but its id is new, so a holder of the old id does not
    // reach the new target by accident.
    EXPECT_NE(second, first);
    gfx::destroy_present_target(second);
}

TEST_F(XfbPresent, HeadlessBindingRetiresTheXfbTarget)
{
    const u64 xfb = gfx::xfb_target();
    ASSERT_NE(xfb, 0u);
    EXPECT_FALSE(gfx::present::is_sdl_xfb());
    // An empty surface with a headless description is a valid binding and returns true; what it
    // changes is that no XFB target remains.
    EXPECT_TRUE(gfx::present::bind_xfb_surface(wgpu::Surface(), {LUMEN_SURFACE_HEADLESS, 800, 600, 1.0f, nullptr, 0}));
    EXPECT_EQ(gfx::xfb_target(), 0u);
    EXPECT_EQ(gfx::present_target_status(xfb), gfx::kPresentLost);
    // Without a target the EFB follows the display size.
    EXPECT_EQ(gfx::efb::pending_size().render_width, 800u);
    // And an external window binds again.
    EXPECT_TRUE(gfx::present::replace_xfb_surface(m_window.desc(kWidth, kHeight)));
    EXPECT_NE(gfx::xfb_target(), 0u);
    // A window without width is refused, though its handles are good.
    EXPECT_FALSE(gfx::present::replace_xfb_surface(m_window.desc(0, kHeight)));
}

// Needs no renderer: create_surface gets its instance as an argument, so a test instance is
// enough.
TEST(Surface, OnlyDescriptionsWithTheirHandlesMakeSurfaces)
{
    ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
    XWindow window(32, 32);
    ASSERT_TRUE(window.ok());
    const wgpu::Instance instance = makeTestInstance();
    struct Case {
        const char* name;
        LumenSurfaceDesc desc;
        bool made;
    };
    // The failing X11 rows lack one handle each, and the unsupported type comes with both handles,
    // so each row has a single reason to be refused.
    const Case kCases[] = {
        {"X11 window", window.desc(32, 32), true},
        {"X11 without a display", {LUMEN_SURFACE_X11, 32, 32, 1.0f, nullptr, window.window()}, false},
        {"X11 without a window", {LUMEN_SURFACE_X11, 32, 32, 1.0f, window.display(), 0}, false},
        {"Wayland without handles", {LUMEN_SURFACE_WAYLAND, 32, 32, 1.0f, nullptr, 0}, false},
        {"no surface", {LUMEN_SURFACE_HEADLESS, 32, 32, 1.0f, nullptr, 0}, false},
        {"SDL window, none open", {LUMEN_SURFACE_SDL_WINDOW, 32, 32, 1.0f, nullptr, 0}, false},
        {"unsupported type", {static_cast<LumenSurfaceType>(3), 32, 32, 1.0f, window.display(), window.window()},
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(webgpu::create_surface(instance, c.desc, "Test surface") != nullptr, c.made);
    }
    // The description is the one that worked above, so the missing instance is the sole cause.
    EXPECT_EQ(webgpu::create_surface(nullptr, window.desc(32, 32), "Test surface"), nullptr);
}

}  // namespace
