// The cheat-code engine: the pass that runs every enabled, runnable code once
// per retrace, the guest-memory rule all cheat writes share, the patch lines
// of [OnFrame] and the Action Replay interpreter. Gecko codes: gecko.h.
#pragma once

#include <algorithm>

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

// A byte of memory the engine changed: reported to the changed-code watch
// when it is game code.
void cheatChanged(u32 addr);

// count bytes from addr, byte k given by byteAt(k), by the same rule as
// cheatWrite8; a page at a time, so that a long run costs one translation
// per page and an unreachable page is passed over at once.
template <class ByteAt>
void cheatWriteRun(u32 addr, u64 count, ByteAt byteAt)
{
    for (u64 k = 0; k < count;) {
        const u32 a = addr + u32(k);
        const u64 n = std::min<u64>(0x1000 - (a & 0xFFF), count - k);
        if (u8* host = peekHost(a, true)) {
            for (u64 j = 0; j < n; ++j) {
                const u8 value = byteAt(k + j);
                if (host[j] == value)
                    continue;
                host[j] = value;
                cheatChanged(a + u32(j));
            }
        }
        k += n;
    }
}

void runPatch(const Code& code);
void runActionReplay(const Code& code);

// Set while codesBoot runs its pass.
bool bootPass();

}  // namespace rt::mods
