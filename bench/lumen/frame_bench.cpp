// The CPU cost of an empty frame on the CPU Vulkan adapter: beginning and
// ending it on the main thread, the render worker's encoder, submission and
// staging remap, and (on an X11 window of a private Xvfb) the XFB present.
// Real time is per frame; CPU time counts every thread of the process,
// lavapipe's own included.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "lumen/config.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/targets.h"
#include "tests/lumen/gpu/renderer.h"
#include "tests/lumen/gpu/x_window.h"

namespace {

namespace gfx = lumen::gfx;
namespace webgpu = lumen::webgpu;

constexpr u32 kWidth = 640;
constexpr u32 kHeight = 480;

bool bring_up(benchmark::State& state, const LumenSurfaceDesc& desc)
{
    lumen::g_config.log_level = LUMEN_LOG_WARNING;
    const std::string why = lumen::test::bring_up_renderer(desc);
    if (why.empty())
        return true;
    state.SkipWithError(why.c_str());
    return false;
}

void BM_EmptyFrameHeadless(benchmark::State& state)
{
    if (!bring_up(state, {LUMEN_SURFACE_HEADLESS, kWidth, kHeight, 1.0f, nullptr, 0}))
        return;
    const gfx::SubmitFunction submit = lumen::test::submit_frame();
    for (auto _ : state) {
        if (!gfx::begin_frame()) {
            state.SkipWithError("no staging buffer was mapped");
            break;
        }
        gfx::finish();
        gfx::end_frame(submit);
    }
    gfx::synchronize();
    lumen::test::shut_down_renderer();
}
BENCHMARK(BM_EmptyFrameHeadless)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_EmptyFramePresented(benchmark::State& state)
{
    lumen::test::XWindow window(kWidth, kHeight);
    if (!window.ok()) {
        state.SkipWithError("no X11 window (Xvfb missing?)");
        return;
    }
    if (!bring_up(state, window.desc(kWidth, kHeight)))
        return;
    const webgpu::TextureWithSampler source = webgpu::create_render_texture(kWidth, kHeight, false);
    const gfx::SubmitFunction submit = lumen::test::submit_frame();
    const u64 xfb = gfx::xfb_target();
    for (auto _ : state) {
        if (!gfx::begin_frame()) {
            state.SkipWithError("no staging buffer was mapped");
            break;
        }
        gfx::detail::FramePacket* packet = gfx::detail::recording_packet();
        gfx::present::Request request;
        request.target = packet->efb.present;
        request.source = source;
        request.viewport = webgpu::calculate_present_viewport(kWidth, kHeight, kWidth, kHeight);
        request.imgui = true;
        packet->presents.push_back(std::move(request));
        gfx::finish();
        gfx::end_frame(submit);
    }
    gfx::synchronize();
    if (gfx::present_target_status(xfb) != gfx::kPresentPresented)
        state.SkipWithError("the XFB target did not present");
    lumen::test::shut_down_renderer();
}
BENCHMARK(BM_EmptyFramePresented)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
