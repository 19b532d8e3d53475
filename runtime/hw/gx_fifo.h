// The graphics FIFO path: the write-gather pipe, the CPU FIFO ring in main
// memory, and the command processor that fetches what the pipe wrote and
// executes it inside the guest's store. The guest's FIFO bookkeeping
// (pointers, distance, watermarks, breakpoint, idle bits) behaves as the
// graphics library expects.
#pragma once

#include "runtime/types.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

// The guest wrote the gather-pipe address register: pending bytes are dropped.
void gxResetGatherPipe();
// Pads a partial burst with zeros and sends it.
void gxFlushGatherPipe();

// Called before every command-processor register read (null: none).
using GxSyncHook = void (*)();
void gxSetSyncHook(GxSyncHook hook);

// QX_FIFO_LOG as a switch.
bool fifoLog();
// Writes of the FIFO-base low register so far (the command log waits for two).
u32 gxFifoBaseSets();
// Bytes written to the gather pipe so far.
u64 gxFifoBytes();

// The "GXFF" save-state chunk.
void gxFifoSaveState(state::Writer& w);
void gxFifoLoadState(state::Reader& r);

}  // namespace rt
