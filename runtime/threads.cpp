// Guest threads on host fibers: the replaced context functions of the guest
// operating system, fiber switching, the safepoint, the guest backtrace and
// the "THRD" save-state chunk. Everything here runs on the host main thread.
#include "runtime/threads.h"

#include <pthread.h>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "guest/functions.h"
#include "runtime/exceptions.h"
#include "runtime/functable.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/symbols.h"
#include "runtime/thread_records.h"

// Gives each guest thread a host stack and moves between the stacks with jump buffers. A context
// save notes in s_recs which fiber and jump buffer belong to the guest record; a context load
// looks that up and starts a new fiber, jumps back within the current stack or switches to another
// one. threadsInit has to run before threadsRun, which then stays on the host main stack and
// serves threadsYieldToRoot. s_cur names the running fiber for all these paths and changes just
// before a switch. The save-state chunk copies stacks and jump buffers raw, so it relies on their
// addresses being the same at load.
extern "C" void qxFiberTrampoline();

namespace rt {

u64 g_safepoints = 0;

namespace state {
bool g_pending = false;
}

namespace {

// The slots lie side by side, so the region from fiberStackRegion must span kMaxFibers of them: 16
// x 16 MiB = 256 MiB of address space.
constexpr u64 kStackBytes = 16ull << 20;
constexpr u64 kGuardBytes = 4096;  // left uncommitted below each stack
// Written to a save state in place of a fiber or frame index. It lies above both limits, so the
// loader's range checks turn it back into null.
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr int kReclaimMessages = 4;
constexpr int kBacktraceFrames = 24;
constexpr u32 kBacktraceMaxStep = 0x100000;

HostFiber s_fibers[kMaxFibers];
JmpBuf s_root;  // the host main stack
HostFiber* s_cur = nullptr;
void (*s_rootFn)() = nullptr;
// Keyed by the guest address of the context record. A missing entry and a kFresh one are treated
// alike by a load: both start on a new fiber.
std::unordered_map<u32, Rec> s_recs;
// Incremented before use, so it never hands out 0, the number of fiber 0.
u32 s_nextId = 0;
bool s_log = false;
u32 s_addrSaveContext = 0;
u32 s_addrInitContextOrig = 0;
u32 s_fiberLimit = 0;  // read on the first new fiber of a run
// threadsInit does not reset it, so the message limit covers the whole process and not one run.
int s_reclaims = 0;
state::ServiceFn s_stateService = nullptr;

// The index picks the stack slot and is what save states store. It is reused after a reclaim,
// unlike HostFiber::number, which is only for messages.
int fiberIndex(const HostFiber* fiber) { return int(fiber - s_fibers); }

const char* stateName(const Rec* rec)
{
    if (!rec)
        return "unknown";
    switch (rec->state) {
    case RecState::kFresh: return "fresh";
    case RecState::kRunning: return "running";
    case RecState::kSaved: return "saved";
    case RecState::kException: return "exception";
    }
    return "unknown";
}

Rec* findRec(u32 context)
{
    const auto it = s_recs.find(context);
    return it == s_recs.end() ? nullptr : &it->second;
}

u32 readFiberLimit()
{
    const char* text = std::getenv("QX_FIBER_LIMIT");
    if (!text || !*text)
        return kMaxFibers;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    // Only a whole decimal number from 4 to kMaxFibers counts: "8" gives 8, while "3", "17" and
    // "8x" all give 16.
    return *end || n < 4 || n > kMaxFibers ? kMaxFibers : u32(n);
}

void commitStack(HostFiber& fiber)
{
    // A committed stack is kept when its fiber is reclaimed or a new run begins, so each slot goes
    // through mprotect once.
    if (fiber.stackLow)
        return;
    u8* region = fiberStackRegion();
    u8* low = region ? region + u64(fiberIndex(&fiber)) * kStackBytes : nullptr;
    // The lowest page stays inaccessible, so an overflow faults instead of
    // running into the stack below.
    if (!low || mprotect(low + kGuardBytes, kStackBytes - kGuardBytes, PROT_READ | PROT_WRITE) != 0)
        fatal("cannot commit the stack of fiber %d", fiberIndex(&fiber));
    fiber.stackLow = low + kGuardBytes;
    fiber.stackHigh = low + kStackBytes;
}

[[noreturn]] void fiberEntry(HostFiber* fiber);

// Jumping to it runs fiberEntry(fiber) on the fiber's own stack.
void freshJumpBuffer(HostFiber& fiber)
{
    // Save states write the whole 256-byte area, so the bytes after the JmpBuf are given a defined
    // value too.
    std::memset(&fiber.jump, 0, sizeof fiber.jump);
    JmpBuf& jb = fiber.jump.jb;
    // A jump restores registers but passes no arguments, so the fiber and its entry function
    // travel in r12 and r13 to the trampoline.
    jb.r12 = reinterpret_cast<u64>(&fiber);
    jb.r13 = reinterpret_cast<u64>(&fiberEntry);
    // The stack grows down from stackHigh. The result is a multiple of 16, and a fiber that has
    // not run yet has just 64 bytes to save.
    jb.rsp = (reinterpret_cast<u64>(fiber.stackHigh) & ~u64(15)) - 64;
    jb.rip = reinterpret_cast<u64>(&qxFiberTrampoline);
}

// AddressSanitizer has to be told when the program moves to another stack.
#if defined(__SANITIZE_ADDRESS__)
void* s_fakeStacks[kMaxFibers + 1];  // the last one is the root's
void* s_rootBottom = nullptr;
size_t s_rootSize = 0;

// Null is the root here as in switchStack, and takes the extra slot after the fibers.
int stackSlot(const HostFiber* fiber) { return fiber ? fiberIndex(fiber) : kMaxFibers; }

void learnRootStack()
{
    // Describes the stack it is called on, so threadsRun calls it before the first switch.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &s_rootBottom, &s_rootSize);
        pthread_attr_destroy(&attr);
    }
}

void leavingStack(const HostFiber* from, const HostFiber* to)
{
    const void* bottom = to ? to->stackLow : s_rootBottom;
    const size_t size = to ? size_t(to->stackHigh - to->stackLow) : s_rootSize;
    // Announces the bounds of the target stack before the jump and stores the handle of the stack
    // being left; arrivedOnStack gives that handle back once control returns there.
    __sanitizer_start_switch_fiber(&s_fakeStacks[stackSlot(from)], bottom, size);
}

void arrivedOnStack(const HostFiber* self)
{
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(s_fakeStacks[stackSlot(self)], &bottom, &size);
}
#else
void learnRootStack() {}
void leavingStack(const HostFiber*, const HostFiber*) {}
void arrivedOnStack(const HostFiber*) {}
#endif

// A null fiber is the root.
void switchStack(HostFiber* fromFiber, JmpBuf* from, HostFiber* toFiber, JmpBuf* to)
{
    // The first pass returns 0 and jumps away. The second return comes when something jumps to
    // `from`, perhaps much later, and only then does this function return to its caller.
    if (rt_setjmp(from) == 0) {
        leavingStack(fromFiber, toFiber);
        rt_longjmp(to, 1);
    }
    arrivedOnStack(fromFiber);
}

void loadRegisters(Ctx& ctx, u32 c)
{
    // A new thread needs all 32 registers, since its entry function takes arguments in the
    // volatile ones; ctxResumed reloads fewer.
    for (u32 i = 0; i < 32; ++i)
        ctx.gpr[i] = rd32(c + gtc::kGpr + 4 * i);
    ctx.mtcrf(0xFF, rd32(c + gtc::kCr));
    ctx.lr = rd32(c + gtc::kLr);
    ctx.ctr = rd32(c + gtc::kCtr);
    ctx.setxer(rd32(c + gtc::kXer));
    // GQR0 is not read from the record, so a new fiber keeps the zero that takeFreeFiber put
    // there.
    for (u32 i = 1; i < 8; ++i)
        ctx.gqr[i] = rd32(c + gtc::kGqr + 4 * i);
    // SRR1 holds the machine state that a return from interrupt would install, just as SRR0 holds
    // the address to go on at.
    ctx.msr = rd32(c + gtc::kSrr1);
}

HostFiber* takeFreeFiber()
{
    // Fiber 0 belongs to the boot thread, so a limit of 4 leaves three fibers for other guest
    // threads.
    for (u32 i = 1; i < s_fiberLimit; ++i) {
        HostFiber& fiber = s_fibers[i];
        if (fiber.inUse)
            continue;
        commitStack(fiber);
        fiber.inUse = true;
        fiber.bootEntry = 0;
        fiber.takeUp = 0;
        std::memset(&fiber.ctx, 0, sizeof fiber.ctx);
        fiber.ctx.ownerFiber = &fiber;
        fiber.number = int(++s_nextId);
        freshJumpBuffer(fiber);
        return &fiber;
    }
    return nullptr;
}

// A fiber whose contexts are all running or fresh holds an ended guest
// thread: it stays suspended inside switchTo forever, so its stack can go.
int reclaimEndedFibers()
{
    int reclaimed = 0;
    for (int i = 1; i < kMaxFibers; ++i) {
        HostFiber* fiber = &s_fibers[i];
        // The current fiber may have only running contexts as well, but this very code is on its
        // stack.
        if (!fiber->inUse || fiber == s_cur)
            continue;
        bool suspended = false;
        // A saved or exception record means that a later load can still jump into this stack, so
        // one such record is enough to keep the fiber.
        for (const auto& [context, rec] : s_recs)
            suspended |= rec.fiber == fiber && (rec.state == RecState::kSaved || rec.state == RecState::kException);
        if (suspended)
            continue;
        // The records must go with the fiber. Otherwise a later load of one of them would find a
        // fiber that by then may belong to another thread.
        std::erase_if(s_recs, [fiber](const auto& entry) { return entry.second.fiber == fiber; });
        fiber->inUse = false;
        ++reclaimed;
    }
    return reclaimed;
}

HostFiber* newFiber()
{
    if (!s_fiberLimit)
        s_fiberLimit = readFiberLimit();
    // The second attempt runs only if the first reclaimed something, and it never reclaims again,
    // so the loop ends in a fiber or in the fatal message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (HostFiber* fiber = takeFreeFiber())
            return fiber;
        const int reclaimed = attempt == 0 ? reclaimEndedFibers() : 0;
        if (!reclaimed)
            break;
        if (s_reclaims++ < kReclaimMessages)
            logf("thread", "%d fibers of ended guest threads back in the pool", reclaimed);
    }
    fatal("more than %u guest threads", s_fiberLimit - 1);
}

