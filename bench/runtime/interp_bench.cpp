// The interpreter on the loop-heavy benchmark kernel (bench/runtime/ppc):
// guest instructions per second, counted by single-stepping one round.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "runtime/functable.h"
#include "runtime/interp.h"
#include "runtime/interp_step.h"
#include "runtime/mem.h"
#include "runtime/threads.h"

namespace {

// Loads a PowerPC kernel image into guest memory, counts the instructions of one round by
// stepping, then times whole rounds and scales by that count. The count holds for the timed runs
// because start gives both the same arguments and the kernel reseeds its data on each call.
// Loading must come first and happens once per process.
constexpr u32 kImage = 0x80010000, kWork = 0x80100000;

bool loadKernel()
{
    static const bool s_loaded = [] {
        if (!rt::memInit())
            return false;
        rt::tableInit();
        std::FILE* f = std::fopen(QX_BENCH_KERNEL, "rb");
        if (!f)
            return false;
        const size_t size = std::fread(rt::g_base + kImage, 1, 0x10000, f);
        std::fclose(f);
        rt::addGuestCode(kImage, u32(size));
        // An empty file counts as a failure, and since the result is static, a failed load isn't
        // tried again.
        return size > 0;
    }();
    return s_loaded;
}

// The kernel returns its sum in gpr[3], over the work pointer, so the registers must be set again
// before each run.
void start(rt::Ctx& ctx, u32 rounds)
{
    ctx.gpr[1] = 0x81F00000;
    ctx.gpr[3] = kWork;
    ctx.gpr[4] = rounds;
    ctx.lr = 0x80003100;
}

// Instructions of one round, counted once by stepping (the kernel makes no calls).
u64 instructionsPerRound()
{
    rt::Ctx& ctx = *rt::curCtx();
    start(ctx, 1);
    u64 n = 0;
    for (u32 pc = kImage; pc != rt::kInterpReturn; ++n)
        pc = rt::interpStep(ctx, pc, rt::rd32(pc));
    return n;
}

void BM_InterpretKernel(benchmark::State& state)
{
    if (!loadKernel()) {
        state.SkipWithError("cannot load the benchmark kernel");
        return;
    }
    const u64 perRound = instructionsPerRound();
    rt::Ctx& ctx = *rt::curCtx();
    for (auto _ : state) {
        start(ctx, 1);
        rt::interpretFunction(ctx, kImage);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(double(perRound) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpretKernel)->Unit(benchmark::kMillisecond);

}  // namespace
