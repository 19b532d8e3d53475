// Pixel-engine registers and its two interrupts.
#include "runtime/hw/pixel_engine.h"

#include "runtime/log.h"
#include "runtime/state.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"

namespace rt {
namespace {

// Keeps the pixel engine's registers as plain storage, except the interrupt register, which holds
// both enable and status bits. Guest writes, peToken and peFinish change it and then call
// updateCause, which passes each status bit on to the processor interface only while its enable
// bit is set.
constexpr u32 kInterrupt = 0x0A >> 1, kToken = 0x0E >> 1;
constexpr u16 kTokenEnable = 1, kFinishEnable = 2, kTokenIrq = 4, kFinishIrq = 8;

u16 s_pe[16];
const bool s_gxLog = envFlag("QX_GX_LOG");

void updateCause()
{
    const u16 r = s_pe[kInterrupt];
    piSetIrq(kPiPeToken, (r & kTokenEnable) && (r & kTokenIrq));
    piSetIrq(kPiPeFinish, (r & kFinishEnable) && (r & kFinishIrq));
}

}  // namespace

u16 peRead(u32 offset) { return s_pe[(offset >> 1) & 15]; }

void peWrite(u32 offset, u16 value)
{
    const u32 index = (offset >> 1) & 15;
    if (index != kInterrupt) {
        s_pe[index] = value;
        return;
    }
    if (s_gxLog)
        logf("gx", "PE_CTRL write %04X", value);
    const u16 old = s_pe[kInterrupt];
    // Enable bits are replaced, while a 1 written to a status bit clears it: old 0xF and value 0x7
    // give 0xB.
    s_pe[kInterrupt] = u16(((value & 3) | (old & 0xC)) & ~(value & 0xC));
    updateCause();
}

void peToken(u16 token, bool raise)
{
    // The token is stored even when no interrupt is asked for.
    s_pe[kToken] = token;
    if (!raise)
        return;
    s_pe[kInterrupt] |= kTokenIrq;
    updateCause();
}

void peFinish()
{
    s_pe[kInterrupt] |= kFinishIrq;
    updateCause();
}

void peSaveState(state::Writer& w) { w.put(s_pe, sizeof s_pe); }
void peLoadState(state::Reader& r) { r.get(s_pe, sizeof s_pe); }

}  // namespace rt
