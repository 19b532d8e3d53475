// The virtual-memory window 0x7E000000-0x7FFFFFFF: 8192 pages of 4 KiB
// reached through the read and write page tables.
#pragma once

#include "runtime/mem_access.h"

namespace rt {

// The service that brings a missing window page in and returns its host
// page: the guest MMU's unless another is installed (null restores it).
using VmMissFn = u8* (*)(u32 addr, bool isWrite);
void setVmMissHandler(VmMissFn fn);

// Drops every page mapping (both tables).
void vmClearPages();

}  // namespace rt
