// Cost of the wide-screen placement per decoded draw on a 16:9 target: a
// frame of 3D strips that changes no state between draws, then a HUD of small
// textured 2D quads, each of which is classified while the HUD is anchored.
#include <benchmark/benchmark.h>

#include "lumen/config.h"
#include "lumen/gx/command_processor.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/sink.h"
#include "lumen/gx/widescreen.h"
#include "tests/lumen/gx_stream.h"

namespace {

using lumen::test::GxStream;
using namespace lumen::gx;

// One prepared stream is decoded over and over, and the sink's draw handler passes each draw to
// place_draw and counts those answered with Placed::Draw. The three benchmarks share the stream
// and setup and differ in the two HUD flags alone. GX state and placement state are global, so
// both are reset before the setup. The stream sets its vertex format, matrix and projection again
// for each half, so a pass does not inherit the HUD's values from the one before.
constexpr int kSceneStrips = 2000;
constexpr int kStripVertices = 12;
constexpr int kHudQuads = 300;

const u8 s_texels[16] = {};

GxStream frame_stream()
{
    GxStream s;
    s.bp(0x52, 1 << 14);  // the previous frame's display copy
    s.cp(0x50, GX_DIRECT << 9).cp(0x60, 0).cp(0x70, 1 | GX_F32 << 1);
    s.xf_floats(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -5});
    s.xf_floats(0x101A, {320, -240, 16777215, 660, 580, 16777215});
    // An XF load whose length field is the word count minus one: 6 announces the six projection
    // floats and the type word after them. Type 0 is perspective, and the 1 sent for the HUD is
    // orthographic.
    s.put8(0x10).put16(6).put16(0x1020);
    for (f32 v : {1.0f, 0.0f, 1.333f, 0.0f, -1.0f, -0.1f})
        s.putf(v);
    s.put32(0);
    for (int strip = 0; strip < kSceneStrips; ++strip) {
        s.draw(GX_TRIANGLESTRIP, 0, kStripVertices);
        // Two rows of six points: vertices 0 to 5 have y = 0 and 6 to 11 have y = 1, with x
        // running from 0 to 5/6.
        for (int v = 0; v < kStripVertices; ++v)
            s.putf(f32(v % 6) / 6).putf(f32(v / 6)).putf(f32(strip % 7));
    }
    // Positions drop to two components here, so the HUD vertices below send x and y without z.
    s.cp(0x70, GX_POS_XY | GX_F32 << 1);
    s.xf_floats(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    s.put8(0x10).put16(6).put16(0x1020);
    for (f32 v : {1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f})
        s.putf(v);
    s.put32(1);
    for (int q = 0; q < kHudQuads; ++q) {
        // Thirty quads to a row and ten rows. Quad 31 starts at x = -0.886, y = -0.76, and the
        // last one ends near 0.956, 0.86, so the whole grid stays inside the -1 to 1 clip range.
        const f32 x = -0.95f + f32(q % 30) * 0.064f;
        const f32 y = -0.95f + f32(q / 30) * 0.19f;
        s.draw(GX_QUADS, 0, 4);
        for (const auto& [dx, dy] : {std::pair{0.0f, 0.1f}, {0.05f, 0.1f}, {0.05f, 0.0f}, {0.0f, 0.0f}})
            s.putf(x + dx).putf(y + dy);
    }
    return s;
}

u64 s_draws = 0;

void decode(const GxStream& s)
{
    u32 at = 0;
    while (at < s.size())
        at += fifo::process(s.data() + at, s.size() - at).consumed;
}

void place_frames(benchmark::State& state, bool anchoring, bool aiming)
{
    lumen::g_config.log_level = LUMEN_LOG_ERROR;
    g_gxState = GXState();
    fifo::detail::reset_placement();
    Sink sink = default_sink();
    sink.render_target_size = [] { return lumen::Extent{1280, 720}; };
    sink.draw = [](const DrawCall& d) {
        s_draws += fifo::place_draw(d, d.format) == fifo::Placed::Draw;
        // Clearing the flags after each draw lets the next one see just what changed in between,
        // which for the scene strips is nothing.
        g_gxState.dirty = 0;
    };
    set_sink(sink);
    GXState& s = g_gxState;
    s.hudAnchoring = anchoring;
    s.hudAimView = aiming;
    // The stream holds no TEV or texture commands, so the stage and texture set here last through
    // all passes. Colour argument 8 is GX_CC_TEXC, which makes the stage sample its texture.
    s.numTevStages = 1;
    s.tevStages[0].texMap = 0;
    s.tevStages[0].colorArgs[3] = 8;
    s.texMaps[0].data = s_texels;
    s.texMaps[0].width = s.texMaps[0].height = 32;
    const GxStream frame = frame_stream();
    s_draws = 0;
    for (auto _ : state)
        decode(frame);
    state.counters["draws"] = benchmark::Counter(double(s_draws), benchmark::Counter::kIsRate);
    set_sink(default_sink());
    fifo::detail::reset_placement();
}

void BM_PlaceFrameAnchoringOff(benchmark::State& state)
{
    place_frames(state, false, false);
}
BENCHMARK(BM_PlaceFrameAnchoringOff);

void BM_PlaceFrameAnchored(benchmark::State& state)
{
    place_frames(state, true, false);
}
BENCHMARK(BM_PlaceFrameAnchored);

// Anchoring stays on here, so the difference from the anchored run is the cost of the aim flag.
void BM_PlaceFrameAiming(benchmark::State& state)
{
    place_frames(state, true, true);
}
BENCHMARK(BM_PlaceFrameAiming);

}  // namespace
