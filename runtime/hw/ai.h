// The audio interface: the AI DMA that plays the game's mixed blocks (its
// registers sit in the DSP block), the streaming registers at 0xCC006C00 with
// the sample counter and its interrupt, the playback speed, and a trace that
// finds blocks played twice without a new mix.
#pragma once

#include "runtime/types.h"

namespace rt {

// The boot-logo skipper runs the logos fast and silent; speed is at least 1.
void setAudioSpeed(double speed, bool mute);

// Kinds: 'B' a block starts playing, 'M' a sound program wrote a mix at
// value, 'A' / 'D' the guest acknowledged the AI DMA / DSP interrupt.
// Recorded only with QX_AI_LOG.
void aiTraceEvent(char kind, u32 value);
bool aiTraceOn();

// DSP offsets 0x36 (written) and 0x3A (read).
void aiDmaControlWritten(u16 value);
u16 aiDmaBlocksLeft();

// The register and event entries at a given time base (aiRead, aiWrite and
// onAi use the current one).
u32 aiReadAt(u32 offset, u64 now);
void aiWriteAt(u32 offset, u32 value, u64 now);
void onAiAt(u64 now);

// When the block now playing ends (0 before the first), and when the counter
// interrupt is due (0 when it is not armed).
u64 aiDueTb();
u64 aiCountIrqDueTb();

}  // namespace rt
