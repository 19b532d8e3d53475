// High-level emulation of the AX sound program at the level of its command
// lists: every 5 ms the game's audio library mails the address of a list;
// the list renders the voices, exchanges the aux buffers with the CPU's
// effects, folds in the surround and rear signals and writes 160 stereo
// frames for the audio interface. For 5.1 and 7.1 output a discrete block is
// kept beside each stereo block written.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

// The game uses the AX program: its symbol table names AXInit.
bool axDspActive();
// One CPU-to-DSP mail while the program runs; true: post reply.
bool axDspMail(u32 mail, u32& reply);
// 8 samples per frame for a block this program wrote, or null; valid until
// eight more output blocks have been written.
const s16* axDiscreteBlock(const u8* block, u32 frames);
// "%llu lists, %llu voice frames" since the last call.
std::string axDspStats();

void axSaveState(state::Writer& w);
void axLoadState(state::Reader& r);

}  // namespace rt
