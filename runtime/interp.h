// Runs guest code that has no recompiled function: one guest function at a
// time, on the same context and memory rules as recompiled code, calling
// recompiled functions wherever they exist.
#pragma once

#include "runtime/ctx.h"

namespace rt {

// Interpreted function runs so far.
extern u64 g_interpCalls;

// The fallback of indirect calls: logs the first one, then runs the guest
// function at addr until it returns to its caller.
void interpret(Ctx& ctx, u32 addr);
// The same without the log line (cheat-code blocks, changed code).
void interpretFunction(Ctx& ctx, u32 addr);

// Where guest code has been placed in memory: the loaders register the
// ranges they fill (boot program text, module code); setGuestCodeLoaded(true)
// counts all of RAM and the window. A function that is not built runs in the
// interpreter only when its address holds guest code.
void addGuestCode(u32 addr, u32 size);
void clearGuestCode();
bool guestCodeAt(u32 addr);
bool guestCodeLoaded();
void setGuestCodeLoaded(bool loaded);

}  // namespace rt
