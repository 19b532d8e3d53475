// The look through a Dolphin installation's folders for this game's saves,
// texture packs and codes, run as a job of its own and taken by the MODS
// page without waiting. Main thread only, apart from the job.
#pragma once

#include <future>

#include "runtime/mods/dolphin_scan.h"

namespace rt::gfx {

// The last result shown; empty (not found) until the first job ends.
inline rt::mods::DolphinScan s_dolphin;
inline bool s_dolphinHave = false;
inline std::future<rt::mods::DolphinScan> s_dolphinJob;

// One step per MODS frame: a finished job's result taken, a new job started
// when one is due (s_dolphinStale false) and none is pending.
void dolphinScanPoll();

// The job itself: the scan, timed and logged; a scan that throws gives the
// empty result.
rt::mods::DolphinScan dolphinScanJob();

// What the job runs: the real scan unless a test installs its own.
void setDolphinScanner(rt::mods::DolphinScan (*scanner)());

}  // namespace rt::gfx
