// The pipeline cache's bookkeeping with stand-in builders, no device: one
// compile per id, queue order and priorities, the frame budget without
// workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lumen/gpu/frame.h"
#include "lumen/gpu/pipeline_cache.h"

namespace {

namespace gfx = lumen::gfx;
using namespace std::chrono_literals;

// Configurations told apart by their last byte; the builder records the
// order it is run in and can be held at a gate.
struct Builds {
    // Guards both gateClosed and order, which builders on worker threads and the test's own
    // threads touch at the same time.
    std::mutex mutex;
    std::condition_variable opened;
    bool gateClosed = false;
    // An entry is added when a build starts, before the gate, so a build that is being held
    // already shows up here.
    std::vector<u8> order;
};
// The builder gets nothing but a configuration and a layout, so its record has to be global; SetUp
// resets it between tests.
Builds s_builds;

// Returns an empty CompiledPipeline, so nothing here needs a device.
gfx::CompiledPipeline stand_in_build(const gfx::PipelineConfigVariant& config, const gfx::RenderTargetLayout&)
{
    std::unique_lock lock(s_builds.mutex);
    s_builds.order.push_back(std::get<gfx::clear::PipelineConfig>(config).pad);
    // The wait gives up the mutex while the gate is closed, so build_order and set_gate can still
    // take it while a build is held.
    s_builds.opened.wait(lock, [] { return !s_builds.gateClosed; });
    return {};
}

gfx::PipelineConfigVariant config(u8 name)
{
    // The name goes into the pad byte and the other fields stay fixed, so two names give two
    // configurations and the same name gives equal ones.
    return gfx::clear::PipelineConfig{gfx::clear::kConfigVersion, true, false, false, name};
}

gfx::RenderTargetLayout layout(u32 samples)
{
    gfx::RenderTargetLayout l;
    l.colorCount = 1;
    l.colors[0] = {gfx::kAttachmentColor, 18, 640, 480};
    l.sampleCount = samples;
    // Finalized last, once the attachment and the sample count are in place.
    gfx::detail::finalize_render_target_layout(l);
    return l;
}

u64 request(u8 name, gfx::PipelinePriority priority, u32 samples = 1)
{
    return gfx::resolve_pipeline(config(name), stand_in_build, layout(samples), priority);
}

// Uses the single-sample layout, so it matches what request returns only when samples is left at
// 1.
u64 id_of(u8 name)
{
    return gfx::pipeline_id(gfx::pipeline_config_hash(config(name)), layout(1));
}

// Copies the list under the lock, so a comparison does not race with a worker that is appending.
std::vector<u8> build_order()
{
    std::lock_guard lock(s_builds.mutex);
    return s_builds.order;
}

void set_gate(bool closed)
{
    {
        std::lock_guard lock(s_builds.mutex);
        s_builds.gateClosed = closed;
    }
    // The flag changes under the mutex and the notification follows, so a builder between its
    // check and its wait cannot miss the opening.
    s_builds.opened.notify_all();
}

// Polls about once a millisecond, up to 5000 times, and then asks a last time. The predicate runs
// repeatedly, so it must not change what it checks.
template <typename Predicate>
bool eventually(Predicate predicate)
{
    for (int i = 0; i < 5000 && !predicate(); ++i)
        std::this_thread::sleep_for(1ms);
    return predicate();
}

// Each test that needs the cache initializes it itself, because the worker count differs from test
// to test.
class PipelineCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard lock(s_builds.mutex);
        s_builds.order.clear();
        s_builds.gateClosed = false;
    }
    void TearDown() override
    {
        // A builder held at the gate cannot return, so the gate opens before the shutdown, also
        // when a failed ASSERT left the test with it closed.
        set_gate(false);
        gfx::shutdown_pipeline_cache();
    }
    static const LumenFrameStats& stats() { return *lumen_get_stats(); }
};

