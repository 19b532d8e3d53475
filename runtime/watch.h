// Memory watchpoints for guest stores and host writes into guest memory, and
// the memory dump printed when a guest access faults.
#pragma once

#include "runtime/ctx.h"

namespace rt {

// Reads QX_WATCH and QX_WATCH_VALUE.
void watchInit();
void watchSet(u32 lo, u32 len);
void watchHost(u32 addr, u32 len, const char* who);
void faultDump(const Ctx& ctx);

// Sees every guest store while g_watch is set, before the checks (tests
// record stores through it).
using StoreObserver = void (*)(u32 addr, u32 value, int size);
void setStoreObserver(StoreObserver fn);

}  // namespace rt
