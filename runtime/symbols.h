// The build's table of named guest addresses, the hook convention by which a
// host routine replaces a guest function while its recompiled body stays
// callable, and the "HLE " save-state chunk.
#pragma once

#include "runtime/functable.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

struct SymName {
    u32 addr;
    const char* name;
};

// Generated from config/GKVEQ9/symbols.txt; ends with {0, nullptr}.
extern const SymName g_symNames[];

u32 gameSym(const char* name);

// The function under a hooked guest function's own name: the entry checks
// every guest function makes (trace, stand-ins), then the hook.
inline void toHook(Ctx& ctx, u32 addr, u32 index, GuestFn hook)
{
    if (g_fnFlags[index] && fnEntry(ctx, addr, index))
        return;
    hook(ctx);
}

// The recompiled body that the hook named "hle_" + guestName replaces.
// Ends the program when the name is missing or not hooked at its address.
GuestFn hookedBody(const char* guestName);

// Big-endian 16-bit read through the full access rule; callers treat it as signed.
u32 rd16s(u32 addr);

void hleSaveState(state::Writer& w);
void hleLoadState(state::Reader& r);
void hleAfterLoad();

namespace unlocks {
const char* name(int index);
const char* help(int index);
int state(int index);
void set(int index, bool on);
}  // namespace unlocks

}  // namespace rt