[[noreturn]] void resumeLocal(u32 context)
{
    // The jump goes to an older frame on the same stack, so it is valid only for the fiber that
    // owns the context.
    Rec* rec = findRec(context);
    if (!rec || rec->fiber != s_cur)
        fatal("resume of context %08X on fiber %d, which does not own it", context, curFiberNumber());
    switch (rec->state) {
    case RecState::kSaved:
        if (!rec->resume)
            fatal("context %08X was saved without a resume point", context);
        // Set before the jump, because ctxResumed reads it to learn which record to reload.
        s_cur->ctx.resumeCtx = context;
        rt_longjmp(rec->resume, 1);
    case RecState::kException:
        // The delivery has no other way to learn which frame is being resumed, so the frame is
        // handed over before the jump.
        setResumeFrame(rec->frame);
        rt_longjmp(&rec->frame->jump.jb, 1);
    default:
        fatal("context %08X cannot be resumed (state %d)", context, int(rec->state));
    }
}

[[noreturn]] void switchTo(HostFiber* fiber, u32 context)
{
    HostFiber* previous = s_cur;
    // A new fiber reads takeUp in fiberEntry; a suspended one reads it when its own switchStack
    // call below returns.
    fiber->takeUp = context;
    s_cur = fiber;
    switchStack(previous, &previous->jump.jb, fiber, &fiber->jump.jb);
    // Some other fiber switched back to this one.
    s_cur = previous;
    // takeUp was set by whichever fiber switched back, so it can name another context than the one
    // this fiber last saved.
    resumeLocal(previous->takeUp);
}

