// The register functions of each device behind the decoder. 16-bit devices
// take and give 16-bit values, 32-bit devices 32-bit ones; offsets are from
// the device's base.
#pragma once

#include "runtime/types.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

u16 cpRead(u32 offset);
void cpWrite(u32 offset, u16 value);
u16 peRead(u32 offset);
void peWrite(u32 offset, u16 value);
u16 viRead(u32 offset);
void viWrite(u32 offset, u16 value);
u16 dspRead(u32 offset);
void dspWrite(u32 offset, u16 value);
u32 diRead(u32 offset);
void diWrite(u32 offset, u32 value);
// The DVD interface merges narrower writes into its stored register itself.
void diWriteNarrow(u32 offset, u32 value, int size);
u32 siRead(u32 offset);
void siWrite(u32 offset, u32 value);
u32 exiRead(u32 offset);
void exiWrite(u32 offset, u32 value);
u32 aiRead(u32 offset);
void aiWrite(u32 offset, u32 value);

// The processor interface's CPU FIFO registers (0x0C-0x18) and the write-gather pipe.
u32 gxPiRead(u32 offset);
void gxPiWrite(u32 offset, u32 value);
void gxFifoWrite(u32 value, int size);

// Start state of the devices, called by hwInit in its order.
void gxInit();
void sramInit();
void cardAttachSlotA();
void diSetCoverClosed();
void siResetPorts();

// Handlers of the devices' timed-event slots.
void onDi();
void onAi();
void onAram();
void siPollAll();
void onAiCount();
void onDiCover();

// Once per retrace: the memory cards' write-back; a disc change the user chose.
void cardFlush();
void startDiscChange();

// Each device's part of the "HW  " save-state chunk, in the chunk's order
// (hw_state.cpp). Loaders store what they read without raising interrupts;
// the processor line is recomputed once at the end. Saved time-base values
// are moved onto this run's time base as they are read.
void piSaveState(state::Writer& w);
void piLoadState(state::Reader& r);
void viSaveState(state::Writer& w);
void viLoadState(state::Reader& r);
void diSaveState(state::Writer& w);
void diLoadState(state::Reader& r);
void siSaveState(state::Writer& w);
void siLoadState(state::Reader& r);
void exiSaveState(state::Writer& w);
void exiLoadState(state::Reader& r);
void cardSaveState(state::Writer& w);
void cardLoadState(state::Reader& r);
void aiSaveRegisters(state::Writer& w);
void aiLoadRegisters(state::Reader& r);
void dspSaveState(state::Writer& w);
void dspLoadState(state::Reader& r);
void aiSaveDma(state::Writer& w);
void aiLoadDma(state::Reader& r);
void aramSaveDmaDue(state::Writer& w);
void aramLoadDmaDue(state::Reader& r);
void aiSaveTiming(state::Writer& w);
void aiLoadTiming(state::Reader& r);
void peSaveState(state::Writer& w);
void peLoadState(state::Reader& r);
void miSaveState(state::Writer& w);
void miLoadState(state::Reader& r);
void aramSaveState(state::Writer& w);
void aramLoadState(state::Reader& r);
void piUpdateLine();

}  // namespace rt
