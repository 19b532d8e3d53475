// Minimal stand-ins for the guest-thread layer's decrementer and exception
// delivery: enough for a guest handler to run as a nested call and for the
// interrupted state to come back afterwards.
#include "runtime/pending_threads.h"

#include "runtime/events.h"
#include "runtime/functable.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt {

std::atomic<u32> g_irqLine{0};

namespace {
u64 s_decBase = 0;
u32 s_decValue = 0;
}  // namespace

void decWrite(u32 value)
{
    s_decBase = tbNow();
    s_decValue = value;
}

u32 decRead() { return u32(s_decBase + s_decValue - tbNow()); }

void deliverExceptionTo(Ctx& ctx, u32 exception, u32 pc, u32 handler, u32 argument)
{
    const u32 record = rd32(0x800000D4) ? rd32(0x800000D4) : 0x8F07F000u;
    const u32 target = handler ? handler : rd32(0x80003000u + 4 * exception);
    if (!target)
        fatal("exception %u at %08X with no handler installed", exception, pc);
    const Ctx saved = ctx;
    ctx.gpr[3] = handler ? record : exception;
    ctx.gpr[4] = handler ? argument : record;
    ctx.srr0 = pc;
    ctx.srr1 = ctx.msr;
    ctx.msr &= ~kMsrEE;
    ctx.lr = 0;
    dispatch(ctx, target);
    JmpBuf* const keep = ctx.resumePoint;
    ctx = saved;
    ctx.resumePoint = keep;
}

void deliverException(Ctx& ctx, u32 exception, u32 pc) { deliverExceptionTo(ctx, exception, pc, 0, 0); }

}  // namespace rt