void fiberEntry(HostFiber* fiber)
{
    arrivedOnStack(fiber);
    Ctx& ctx = fiber->ctx;
    // Only fiber 0 gets a boot entry, from threadsRun. It has no guest context record to load, so
    // it starts from the zeroed Ctx.
    if (fiber->bootEntry) {
        dispatch(ctx, fiber->bootEntry);
        logf("boot", "the game returned from its entry point");
        quit(0);
    }
    const u32 c = fiber->takeUp;
    loadRegisters(ctx, c);
    ctx.fpscr = rd32(c + gtc::kFpscr);
    ctx.ownerFiber = fiber;
    // From here the context counts as running: it no longer keeps the fiber from being reclaimed,
    // and loading it again without a new save is fatal.
    recFor(c) = {fiber, RecState::kRunning, nullptr, nullptr};
    const u32 entry = rd32(c + gtc::kSrr0);
    logf("thread", "fiber %d starts context %08X at %s (sp=%08X)", fiber->number, c, describeAddr(entry).c_str(),
         ctx.gpr[1]);
    dispatch(ctx, entry);
    dispatch(ctx, ctx.lr);  // the exit function the guest put into the context
    fatal("thread context %08X ran past its exit (lr=%08X)", c, ctx.lr);
}

u32 lookUpSymbol(const char* name)
{
    const u32 addr = gameSym(name);
    if (!addr)
        fatal("symbol %s missing from config/GKVEQ9/symbols.txt", name);
    return addr;
}

