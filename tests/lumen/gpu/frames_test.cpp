// Frames on the CPU Vulkan adapter, headless: slots, staging buffers, the
// worker's frame items and the bind-group cache's expiry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lumen/config.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/render_worker.h"
#include "lumen/gpu/resource_cache.h"
#include "lumen/gx/gpu_objects.h"
#include "lumen/gx/gx_state.h"
#include "tests/lumen/gpu/renderer.h"

namespace {

namespace gfx = lumen::gfx;
using namespace std::chrono_literals;

// Polls up to 5000 times with a 1 ms wait, so roughly five seconds when each wait runs to its
// limit. The predicate is called once more after the loop to give the result, so it must bear
// repeated calls.
template <typename Predicate>
bool eventually(Predicate predicate)
{
    for (int i = 0; i < 5000 && !predicate(); ++i)
        gfx::wait_for_gpu_progress(1ms);
    return predicate();
}

bool all_staging_mapped()
{
    for (u32 i = 0; i < gfx::kStagingBufferCount; ++i) {
        if (gfx::detail::staging_mapping_state(i) != gfx::detail::kMapped)
            return false;
    }
    return true;
}

class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        lumen::g_config.log_level = LUMEN_LOG_WARNING;
        const std::string why = lumen::test::bring_up_renderer({LUMEN_SURFACE_HEADLESS, 640, 480, 1.0f, nullptr, 0});
        ASSERT_TRUE(why.empty()) << why;
        // A failed ASSERT returns from SetUp before this point, so TearDown does not shut down a
        // renderer that never came up.
        m_up = true;
    }
    void TearDown() override { shut_down(); }

    // Clearing m_up makes a second call do nothing, which lets a test shut down in its body and
    // still go through TearDown.
    void shut_down()
    {
        if (m_up)
            lumen::test::shut_down_renderer();
        m_up = false;
    }

private:
    bool m_up = false;
};

