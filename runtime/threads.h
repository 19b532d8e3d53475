// Guest threads on host fibers. Every guest thread runs on a host stack of
// its own; the switch happens where the guest saves and loads thread contexts,
// so a suspended thread's nested host calls survive until it is resumed.
// Also the safepoint recompiled loops call, and the guest call chain for
// crash reports.
#pragma once

#include <string>

#include "runtime/ctx.h"
#include "runtime/events.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;

// Set, together with g_irqPending, by a save or load request; the safepoint
// then runs the save-state service installed by the save-state layer.
extern bool g_pending;
using ServiceFn = void (*)(Ctx& ctx);
void setService(ServiceFn fn);
}  // namespace state

// A suspended host context: the callee-saved registers of the host calling
// convention, the stack pointer and the resume address. No signal mask and no
// floating-point control state, so a switch makes no system call.
struct JmpBuf {
    u64 rbx, rbp, r12, r13, r14, r15, rsp, rip;
};

extern u64 g_safepoints;

// Fiber 0, the thread that boots the game, made current; its context is
// returned through ctx. Starts from no other guest threads.
void threadsInit(Ctx*& ctx);
// The host main thread's last call: runs fiber 0 from the boot entry.
[[noreturn]] void threadsRun(u32 entry);
// Suspends the current fiber, runs fn on the host main stack and returns when
// the main stack switches back to this fiber.
void threadsYieldToRoot(void (*fn)());

// The running guest thread's context (fiber 0's before threadsInit).
Ctx* curCtx();
int curFiberNumber();  // -1 when no guest thread runs yet

// Reloads the registers of a context that a resumable save got back
// (ctx.resumeCtx); recompiled code calls it when its rt_setjmp returns non-zero.
void ctxResumed(Ctx& ctx);

// Called by recompiled code when it finds g_irqPending set; pc is the guest
// address at which the guest is.
void safepoint(Ctx& ctx, u32 pc);

std::string guestBacktrace();

void threadsSaveState(state::Writer& w);
void threadsLoadState(state::Reader& r);

}  // namespace rt

extern "C" {
// Fills buf and returns 0; returns again with the value given to rt_longjmp.
int rt_setjmp(rt::JmpBuf* buf) __attribute__((returns_twice));
[[noreturn]] void rt_longjmp(rt::JmpBuf* buf, int value);
}