// Fetches the recompiled body under a hook, so that the hook can run the guest's own code and add
// its bookkeeping.
GuestFn guestBody(u32 addr)
{
    const GuestFn fn = lookupOrig(addr);
    if (!fn)
        fatal("%s has no body of its own to run", describeAddr(addr).c_str());
    return fn;
}

}  // namespace

namespace state {
void setService(ServiceFn fn) { s_stateService = fn; }
}  // namespace state

HostFiber* currentFiber() { return s_cur; }

Rec& recFor(u32 context) { return s_recs[context]; }

bool irqLogOn() { return s_log; }

void threadsInit(Ctx*& ctx)
{
    for (HostFiber& fiber : s_fibers) {
        fiber.inUse = false;
        fiber.bootEntry = 0;
        fiber.takeUp = 0;
    }
    s_recs.clear();
    s_recs.max_load_factor(1.0f);
    s_nextId = 0;
    // Zero makes newFiber read QX_FIBER_LIMIT again, so each run takes the current setting.
    s_fiberLimit = 0;
    s_rootFn = nullptr;
    framesReset();

    HostFiber& fiber0 = s_fibers[0];
    commitStack(fiber0);
    fiber0.inUse = true;
    fiber0.number = 0;
    std::memset(&fiber0.ctx, 0, sizeof fiber0.ctx);
    fiber0.ctx.ownerFiber = &fiber0;
    s_cur = &fiber0;
    ctx = &fiber0.ctx;
    s_log = envFlag("QX_IRQ_LOG");
    // Both names are resolved here, so a missing symbol ends the program at the start and not at
    // the first context call.
    s_addrInitContextOrig = lookUpSymbol("OSInitContext");
    s_addrSaveContext = lookUpSymbol("OSSaveContext");
}

void threadsRun(u32 entry)
{
    HostFiber& fiber0 = s_fibers[0];
    fiber0.bootEntry = entry;
    freshJumpBuffer(fiber0);
    learnRootStack();
    for (;;) {
        // s_cur is read anew on each pass. If fn loaded a save state, the fiber that goes on is
        // the loaded one and not the one that yielded.
        switchStack(nullptr, &s_root, s_cur, &s_cur->jump.jb);
        // Cleared before the call, so a function runs once per yield.
        if (void (*fn)() = std::exchange(s_rootFn, nullptr))
            fn();
    }
}

void threadsYieldToRoot(void (*fn)())
{
    s_rootFn = fn;
    switchStack(s_cur, &s_cur->jump.jb, nullptr, &s_root);
}

Ctx* curCtx() { return s_cur ? &s_cur->ctx : &s_fibers[0].ctx; }

int curFiberNumber() { return s_cur ? s_cur->number : -1; }

void hle_OSSaveContext(Ctx& ctx)
{
    // Read before the guest body runs, since the body may overwrite r3.
    const u32 context = ctx.gpr[3];
    guestBody(s_addrSaveContext)(ctx);
    // Recorded after the guest body has filled the record, with the jump buffer the caller left in
    // ctx.resumePoint.
    recFor(context) = {s_cur, RecState::kSaved, ctx.resumePoint, nullptr};
    if (s_log)
        logf("ctx", "save %08X on fiber %d (jb %p, lr %08X)", context, curFiberNumber(),
             static_cast<void*>(ctx.resumePoint), ctx.lr);
    // Used up by this save. A later save that sets no buffer of its own is then recorded with
    // null, and resumeLocal reports it.
    ctx.resumePoint = nullptr;
}

void hle_OSInitContext(Ctx& ctx)
{
    const u32 context = ctx.gpr[3];
    guestBody(s_addrInitContextOrig)(ctx);
    // Forgets any earlier save at this address, so the next load starts a new thread there and the
    // old entry no longer holds its fiber back from reclaiming.
    recFor(context) = {};
}

