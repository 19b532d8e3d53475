// Saving and loading one state: the copy of the machine while the guest
// waits, the compression and file write of the writer thread, and the load's
// checks, unpacking and copy back. Guest memory is filled like a running
// game's: a quarter that does not compress (textures, packed assets), a
// quarter of repetitive records, the rest zero.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/cpu_ops.h"
#include "runtime/events.h"
#include "runtime/hw/ax.h"
#include "runtime/hw/gx_fifo.h"
#include "runtime/hw/musyx.h"
#include "runtime/mem.h"
#include "runtime/services/state_file.h"
#include "runtime/state.h"
#include "runtime/symbols.h"

namespace fs = std::filesystem;
using namespace rt::state;

namespace {

constexpr double kMiB = 1048576.0;

void fillGuestMemory()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    rt::memInit();
    u8* mem1 = rt::g_base + 0x80000000u;
    u64 x = 0x9E3779B97F4A7C15ull;
    for (u32 i = 0; i < rt::kMem1Size / 4; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(mem1 + i, &x, 8);
    }
    for (u32 i = rt::kMem1Size / 4; i < rt::kMem1Size / 2; i += 64) {
        const u32 record[16] = {0x80400000u + i, i, 0x3F800000, 0, 1, 2, 0x43480000, i & 0xFFF};
        std::memcpy(mem1 + i, record, sizeof record);
    }
}

// What the root save copies, the thread chunk aside (it needs guest fibers).
void copyMachine(Writer& w)
{
    w.data.clear();
    rt::memSaveState(w);
    rt::cpuSaveState(w);
    rt::eventsSaveState(w);
    rt::gxFifoSaveState(w);
    rt::musyxSaveState(w);
    rt::axSaveState(w);
    rt::hleSaveState(w);
    w.tag("END ");
}

void loadMachine(Reader& r)
{
    rt::memLoadState(r);
    rt::cpuLoadState(r);
    rt::eventsLoadState(r);
    rt::gxFifoLoadState(r);
    rt::musyxLoadState(r);
    rt::axLoadState(r);
    rt::hleLoadState(r);
    r.tag("END ");
}

const StateKey kKey = {1, 2, 3, 4, 5, 6, 7, 8};

std::string statePath()
{
    static const std::string s_path = (fs::temp_directory_path() / "qx_state_bench.qxs").string();
    return s_path;
}

}  // namespace

// The guest's stall: every unit copied into the buffer reserved up front.
static void BM_StateSaveCopy(benchmark::State& state)
{
    fillGuestMemory();
    Writer w;
    w.data.reserve(0x3000000);
    for (auto _ : state)
        copyMachine(w);
    state.counters["MB_raw"] = double(w.data.size()) / kMiB;
}
BENCHMARK(BM_StateSaveCopy)->Unit(benchmark::kMillisecond);

// The writer thread: checksum, zstd level 1, tag, write and rename.
static void BM_StateSaveWrite(benchmark::State& state)
{
    fillGuestMemory();
    Writer w;
    copyMachine(w);
    for (auto _ : state)
        writeStateFile(statePath(), 1, newHeader(rt::tbNow()), w.data, kKey);
    state.counters["MB_raw"] = double(w.data.size()) / kMiB;
    state.counters["MB_file"] = double(fs::file_size(statePath())) / kMiB;
}
BENCHMARK(BM_StateSaveWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// A load: the file read and checked, unpacked, and copied into every unit.
static void BM_StateLoad(benchmark::State& state)
{
    fillGuestMemory();
    Writer w;
    copyMachine(w);
    writeStateFile(statePath(), 1, newHeader(rt::tbNow()), w.data, kKey);
    std::vector<u8> payload;
    for (auto _ : state) {
        std::FILE* f = std::fopen(statePath().c_str(), "rb");
        FileHeader header{};
        if (!f || readStateFile(f, &kKey, header, payload) != Verdict::Good) {
            state.SkipWithError("the state does not load");
            break;
        }
        std::fclose(f);
        Reader r(payload);
        loadMachine(r);
        benchmark::DoNotOptimize(r.ok);
    }
    state.counters["MB_file"] = double(fs::file_size(statePath())) / kMiB;
    std::remove(statePath().c_str());
}
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
