// A disc of our own whose code the changed-code tests compare with guest
// memory: two text sections of the boot program (one holding the virtual-
// memory vectors the watch ignores) and a module whose code section starts
// where the game module's code does, with one word relocated against its bss.
#pragma once

#include <vector>

#include "runtime/game/code_patch.h"
#include "tests/support/guest_fixture.h"

namespace codetest {

constexpr u32 kBootText = 0x80003100;
constexpr u32 kBootTextSize = 0x3000;
constexpr u32 kVectorText = 0x80049800;
constexpr u32 kVectorTextSize = 0x400;
constexpr u32 kModule = 0x7F008000;
constexpr u32 kModuleCodeOffset = 0xEC;
constexpr u32 kModuleCode = kModule + kModuleCodeOffset;
constexpr u32 kModuleCodeSize = 0x200;
constexpr u32 kBssWord = kModuleCode + 0x40;  // inside the function at 7F008120
constexpr u32 kBuildBss = 0x8054A180;
constexpr u32 kRealCode = 0x80005240;  // the one function holding real code: li r3,1; blr

// Puts the disc into the drive (built once).
void useCodeDisc();
// A disc without the module file.
void useDiscWithoutModule();

// The code as the boot and the module loader leave it in guest memory, the
// module linked for bss.
void loadCode(GuestFixture& fx, u32 bss = kBuildBss);
std::vector<u8> moduleCode(u32 bss);
std::vector<u8> bootText();

// The function table's rows as the watch derives them (each function up to
// the next one), without hashes; and the row of a function.
std::vector<rt::codepatch::FuncRange> tableRanges();
u32 row(u32 address);
// The FNV-1a 64 of guest memory first..end, as the build would hash it.
u64 hashOf(u32 first, u32 end);

// Functions marked as changed, by address.
std::vector<u32> marked();

}  // namespace codetest
