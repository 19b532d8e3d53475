// FIXME: the devices not built yet keep their registers as plain storage and
// never interrupt: DSP and audio interfaces.
#include "runtime/hw/devices.h"

namespace rt {
namespace {
u16 s_dsp[32];
u32 s_ai[4];
}  // namespace

u16 dspRead(u32 o) { return s_dsp[(o >> 1) & 31]; }
void dspWrite(u32 o, u16 v) { s_dsp[(o >> 1) & 31] = v; }
u32 aiRead(u32 o) { return s_ai[(o >> 2) & 3]; }
void aiWrite(u32 o, u32 v) { s_ai[(o >> 2) & 3] = v; }

void onAi() {}
void onAram() {}
void onAiCount() {}

}  // namespace rt
