// The DSP register block: the mailboxes between the CPU and the audio DSP,
// the DSP's control register, and ARAM with its DMA engine. No DSP code runs:
// the boot ROM is reduced to its mailbox handshake, and the booted sound
// program is answered by its high-level emulation (ax.h, musyx.h).
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt {

constexpr u32 kAramSize = 0x1000000;

// The DSP's own progress, as the mailboxes see it.
enum class DspState : u32 { Halted = 0, BootRom = 1, Running = 3 };

// Puts a DSP-to-CPU mail on show, or queues it behind the one on show; with
// raise, also sets the DSP interrupt.
void dspPostMail(u32 mail, bool raise);
DspState dspState();

// Host view of ARAM for the sound programs; addresses wrap at 16 MiB.
u8* aramBase();
// Due time of the pending ARAM DMA completion; 0 when none.
u64 aramDoneTb();

// The statistics line of the sound program the game uses, for the periodic
// debug log (the start-up installs it as the host's dspStats).
std::string dspStats();

// For the audio interface, whose DMA registers live in this block.
u16 dspRegister(u32 offset);
constexpr u16 kDspAiInterrupt = 0x0008;
constexpr u16 kDspAiMask = 0x0010;
void dspRaiseAiInterrupt();

}  // namespace rt
