// The cost of switching guest threads and of the safepoint poll that every
// recompiled loop runs.
#include <benchmark/benchmark.h>

#include "runtime/events.h"
#include "runtime/threads.h"
#include "tests/support/guest_os.h"

using namespace guest_os;

// One iteration: the main thread yields to a second thread, which yields
// back. Two context saves, two context loads, two fiber switches.
static void BM_GuestThreadYieldRoundTrip(benchmark::State& state)
{
    clearInterrupts();
    GuestFixture fx;
    GuestOs os(fx);
    fx.fake(kThreadEntry, [](rt::Ctx& ctx) {
        for (;;)
            yield(ctx);
    });
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        os.createThread(ctx, kThreadEntry, 0);
        for (auto _ : state)
            yield(ctx);
    });
}
BENCHMARK(BM_GuestThreadYieldRoundTrip);

// The poll of a loop back edge when nothing is pending.
static void BM_SafepointPollIdle(benchmark::State& state)
{
    clearInterrupts();
    rt::Ctx ctx{};
    for (auto _ : state) {
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80001000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SafepointPollIdle);

// A safepoint taken when no slot is due and no interrupt is raised.
static void BM_SafepointNothingDue(benchmark::State& state)
{
    clearInterrupts();
    rt::Ctx ctx{};
    for (auto _ : state)
        rt::safepoint(ctx, 0x80001000);
}
BENCHMARK(BM_SafepointNothingDue);
