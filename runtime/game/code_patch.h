// Detection of changed game code. Every recompiled function was made from one
// copy of the game's code; where the code in guest memory differs from it (a
// patched disc, a file mod, a cheat code, the game writing code), that
// function must run in the interpreter instead. A reference image of the code
// is built from the user's disc, compared at boot with the build's function
// hashes and, while mods or patching codes are active, with guest memory;
// every changed function gets kFnChanged, and its entry comes here.
#pragma once

#include <string>
#include <vector>

#include "runtime/ctx.h"

namespace rt::codepatch {

// The build's view of one recompiled function, in function-table order: its
// guest range and the FNV-1a 64 of its bytes as the build saw them (0: not
// known, and then the function is not compared at boot).
struct FuncRange {
    u32 first;
    u32 end;
    u64 hash;
};

// Installs the build's function ranges. Without them each function reaches
// to the next one's start and no hash is known.
void setFunctionRanges(std::vector<FuncRange> rows);

// Once per started disc (from the disc boot): sameDisc is the disc
// identification's answer to whether the build was made from this disc.
// Also routes changed functions, linked modules and invalidated instruction-
// cache blocks here. rt::g_codeWatch is set while the watch is on and the
// reference image is complete.
void boot(bool sameDisc);
// After the boot-time cheat codes: checks every word of the live code.
void checkNow();
// From the OSLink hook.
void moduleLinked(u32 module, u32 bss);
// Every retrace, after the cheat pass.
void retrace();
// Re-checks address .. address + length while g_codeWatch is set.
void touched(u32 address, u32 length);
// Asked for by the cheat engine while any code is enabled and runnable.
void setWatching(bool on);
void stateLoaded();
// The entry of a function with kFnChanged: runs it in the interpreter.
bool runChanged(Ctx& ctx, u32 address, u32 index);
// One line for a user; empty when nothing changed.
std::string summary();

}  // namespace rt::codepatch
