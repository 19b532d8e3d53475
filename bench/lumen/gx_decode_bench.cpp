// Decoding speed of the GX front end over one frame's command stream, shaped
// like the game's: per object a matrix load, a few TEV and texture changes and
// lit, textured triangle strips; then a HUD of small 2D quads.
#include <benchmark/benchmark.h>

#include "lumen/config.h"
#include "lumen/gx/command_processor.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/sink.h"
#include "tests/lumen/gx_stream.h"

namespace {

using lumen::test::GxStream;
using namespace lumen::gx;

constexpr int kObjects = 600;
constexpr int kStripsPerObject = 4;
constexpr int kStripVertices = 40;
constexpr int kHudQuads = 300;

const u8 s_texture[4096] = {};

GxStream recorded_frame(bool geometry = true)
{
    GxStream s;
    s.cp(0x50, 1 | GX_DIRECT << 9 | GX_DIRECT << 11 | GX_DIRECT << 13);
    // Format 0: position matrix index, position xyz s16, normal s8, colour rgba8, texture st s16.
    s.cp(0x60, GX_DIRECT);
    s.cp(0x70, 1 | GX_S16 << 1 | 8 << 4 | GX_S8 << 10 | 1 << 13 | GX_RGBA8 << 14 | 1 << 21 | GX_S16 << 22 | 10 << 25);
    // Format 1: HUD position xy f32, texture st f32.
    s.cp(0x71, GX_F32 << 1 | 1 << 21 | GX_F32 << 22);
    for (int o = 0; o < kObjects; ++o) {
        const float f = float(o);
        s.xf_floats(0x000, {1, 0, 0, f, 0, 1, 0, -f, 0, 0, 1, -100 - f});
        s.xf_floats(0x400, {1, 0, 0, 0, 1, 0, 0, 0, 1});
        s.cp(0x08, 0).cp(0x30, 0);
        s.ext(GX_LUMEN_LOAD_TEXOBJ).put8(0).put_pointer(s_texture).put32(64).put32(64).put32(14).put32(0).put8(1)
            .put32(1 + o % 37).put32(0);
        s.bp(0x00, 1 | 1 << 4 | (o % 3) << 10 | 1 << 14);
        s.bp(0xC0, 8 | 10 << 4 | 15 << 8 | 15 << 12 | 1 << 19).bp(0xC1, 4 << 4 | 5 << 7 | 7 << 10 | 7 << 13 | 1 << 19);
        s.bp(0x28, 1 << 6 | 4 << 7).bp(0x41, 0x4BC | (o & 1)).bp(0x40, 0x17);
        for (int strip = 0; geometry && strip < kStripsPerObject; ++strip) {
            s.draw(GX_TRIANGLESTRIP, 0, kStripVertices);
            for (int v = 0; v < kStripVertices; ++v) {
                s.put8(0).put16(u16(v * 7)).put16(u16(v * 3)).put16(u16(strip)).put8(0).put8(127).put8(0);
                s.put32(0xFFFFFFFF).put16(u16(v * 64)).put16(u16(strip * 64));
            }
        }
    }
    s.xf(0x1020, {0x3B4CCCCD, 0xBF800000, 0xBB888889, 0x3F800000, 0xBF800000, 0, 1});
    s.cp(0x50, GX_DIRECT << 9);
    for (int q = 0; q < kHudQuads; ++q) {
        s.bp(0x22, 6 | 6 << 8);
        s.draw(GX_QUADS, 1, 4);
        const float x = float(q % 20) * 30;
        const float y = float(q / 20) * 30;
        for (auto [dx, dy] : {std::pair{0, 0}, {24, 0}, {24, 24}, {0, 24}})
            s.putf(x + dx).putf(y + dy).putf(dx / 24.0f).putf(dy / 24.0f);
    }
    s.bp(0x45, 2);
    return s;
}

u64 s_draws = 0;

void count_draws()
{
    Sink sink = default_sink();
    sink.draw = [](const DrawCall&) { ++s_draws; };
    set_sink(sink);
}

void decode(const GxStream& s)
{
    u32 at = 0;
    while (at < s.size())
        at += fifo::process(s.data() + at, s.size() - at).consumed;
}

void BM_DecodeRecordedFrame(benchmark::State& state)
{
    lumen::g_config.log_level = LUMEN_LOG_ERROR;
    const GxStream frame = recorded_frame();
    g_gxState = GXState();
    count_draws();
    s_draws = 0;
    for (auto _ : state)
        decode(frame);
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.size());
    state.counters["frame_bytes"] = frame.size();
    state.counters["draws"] = benchmark::Counter(double(s_draws), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeRecordedFrame);

// The frame's state changes alone: matrix loads, register writes and texture
// objects, most of which change from object to object.
void BM_DecodeStateCommands(benchmark::State& state)
{
    lumen::g_config.log_level = LUMEN_LOG_ERROR;
    const GxStream frame = recorded_frame(false);
    g_gxState = GXState();
    count_draws();
    for (auto _ : state)
        decode(frame);
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.size());
    state.counters["frame_bytes"] = frame.size();
}
BENCHMARK(BM_DecodeStateCommands);

// The same frame written through the FIFO buffer and drained, as a frame end does.
void BM_FifoWriteAndDrain(benchmark::State& state)
{
    lumen::g_config.log_level = LUMEN_LOG_ERROR;
    const GxStream frame = recorded_frame();
    g_gxState = GXState();
    count_draws();
    fifo::init(fifo::Deferred);
    for (auto _ : state) {
        fifo::write_data(frame.data(), frame.size());
        fifo::drain();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.size());
}
BENCHMARK(BM_FifoWriteAndDrain);

}  // namespace
