// A frame of 2,000 GX draws on the CPU Vulkan adapter: each draw moves its
// position matrix (so nothing merges and every draw builds its uniform
// block) and draws one coloured quad. Recording alone keeps the operations
// from the render worker, so the time is the decoding and recording thread's;
// with rendering the worker encodes and the CPU adapter draws each frame too,
// and that is what a frame then waits for. Real time is per frame; CPU time
// counts every thread of the process.
#include <benchmark/benchmark.h>

#include "lumen/config.h"
#include "lumen/draw/draw_path.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/recording.h"
#include "lumen/gx/command_processor.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/gx_state.h"
#include "tests/lumen/gpu/renderer.h"
#include "tests/lumen/gx_stream.h"

namespace {

namespace gfx = lumen::gfx;
namespace gx = lumen::gx;
using lumen::test::GxStream;

constexpr int kDraws = 2000;

GxStream frame_stream()
{
    GxStream s;
    s.ext(gx::GX_LUMEN_SET_DRAWS_BLOCKING).put8(1);
    s.cp(0x50, GX_DIRECT << 9 | GX_DIRECT << 13).cp(0x70, 1 | GX_F32 << 1 | 1 << 13 | GX_RGBA8 << 14);
    s.bp(0x00, 1 << 4).bp(0x28, 0).bp(0xC0, 10 | 15 << 4 | 15 << 8 | 15 << 12 | 1 << 19);
    s.xf(0x1009, {1}).xf(0x100E, {1});
    s.put8(0x10).put16(6).put16(0x1020);
    for (f32 v : {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, -0.5f})
        s.putf(v);
    s.put32(1);
    for (int i = 0; i < kDraws; ++i) {
        const f32 x = f32(i % 40) / 20 - 1;
        const f32 y = f32(i / 40) / 25 - 1;
        s.xf_floats(0x0000, {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, 0});
        s.draw(GX_QUADS, 0, 4);
        for (const auto& [vx, vy] : {std::pair{0.0f, 0.04f}, {0.05f, 0.04f}, {0.05f, 0.0f}, {0.0f, 0.0f}})
            s.putf(vx).putf(vy).putf(0).put32(0x80C0FFFF);
    }
    return s;
}

void decode(const GxStream& stream)
{
    u32 at = 0;
    while (at < stream.size())
        at += gx::fifo::process(stream.data() + at, stream.size() - at).consumed;
}

bool record_frame(const GxStream& stream, const gfx::SubmitFunction& submit)
{
    if (!gfx::begin_frame())
        return false;
    decode(stream);
    gfx::finish();
    gfx::end_frame(submit);
    gx::fifo::clear_draw_cache();
    return true;
}

void run_frames(benchmark::State& state, bool render)
{
    lumen::g_config.log_level = LUMEN_LOG_WARNING;
    const std::string why = lumen::test::bring_up_renderer({LUMEN_SURFACE_HEADLESS, 640, 480, 1.0f, nullptr, 0});
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    gx::g_gxState = gx::GXState();
    gx::Sink sink = gx::default_sink();
    gx::connect_draw_path(sink);
    gx::set_sink(sink);
    const GxStream stream = frame_stream();
    const gfx::SubmitFunction submit = lumen::test::submit_frame();
    // The first frame compiles the one pipeline.
    if (!record_frame(stream, submit))
        state.SkipWithError("no staging buffer was mapped");
    gfx::testing::suppress_render_worker(!render);
    for (auto _ : state) {
        if (!record_frame(stream, submit)) {
            state.SkipWithError("no staging buffer was mapped");
            break;
        }
    }
    gfx::synchronize();
    gfx::testing::suppress_render_worker(false);
    if (lumen_get_stats()->drawCount != kDraws || lumen_get_stats()->skippedDraws != 0)
        state.SkipWithError("the frame did not record every draw");
    state.counters["draws/s"] = benchmark::Counter(double(kDraws) * state.iterations(), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(stream.size()) * state.iterations());
    gx::set_sink(gx::default_sink());
    lumen::test::shut_down_renderer();
}

void BM_RecordFrameOf2000Draws(benchmark::State& state)
{
    run_frames(state, false);
}
BENCHMARK(BM_RecordFrameOf2000Draws)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_RecordAndRenderFrameOf2000Draws(benchmark::State& state)
{
    run_frames(state, true);
}
BENCHMARK(BM_RecordAndRenderFrameOf2000Draws)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
