/*
 * Checks the viewport arithmetic, the resampler setting and the size check of render textures
 * without bringing up a renderer.
 */
#include "lumen/gpu/targets.h"

#include <gtest/gtest.h>

namespace {

namespace webgpu = lumen::webgpu;

TEST(PresentViewport, FitsTheContentCentred)
{
    struct Case {
        const char* name;
        u32 targetWidth, targetHeight, contentWidth, contentHeight;
        webgpu::Viewport expected;
    };
    // The content grows by the smaller of the two ratios and is centred. For 640 by 480 in 1920 by
    // 1080 that is 2.25, so 1440 wide with a margin of 480 / 2 = 240. A margin of 361 / 2 becomes
    // 180, and a side that would shrink to 0.1 is held at 1. A zero size gives an empty viewport.
    const Case kCases[] = {
        {"pillarbox", 1920, 1080, 640, 480, {240, 0, 1440, 1080, 0, 1}},
        {"letterbox", 1280, 1024, 640, 360, {0, 152, 1280, 720, 0, 1}},
        {"same aspect", 1280, 960, 640, 480, {0, 0, 1280, 960, 0, 1}},
        {"odd margin rounds down", 1001, 480, 640, 480, {180, 0, 640, 480, 0, 1}},
        {"tiny content height", 100, 100, 1000, 1, {0, 49, 100, 1, 0, 1}},
        {"tiny content width", 100, 100, 1, 1000, {49, 0, 1, 100, 0, 1}},
        {"zero target width", 0, 1080, 640, 480, {}},
        {"zero content height", 1920, 1080, 640, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(webgpu::calculate_present_viewport(c.targetWidth, c.targetHeight, c.contentWidth, c.contentHeight),
                  c.expected);
    }
}

TEST(Resampler, UnknownValuesMeanBilinear)
{
    // The setter returns the previous mode, so this line relies on bilinear being set at the
    // start, and the test ends with bilinear again.
    EXPECT_EQ(webgpu::set_resampler(LUMEN_SAMPLER_AREA), LUMEN_SAMPLER_BILINEAR);
    EXPECT_EQ(webgpu::resample_uniform(640, 480).sampler_mode, 1u);
    EXPECT_EQ(webgpu::set_resampler(static_cast<LumenSampler>(5)), LUMEN_SAMPLER_AREA);
    EXPECT_EQ(webgpu::get_resampler(), LUMEN_SAMPLER_BILINEAR);
    const webgpu::ResampleUniform uniform = webgpu::resample_uniform(640, 480);
    EXPECT_EQ(uniform.sampler_mode, 0u);
    EXPECT_EQ(uniform.frame_width, 640.0f);
    EXPECT_EQ(uniform.frame_height, 480.0f);
    EXPECT_EQ(uniform.color_correction, 0.0f);
}

TEST(RenderTexture, AZeroSizeIsFatal)
{
    // The call dies in a child process, so the test run goes on. In the message 0x4 is width by
    // height, not a hexadecimal number.
    EXPECT_DEATH(webgpu::create_render_texture(0, 4, true), "Invalid render texture size! 0x4, multisampled true");
}

}  // namespace
