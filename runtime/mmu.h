// The guest MMU for the virtual-memory window 0x7E000000-0x7FFFFFFF: segment
// registers, the hashed page table in guest memory, the page-miss service that
// fills the host page tables and raises data-storage faults to the guest.
#pragma once

#include "runtime/ctx.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

void vmSetSdr1(u32 value);
void mtsr(Ctx& ctx, u32 index, u32 value);
u32 mfsr(Ctx& ctx, u32 index);
void tlbie(Ctx& ctx, u32 address);
void vmFlushAll();

// The miss service behind rt::vmMiss: walks the guest page table, faulting to
// the guest's handler until the page is mapped; returns the host page.
u8* vmPageIn(u32 address, bool write);

// A window address translated without ever faulting or filling the tables;
// null when it has no translation.
u8* vmPeek(u32 address, bool write);

// DSI faults raised so far.
u64 vmFaults();

void vmSaveState(state::Writer& w);
void vmLoadState(state::Reader& r);
void vmAramReport();

}  // namespace rt