void hle_OSLoadContext(Ctx& ctx)
{
    const u32 context = ctx.gpr[3];
    const u32 stateWord = rd16(context + gtc::kState);
    if (stateWord & gtc::kStateException)
        wr16(context + gtc::kState, stateWord & ~gtc::kStateException);
    Rec* rec = findRec(context);
    if (s_log)
        logf("ctx", "load %08X from fiber %d: %s", context, curFiberNumber(), stateName(rec));
    if (!rec || rec->state == RecState::kFresh)
        switchTo(newFiber(), context);
    // A record without a fiber also goes to resumeLocal, whose ownership check ends the program
    // with a message.
    if (!rec->fiber || rec->fiber == s_cur)
        resumeLocal(context);
    switchTo(rec->fiber, context);
}

void ctxResumed(Ctx& ctx)
{
    const u32 c = ctx.resumeCtx;
    // r5-r12 are volatile across the save call; the floating-point state is
    // the guest's own to restore.
    for (u32 i = 0; i < 5; ++i)
        ctx.gpr[i] = rd32(c + gtc::kGpr + 4 * i);
    for (u32 i = 13; i < 32; ++i)
        ctx.gpr[i] = rd32(c + gtc::kGpr + 4 * i);
    ctx.mtcrf(0xFF, rd32(c + gtc::kCr));
    ctx.lr = rd32(c + gtc::kLr);
    ctx.ctr = rd32(c + gtc::kCtr);
    ctx.setxer(rd32(c + gtc::kXer));
    for (u32 i = 1; i < 8; ++i)
        ctx.gqr[i] = rd32(c + gtc::kGqr + 4 * i);
    ctx.msr = rd32(c + gtc::kSrr1);
    // The jump buffer is used up, so the context needs a new save before it can be loaded again.
    recFor(c).state = RecState::kRunning;
    // An interrupt that arrived while the thread was suspended.
    if ((ctx.msr & kMsrEE) && g_irqLine.load(std::memory_order_relaxed))
        g_irqPending.store(1, std::memory_order_relaxed);
}

void safepoint(Ctx& ctx, u32 pc)
{
    ++g_safepoints;
    // Runs before events and interrupts, so the service sees the guest as it was on reaching the
    // safepoint.
    if (state::g_pending && s_stateService)
        s_stateService(ctx);
    // Cleared before the events run, so a request that they raise is not lost.
    g_irqPending.store(0, std::memory_order_relaxed);
    runDueEvents();
    if (ctx.msr & kMsrEE) {
        // At most one exception is delivered per safepoint and the external one wins. The
        // decrementer is acknowledged only when delivered, so otherwise it stays pending.
        if (piInterruptPending()) {
            deliverException(ctx, kExceptionExternal, pc);
        } else if (decPending()) {
            decAck();
            deliverException(ctx, kExceptionDecrementer, pc);
        }
    }
    // A line that is still raised asks for another safepoint, but only with interrupts enabled;
    // otherwise every loop check would come back here for nothing.
    if (g_irqLine.load(std::memory_order_relaxed) && (ctx.msr & kMsrEE))
        g_irqPending.store(1, std::memory_order_relaxed);
}

std::string guestBacktrace()
{
    if (!s_cur)
        return {};
    const Ctx& ctx = s_cur->ctx;
    std::string text = "guest calls (fiber " + std::to_string(s_cur->number) + ", newest first): ";
    text += describeAddr(ctx.lr);
    u32 frame = ctx.gpr[1];
    for (int depth = 0; depth < kBacktraceFrames; ++depth) {
        // The word at the stack pointer links to the caller's frame, which keeps the return
        // address at offset 4. With r1 = 80001000 and 80001020 stored there, the next address is
        // read from 80001024.
        const u32 back = peekGuest32(frame);
        // Callers lie at higher addresses. A zero, backward or looping link, or a step above 1
        // MiB, ends the walk.
        if (back <= frame || back - frame > kBacktraceMaxStep)
            break;
        text += " < ";
        text += describeAddr(peekGuest32(back + 4));
        frame = back;
    }
    return text + "\n";
}

