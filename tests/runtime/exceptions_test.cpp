/*
 * Checks how interrupts reach the guest's exception handler and how the interrupted code goes on.
 * A test raises a cause, either the PI line or the decrementer, and calls rt::safepoint as a
 * polling loop would; that saves the registers to a guest context record and enters the handler
 * found in the guest's table, here a fake installed at kHandler. The handler lowers the cause and
 * then returns, loads the saved context or switches threads. A cause left up is delivered again at
 * the next safepoint with EE set, so raising and lowering have to be paired.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/events.h"
#include "runtime/exceptions.h"
#include "runtime/mem.h"
#include "runtime/threads.h"
#include "tests/support/guest_os.h"

using namespace guest_os;

namespace {

constexpr u32 kLoopPc = 0x80012340;  // where the interrupted loop polls
constexpr u32 kScratchContext = 0x8F07F000;

// The answer given by the query that SetUp installs. raisePi and dropPi change it together with
// the PI bit in g_irqLine, so that the two agree.
bool s_piPending = false;

void raisePi()
{
    s_piPending = true;
    rt::g_irqLine |= rt::kIrqLinePi;
    rt::g_irqPending = 1;
}

// Leaves g_irqPending alone: the safepoint brings that flag up to date, as the test with two
// causes checks.
void dropPi()
{
    s_piPending = false;
    rt::g_irqLine &= ~rt::kIrqLinePi;
}

class Exceptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This style starts the test program afresh for each death test instead of carrying on in
        // a bare fork, which would lack the other threads of the parent, such as the timer thread.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        clearInterrupts();
        s_piPending = false;
        rt::setPiPendingQuery([] { return s_piPending; });
    }
    void TearDown() override { clearInterrupts(); }
};

// Every register a recompiled loop may hold, made distinct, with EE set.
void fillRegisters(rt::Ctx& ctx)
{
    for (int i = 0; i < 32; ++i) {
        // The pattern lets expected values be worked out by hand: r5 is 0x50000000 + 0x5555 + 1 =
        // 0x50005556, the savedGpr5 checked below.
        ctx.gpr[i] = 0x10000000u * u32(i % 7) + 0x1111u * u32(i) + 1;
        ctx.ps0[i] = 0.5 + i;
        ctx.ps1[i] = -0.25 - i;
    }
    // Replaces the pattern value, since the code called from here needs a real stack address in
    // r1.
    ctx.gpr[1] = GuestFixture::kStackTop - 0x100;
    // Gives the fields 3, 8, D, 2, 7, C, 1, 6, which pack to 0x38D27C16.
    for (int k = 0; k < 8; ++k)
        ctx.cr[k] = u8((k * 5 + 3) & 0xF);
    ctx.lr = 0x80045678;
    ctx.ctr = 0x00000777;
    ctx.setxer(0xA000001F);
    ctx.fpscr = 0x00000002;
    for (int i = 0; i < 8; ++i)
        ctx.gqr[i] = 0x00040004u * u32(i + 1);
    ctx.msr = kThreadMsr;
    // Delivery puts its own values in srr0 and srr1 for the handler, so these show whether the
    // loop gets its old ones back.
    ctx.srr0 = 0x80000100;
    ctx.srr1 = 0x00001032;
}

void expectSameRegisters(const rt::Ctx& got, const rt::Ctx& want)
{
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(got.gpr[i], want.gpr[i]) << "r" << i;
        // Compares bits rather than numbers, so that a changed NaN or a lost sign on zero would
        // show.
        EXPECT_EQ(std::bit_cast<u64>(got.ps0[i]), std::bit_cast<u64>(want.ps0[i])) << "f" << i;
        EXPECT_EQ(std::bit_cast<u64>(got.ps1[i]), std::bit_cast<u64>(want.ps1[i])) << "f" << i << " ps1";
    }
    EXPECT_EQ(got.getcr(), want.getcr());
    EXPECT_EQ(got.lr, want.lr);
    EXPECT_EQ(got.ctr, want.ctr);
    EXPECT_EQ(got.getxer(), want.getxer());
    EXPECT_EQ(got.fpscr, want.fpscr);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got.gqr[i], want.gqr[i]) << "gqr" << i;
    EXPECT_EQ(got.msr, want.msr);
    EXPECT_EQ(got.srr0, want.srr0);
    EXPECT_EQ(got.srr1, want.srr1);
}

// What the handler saw on entry: first its live registers, then, from savedGpr5 on, fields of the
// context record that r4 points to.
struct HandlerCall {
    u32 r3, r4, msr, lr, srr0, srr1;
    u32 savedGpr5, savedCr, savedLr, savedCtr, savedXer, savedSrr0, savedSrr1, savedGqr3, savedState;
};

HandlerCall observe(const rt::Ctx& ctx)
{
    const u32 c = ctx.gpr[4];
    // Filled by position, and the members are all u32, so two swapped lines would still compile.
    // Keep this order the same as the declaration.
    return {ctx.gpr[3],
            ctx.gpr[4],
            ctx.msr,
            ctx.lr,
            ctx.srr0,
            ctx.srr1,
            rt::rd32(c + context::kGpr + 4 * 5),
            rt::rd32(c + context::kCr),
            rt::rd32(c + context::kLr),
            rt::rd32(c + context::kCtr),
            rt::rd32(c + context::kXer),
            rt::rd32(c + context::kSrr0),
            rt::rd32(c + context::kSrr1),
            rt::rd32(c + context::kGqr + 4 * 3),
            rt::rd16(c + context::kState)};
}

// What a handler may do to registers and to the saved record before it
// returns to the interrupted thread; none of it may reach that thread.
void scribble(rt::Ctx& ctx)
{
    ctx.gpr[5] ^= 0xFFFF;
    ctx.gpr[20] = 0;
    ctx.gpr[1] -= 0x200;
    ctx.ps0[14] = 99.0;
    ctx.cr[2] = 0;
    ctx.ctr = 0;
    ctx.msr |= rt::kMsrEE;
    // The resumed loop must not take its address or registers from this record, even when the
    // handler loads it afterwards. If it did, r20 would come back as 0xDEADBEEF.
    rt::wr32(ctx.gpr[4] + context::kSrr0, 0xDEADBEEC);
    rt::wr32(ctx.gpr[4] + context::kGpr + 4 * 20, 0xDEADBEEF);
}

// Calls the guest's own load function with the record in r3. The handlers here make it their last
// step.
void loadContext(rt::Ctx& ctx, u32 record)
{
    ctx.gpr[3] = record;
    rt::f_8001E394(ctx);
}

}  // namespace

// Runs both causes with both ways of leaving the handler. In each case the loop must find its
// registers exactly as they were, while the handler must see a fresh entry state and a full saved
// record.
TEST_F(Exceptions, InterruptRunsTheHandlerAndTheLoopGoesOnUnchanged)
{
    struct Case {
        const char* name;
        u32 exception;
        bool handlerLoads;
    };
    const Case kCases[] = {
        {"external, handler loads the context", 4, true},
        {"external, handler returns", 4, false},
        {"decrementer, handler loads the context", 8, true},
        {"decrementer, handler returns", 8, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearInterrupts();
        rt::setPiPendingQuery([] { return s_piPending; });
        GuestFixture fx;
        GuestOs os(fx);
        std::vector<HandlerCall> calls;
        // The table holds one 4-byte address per exception number, so the external interrupt's
        // entry is at offset 0x10 and the decrementer's at 0x20.
        fx.w32(kHandlerTable + 4 * c.exception, kHandler);
        fx.fake(kHandler, [&](rt::Ctx& ctx) {
            // Has to come before scribble, which changes both the registers and the record.
            calls.push_back(observe(ctx));
            dropPi();
            scribble(ctx);
            if (c.handlerLoads)
                loadContext(ctx, ctx.gpr[4]);
        });
        u32 record = 0;
        runGuest(fx, [&](rt::Ctx& ctx) {
            record = os.adoptRunningThread();
            fillRegisters(ctx);
            rt::Ctx before;
            std::memcpy(&before, &ctx, sizeof before);
            if (c.exception == 4)
                raisePi();
            else
                rt::decWrite(0x80000000);
            // Polls the way a loop does. If raising the cause had not set the flag, no handler
            // would run and the call count below would be 0.
            if (rt::g_irqPending)
                rt::safepoint(ctx, kLoopPc);
            expectSameRegisters(ctx, before);
        });
        ASSERT_EQ(calls.size(), 1u);
        const HandlerCall& h = calls[0];
        EXPECT_EQ(h.r3, c.exception);
        EXPECT_EQ(h.r4, record);
        // The handler starts with EE clear, so it is not interrupted in turn unless it sets the
        // bit itself.
        EXPECT_EQ(h.msr, kThreadMsr & ~rt::kMsrEE);
        EXPECT_EQ(h.lr, 0u);
        EXPECT_EQ(h.srr0, kLoopPc);
        EXPECT_EQ(h.srr1, kThreadMsr);
        EXPECT_EQ(h.savedGpr5, 0x50005556u);
        EXPECT_EQ(h.savedCr, 0x38D27C16u);
        EXPECT_EQ(h.savedLr, 0x80045678u);
        EXPECT_EQ(h.savedCtr, 0x777u);
        EXPECT_EQ(h.savedXer, 0xA000001Fu);
        EXPECT_EQ(h.savedSrr0, kLoopPc);
        EXPECT_EQ(h.savedSrr1, kThreadMsr);
        EXPECT_EQ(h.savedGqr3, 0x00100010u);
        EXPECT_EQ(h.savedState & 2, 2u) << "saved by an exception";
        // Loading the context takes the mark off again. A handler that merely returns is not held
        // to that.
        if (c.handlerLoads) {
            EXPECT_EQ(fx.r16(record + context::kState) & 2, 0u);
        }
        // The fake handler lowers only PI and makes no decAck call, so the decrementer's pending
        // state has to be cleared by the delivery itself.
        EXPECT_FALSE(rt::decPending());
        EXPECT_EQ(rt::g_irqLine, 0u);
    }
}

TEST_F(Exceptions, OneExceptionPerSafepointExternalFirstAndOnlyWithEE)
{
    GuestFixture fx;
    GuestOs os(fx);
    std::vector<u32> taken;
    for (u32 n : {4u, 8u})
        fx.w32(kHandlerTable + 4 * n, kHandler);
    fx.fake(kHandler, [&](rt::Ctx& ctx) {
        taken.push_back(ctx.gpr[3]);
        if (ctx.gpr[3] == 4)
            dropPi();
        loadContext(ctx, ctx.gpr[4]);
    });
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        raisePi();
        rt::decWrite(0x80000000);

        ctx.msr = 0;
        rt::safepoint(ctx, kLoopPc);
        EXPECT_TRUE(taken.empty()) << "delivered with EE clear";
        // With EE clear the safepoint drops the flag so that loops stop polling, but the causes
        // stay up. The next call, with EE set, still delivers because it goes by the causes and
        // not by this flag.
        EXPECT_EQ(rt::g_irqPending, 0u);

        ctx.msr = kThreadMsr;
        rt::safepoint(ctx, kLoopPc);
        EXPECT_EQ(taken, std::vector<u32>{4});
        // Only one exception is taken per safepoint, so the flag has to be set again or a loop
        // that polls it would miss the second.
        EXPECT_NE(rt::g_irqPending, 0u) << "the decrementer is still waiting";
        rt::safepoint(ctx, kLoopPc);
        EXPECT_EQ(taken, (std::vector<u32>{4, 8}));
        EXPECT_EQ(rt::g_irqPending, 0u);
    });
}

TEST_F(Exceptions, EveryResumeFreesItsFrame)
{
    GuestFixture fx;
    GuestOs os(fx);
    int handled = 0;
    fx.w32(kHandlerTable + 4 * 4, kHandler);
    fx.fake(kHandler, [&](rt::Ctx& ctx) {
        ++handled;
        dropPi();
        loadContext(ctx, ctx.gpr[4]);
    });
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        ctx.msr = kThreadMsr;
        // More rounds than the 64 exceptions that may be in flight at once. A resume that kept its
        // frame would end the program at the 65th.
        for (int i = 0; i < 100; ++i) {
            raisePi();
            rt::safepoint(ctx, kLoopPc);
        }
    });
    EXPECT_EQ(handled, 100);
}

// The thread is interrupted, the handler hands the processor to main, and the thread carries on
// when main yields. The events string fixes that order: the handler runs before main, and the
// thread resumes only after main has seen the mark on its context.
TEST_F(Exceptions, HandlerSwitchesThreadsAndTheInterruptedOneResumesLater)
{
    GuestFixture fx;
    GuestOs os(fx);
    std::string events;
    fx.w32(kHandlerTable + 4 * 4, kHandler);
    fx.fake(kHandler, [&](rt::Ctx& ctx) {
        events += " handler";
        dropPi();
        // The interrupted thread stays ready; another one gets the processor.
        rt::wr16(rt::rd32(kCurrentThread) + thread::kState, thread::kReady);
        selectThread(ctx, false);
    });
    fx.fake(kThreadEntry, [&](rt::Ctx& ctx) {
        events += " thread";
        fillRegisters(ctx);
        rt::Ctx before;
        std::memcpy(&before, &ctx, sizeof before);
        raisePi();
        if (rt::g_irqPending)
            rt::safepoint(ctx, kLoopPc);
        events += " resumed";
        // The thread must wake on the fiber it was interrupted on, since its host call stack is
        // there.
        EXPECT_EQ(rt::curFiberNumber(), 1);
        expectSameRegisters(ctx, before);
        ctx.lr = kExitThread;  // as a function's epilogue would
    });
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        const u32 t = os.createThread(ctx, kThreadEntry, 0);
        yield(ctx);
        events += " main";
        EXPECT_EQ(fx.r16(t + context::kState) & 2, 2u) << "the interrupted context is marked";
        // Yields until the thread has ended, without relying on how many turns that takes.
        while (fx.r16(t + thread::kState) != thread::kEnded)
            yield(ctx);
        events += " end";
        EXPECT_EQ(fx.r16(t + context::kState) & 2, 0u);
    });
    EXPECT_EQ(events, " thread handler main resumed end");
}

TEST_F(Exceptions, WithoutACurrentContextTheScratchRecordIsUsed)
{
    // No GuestOs is set up and no thread adopted, which leaves the guest without a current
    // context.
    GuestFixture fx;
    fx.w32(kHandlerTable + 4 * 4, kHandler);
    std::vector<u32> records;
    fx.fake(kHandler, [&](rt::Ctx& ctx) {
        records.push_back(ctx.gpr[4]);
        dropPi();
        loadContext(ctx, ctx.gpr[4]);
    });
    testing::internal::CaptureStderr();
    runGuest(fx, [&](rt::Ctx& ctx) {
        ctx.msr = kThreadMsr;
        ctx.gpr[17] = 0x17171717;
        for (int i = 0; i < 5; ++i) {
            raisePi();
            rt::safepoint(ctx, kLoopPc);
        }
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(records, std::vector<u32>(5, kScratchContext));
    EXPECT_EQ(fx.r32(kScratchContext + context::kGpr + 4 * 17), 0x17171717u);
    EXPECT_EQ(fx.r32(kScratchContext + context::kSrr0), kLoopPc);
    size_t warnings = 0;
    for (size_t at = log.find("with no current context"); at != std::string::npos;
         at = log.find("with no current context", at + 1))
        ++warnings;
    // Five deliveries but four warnings: the message stops after the fourth, while saving to the
    // scratch record goes on.
    EXPECT_EQ(warnings, 4u);
    EXPECT_THAT(log, testing::HasSubstr("exception 4 at 80012340 with no current context: saved to a scratch context; "
                                        "guest calls (fiber 0"));
}

TEST_F(Exceptions, ImpossibleDeliveriesAreFatal)
{
    struct Case {
        const char* name;
        bool handlerInstalled;
        const char* message;
    };
    const Case kCases[] = {
        {"no handler in the table", false, "exception 4 at 80012340 with no handler installed"},
        {"the 65th nested exception", true, "more than 64 exceptions in flight"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The guest is built inside the statement, so it exists only in the child that exits. The
        // message is matched against the child's stderr.
        EXPECT_EXIT(
            {
                GuestFixture fx;
                GuestOs os(fx);
                if (c.handlerInstalled)
                    fx.w32(kHandlerTable + 4 * 4, kHandler);
                // A handler that enables interrupts while the cause is still up.
                fx.fake(kHandler, [](rt::Ctx& ctx) {
                    // The PI cause is never lowered, so each safepoint enters the handler again
                    // from within itself. 64 levels fit, and the next one must end the program
                    // with code 1.
                    ctx.msr |= rt::kMsrEE;
                    rt::safepoint(ctx, kLoopPc);
                });
                runGuest(fx, [&](rt::Ctx& ctx) {
                    os.adoptRunningThread();
                    ctx.msr = kThreadMsr;
                    raisePi();
                    rt::safepoint(ctx, kLoopPc);
                });
            },
            testing::ExitedWithCode(1), c.message);
    }
}
