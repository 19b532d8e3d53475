// Cost of the inline guest access rule and of indirect-call dispatch, in ns
// per operation.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "guest/common/guest.h"
#include "runtime/mem.h"
#include "runtime/vm.h"

namespace {

bool ready()
{
    static const bool s_ok = [] {
        if (!rt::memInit())
            return false;
        rt::tableInit();
        return true;
    }();
    return s_ok;
}

// A word-sized load, add and store per step, as recompiled code emits them.
void loadStoreLoop(benchmark::State& state, u32 base)
{
    constexpr u32 kWords = 1024;  // 4 KiB: one window page
    u32 total = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < kWords; ++i) {
            const u32 a = base + i * 4;
            st32(a, ld32(a) + i);
        }
        total += ld32(base);
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kWords);
}

void BM_LoadStoreMem1(benchmark::State& state)
{
    if (!ready())
        return state.SkipWithError("no guest address space");
    loadStoreLoop(state, 0x80400000);
}
BENCHMARK(BM_LoadStoreMem1);

void BM_LoadStoreWindow(benchmark::State& state)
{
    if (!ready())
        return state.SkipWithError("no guest address space");
    static std::vector<u8> page(0x1000);
    rt::g_vmRead[0x100] = rt::g_vmWrite[0x100] = page.data();
    loadStoreLoop(state, rt::kVmBase + 0x100000);
    rt::vmClearPages();
}
BENCHMARK(BM_LoadStoreWindow);

void BM_Dispatch(benchmark::State& state)
{
    if (!ready())
        return state.SkipWithError("no guest address space");
    rt::Ctx& ctx = *rt::curCtx();
    ctx.gpr[3] = 0;
    for (auto _ : state)
        rt::dispatch(ctx, 0x7F0080EC);
    benchmark::DoNotOptimize(ctx.gpr[3]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Dispatch);

}  // namespace

// The dispatch target: a game-module function of this benchmark program.
void rt::f_7F0080EC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_7F0080EC] && rt::fnEntry(ctx, 0x7F0080EC, idx::f_7F0080EC))
        return;
    ctx.gpr[3] += 1;
}
