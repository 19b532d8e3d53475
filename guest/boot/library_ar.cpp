// Host routines for the ARAM-library calls of the virtual memory, through
// the DSP's ARAM DMA registers as the library programs them.
#include "guest/boot/library.h"

#include "guest/boot/library_regs.h"
#include "guest/common/access.h"

namespace {

// The library keeps the first 16 KiB of ARAM for itself.
constexpr u32 kAramUserBase = 0x4000;
constexpr u32 kToMainMemory = 0x8000;  // in the count's high half

void arGetBaseAddress(rt::Ctx& ctx) { ctx.gpr[3] = kAramUserBase; }

// (direction: 0 main memory to ARAM, 1 ARAM to main memory; main address;
// ARAM address; length). Writing the count's low half starts the copy.
void arStartDma(rt::Ctx& ctx)
{
    using namespace boot::regs;
    const u32 toMain = ctx.gpr[3];
    const u32 main = ctx.gpr[4];
    const u32 aram = ctx.gpr[5];
    const u32 length = ctx.gpr[6];
    st16(kAramMainHigh, main >> 16);
    st16(kAramMainLow, main);
    st16(kAramAddrHigh, aram >> 16);
    st16(kAramAddrLow, aram);
    st16(kAramCountHigh, (length >> 16 & 0x7FFF) | (toMain ? kToMainMemory : 0));
    st16(kAramCountLow, length);
}

void arGetDmaStatus(rt::Ctx& ctx) { ctx.gpr[3] = ld16(boot::regs::kDspControl) & boot::regs::kDspAramBusy; }

void arGetInterrupt(rt::Ctx& ctx) { ctx.gpr[3] = ld16(boot::regs::kDspControl) & boot::regs::kDspAramInterrupt; }

// The interrupt flags clear when written as 1: the other two are written as 0
// so they stay pending for their own handlers.
void arClearInterrupt(rt::Ctx&)
{
    using namespace boot::regs;
    const u32 control = ld16(kDspControl);
    st16(kDspControl, (control & ~(kDspAiInterrupt | kDspInterrupt)) | kDspAramInterrupt);
}

}  // namespace

const guest::HostRoutine lib::ArGetBaseAddress{"ArGetBaseAddress", arGetBaseAddress};
const guest::HostRoutine lib::ArStartDma{"ArStartDma", arStartDma};
const guest::HostRoutine lib::ArGetDmaStatus{"ArGetDmaStatus", arGetDmaStatus};
const guest::HostRoutine lib::ArGetInterrupt{"ArGetInterrupt", arGetInterrupt};
const guest::HostRoutine lib::ArClearInterrupt{"ArClearInterrupt", arClearInterrupt};
