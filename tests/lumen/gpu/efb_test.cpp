/*
 * Checks how a render size is derived from the window, the frame buffer, a scale, an aspect-fit
 * flag and a display aspect. The first two tests hand all of these to calculate_size as arguments.
 * The other two go through state that outlives a single call: initialize sets it up, the setters
 * change it, and pending_size reads the outcome. Both call initialize first to start from a known
 * surface.
 */
#include "lumen/gpu/efb.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace efb = lumen::gfx::efb;

// size{} value-initialises the fields not set here, such as the render size, so none is left
// indeterminate.
LumenWindowSize window(u32 width, u32 height, u32 pixelWidth, u32 pixelHeight, f32 scale)
{
    LumenWindowSize size{};
    size.window_width = width;
    size.window_height = height;
    size.pixel_width = pixelWidth;
    size.pixel_height = pixelHeight;
    size.display_scale = scale;
    return size;
}

TEST(EfbSize, FromTheWindowAndTheSettings)
{
    const f32 inf = std::numeric_limits<f32>::infinity();
    // A scale of 0 or below asks for the window's pixels. A displayAspect of 0, -1 or infinity
    // leaves the window's own aspect in force. The trailing width and height are the expected
    // render size.
    struct Case {
        const char* name;
        LumenWindowSize window;
        u32 fbWidth, fbHeight;
        f32 scale;
        bool aspectFit;
        f32 displayAspect;
        u32 width, height;
    };
    const LumenWindowSize hiDpi = window(1280, 720, 2560, 1440, 2.0f);
    // At scale 2 the height is 480 * 2 = 960, and 960 * 16 / 9 = 1706.67 rounds to 1707. Aspect
    // fit keeps 4:3, hence 1280. A window narrower than 4:3 keeps the width and grows the height
    // instead: 480x960 has aspect 0.5, so 640 / 0.5 = 1280. Fitted to that window, 480 wide gives
    // 480 * 3 / 4 = 360.
    const Case kCases[] = {
        {"scale 2, widened to 16:9", hiDpi, 640, 480, 2, false, 0, 1707, 960},
        {"scale 2, aspect fit", hiDpi, 640, 480, 2, true, 0, 1280, 960},
        {"window pixels", hiDpi, 640, 480, 0, false, 0, 2560, 1440},
        {"window pixels, aspect fit", hiDpi, 640, 480, 0, true, 0, 1920, 1440},
        {"scale 1, display aspect 16:9", hiDpi, 640, 480, 1, false, 16.0f / 9.0f, 853, 480},
        {"scale 1, window aspect", hiDpi, 640, 480, 1, false, -1, 853, 480},
        {"window pixels, display aspect 4:3", hiDpi, 640, 480, 0, false, 4.0f / 3.0f, 1920, 1440},
        {"infinite display aspect is none", hiDpi, 640, 480, 2, true, inf, 1280, 960},
        {"negative scale is the window's pixels", hiDpi, 640, 480, -3, false, 0, 2560, 1440},
        {"tall window, scale 1", window(0, 0, 480, 960, 1), 640, 480, 1, false, 0, 640, 1280},
        {"tall window, aspect fit", window(0, 0, 480, 960, 1), 640, 480, 0, true, 0, 480, 360},
        {"nothing known", window(0, 0, 0, 0, 0), 0, 0, 0, false, 0, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const LumenWindowSize size = efb::calculate_size(c.window, c.fbWidth, c.fbHeight, c.scale, c.aspectFit,
                                                         c.displayAspect);
        EXPECT_EQ(size.render_width, c.width);
        EXPECT_EQ(size.render_height, c.height);
        // The pixel size passes through untouched, even as 0 in the last row, where the render
        // size is raised to 1x1.
        EXPECT_EQ(size.pixel_width, c.window.pixel_width);
        EXPECT_EQ(size.pixel_height, c.window.pixel_height);
    }
}

TEST(EfbSize, FillsAnUnknownWindowSizeAndScale)
{
    const LumenWindowSize size = efb::calculate_size(window(0, 0, 0, 0, 0), 0, 0, 0, false, 0);
    EXPECT_EQ(size.window_width, 1u);
    EXPECT_EQ(size.window_height, 1u);
    EXPECT_EQ(size.display_scale, 1.0f);
    // With no window size given, it is the pixel size divided by the display scale. Odd pixel
    // counts make both quotients end in .5: 721 / 2 = 360.5 gives 361.
    const LumenWindowSize scaled = efb::calculate_size(window(0, 0, 1281, 721, 2), 640, 480, 0, false, 0);
    EXPECT_EQ(scaled.window_width, 641u);  // 640.5 rounds away from zero
    EXPECT_EQ(scaled.window_height, 361u);
}

TEST(EfbSize, SettersReportChanges)
{
    efb::initialize(LumenSurfaceDesc{LUMEN_SURFACE_HEADLESS, 1920, 1080, 1.0f, nullptr, 0});
    EXPECT_TRUE(efb::set_scale(2));
    EXPECT_FALSE(efb::set_scale(2));
    EXPECT_TRUE(efb::set_scale(-2));  // stored as 0
    EXPECT_FALSE(efb::set_scale(0));
    // NaN compares unequal even to itself, so it has to become 0 before the comparison; 0 is
    // already stored, hence no change.
    EXPECT_FALSE(efb::set_display_aspect(std::numeric_limits<f32>::quiet_NaN()));  // stored as 0
    EXPECT_TRUE(efb::set_display_aspect(1.5f));
    EXPECT_TRUE(efb::set_display_aspect(std::numeric_limits<f32>::infinity()));  // stored as 0
    EXPECT_FALSE(efb::set_display_aspect(0));
    EXPECT_TRUE(efb::set_aspect_fit(true));
    EXPECT_FALSE(efb::set_aspect_fit(true));
    // Leaves the flag off for whatever runs later in this process.
    efb::set_aspect_fit(false);
}

TEST(EfbSize, PendingFollowsTheDisplaySizeAndAppliedWaitsForAFrame)
{
    efb::initialize(LumenSurfaceDesc{LUMEN_SURFACE_HEADLESS, 1920, 1080, 1.0f, nullptr, 0});
    const LumenWindowSize pending = efb::pending_size();
    EXPECT_EQ(pending.render_width, 1920u);
    EXPECT_EQ(pending.render_height, 1080u);
    // No frame has been drawn yet, so applied_size answers with the pending size.
    const LumenWindowSize applied = efb::applied_size();
    EXPECT_EQ(applied.render_width, pending.render_width);
    EXPECT_EQ(applied.render_height, pending.render_height);

    // No display size: the console's frame buffer stands in for the window.
    efb::set_display_size(0, 0, 0);
    const LumenWindowSize fallback = efb::pending_size();
    EXPECT_EQ(fallback.render_width, 640u);
    EXPECT_EQ(fallback.render_height, 480u);
    EXPECT_EQ(fallback.display_scale, 1.0f);
    // The raw applied record is still empty; changing the display size does not write to it.
    EXPECT_EQ(efb::applied_state().size.render_width, 0u);
}

}  // namespace
