// FIXME: the devices not built yet keep their registers as plain storage and
// never interrupt: command processor and pixel engine, DVD, serial and EXI
// interfaces, the write-gather pipe.
#include "runtime/hw/devices.h"

namespace rt {
namespace {
u16 s_cp[64], s_pe[16];
u32 s_di[16], s_si[64], s_exi[16], s_gxPi[8];
}  // namespace

u16 cpRead(u32 o) { return s_cp[(o >> 1) & 63]; }
void cpWrite(u32 o, u16 v) { s_cp[(o >> 1) & 63] = v; }
u16 peRead(u32 o) { return s_pe[(o >> 1) & 15]; }
void peWrite(u32 o, u16 v) { s_pe[(o >> 1) & 15] = v; }
u32 diRead(u32 o) { return s_di[(o >> 2) & 15]; }
void diWrite(u32 o, u32 v) { s_di[(o >> 2) & 15] = v; }
void diWriteNarrow(u32 o, u32 v, int size)
{
    u32& r = s_di[(o >> 2) & 15];
    const u32 shift = size == 2 ? ((o & 2) ? 0 : 16) : 24 - 8 * (o & 3);
    const u32 mask = (size == 2 ? 0xFFFFu : 0xFFu) << shift;
    r = (r & ~mask) | (v << shift & mask);
}
u32 siRead(u32 o) { return s_si[(o >> 2) & 63]; }
void siWrite(u32 o, u32 v) { s_si[(o >> 2) & 63] = v; }
u32 exiRead(u32 o) { return s_exi[(o >> 2) & 15]; }
void exiWrite(u32 o, u32 v) { s_exi[(o >> 2) & 15] = v; }
u32 gxPiRead(u32 o) { return s_gxPi[(o >> 2) & 7]; }
void gxPiWrite(u32 o, u32 v) { s_gxPi[(o >> 2) & 7] = v; }
void gxFifoWrite(u32, int) {}

void gxInit() {}
void sramInit() {}
void cardAttachSlotA() {}
void diSetCoverClosed() {}
void siResetPorts() {}
void onDi() {}
void siPollAll() {}
void onDiCover() {}
void cardFlush() {}
void startDiscChange() {}

}  // namespace rt
