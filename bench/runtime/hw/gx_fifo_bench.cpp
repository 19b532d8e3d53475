// Throughput of GX command bytes through the write-gather pipe: the guest's
// stores to 0xCC008000, the bursts into the CPU FIFO, the command
// processor's fetch, the command walk and the hand-over to the receiver.
// Reported as bytes per second of command bytes.
#include <benchmark/benchmark.h>

#include <bit>
#include <vector>

#include "runtime/functable.h"
#include "runtime/io.h"
#include "runtime/mem.h"
#include "runtime/hw/gx_commands.h"
#include "runtime/hw/gx_fifo.h"
#include "runtime/hw/hw.h"

namespace {

constexpr u32 kPipe = 0xCC008000;
constexpr u32 kBase = 0x00400000;
constexpr u32 kEnd = kBase + 0x40000 - 32;  // a 256 KiB ring

// One guest store to the pipe, with the width the graphics library uses.
struct Store {
    u32 value;
    int size;
};

u64 s_received = 0;

void receive(const u8*, u32 length) { s_received += length; }

void cpWrite32(u32 offset, u32 value)
{
    rt::ioWrite(0xCC000000 + offset, value & 0xFFFF, 2);
    rt::ioWrite(0xCC000000 + offset + 2, value >> 16, 2);
}

bool ready()
{
    static const bool s_ok = [] {
        if (!rt::memInit())
            return false;
        rt::tableInit();
        rt::setIoBus(rt::hwRead, rt::hwWrite);
        rt::gxSetSink(receive);
        rt::ioWrite(0xCC00300C, kBase, 4);
        rt::ioWrite(0xCC003010, kEnd, 4);
        rt::ioWrite(0xCC003014, kBase, 4);
        cpWrite32(0x20, kBase);
        cpWrite32(0x24, kEnd);
        cpWrite32(0x28, kEnd - kBase - 0x4000);
        cpWrite32(0x2C, 0x4000);
        cpWrite32(0x34, kBase);
        cpWrite32(0x38, kBase);
        rt::ioWrite(0xCC000002, 0x11, 2);  // read enable and link
        return true;
    }();
    return s_ok;
}

void bp(std::vector<Store>& s, u32 reg, u32 value)
{
    s.push_back({0x61, 1});
    s.push_back({reg << 24 | (value & 0xFFFFFF), 4});
}

void cp(std::vector<Store>& s, u32 reg, u32 value)
{
    s.push_back({0x08, 1});
    s.push_back({reg, 1});
    s.push_back({value, 4});
}

// A slice of a frame as the game draws it: state changes, a matrix load and
// a triangle strip of position + colour vertices (16 bytes each).
std::vector<Store> frameSlice(u32 verticesPerDraw)
{
    std::vector<Store> s;
    cp(s, 0x50, 0x00002200);
    cp(s, 0x70, 0x00014009);
    for (int draw = 0; draw < 8; ++draw) {
        for (u32 r = 0; r < 6; ++r)
            bp(s, 0x40 + r, 0x1000 * r + u32(draw));
        s.push_back({0x10, 1});
        s.push_back({(11u << 16) | 0x0000, 4});  // twelve matrix words
        for (u32 i = 0; i < 12; ++i)
            s.push_back({std::bit_cast<u32>(1.0f + float(i)), 4});
        s.push_back({0x98, 1});
        s.push_back({verticesPerDraw, 2});
        for (u32 v = 0; v < verticesPerDraw; ++v) {
            s.push_back({std::bit_cast<u32>(float(v)), 4});
            s.push_back({std::bit_cast<u32>(float(draw)), 4});
            s.push_back({std::bit_cast<u32>(-1.0f), 4});
            s.push_back({0xFF8040FF, 4});
        }
    }
    return s;
}

void run(benchmark::State& state, const std::vector<Store>& stream)
{
    if (!ready())
        return state.SkipWithError("no guest address space");
    u64 bytes = 0;
    for (const Store& s : stream)
        bytes += u64(s.size);
    const u64 before = s_received;
    for (auto _ : state) {
        for (const Store& s : stream) {
            if (s.size == 4)
                rt::wr32(kPipe, s.value);
            else if (s.size == 2)
                rt::wr16(kPipe, s.value);
            else
                rt::wr8(kPipe, s.value);
        }
    }
    benchmark::DoNotOptimize(s_received);
    if (s_received == before)
        state.SkipWithError("no command reached the receiver");
    state.SetBytesProcessed(s64(state.iterations()) * s64(bytes));
}

void BM_GatherPipeFrameSlice(benchmark::State& state) { run(state, frameSlice(u32(state.range(0)))); }
BENCHMARK(BM_GatherPipeFrameSlice)->Arg(4)->Arg(64)->Arg(1024);

}  // namespace
