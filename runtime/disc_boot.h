// Booting the disc the way the console's boot loader does: check the disc
// header, load the boot program (DOL) to its addresses, place the file table
// and bi2 below the 24 MiB mark and write the low-memory boot block.
#pragma once

#include "runtime/types.h"

namespace rt {

// What the boot needs of the layers above: the drive reads the disc in it
// (with file mods applied), identifies it, and the mods and the changed-code
// detection learn that the game starts. The start-up fills it in, e.g.
// {discRead, discNumber(), logDiscIdentity, filemods::gameStarted, codepatch::boot}.
struct BootDisc {
    bool (*read)(u64 offset, void* dst, u32 len);
    int disc;                             // number of the disc in the drive, 0 for disc 1
    bool (*identify)(const u8* header);   // true: the build was made from this disc
    void (*gameStarted)();                // may be null
    void (*codeCheck)(bool sameDisc);     // may be null
};

constexpr u32 kFstTop = 0x81800000;  // the 24 MiB the game may assume
constexpr u32 kBi2Size = 0x2000;

// Returns the boot program's entry address; every failure ends the program.
u32 bootDisc(const BootDisc& disc);

}  // namespace rt