TEST_F(Frames, TenFramesCycleThroughTwoSlotsAndTheStagingBuffers)
{
    ASSERT_TRUE(eventually(all_staging_mapped));

    // The worker is held, so the first two frames fill both slots and a third waits.
    std::atomic<bool> entered{false};
    // The worker's item captures both flags by reference, so it has to finish before they go out
    // of scope.
    std::atomic<bool> open{false};
    gfx::render_worker::enqueue_work([&] {
        entered = true;
        while (!open)
            std::this_thread::sleep_for(100us);
    });
    // Once entered is set the worker is inside the item, and work queued after it cannot run until
    // open is set.
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    std::vector<u64> stagings;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(gfx::begin_frame());
        stagings.push_back(gfx::detail::recording_packet()->stagingIndex);
        gfx::finish();
        gfx::end_frame(lumen::test::submit_frame());
    }
    EXPECT_EQ(stagings, (std::vector<u64>{0, 1}));
    // Ending a frame does not free its slot; that takes the worker, which is still held.
    EXPECT_EQ(gfx::detail::free_frame_slots(), 0u);
    std::atomic<bool> begun{false};
    // begin_frame blocks while no slot is free, so it runs on its own thread and leaves this one
    // able to release the worker. After the join the frame is recorded from here.
    std::thread third([&] { begun = gfx::begin_frame(); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(begun);
    open = true;
    third.join();
    ASSERT_TRUE(begun);
    // Call this only between begin_frame and finish, while there is a packet being recorded.
    const auto record = [&] {
        const gfx::detail::FramePacket* packet = gfx::detail::recording_packet();
        const u32 staging = static_cast<u32>(packet->stagingIndex);
        EXPECT_LT(staging, gfx::kStagingBufferCount);
        EXPECT_EQ(gfx::detail::staging_mapping_state(staging), gfx::detail::kMapped);
        EXPECT_EQ(packet->frameIndex, gfx::current_frame());
    };
    record();
    gfx::finish();
    gfx::end_frame(lumen::test::submit_frame());
    // Three frames have ended by now, the two that filled the slots and the one that waited; seven
    // more make ten.
    for (int i = 3; i < 10; ++i) {
        ASSERT_TRUE(gfx::begin_frame());
        record();
        gfx::finish();
        gfx::end_frame(lumen::test::submit_frame());
    }
    // Drains the worker, so the slot count below no longer depends on timing.
    gfx::synchronize();
    EXPECT_EQ(gfx::current_frame(), 10u);
    EXPECT_EQ(gfx::detail::free_frame_slots(), gfx::kFrameSlotCount);
    // A staging buffer comes back once the GPU is done with it and it is mapped again.
    EXPECT_TRUE(eventually([] { return gfx::detail::free_staging_slots() == gfx::kStagingBufferCount; }));
    EXPECT_TRUE(all_staging_mapped());
    const LumenFrameStats* stats = lumen_get_stats();
    // Repeated calls return the same address. No draws were recorded, so the counters read through
    // it are zero.
    EXPECT_EQ(stats, lumen_get_stats());
    EXPECT_EQ(stats->drawCount, 0u);
    EXPECT_EQ(stats->vertexBytes, 0u);
}

// Both groups are made in frame 5, and only "again" is used once more, in frame 40. Age alone does
// not remove a group; it goes when a check finds it too old. At 48 "once" has been idle for 43
// frames and is gone, while "again" has been idle for 8 and stays.
TEST_F(Frames, UnusedBindGroupsGoAtTheFirstCheckAfter33Frames)
{
    const gfx::detail::Resources& shared = gfx::detail::resources();
    // The descriptor only points at the entries and the label, so the arrays must live until
    // bind_group_ref has been called.
    const auto descriptor = [&](const char* label, const wgpu::BindGroupEntry* entries) {
        wgpu::BindGroupDescriptor desc{};
        desc.label = label;
        desc.layout = shared.staticBindGroupLayout;
        desc.entryCount = 2;
        desc.entries = entries;
        return desc;
    };
    wgpu::BindGroupEntry whole[2]{};
    whole[0].binding = 0;
    whole[0].buffer = shared.vertexBuffer;
    whole[0].size = wgpu::kWholeSize;
    whole[1].binding = 1;
    whole[1].buffer = shared.storageBuffer;
    whole[1].size = wgpu::kWholeSize;
    // Only the size of binding 1 differs from the other array. That is enough for a second key, so
    // the two groups age separately.
    wgpu::BindGroupEntry part[2]{};
    part[0] = whole[0];
    part[1] = whole[1];
    part[1].size = 4096;

    u64 once = 0;
    u64 again = 0;
    for (u32 frame = 0; frame < 48; ++frame) {
        ASSERT_TRUE(gfx::begin_frame());
        if (frame == 5) {
            once = gfx::bind_group_ref(descriptor("once", whole));
            again = gfx::bind_group_ref(descriptor("again", part));
            // Only the label differs: the same key and the same bind group.
            EXPECT_EQ(gfx::bind_group_ref(descriptor("relabelled", whole)), once);
        }
        // Getting the same reference back shows the group was still cached, and this use restarts
        // its idle count.
        if (frame == 40) {
            EXPECT_EQ(gfx::bind_group_ref(descriptor("again", part)), again);
        }
        gfx::finish();
        gfx::end_frame(lumen::test::submit_frame());
        // Each frame's end-frame item runs before the next frame ends.
        gfx::synchronize();
        // current_frame has already moved on here: after the pass with frame == 31 it reads 32.
        const u32 ended = gfx::current_frame();
        if (ended == 32) {
            SCOPED_TRACE("check at 32: both used 27 frames ago");
            EXPECT_NE(gfx::find_bind_group(once), nullptr);
            EXPECT_NE(gfx::find_bind_group(again), nullptr);
        }
        if (ended == 41) {
            SCOPED_TRACE("41 is no check: unused for 36 frames and still there");
            EXPECT_NE(gfx::find_bind_group(once), nullptr);
        }
    }
    ASSERT_EQ(gfx::current_frame(), 48u);
    EXPECT_EQ(gfx::find_bind_group(once), nullptr);
    EXPECT_NE(gfx::find_bind_group(again), nullptr);
    gfx::detail::clear_bind_group_cache();
    EXPECT_EQ(gfx::detail::cached_bind_group_count(), 0u);
}

TEST_F(Frames, SamplersAreSharedUntilShutdown)
{
    wgpu::SamplerDescriptor desc{};
    desc.lodMaxClamp = 1000;
    desc.maxAnisotropy = 1;
    // Counting from this baseline keeps the test independent of samplers made during bring-up.
    const size_t before = gfx::detail::cached_sampler_count();  // the GX empty sampler
    const wgpu::Sampler first = gfx::sampler_ref(desc);
    EXPECT_EQ(gfx::sampler_ref(desc).Get(), first.Get());
    // WebGPU allows anisotropy above 1 only when all three filters are linear, so they are
    // switched before maxAnisotropy goes to 16.
    desc.minFilter = desc.magFilter = wgpu::FilterMode::Linear;
    desc.mipmapFilter = wgpu::MipmapFilterMode::Linear;
    const wgpu::Sampler linear = gfx::sampler_ref(desc);
    desc.maxAnisotropy = 16;
    const wgpu::Sampler anisotropic = gfx::sampler_ref(desc);
    EXPECT_NE(linear.Get(), first.Get());
    EXPECT_NE(anisotropic.Get(), linear.Get());
    // Four requests add three entries, because the repeated first descriptor is served from the
    // cache.
    EXPECT_EQ(gfx::detail::cached_sampler_count(), before + 3);
    // The local handles hold references of their own, so the zero count below is about the cache
    // letting go, not about the samplers being destroyed.
    gfx::detail::shutdown_resource_cache();
    EXPECT_EQ(gfx::detail::cached_sampler_count(), 0u);
}

TEST_F(Frames, ShutdownReleasesEverythingAndResetsTheTextureState)
{
    EXPECT_NE(lumen::gx::g_emptyTextureBindGroup, nullptr);
    EXPECT_NE(lumen::gx::texture_bind_group_layout(), nullptr);
    EXPECT_NE(lumen::gx::pipeline_layout(), nullptr);
    // Runs one whole frame first, so a slot and a staging buffer have been in use and the full
    // counts after shutdown mean they were given back.
    ASSERT_TRUE(gfx::begin_frame());
    gfx::finish();
    gfx::end_frame(lumen::test::submit_frame());
    // These values differ from the ones expected after shutdown, so the reset can be seen: id 7
    // becomes 0 and format 1 becomes 0xFFFFFFFF.
    lumen::gx::g_gxState.texMaps[3].id = 7;
    lumen::gx::g_gxState.texMaps[3].format = 1;
    lumen::gx::g_gxState.tluts[2].id = 9;

    // Shuts down in the test body because the state has to be inspected afterwards; TearDown then
    // finds nothing left to do.
    shut_down();
    EXPECT_EQ(gfx::current_frame(), 0xFFFFFFFFu);
    EXPECT_EQ(gfx::detail::free_frame_slots(), gfx::kFrameSlotCount);
    EXPECT_EQ(gfx::detail::free_staging_slots(), gfx::kStagingBufferCount);
    EXPECT_EQ(gfx::detail::resources().vertexBuffer, nullptr);
    EXPECT_EQ(gfx::detail::staging_buffer(0), nullptr);
    EXPECT_EQ(lumen::gx::texture_bind_group_layout(), nullptr);
    // The next loads count as changes.
    EXPECT_EQ(lumen::gx::g_gxState.texMaps[3].id, 0u);
    EXPECT_EQ(lumen::gx::g_gxState.texMaps[3].format, 0xFFFFFFFFu);
    EXPECT_EQ(lumen::gx::g_gxState.tluts[2].id, 0u);
}

}  // namespace