void threadsSaveState(state::Writer& w)
{
    w.tag("THRD");
    w.value(s_nextId);
    w.value(u32(fiberIndex(s_cur)));
    for (HostFiber& fiber : s_fibers) {
        w.value(u8(fiber.inUse ? 1 : 0));
        if (!fiber.inUse)
            continue;
        // A jump buffer holds the true stack pointer only while its fiber is suspended, so the
        // current fiber must have yielded to the root before this runs.
        u8* sp = reinterpret_cast<u8*>(fiber.jump.jb.rsp);
        if (sp < fiber.stackLow || sp > fiber.stackHigh)
            fatal("fiber %d is not on its stack (sp %p)", fiberIndex(&fiber), static_cast<void*>(sp));
        w.put(&fiber.jump, sizeof fiber.jump);
        w.value(fiber.bootEntry);
        w.put(&fiber.ctx, sizeof fiber.ctx);
        w.value(fiber.takeUp);
        w.value(u32(fiber.number));
        // Only the part in use is stored, from the stack pointer up to the top.
        const u64 length = u64(fiber.stackHigh - sp);
        w.value(length);
        w.put(sp, length);
    }
    const ExceptionFrame* frames = framePool();
    const u8* used = frameUsed();
    // The flags come first because the loader needs them to know which frames follow.
    w.put(used, kMaxFrames);
    for (int i = 0; i < kMaxFrames; ++i)
        if (used[i])
            w.put(&frames[i], sizeof frames[i]);
    w.value(u64(s_recs.size()));
    for (const auto& [context, rec] : s_recs) {
        w.value(context);
        w.value(rec.fiber ? u32(fiberIndex(rec.fiber)) : kNone);
        w.value(u32(rec.state));
        w.value(reinterpret_cast<u64>(rec.resume));
        w.value(rec.frame ? u32(rec.frame - frames) : kNone);
    }
}

void threadsLoadState(state::Reader& r)
{
    r.tag("THRD");
    u32 current = 0;
    r.value(s_nextId);
    r.value(current);
    for (HostFiber& fiber : s_fibers) {
        u8 inUse = 0;
        r.value(inUse);
        fiber.inUse = inUse != 0;
        if (!fiber.inUse)
            continue;
        commitStack(fiber);
        u32 number = 0;
        u64 length = 0;
        r.get(&fiber.jump, sizeof fiber.jump);
        r.value(fiber.bootEntry);
        r.get(&fiber.ctx, sizeof fiber.ctx);
        r.value(fiber.takeUp);
        r.value(number);
        r.value(length);
        fiber.number = int(number);
        // A longer stack would be written below stackLow, into the guard page or the slot beneath.
        if (length > u64(fiber.stackHigh - fiber.stackLow))
            fatal("save state: fiber stack of %llu bytes", static_cast<unsigned long long>(length));
        // Placed against the top, so every saved frame returns to the offset its stack pointer and
        // links expect. This overwrites live stacks, so the caller must not be on a fiber.
        r.get(fiber.stackHigh - length, length);
    }
    ExceptionFrame* frames = framePool();
    u8* used = frameUsed();
    r.get(used, kMaxFrames);
    for (int i = 0; i < kMaxFrames; ++i)
        if (used[i])
            r.get(&frames[i], sizeof frames[i]);
    s_recs.clear();
    u64 count = 0;
    r.value(count);
    // The check of r.ok stops a cut-off chunk from adding an entry for each of a large count.
    for (u64 n = 0; n < count && r.ok; ++n) {
        u32 context = 0, fiber = 0, recState = 0, frame = 0;
        u64 resume = 0;
        r.value(context);
        r.value(fiber);
        r.value(recState);
        r.value(resume);
        r.value(frame);
        s_recs[context] = {fiber < kMaxFibers ? &s_fibers[fiber] : nullptr, RecState(recState),
                           reinterpret_cast<JmpBuf*>(resume), frame < kMaxFrames ? &frames[frame] : nullptr};
    }
    // A frame still waiting to be taken belongs to the state that was just replaced.
    setResumeFrame(nullptr);
    if (current >= kMaxFibers || !s_fibers[current].inUse)
        fatal("save state: no current fiber");
    // The loop in threadsRun jumps to this fiber on its next pass.
    s_cur = &s_fibers[current];
}

}  // namespace rt

// The context functions of the guest operating system.
void rt::f_8001E314(rt::Ctx& ctx) { rt::toHook(ctx, 0x8001E314, idx::f_8001E314, rt::hle_OSSaveContext); }
void rt::f_8001E394(rt::Ctx& ctx) { rt::toHook(ctx, 0x8001E394, idx::f_8001E394, rt::hle_OSLoadContext); }
void rt::f_8001E4C8(rt::Ctx& ctx) { rt::toHook(ctx, 0x8001E4C8, idx::f_8001E4C8, rt::hle_OSInitContext); }
