// The Gecko code engine: each code a small program of word pairs (writes,
// conditions, base-address and pointer arithmetic, loops, sixteen registers,
// PowerPC blocks run or hooked into the game), and the area at
// 80001800-80002FFF where the blocks live.
#pragma once

#include <map>
#include <string>

#include "runtime/game/code_syntax.h"
#include "runtime/game/codes.h"

namespace rt::mods {

class GeckoEngine {
public:
    static constexpr u32 kSlotBase = 0x80001800;
    static constexpr u32 kSlotEnd = 0x80003000;

    // One pass of one code; in the boot pass PowerPC blocks are placed but
    // not run.
    void run(const Code& code, bool bootPass);

    u32 reg(int n) const { return m_gr[n & 15]; }

private:
    struct AsmSlot {
        u32 address;
        u32 size;
    };

    // Where the block of `needed` bytes after the code's line `line` lives;
    // 0 when the area is full.
    u32 asmSlot(const Code& code, u64 line, u64 needed);
    bool placeBlock(const Code& code, const std::vector<WordPair>& words, u64 line, u32 count, u32& address);
    void runBlock(u32 address);

    u32 m_gr[16] = {};
    std::map<std::string, AsmSlot> m_slots;
    u32 m_next = kSlotBase;
    bool m_saidNoRoom = false;
};

// The engine the cheat pass uses; its registers and block slots last for the
// whole run of the program.
GeckoEngine& geckoEngine();

}  // namespace rt::mods
