// The console's hardware registers: the decoder behind rt::ioRead/ioWrite,
// the processor interface's interrupt cause and mask, and the start of all
// devices.
#pragma once

#include "runtime/types.h"

namespace rt {

constexpr u32 kPiDvd = 0x0004;
constexpr u32 kPiSi = 0x0008;
constexpr u32 kPiExi = 0x0010;
constexpr u32 kPiAi = 0x0020;
constexpr u32 kPiDsp = 0x0040;
constexpr u32 kPiVi = 0x0100;
constexpr u32 kPiPeToken = 0x0200;
constexpr u32 kPiPeFinish = 0x0400;
constexpr u32 kPiCp = 0x0800;

// Brings every device to its start state and starts the retrace.
void hwInit();

// The register bus (installed as the runtime's io bus by hwInit).
u32 hwRead(u32 addr, int size);
void hwWrite(u32 addr, u32 value, int size);

void piSetIrq(u32 bits, bool on);
bool piPending();
u32 piCause();
u32 piMask();

}  // namespace rt
