// Frame-core bookkeeping that needs no device: registries, layouts, the frame rate.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lumen/gpu/frame.h"
#include "tests/lumen/log_capture.h"

namespace {

namespace gfx = lumen::gfx;

// Empty bodies are enough: the tests register these callbacks and compare the address of one, but
// never run them.
void draw(const gfx::DrawContext&, const wgpu::RenderPassEncoder&, const void*, size_t, void*) {}
void execute(const gfx::EncoderTaskContext&, wgpu::CommandEncoder&, const void*, size_t, void*) {}

// A handle holds the generation in its upper 32 bits and the index in its lower 32. Reusing an
// index raises the generation, so the old handle stops matching although its index is in use
// again.
TEST(DrawTypes, AFreedIndexComesBackWithANewGeneration)
{
    int user = 0;
    const u64 first = gfx::register_draw_type({"bridge", draw, &user});
    ASSERT_NE(first, 0u);
    // An index starts at generation 1, so this needs one that was not freed earlier in the
    // process. It also keeps 0 free to mean failure.
    EXPECT_EQ(first >> 32, 1u);
    const std::optional<gfx::detail::RuntimeDrawType> found = gfx::detail::find_runtime_draw_type(first);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->userData, &user);

    gfx::unregister_draw_type(first);
    EXPECT_FALSE(gfx::detail::find_runtime_draw_type(first).has_value());
    // A null name and null user data are accepted; only the callback is required.
    const u64 second = gfx::register_draw_type({nullptr, draw, nullptr});
    EXPECT_EQ(second & 0xFFFFFFFF, first & 0xFFFFFFFF);
    EXPECT_EQ(second >> 32, 2u);
    EXPECT_FALSE(gfx::detail::find_runtime_draw_type(first).has_value());
    gfx::unregister_draw_type(first);  // stale: does nothing
    EXPECT_TRUE(gfx::detail::find_runtime_draw_type(second).has_value());
    EXPECT_FALSE(gfx::detail::find_runtime_draw_type(0).has_value());
    // Adding 1000 keeps the generation but moves the index far past the one registered here, so
    // the lookup has to cope with an index it never handed out.
    EXPECT_FALSE(gfx::detail::find_runtime_draw_type(second + 1000).has_value());
    gfx::unregister_draw_type(second);
}

TEST(DrawTypes, ANullCallbackRegistersNothing)
{
    lumen::test::LogCapture log;
    EXPECT_EQ(gfx::register_draw_type({"none", nullptr, nullptr}), 0u);
    EXPECT_TRUE(log.contains("register_draw_type: draw callback is null"));
    EXPECT_EQ(gfx::register_encoder_task_type({"none", nullptr, nullptr, nullptr}), 0u);
    EXPECT_TRUE(log.contains("register_encoder_task_type: callback is null"));

    // An encoder task may leave out its completion callback; the null is stored and found again as
    // it is.
    const u64 task = gfx::register_encoder_task_type({"task", execute, nullptr, nullptr});
    const auto found = gfx::detail::find_runtime_encoder_task_type(task);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->execute, &execute);
    EXPECT_EQ(found->complete, nullptr);
    gfx::unregister_encoder_task_type(task);
    EXPECT_FALSE(gfx::detail::find_runtime_encoder_task_type(task).has_value());
}

TEST(RenderTargetLayout, SizesDoNotEnterTheHash)
{
    const auto layout = [](u32 width, u32 normalWidth, u32 normalFormat, u32 samples) {
        gfx::RenderTargetLayout l;
        l.colorCount = 2;
        l.colors[0] = {gfx::kAttachmentColor, 22, width, 480};
        l.colors[1] = {gfx::kAttachmentNormal, normalFormat, normalWidth, 480};
        l.colors[5].format = 99;  // unused entries do not count either
        l.depthFormat = 48;
        l.sampleCount = samples;
        // The hash is computed here, so every field has to be set beforehand.
        gfx::detail::finalize_render_target_layout(l);
        return l.hash;
    };
    // Both widths differ between the two layouts, yet the hashes agree. Changing one format from
    // 30 to 22, or the sample count from 1 to 4, gives a different hash.
    EXPECT_EQ(layout(640, 640, 30, 1), layout(1280, 320, 30, 1));
    EXPECT_NE(layout(640, 640, 30, 1), layout(640, 640, 22, 1));
    EXPECT_NE(layout(640, 640, 30, 1), layout(640, 640, 30, 4));
}

TEST(FrameRate, NeedsTwoPresentsInTheLastSecond)
{
    // Expects that nothing has presented earlier in this process.
    EXPECT_EQ(lumen_get_fps(), 0.0f);
    gfx::after_present();
    EXPECT_EQ(lumen_get_fps(), 0.0f);
    // Puts a measurable gap between the two presents, so the rate has a non-zero time span to
    // divide by.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    gfx::after_present();
    EXPECT_GT(lumen_get_fps(), 0.0f);
}

}  // namespace
