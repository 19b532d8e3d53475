/*
 * Runs guest threads on the runtime's host fibers and checks switching, fiber reuse, fatal errors,
 * saved state and backtraces. The scheduling tests put a host function at kThreadEntry, and the
 * body given to runGuest adopts the running thread, on fiber 0, before it creates others. Control
 * then moves only when a thread yields or ends, so the order of turns is exact and can be compared
 * as a string or as counts. The save-state test also passes its data between callbacks through
 * file-level variables, because the load rewinds guest memory and the threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "guest/functions.h"
#include "runtime/events.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/threads.h"
#include "tests/support/guest_os.h"

using namespace guest_os;

namespace {

class GuestThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The threadsafe style starts the test binary again for each death test instead of only
        // forking, so code ahead of an EXPECT_EXIT runs in the child too.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        clearInterrupts();
    }
    void TearDown() override { clearInterrupts(); }
};

// Gives every thread and register a value of its own, so a mix-up shows whose register leaked: 'A'
// and r14 give 0x41000E5A.
u32 calleeSaved(u32 who, int reg) { return who << 24 | u32(reg) << 8 | 0x5A; }

// A guest thread that yields forever; threads made to fill the fiber pool.
void yieldForever(rt::Ctx& ctx)
{
    for (;;)
        yield(ctx);
}

// Starts as many threads as the fiber limit allows, and one more.
void exhaustFibers(const char* limit)
{
    // The variable is not restored here because the callers run this inside EXPECT_EXIT, where the
    // change ends with the child process.
    if (limit)
        setenv("QX_FIBER_LIMIT", limit, 1);
    else
        unsetenv("QX_FIBER_LIMIT");
    GuestFixture fx;
    GuestOs os(fx);
    fx.fake(kThreadEntry, yieldForever);
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        // Sixteen is one more than the 15 threads that fit by default beside the main one. None of
        // them ever ends, so no fiber can go back to the pool.
        for (int i = 0; i < 16; ++i)
            os.createThread(ctx, kThreadEntry, u32(i));
        yieldForever(ctx);
    });
}

}  // namespace

TEST_F(GuestThreads, ThreeThreadsTakeTurnsThroughSelectThread)
{
    GuestFixture fx;
    GuestOs os(fx);
    std::string turns;
    u32 stacks[3] = {};
    fx.fake(kThreadEntry, [&](rt::Ctx& ctx) {
        const u32 who = ctx.gpr[3];
        // A thread that returns from its entry lands in kExitThread, which is how it comes to be
        // marked ended.
        EXPECT_EQ(ctx.lr, kExitThread);
        EXPECT_EQ(ctx.msr, kThreadMsr);
        // The main thread fills stacks after each createThread; that is early enough, since no new
        // thread runs before the main thread yields.
        EXPECT_EQ(ctx.gpr[1], stacks[who - 'A']);
        for (int round = 0; round < 3; ++round) {
            turns += char(who);
            turns += char('0' + rt::curFiberNumber());
            for (int r = 14; r < 32; ++r)
                ctx.gpr[r] = calleeSaved(who, r);
            yield(ctx);
            EXPECT_EQ(ctx.gpr[3], 1u) << "r3 after the resume";
            EXPECT_EQ(ctx.gpr[1], stacks[who - 'A']);
            for (int r = 14; r < 32; ++r)
                EXPECT_EQ(ctx.gpr[r], calleeSaved(who, r)) << "r" << r;
            EXPECT_EQ(rt::curCtx(), &ctx);
        }
    });
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        u32 threads[3];
        for (u32 i = 0; i < 3; ++i) {
            threads[i] = os.createThread(ctx, kThreadEntry, 'A' + i);
            // The saved registers are four bytes each, so the second one is r1, the stack pointer
            // the thread will start with.
            stacks[i] = fx.r32(threads[i] + context::kGpr + 4);
        }
        auto running = [&] {
            for (u32 t : threads)
                if (fx.r16(t + thread::kState) != thread::kEnded)
                    return true;
            return false;
        };
        while (running()) {
            yield(ctx);
            turns += "m" + std::to_string(rt::curFiberNumber());
        }
    });
    // The main loop runs four times. In the fourth, the threads leave their loops and end without
    // adding text, so only m0 follows the third m0.
    EXPECT_EQ(turns, "A1B2C3m0A1B2C3m0A1B2C3m0m0");
}

TEST_F(GuestThreads, PickingTheSavedThreadAgainResumesInPlace)
{
    GuestFixture fx;
    GuestOs os(fx);
    int newThreadFiber = -1;
    fx.fake(kThreadEntry, [&](rt::Ctx&) { newThreadFiber = rt::curFiberNumber(); });
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        for (int r = 14; r < 32; ++r)
            ctx.gpr[r] = calleeSaved('m', r);
        // Moves the stack pointer off its starting value, so that a resume which put back the
        // initial one would be noticed.
        ctx.gpr[1] -= 0x40;
        const u32 sp = ctx.gpr[1];
        yield(ctx);  // the only ready thread
        EXPECT_EQ(ctx.gpr[3], 1u);
        EXPECT_EQ(ctx.gpr[1], sp);
        for (int r = 14; r < 32; ++r)
            EXPECT_EQ(ctx.gpr[r], calleeSaved('m', r)) << "r" << r;
        EXPECT_EQ(rt::curFiberNumber(), 0);

        // Fiber numbers are handed out in order, so this thread gets 1 only if the yield above
        // used none.
        os.createThread(ctx, kThreadEntry, 0);
        yield(ctx);
    });
    EXPECT_EQ(newThreadFiber, 1) << "the resume in place took a fiber";
}

TEST_F(GuestThreads, FibersOfEndedThreadsAreReused)
{
    setenv("QX_FIBER_LIMIT", "4", 1);
    GuestFixture fx;
    GuestOs os(fx);
    std::string fibers;
    fx.fake(kThreadEntry, [&](rt::Ctx&) { fibers += std::to_string(rt::curFiberNumber()); });
    testing::internal::CaptureStderr();
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        for (int round = 0; round < 2; ++round) {
            u32 last = 0;
            for (u32 i = 0; i < 3; ++i)
                last = os.createThread(ctx, kThreadEntry, i);
            // Waiting for the last thread is enough: they run in order of creation and end without
            // yielding.
            while (fx.r16(last + thread::kState) != thread::kEnded)
                yield(ctx);
        }
    });
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("QX_FIBER_LIMIT");
    // Limit 4 leaves three fibers beside the main one, so the second round can only run on
    // returned ones. The numbers still count on, from 4 to 6.
    EXPECT_EQ(fibers, "123456");
    EXPECT_THAT(log, testing::HasSubstr("3 fibers of ended guest threads back in the pool"));
}

TEST_F(GuestThreads, TooManyThreadsIsFatal)
{
    struct Case {
        const char* name;
        const char* limit;
        const char* message;
    };
    // One fiber belongs to the main thread, so limit 4 leaves 3. A value out of range falls back
    // to the default and is not clamped: 3 raised to 4 would report 3 threads, not 15.
    const Case kCases[] = {
        {"default limit", nullptr, "more than 15 guest threads"},
        {"limit 4", "4", "more than 3 guest threads"},
        {"limit 3 is out of range", "3", "more than 15 guest threads"},
        {"limit 17 is out of range", "17", "more than 15 guest threads"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(exhaustFibers(c.limit), testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(GuestThreads, BrokenThreadBookkeepingIsFatal)
{
    struct Case {
        const char* name;
        void (*thread)(rt::Ctx&);
        const char* message;
    };
    // The first thread asks to load the context it is running on, which has no suspended state to
    // resume. The second replaces its return address with a function that comes back, so the fiber
    // has nowhere left to go. The messages are regular expressions, hence the escaped parentheses.
    const Case kCases[] = {
        {"a thread loads its own running context",
         [](rt::Ctx& ctx) {
             ctx.gpr[3] = rt::rd32(kCurrentContext);
             rt::f_8001E394(ctx);
         },
         "context [0-9A-F]{8} cannot be resumed \\(state 1\\)"},
        {"a thread's exit function returns",
         [](rt::Ctx& ctx) { ctx.lr = kOtherEntry; },
         "thread context [0-9A-F]{8} ran past its exit \\(lr=8001D744\\)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                GuestFixture fx;
                GuestOs os(fx);
                fx.fake(kThreadEntry, c.thread);
                fx.fake(kOtherEntry);
                runGuest(fx, [&](rt::Ctx& ctx) {
                    os.adoptRunningThread();
                    os.createThread(ctx, kThreadEntry, 0);
                    yield(ctx);
                });
            },
            testing::ExitedWithCode(1), c.message);
    }
}

namespace {

rt::state::Writer s_saved;
// Kept in host memory, outside the saved state, so the load does not rewind it and the test can
// tell its second pass from its first.
bool s_loaded = false;

void saveNow()
{
    s_saved = {};
    rt::memSaveState(s_saved);
    rt::threadsSaveState(s_saved);
}

void loadNow()
{
    // The stream has no index, so the parts must be read in the order saveNow wrote them, memory
    // first. Nothing may remain at the end.
    rt::state::Reader r(s_saved.data);
    rt::memLoadState(r);
    rt::threadsLoadState(r);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    s_loaded = true;
}

// What the save-state service does at a safepoint: the work on the host
// main stack with every fiber suspended.
void service(rt::Ctx&)
{
    // Cleared before the switch so that the request is served once. The main thread is saved while
    // suspended in the call below, so after a load it comes out of that call a second time.
    rt::state::g_pending = false;
    rt::threadsYieldToRoot(saveNow);
}

}  // namespace

TEST_F(GuestThreads, StateRoundTripsWithSuspendedThreads)
{
    // Each thread counts its turns and notes its fiber in guest memory.
    GuestFixture fx;
    GuestOs os(fx);
    const u32 turns = fx.alloc(16);
    const u32 fibers = fx.alloc(16);
    fx.fake(kThreadEntry, [&](rt::Ctx& ctx) {
        const u32 slot = ctx.gpr[3] * 4;
        // The slot is read back from r31 on each turn, so the counts also depend on that register
        // surviving switches and the load.
        ctx.gpr[31] = slot;
        for (;;) {
            rt::wr32(turns + ctx.gpr[31], rt::rd32(turns + ctx.gpr[31]) + 1);
            rt::wr32(fibers + ctx.gpr[31], u32(rt::curFiberNumber()));
            yield(ctx);
        }
    });
    s_loaded = false;
    rt::state::setService(service);
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        for (u32 i = 0; i < 3; ++i)
            os.createThread(ctx, kThreadEntry, i);
        yield(ctx);  // each thread takes one turn

        rt::state::g_pending = true;
        rt::g_irqPending = 1;
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80001000);
        // Reached twice: after the save, and again after the load.
        if (!s_loaded) {
            // One turn before the save and two here make 3. The fourth thread then takes fiber 4,
            // and the load must undo all of this.
            yield(ctx);
            yield(ctx);
            EXPECT_EQ(fx.r32(turns), 3u);
            os.createThread(ctx, kThreadEntry, 3);
            yield(ctx);
            EXPECT_EQ(fx.r32(fibers + 12), 4u);
            rt::threadsYieldToRoot(loadNow);
            ADD_FAILURE() << "the load came back to where it was asked for";
        }
        EXPECT_EQ(rt::curFiberNumber(), 0);
        for (u32 i = 0; i < 3; ++i)
            EXPECT_EQ(fx.r32(turns + 4 * i), 1u) << i;
        yield(ctx);
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(fx.r32(turns + 4 * i), 2u) << i;
            EXPECT_EQ(fx.r32(fibers + 4 * i), i + 1) << i;
        }
        // This thread was created after the save, so the load has forgotten it; creating it again
        // must give fiber 4, not 5.
        os.createThread(ctx, kThreadEntry, 3);
        yield(ctx);
        EXPECT_EQ(fx.r32(fibers + 12), 4u) << "fiber numbers go on from the saved count";
    });
    EXPECT_TRUE(s_loaded);
    s_saved = {};
}

TEST_F(GuestThreads, BacktraceFollowsTheGuestStack)
{
    GuestFixture fx;
    rt::Ctx* ctx = nullptr;
    rt::threadsInit(ctx);
    struct Case {
        const char* name;
        int frames;  // well-formed frames before the end
        u32 end;     // the back chain that ends the walk: 0 down, 1 loop, 2 far
        int shown;
    };
    // The first address printed comes from lr and the others from the frames, so shown counts
    // frames without it.
    const Case kCases[] = {
        {"ends at a zero back chain", 3, 0, 3},
        {"a loop ends it", 2, 1, 2},
        {"a jump over 1 MiB ends it", 4, 2, 4},
        {"cut at 24 frames", 30, 0, 24},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        u32 frame = 0x81000000;
        ctx->gpr[1] = frame;
        ctx->lr = 0x80001234;
        for (int i = 0; i < c.frames; ++i) {
            const u32 back = frame + 0x40;
            fx.w32(frame, back);
            fx.w32(back + 4, 0x80002000 + 4 * u32(i));
            frame = back;
        }
        // The loop case points back to the first frame, and the far case lies one byte beyond 1
        // MiB (0x100000) from the last.
        fx.w32(frame, c.end == 0 ? 0 : c.end == 1 ? 0x81000000 : frame + 0x100001);
        const std::string text = rt::guestBacktrace();
        EXPECT_EQ(text.rfind("guest calls (fiber 0, newest first): 80001234 < 80002000", 0), 0u) << text;
        // Each " < " stands before one frame's return address, so 30 frames cut at 24 give 24
        // separators.
        size_t shown = 0;
        for (size_t at = text.find(" < "); at != std::string::npos; at = text.find(" < ", at + 1))
            ++shown;
        EXPECT_EQ(shown, size_t(c.shown)) << text;
        EXPECT_EQ(text.back(), '\n');
    }
}
