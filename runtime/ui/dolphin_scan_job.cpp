// The emulator-folder scan: a thread per job, its result through a future.
#include "runtime/ui/dolphin_scan_job.h"

#include <chrono>
#include <exception>

#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/ui/menu_state.h"

namespace rt::gfx {
namespace {

// Runs the folder scan on a thread of its own and hands its result to the main thread through a
// future that is polled without blocking.
constexpr double kTicksPerSecond = 40500000.0;

rt::mods::DolphinScan (*s_scanner)() = rt::mods::scanDolphin;

}  // namespace

void setDolphinScanner(rt::mods::DolphinScan (*scanner)())
{
    s_scanner = scanner ? scanner : rt::mods::scanDolphin;
}

rt::mods::DolphinScan dolphinScanJob()
{
    const u64 t0 = tbNow();
    rt::mods::DolphinScan scan;
    // Left uncaught, the exception would come out of get() in dolphinScanPoll on the main thread.
    try {
        scan = s_scanner();
    } catch (const std::exception& e) {
        logf("menu", "Dolphin scan failed: %s", e.what());
        scan = rt::mods::DolphinScan{};
    }
    const u64 t1 = tbNow();
    // Time base ticks to milliseconds: 4,050,000 ticks give 100 ms.
    logf("menu", "Dolphin scan: %.0f ms, %s, %zu saves, %zu texture packs, %zu codes",
         double(t1 - t0) * 1000 / kTicksPerSecond, scan.found ? "found" : "not found", scan.saves.size(),
         scan.packs.size(), scan.codes.size());
    return scan;
}

void dolphinScanPoll()
{
    // A zero wait only asks for the state. get() leaves the future invalid, which lets the next
    // test start a new job.
    if (s_dolphinJob.valid() && s_dolphinJob.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        s_dolphin = s_dolphinJob.get();
        s_dolphinHave = true;
    }
    // A scan asked for during a job starts once that job's result is taken.
    if (!s_dolphinStale && !s_dolphinJob.valid()) {
        s_dolphinStale = true;
        s_dolphinJob = std::async(std::launch::async, dolphinScanJob);
    }
}

}  // namespace rt::gfx
