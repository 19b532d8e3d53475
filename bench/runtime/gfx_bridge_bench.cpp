// Bridge throughput in guest command bytes: a frame's worth of commands as
// a game sends them (register writes, a texture change every few draws,
// indexed and direct draws) handed to the bridge's sink one command at a
// time, into the renderer's FIFO buffer without decoding it. The renderer's
// frames are stood in for, so the time is the bridge's own.
#include <benchmark/benchmark.h>

#include <vector>

#include "lumen/gx/fifo.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "tests/lumen/gx_stream.h"

namespace {

using lumen::test::GxStream;

constexpr u32 kPositions = 0x00100000;
constexpr u32 kTextures = 0x00200000;

// The commands of one frame, each as its own byte string.
std::vector<std::vector<u8>> frameCommands()
{
    std::vector<std::vector<u8>> commands;
    auto add = [&](const GxStream& s) { commands.push_back(s.bytes); };
    add(GxStream().cp(0x50, 2 << 9 | 1 << 13));
    add(GxStream().cp(0x60, 1));
    add(GxStream().cp(0x70, 1 | 4 << 1 | 1 << 13 | 5 << 14 | 1 << 21 | 4 << 22));
    add(GxStream().cp(0xA0, kPositions));
    add(GxStream().cp(0xB0, 12));
    for (u32 draw = 0; draw < 500; ++draw) {
        if (draw % 8 == 0) {
            add(GxStream().bp(0x88, 63 | 63 << 10 | 4 << 20));
            add(GxStream().bp(0x94, (kTextures + (draw / 8 % 16) * 0x2000) >> 5));
        }
        add(GxStream().xf_floats(0x0000, {1, 0, 0, float(draw), 0, 1, 0, 0, 0, 0, 1, 0}));
        add(GxStream().bp(0x41, 0x18));
        GxStream d;
        d.draw(0x98, 0, 30);
        for (u32 v = 0; v < 30; ++v)
            d.put8(u8(v)).put32(0xFF8040FF).putf(0.5f).putf(0.25f);
        add(d);
    }
    return commands;
}

void BM_BridgeCommands(benchmark::State& state)
{
    rt::memInit();
    rt::gfx::renderer().beginFrame = [] { return true; };
    rt::gfx::renderer().endFrame = [] {};
    rt::gfx::renderer().update = []() -> const LumenEvent* { return nullptr; };
    rt::gfx::renderer().stats = []() -> const LumenFrameStats* { return nullptr; };
    rt::gfx::bridgeResetForTest();
    lumen::gx::fifo::init(lumen::gx::fifo::Deferred);
    const std::vector<std::vector<u8>> commands = frameCommands();
    u64 bytes = 0;
    for (const auto& c : commands)
        bytes += c.size();
    for (auto _ : state) {
        for (const auto& c : commands)
            rt::gfx::onCommand(c.data(), u32(c.size()));
        lumen::gx::fifo::clear_buffer();
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    lumen::gx::fifo::shutdown();
}
BENCHMARK(BM_BridgeCommands);

}  // namespace
