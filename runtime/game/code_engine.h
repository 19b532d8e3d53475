// The cheat-code engine: the pass that runs every enabled, runnable code once
// per retrace, the guest-memory rule all cheat writes share, the patch lines
// of [OnFrame] and the Action Replay interpreter. Gecko codes: gecko.h.
#pragma once

#include "runtime/game/codes.h"
#include "runtime/game/guest_peek_poke.h"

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

// count bytes from addr, byte k given by byteAt(k); whole unreachable pages
// are passed over at once, so a huge count aimed at nothing costs little.
template <class ByteAt>
void cheatWriteRun(u32 addr, u64 count, ByteAt byteAt)
{
    for (u64 k = 0; k < count;) {
        const u32 a = addr + u32(k);
        if (const u32 skip = unreachableRun(a, true)) {
            k += skip;
            continue;
        }
        cheatWrite8(a, byteAt(k));
        ++k;
    }
}

void runPatch(const Code& code);
void runActionReplay(const Code& code);

// Set while codesBoot runs its pass.
bool bootPass();

}  // namespace rt::mods
