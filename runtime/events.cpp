// The guest time base.
#include "runtime/events.h"

#include <time.h>

namespace rt {
namespace {

timespec monotonicNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

const timespec s_start = monotonicNow();

}  // namespace

u64 tbNow()
{
    const timespec now = monotonicNow();
    const u64 ns = u64(now.tv_sec - s_start.tv_sec) * 1'000'000'000ull + u64(now.tv_nsec) - u64(s_start.tv_nsec);
    return ns / 1'000'000'000ull * kTicksPerSecond + ns % 1'000'000'000ull * kTicksPerSecond / 1'000'000'000ull;
}

}  // namespace rt