TEST_F(PipelineCache, WorkerCountFollowsBackendAndThreads)
{
    struct Case {
        wgpu::BackendType backend;
        u32 threads;
        u32 workers;
    };
    // WebGPU gets no workers even with 16 threads. Vulkan gets about half the threads, at least
    // one and at most eight: 1 gives 1, 15 gives 7, 64 gives 8.
    const Case kCases[] = {
        {wgpu::BackendType::WebGPU, 16, 0}, {wgpu::BackendType::Vulkan, 1, 1},  {wgpu::BackendType::Vulkan, 3, 1},
        {wgpu::BackendType::Vulkan, 15, 7}, {wgpu::BackendType::Vulkan, 17, 8}, {wgpu::BackendType::Vulkan, 18, 8},
        {wgpu::BackendType::Vulkan, 64, 8},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(gfx::detail::pipeline_worker_count(c.backend, c.threads), c.workers) << c.threads;
}

TEST_F(PipelineCache, OneConfigurationAndLayoutCompilesOnce)
{
    gfx::detail::initialize_pipeline_cache(2);
    const u64 first = request(1, gfx::PipelinePriority::Blocking);
    EXPECT_EQ(request(1, gfx::PipelinePriority::Blocking), first);
    EXPECT_EQ(request(1, gfx::PipelinePriority::Normal), first);
    const u64 multisampled = request(1, gfx::PipelinePriority::Blocking, 4);
    EXPECT_NE(multisampled, first);
    // Four requests leave two builds, one for each sample count. The blocking ones return after
    // their build has run, so the list can be read without polling.
    EXPECT_EQ(build_order(), (std::vector<u8>{1, 1}));
    // The stand-in builds nothing, which is a failed pipeline: never ready, never built again.
    EXPECT_FALSE(gfx::pipeline_ready(first));
    gfx::CompiledPipeline compiled;
    EXPECT_FALSE(gfx::get_pipeline(first, compiled));
}

TEST_F(PipelineCache, ABlockingRequestJumpsTheQueueAndWaits)
{
    gfx::detail::initialize_pipeline_cache(1);
    // Closed before the first request, or the worker could run straight through 1 and start on the
    // queue.
    set_gate(true);
    request(1, gfx::PipelinePriority::Normal);
    ASSERT_TRUE(eventually([] { return build_order().size() == 1; }));  // the worker is held on 1
    for (u8 name : {2, 3, 4})
        request(name, gfx::PipelinePriority::Background);
    // 1 is absent because the worker has already taken it; the others wait in the order they were
    // requested.
    EXPECT_EQ(gfx::detail::queued_pipeline_ids(), (std::vector<u64>{id_of(2), id_of(3), id_of(4)}));

    std::atomic<bool> returned{false};
    std::vector<u8> seenOnReturn;
    // The blocking request has to run on a thread of its own, since it does not return until the
    // gate is opened from this one.
    std::thread asker([&] {
        request(4, gfx::PipelinePriority::Blocking);
        seenOnReturn = build_order();
        returned = true;
    });
    // The blocking request moves the queued 4 to the front instead of adding a second entry: 2, 3,
    // 4 becomes 4, 2, 3.
    ASSERT_TRUE(eventually([] {
        return gfx::detail::queued_pipeline_ids() == std::vector<u64>{id_of(4), id_of(2), id_of(3)};
    }));
    EXPECT_FALSE(returned);
    set_gate(false);
    asker.join();
    // Only the second entry is checked, because the worker may have started on 2 by the time the
    // list was copied.
    EXPECT_EQ(seenOnReturn.size() >= 2 ? seenOnReturn[1] : 0, 4);
    ASSERT_TRUE(eventually([] { return build_order().size() == 4; }));
    EXPECT_EQ(build_order(), (std::vector<u8>{1, 4, 2, 3}));
    EXPECT_TRUE(eventually([] { return stats().queuedPipelines == 0; }));
}

TEST_F(PipelineCache, WithoutWorkersFiveCompilesAFrameAndTheRestAtLaterFrameEnds)
{
    gfx::detail::initialize_pipeline_cache(0);
    gfx::begin_pipeline_frame();
    for (u8 name = 1; name <= 6; ++name)
        request(name, gfx::PipelinePriority::Normal);
    EXPECT_EQ(build_order(), (std::vector<u8>{1, 2, 3, 4, 5}));
    // The sixth request finds the budget of five spent, so it is queued and not compiled inside
    // the call.
    EXPECT_EQ(stats().queuedPipelines, 1u);
    // A blocking request is compiled at once whatever the budget.
    request(7, gfx::PipelinePriority::Blocking);
    EXPECT_EQ(build_order().back(), 7);
    gfx::end_pipeline_frame();
    // The builds so far are 1 to 5 and 7. Ending this frame does not compile 6, as its budget is
    // already used up.
    EXPECT_EQ(build_order().size(), 6u);

    // A new frame brings a new budget, and its end spends it on the queue, so 6 is built after 7.
    gfx::begin_pipeline_frame();
    gfx::end_pipeline_frame();
    EXPECT_EQ(build_order(), (std::vector<u8>{1, 2, 3, 4, 5, 7, 6}));
    EXPECT_EQ(stats().queuedPipelines, 0u);
}

TEST_F(PipelineCache, RemembersEachConfigurationWithItsEarliestFrame)
{
    gfx::detail::initialize_pipeline_cache(0);
    gfx::begin_pipeline_frame();
    gfx::remember_pipeline_config(config(9), stand_in_build, 40, false);
    gfx::remember_pipeline_config(config(8), stand_in_build, 30, false);
    // The second call for 9 lowers its frame from 40 to 20, which puts it ahead of 8 at 30. If the
    // first or the latest-numbered frame were kept, 8 would come first.
    gfx::remember_pipeline_config(config(9), stand_in_build, 20, false);
    // Everything remembered is compiled again, oldest first, for the scene
    // layout and its single-sample variant (the scene here has no samples set).
    gfx::rebuild_pipeline_cache();
    // There are no workers, so the queued part of the rebuild is compiled by the end of the frame
    // at the latest; four builds fit in the budget of five.
    gfx::end_pipeline_frame();
    EXPECT_EQ(build_order(), (std::vector<u8>{9, 9, 8, 8}));
}

}  // namespace
