// The table of recompiled guest functions, indirect-call dispatch, the
// per-function flag byte every recompiled prologue tests, and the call trace.
#pragma once

#include <cstdio>
#include <string>

#include "runtime/ctx.h"

namespace rt {

using GuestFn = void (*)(Ctx&);

struct FuncEntry {
    u32 addr;
    GuestFn fn;  // null: the function is not built into this program
};

// Generated with each program image from the guest-function list and the
// sources linked into it; indexed by the function's position in that list.
extern const FuncEntry g_funcTable[];
extern const u32 g_funcCount;
extern const FuncEntry g_origTable[];  // ends with a row whose fn is null
extern u8 g_fnFlags[];
extern u8 g_trace;

constexpr u8 kFnTrace = 0x01;
constexpr u8 kFnChanged = 0x02;   // guest code changed at run time
constexpr u8 kFnOverride = 0x04;  // a host routine stands in (test doubles, debugging)

void tableInit();
// Guest functions with a recompiled body in this program.
u32 builtFunctionCount();
GuestFn lookupFn(u32 addr);
GuestFn lookupOrig(u32 addr);
void dispatch(Ctx& ctx, u32 addr);
bool fnEntry(Ctx& ctx, u32 addr, u32 index);
void traceEnter(Ctx& ctx, u32 addr);
void traceFlagsApply();
void printTraceRing(FILE* out, int n);
std::string traceRing(int n);

// Reads --trace / QX_TRACE and QX_LOGFN; the start-up then applies the flags.
void traceSwitchesInit(bool traceArgument);
void setLoggedFunctions(const char* list);

// Index of a guest function in g_funcTable, or -1.
int funcIndex(u32 addr);

// Makes calls of the guest function at addr (direct or dispatched) run the
// given host routine instead; null removes it.
using EntryOverride = void (*)(Ctx& ctx, u32 addr);
void setEntryOverride(u32 addr, EntryOverride fn);
void clearEntryOverrides();

// Runs the entry of a function whose guest code changed (the code patcher).
using ChangedHandler = bool (*)(Ctx& ctx, u32 addr, u32 index);
void setChangedHandler(ChangedHandler handler);

// The body of every generated stand-in for a guest function that is not built.
[[gnu::cold]] void unbuiltCall(Ctx& ctx, u32 addr, u32 index);
// The stand-in of a hooked function's recompiled body that is not built.
[[gnu::cold]] void unbuiltBody(Ctx& ctx, u32 addr);

}  // namespace rt
