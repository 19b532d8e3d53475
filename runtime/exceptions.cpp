// Exception and interrupt delivery through exception frames.
#include "runtime/exceptions.h"

#include <cstring>
#include <string>

#include "runtime/functable.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/thread_records.h"

namespace rt {
namespace {

constexpr u32 kCurrentContextWord = 0x800000D4;
// One word per exception number: the entry for exception 4 is at 0x80003010.
constexpr u32 kHandlerTable = 0x80003000;
constexpr u32 kScratchContext = 0x8F07F000;  // in the runtime scratch area
constexpr int kNoContextWarnings = 4;

ExceptionFrame s_framePool[kMaxFrames];
// Entry i is 1 while s_framePool[i] belongs to an exception in flight.
u8 s_frameUsed[kMaxFrames];
ExceptionFrame* s_resumeFrame = nullptr;
PendingQuery s_piQuery = nullptr;
int s_warned = 0;

// What the processor saves on exception entry, into the guest's record. The
// floating-point registers, FPSCR and GQR0 are left to the guest's handler.
void saveToRecord(const Ctx& ctx, u32 record, u32 pc)
{
    for (u32 i = 0; i < 32; ++i)
        wr32(record + gtc::kGpr + 4 * i, ctx.gpr[i]);
    wr32(record + gtc::kCr, ctx.getcr());
    wr32(record + gtc::kLr, ctx.lr);
    wr32(record + gtc::kCtr, ctx.ctr);
    wr32(record + gtc::kXer, ctx.getxer());
    wr32(record + gtc::kSrr0, pc);
    wr32(record + gtc::kSrr1, ctx.msr);
    for (u32 i = 1; i < 8; ++i)
        wr32(record + gtc::kGqr + 4 * i, ctx.gqr[i]);
    // The flag is ORed in so that the other state bits of the record survive.
    wr16(record + gtc::kState, rd16(record + gtc::kState) | gtc::kStateException);
}

// Takes the first free slot and ends the program when there is none. The slot stays taken until
// deliverExceptionTo finishes with it or framesReset clears the pool.
ExceptionFrame& takeFrame()
{
    for (int i = 0; i < kMaxFrames; ++i)
        if (!s_frameUsed[i]) {
            s_frameUsed[i] = 1;
            return s_framePool[i];
        }
    fatal("more than %d exceptions in flight", kMaxFrames);
}

std::string backtraceLine()
{
    std::string text = guestBacktrace();
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The record the state is saved into: the current thread's context, or the
// scratch record when the guest has none.
u32 contextRecord(u32 exception, u32 pc)
{
    const u32 context = rd32(kCurrentContextWord);
    if (context)
        return context;
    // Only the logging is limited; later exceptions without a context still go to the scratch
    // record.
    if (s_warned < kNoContextWarnings) {
        ++s_warned;
        logf("irq", "exception %u at %08X with no current context: saved to a scratch context; %s", exception, pc,
             backtraceLine().c_str());
    }
    return kScratchContext;
}

}  // namespace

void setPiPendingQuery(PendingQuery query) { s_piQuery = query; }

bool piInterruptPending() { return s_piQuery && s_piQuery(); }

void setResumeFrame(ExceptionFrame* frame) { s_resumeFrame = frame; }

// Hands over the posted frame once. Clearing it keeps a later handler that simply returns from
// picking up a stale frame.
ExceptionFrame* takeResumeFrame()
{
    ExceptionFrame* frame = s_resumeFrame;
    s_resumeFrame = nullptr;
    return frame;
}

ExceptionFrame* framePool() { return s_framePool; }

u8* frameUsed() { return s_frameUsed; }

void framesReset()
{
    std::memset(s_frameUsed, 0, sizeof s_frameUsed);
    // A frame posted earlier would point into a slot that is now free.
    s_resumeFrame = nullptr;
}

void deliverExceptionTo(Ctx& ctx, u32 exception, u32 pc, u32 handler, u32 argument)
{
    const u32 context = contextRecord(exception, pc);
    // This must come before the registers are loaded with the handler's arguments, or the record
    // would hold those instead of the interrupted values.
    saveToRecord(ctx, context, pc);

    const u32 tableHandler = rd32(kHandlerTable + 4 * exception);
    if (irqLogOn())
        logf("irq", "exception %u at %08X, context %08X, handler %08X, INTSR&MASK pending=%d", exception, pc, context,
             tableHandler, piInterruptPending() ? 1 : 0);

    ExceptionFrame& own = takeFrame();
    own.context = context;
    own.pc = pc;
    // The frame keeps the whole host state, including the floating-point registers that
    // saveToRecord leaves out. The return path copies from here, not from the guest's record.
    std::memcpy(&own.ctx, &ctx, sizeof ctx);
    // Ties the record's address to this fiber and frame before the handler can run and load the
    // context.
    recFor(context) = {currentFiber(), RecState::kException, nullptr, &own};

    // Zero on the first pass, which runs the handler; a jump back into the frame arrives with a
    // non-zero value and skips to the resume code below.
    if (rt_setjmp(&own.jump.jb) == 0) {
        u32 target = handler;
        if (handler) {
            ctx.gpr[3] = context;
            ctx.gpr[4] = argument;
        } else {
            if (!tableHandler)
                fatal("exception %u at %08X with no handler installed", exception, pc);
            target = tableHandler;
            ctx.gpr[3] = exception;
            ctx.gpr[4] = context;
        }
        ctx.srr0 = pc;
        // Copied before EE is cleared: an MSR of 0x9032 leaves 0x9032 in SRR1 and 0x1032 in force
        // while the handler runs.
        ctx.srr1 = ctx.msr;
        ctx.msr &= ~kMsrEE;
        ctx.lr = 0;
        dispatch(ctx, target);
        logf("irq", "exception %u handler %08X returned instead of loading a context", exception, target);
    }

    // Here by the guest loading the interrupted context (a local resume), or
    // by a handler that returned. The handler's host frames are abandoned.
    ExceptionFrame* frame = takeResumeFrame();
    // Nothing was posted when the handler returned by itself, so its own frame is resumed.
    if (!frame)
        frame = &own;
    if (irqLogOn())
        logf("irq", "return from exception to %08X on fiber %d", frame->pc, curFiberNumber());
    // The frame's copy dates from exception entry, so the current resumePoint is carried across
    // the restore.
    JmpBuf* const resumePoint = ctx.resumePoint;
    std::memcpy(&ctx, &frame->ctx, sizeof ctx);
    ctx.resumePoint = resumePoint;
    Rec& rec = recFor(frame->context);
    // If the record has been tied to something else in the meantime, its new entry must stay.
    if (rec.frame == frame)
        rec = {currentFiber(), RecState::kRunning, nullptr, nullptr};
    // Released last, after the state and context address have been read from it. The pointer
    // difference is the slot number: s_framePool + 2 frees slot 2.
    s_frameUsed[frame - s_framePool] = 0;
}

void deliverException(Ctx& ctx, u32 exception, u32 pc) { deliverExceptionTo(ctx, exception, pc, 0, 0); }

}  // namespace rt
