// The test guest operating system.
#include "tests/support/guest_os.h"


#include "guest/common/guest.h"
#include "runtime/events.h"
#include "runtime/exceptions.h"

namespace guest_os {
namespace {

constexpr u32 kSelectThread = 0x80023CDC;
constexpr u32 kSaveReturn = kSelectThread + 0x5C;  // return address of the save call
constexpr u32 kIdleLoop = kSelectThread + 0x1A0;

rt::JmpBuf s_leave;
std::function<void(rt::Ctx&)> s_body;

// The first ready thread after cur in list order, cur itself last; 0 when
// none is ready.
u32 pickNext(u32 cur)
{
    const u32 first = ld32(kFirstThread);
    u32 t = cur ? ld32(cur + thread::kNext) : first;
    for (int n = 0; n < 4096 && first; ++n) {
        if (!t)
            t = first;
        if (ld16(t + thread::kState) == thread::kReady)
            return t;
        if (t == cur)
            return 0;
        t = ld32(t + thread::kNext);
    }
    return 0;
}

void append(u32 record)
{
    st32(record + thread::kNext, 0);
    u32 link = kFirstThread;
    while (const u32 t = ld32(link))
        link = t + thread::kNext;
    st32(link, record);
}

[[noreturn]] void exitThread(rt::Ctx& ctx)
{
    st16(ld32(kCurrentThread) + thread::kState, thread::kEnded);
    selectThread(ctx, false);
    __builtin_unreachable();  // the context load never returns
}

}  // namespace

void yield(rt::Ctx& ctx)
{
    // As a guest caller sees it: LR comes back from its own frame.
    const u32 lr = ctx.lr;
    selectThread(ctx, true);
    ctx.lr = lr;
}

void selectThread(rt::Ctx& ctx, bool saveCurrent)
{
    const u32 cur = ld32(kCurrentThread);
    if (saveCurrent && cur) {
        st16(cur + thread::kState, thread::kReady);
        ctx.gpr[3] = cur;
        ctx.lr = kSaveReturn;
        rt::JmpBuf resume;
        if (rt_setjmp(&resume) == 0) {
            ctx.resumePoint = &resume;
            rt::f_8001E314(ctx);
        } else {
            rt::ctxResumed(*rt::curCtx());
        }
        if (ctx.gpr[3] != 0)
            return;  // picked again
    }
    // Like the guest's own code, the rest keeps its values in callee-saved
    // registers; a resumed thread gets its own back from its record.
    ctx.gpr[31] = cur;
    while (!(ctx.gpr[30] = pickNext(ctx.gpr[31])))
        rt::idleWait(ctx, kIdleLoop);
    const u32 next = ctx.gpr[30];
    st16(next + thread::kState, thread::kRunning);
    st32(kCurrentThread, next);
    st32(kCurrentContext, next);
    ctx.gpr[3] = next;
    rt::f_8001E394(ctx);
}

GuestOs::GuestOs(GuestFixture& fx) : m_fx(fx)
{
    fx.fake(kExitThread, [](rt::Ctx& ctx) { exitThread(ctx); });
}

u32 GuestOs::adoptRunningThread()
{
    const u32 record = m_fx.alloc(thread::kSize, 32);
    st16(record + thread::kState, thread::kRunning);
    append(record);
    st32(kCurrentThread, record);
    st32(kCurrentContext, record);
    return record;
}

u32 GuestOs::createThread(rt::Ctx& ctx, u32 entry, u32 arg)
{
    const u32 record = m_fx.alloc(thread::kSize, 32);
    const u32 stackTop = m_fx.alloc(kThreadStackSize, 32) + kThreadStackSize - 8;
    ctx.gpr[3] = record;
    ctx.gpr[4] = entry;
    ctx.gpr[5] = stackTop;
    rt::f_8001E4C8(ctx);
    st32(record + context::kGpr + 4 * 3, arg);
    st32(record + context::kLr, kExitThread);
    st16(record + thread::kState, thread::kReady);
    append(record);
    return record;
}

void runGuest(GuestFixture& fx, std::function<void(rt::Ctx&)> body)
{
    rt::Ctx* boot = nullptr;
    rt::threadsInit(boot);
    s_body = std::move(body);
    fx.fake(kBootEntry, [](rt::Ctx& ctx) {
        s_body(ctx);
        rt::threadsYieldToRoot([] { rt_longjmp(&s_leave, 1); });
    });
    if (rt_setjmp(&s_leave) == 0)
        rt::threadsRun(kBootEntry);
    s_body = nullptr;
}

void clearInterrupts()
{
    for (int slot = 0; slot < rt::kEventSlots; ++slot) {
        rt::unschedule(slot);
        rt::g_eventHandlers[slot] = nullptr;
    }
    rt::decAck();
    rt::g_irqLine = 0;
    rt::g_irqPending = 0;
    rt::setPiPendingQuery(nullptr);
    rt::state::g_pending = false;
    rt::state::setService(nullptr);
}

}  // namespace guest_os

// OSSaveContext's own body: the registers into the record at r3, which then
// resumes at the caller's return address with r3 = 1. Returns 0.
void rt::f_8001E314_orig(rt::Ctx& ctx)
{
    using namespace guest_os::context;
    const u32 record = ctx.gpr[3];
    for (u32 i = 0; i < 32; ++i)
        st32(record + kGpr + 4 * i, ctx.gpr[i]);
    st32(record + kGpr + 4 * 3, 1);
    st32(record + kCr, ctx.getcr());
    st32(record + kLr, ctx.lr);
    st32(record + kCtr, ctx.ctr);
    st32(record + kXer, ctx.getxer());
    for (u32 i = 0; i < 32; ++i)
        stfd(record + kFpr + 8 * i, ctx.ps0[i]);
    st32(record + kFpscr, ctx.fpscr);
    st32(record + kSrr0, ctx.lr);
    st32(record + kSrr1, ctx.msr);
    for (u32 i = 0; i < 8; ++i)
        st32(record + kGqr + 4 * i, ctx.gqr[i]);
    ctx.gpr[3] = 0;
}

// OSInitContext's own body (r3 record, r4 entry, r5 stack): a thread that
// starts at the entry on that stack with interrupts enabled, the small-data
// anchors r2 and r13 taken from the creator.
void rt::f_8001E4C8_orig(rt::Ctx& ctx)
{
    using namespace guest_os::context;
    const u32 record = ctx.gpr[3];
    for (u32 at = 0; at < kSize; at += 4)
        st32(record + at, 0);
    st32(record + kGpr + 4 * 1, ctx.gpr[5]);
    st32(record + kGpr + 4 * 2, ctx.gpr[2]);
    st32(record + kGpr + 4 * 13, ctx.gpr[13]);
    st32(record + kSrr0, ctx.gpr[4]);
    st32(record + kSrr1, guest_os::kThreadMsr);
}
