// The cheat-code engine: the pass that runs every enabled, runnable code once
// per retrace, the guest-memory rule all cheat writes share, the patch lines
// of [OnFrame] and the Action Replay interpreter. Gecko codes: gecko.h.
#pragma once

#include "runtime/game/codes.h"

namespace rt::mods {

// Guest memory as codes reach it: main memory and present window pages,
// byte by byte, big-endian; an unreachable byte reads as 0 and takes no
// write. A byte is stored only when it changes, and a changed byte of the
// game's code is reported to the changed-code watch.
u32 cheatRead8(u32 addr);
u32 cheatRead16(u32 addr);
u32 cheatRead32(u32 addr);
void cheatWrite8(u32 addr, u32 value);
void cheatWrite16(u32 addr, u32 value);
void cheatWrite32(u32 addr, u32 value);

void runPatch(const Code& code);
void runActionReplay(const Code& code);

// Set while codesBoot runs its pass.
bool bootPass();

}  // namespace rt::mods
