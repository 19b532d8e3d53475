// The cost of moving a page of the virtual window: a fault that brings a
// page in from ARAM, one that first writes the changed page it evicts, and a
// page-out alone. Each transfer includes the DMA time ARAM is modelled with
// (about 3 µs for 4 KiB), which the fault service waits out.
#include <benchmark/benchmark.h>

#include "guest/common/guest.h"
#include "tests/guest/boot/vm_machine.h"

namespace {

constexpr u32 kPageA = VmMachine::kWindow;
constexpr u32 kPageB = VmMachine::kWindow + 0x1000;

// One frame and two pages written once, so both live in ARAM and every
// access to the page not resident faults.
void prepare(GuestFixture& fx)
{
    fx.w32(kPageA, 1);
    fx.w32(kPageB, 2);
    (void)fx.r32(kPageA);
}

}  // namespace

static void BM_PageInEvictingACleanPage(benchmark::State& state)
{
    GuestFixture fx;
    VmMachine vm(fx, 1);
    prepare(fx);
    bool b = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fx.r32(b ? kPageB : kPageA));
        b = !b;
        vm.forgetCalls();
    }
}
BENCHMARK(BM_PageInEvictingACleanPage)->Unit(benchmark::kMicrosecond);

static void BM_PageInEvictingAChangedPage(benchmark::State& state)
{
    GuestFixture fx;
    VmMachine vm(fx, 1);
    prepare(fx);
    bool b = true;
    u32 n = 0;
    for (auto _ : state) {
        fx.w32(b ? kPageB : kPageA, ++n);
        b = !b;
        vm.forgetCalls();
    }
}
BENCHMARK(BM_PageInEvictingAChangedPage)->Unit(benchmark::kMicrosecond);

// VMPageOut of the resident changed page, which stays resident.
static void BM_PageOut(benchmark::State& state)
{
    GuestFixture fx;
    VmMachine vm(fx, 1);
    prepare(fx);
    fx.w32(kPageA, 3);
    for (auto _ : state) {
        fx.ctx.gpr[3] = kPageA;
        rt::f_80005904(fx.ctx);  // VMPageOut
        vm.forgetCalls();
    }
}
BENCHMARK(BM_PageOut)->Unit(benchmark::kMicrosecond);
