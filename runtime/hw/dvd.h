// The DVD interface: the guest's drive commands against the disc in the
// emulated drive, with reads timed like the real drive for streamed data and
// nearly free for everything else; and the disc change, which opens the
// cover, swaps the image and closes it again.
#pragma once

#include "runtime/types.h"

namespace rt {

// Divides read durations by max(factor, 1) (the boot-logo skipper's speed-up).
void setDvdBoost(double factor);
// Guest ticks a read of length bytes at a disc offset takes, by the speed
// model (the setting fast_disc, the file read, QX_DVD_SPEED, the boost).
u64 diReadTicks(u64 discOffset, u32 length);

// The game asks for disc 0 or 1: the cover sequence starts when that disc's
// image is known.
void diWantDisc(int disc);

}  // namespace rt
