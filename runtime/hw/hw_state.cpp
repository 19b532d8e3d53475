// The hardware chunk, device by device in the order of its fields.
#include "runtime/hw/hw_state.h"

#include "runtime/state.h"
#include "runtime/hw/devices.h"

namespace rt {

// Writes and reads the device states as one sequence, so both functions must keep the same order;
// AI is split in three around DSP and ARAM fields. The interrupt line isn't stored: loading ends
// by deriving it from the restored cause and mask.
void hwSaveState(state::Writer& w)
{
    w.tag("HW  ");
    piSaveState(w);
    viSaveState(w);
    diSaveState(w);
    siSaveState(w);
    exiSaveState(w);
    cardSaveState(w);
    aiSaveRegisters(w);
    dspSaveState(w);
    aiSaveDma(w);
    aramSaveDmaDue(w);
    aiSaveTiming(w);
    peSaveState(w);
    miSaveState(w);
    aramSaveState(w);
}

void hwLoadState(state::Reader& r)
{
    r.tag("HW  ");
    piLoadState(r);
    viLoadState(r);
    diLoadState(r);
    siLoadState(r);
    exiLoadState(r);
    cardLoadState(r);
    aiLoadRegisters(r);
    dspLoadState(r);
    aiLoadDma(r);
    aramLoadDmaDue(r);
    aiLoadTiming(r);
    peLoadState(r);
    miLoadState(r);
    aramLoadState(r);
    piUpdateLine();
}

}  // namespace rt
