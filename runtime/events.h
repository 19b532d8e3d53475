// The guest time base (40.5 MHz ticks of the host's monotonic clock).
#pragma once

#include "runtime/types.h"

namespace rt {

constexpr u64 kTicksPerSecond = 40'500'000;

u64 tbNow();

}  // namespace rt
