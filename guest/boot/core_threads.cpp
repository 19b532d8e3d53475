// The boot program's core threads: a table of at most eight OS threads, each
// with a positive id, a name, an entry routine with one argument and a wake
// semaphore through which other threads wake it. The game module starts its
// main thread through CoreThreadSystemStart and its workers through
// CoreThreadStart; the workers sleep and wake by id.
#include "guest/boot/boot_data.h"
#include "guest/boot/core_thread_info.h"
#include "guest/boot/library.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"
#include "guest/common/varargs.h"
#include "runtime/log.h"

namespace {

namespace info = boot::CoreThreadInfo;

constexpr u32 kTrampoline = 0x8000D800;
constexpr u32 kNotifyHandler = 0x8000D928;
constexpr u32 kThreadAttribute = 1;

// CoreDebugLog's frame: an argument list over the register save area.
constexpr u32 kDebugLogFrame = 0x80;
constexpr u32 kDebugLogList = 0x08;
constexpr u32 kDebugLogSave = 0x18;

u32 record(u32 n) { return boot::kCoreThreads + info::kSize * n; }

void debugLog(rt::Ctx& ctx, u32 message, u32 argument, u32 returnAddress)
{
    ctx.gpr[3] = message;
    ctx.gpr[4] = argument;
    guest::flagNoFloatArgs(ctx);
    ctx.lr = returnAddress;
    rt::f_800065BC(ctx);  // BootDebugLog
}

u32 currentRecord(rt::Ctx& ctx, u32 returnAddress)
{
    ctx.lr = returnAddress;
    rt::f_8000D420(ctx);  // CoreCurrentThreadRecord
    return ctx.gpr[3];
}

u32 recordOf(rt::Ctx& ctx, u32 id, u32 returnAddress)
{
    ctx.gpr[3] = id;
    ctx.lr = returnAddress;
    rt::f_8000D3E4(ctx);  // CoreThreadRecord
    return ctx.gpr[3];
}

void mutexCall(rt::Ctx& ctx, rt::GuestFn routine, u32 returnAddress)
{
    ctx.gpr[3] = boot::kCoreThreadMutex;
    ctx.lr = returnAddress;
    routine(ctx);
}

}  // namespace

// CoreThreadSystemStart(name, entry, priority, stack base, stack size,
// argument): the table is reset and the first core thread runs in the
// caller's place; the caller is suspended and comes back only if another
// thread resumes it.
void rt::f_8000DA28(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000DA28] && rt::fnEntry(ctx, 0x8000DA28, idx::f_8000DA28))
        return;
    guest::Frame frame(ctx, 0x30);
    u32 args[6];
    for (u32 i = 0; i < 6; ++i)
        args[i] = ctx.gpr[3 + i];
    mutexCall(ctx, rt::f_8000D3A4, 0x8000DA68);  // CoreMutexInit
    for (u32 n = 0; n < boot::kCoreThreadCount; ++n) {
        st32(record(n) + info::kId, 0);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8000DA78);
    }
    st32(boot::kCoreThreadIds, 0);
    ctx.gpr[3] = kNotifyHandler;
    ctx.lr = 0x8000DB9C;
    rt::f_8000D0C8(ctx);  // CoreSetHandler
    for (u32 i = 0; i < 6; ++i)
        ctx.gpr[3 + i] = args[i];
    ctx.lr = 0x8000DBC4;
    rt::f_8000D96C(ctx);  // CoreThreadStart
    ctx.lr = 0x8000DBC8;
    rt::f_8000DA00(ctx);  // CoreThreadSuspendSelf
}

// CoreThreadStart(name, entry, priority, stack base, stack size, argument)
// -> id. With all eight records in use the boot program's message is logged
// and no thread is started: the id is 0, which names none.
void rt::f_8000D96C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D96C] && rt::fnEntry(ctx, 0x8000D96C, idx::f_8000D96C))
        return;
    guest::Frame frame(ctx, 0x30);
    const u32 name = ctx.gpr[3];
    const u32 entry = ctx.gpr[4];
    const u32 priority = ctx.gpr[5];
    const u32 stackBase = ctx.gpr[6];
    const u32 stackSize = ctx.gpr[7];
    const u32 argument = ctx.gpr[8];
    ctx.lr = 0x8000D99C;
    rt::f_8000D868(ctx);  // CoreThreadAllocRecord
    const u32 rec = ctx.gpr[3];
    if (rec == 0) {
        ctx.gpr[3] = boot::kCoreTableFullMessage;
        guest::flagNoFloatArgs(ctx);
        ctx.lr = 0x8000D9B0;
        rt::f_8000D214(ctx);  // CoreLogPrintf
        ctx.gpr[3] = 0;
        return;
    }
    st32(rec + info::kName, name);
    st32(rec + info::kEntry, entry);
    st32(rec + info::kArgument, argument);
    ctx.gpr[3] = rec + info::kOsThread;
    ctx.gpr[4] = kTrampoline;
    ctx.gpr[5] = rec;
    ctx.gpr[6] = stackBase + stackSize;
    ctx.gpr[7] = stackSize;
    ctx.gpr[8] = priority;
    ctx.gpr[9] = kThreadAttribute;
    ctx.lr = 0x8000D9DC;
    rt::f_80023F70(ctx);  // OsThreadCreate
    ctx.gpr[3] = rec + info::kOsThread;
    ctx.lr = 0x8000D9E4;
    rt::f_800243F8(ctx);  // OsThreadResume
    ctx.gpr[3] = ld32(rec + info::kId);
}

// CoreThreadAllocRecord -> the first free record, reserved under the table's
// mutex with the next id; a record whose thread has ended is free again.
void rt::f_8000D868(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D868] && rt::fnEntry(ctx, 0x8000D868, idx::f_8000D868))
        return;
    guest::Frame frame(ctx, 0x18);
    mutexCall(ctx, rt::f_8000D384, 0x8000D884);  // CoreMutexLock
    u32 found = 0;
    for (u32 n = 0; n < boot::kCoreThreadCount; ++n) {
        const u32 rec = record(n);
        if (ld32(rec + info::kEntry) == info::kEnded)
            st32(rec + info::kEntry, info::kFree);
        if (ld32(rec + info::kEntry) == info::kFree) {
            st32(rec + info::kEntry, info::kReserved);
            const u32 id = ld32(boot::kCoreThreadIds) + 1;
            st32(boot::kCoreThreadIds, id);
            st32(rec + info::kId, id);
            found = rec;
            break;
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8000D890);
    }
    mutexCall(ctx, rt::f_8000D3C4, 0x8000D910);  // CoreMutexUnlock
    ctx.gpr[3] = found;
}

// CoreThreadTrampoline(record) -> 0: the first code of every core thread.
// The wake semaphore starts at 0 here, wiping out a signal sent before the
// thread first ran; when the entry returns the record is marked ended.
void rt::f_8000D800(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D800] && rt::fnEntry(ctx, 0x8000D800, idx::f_8000D800))
        return;
    guest::Frame frame(ctx, 0x18);
    const u32 rec = ctx.gpr[3];
    ctx.gpr[3] = rec + info::kWakeSemaphore;
    ctx.gpr[4] = 0;
    ctx.lr = 0x8000D824;
    rt::f_800234B0(ctx);  // OsSemInit
    ctx.gpr[3] = ld32(rec + info::kId);
    ctx.gpr[4] = ld32(rec + info::kArgument);
    ctx.lr = 0x8000D838;
    rt::dispatch(ctx, ld32(rec + info::kEntry));
    st32(rec + info::kId, 0);
    st32(rec + info::kEntry, info::kEnded);
    ctx.gpr[3] = 0;
}

// CoreThreadWaitSelf -> what the semaphore wait returns: sleeps until the
// calling thread is signalled, or returns at once for a signal that came
// first. A thread that is not a core thread has nothing to wait on.
void rt::f_8000D478(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D478] && rt::fnEntry(ctx, 0x8000D478, idx::f_8000D478))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 rec = currentRecord(ctx, 0x8000D48C);
    if (rec == 0) {
        rt::logf("boot", "CoreThreadWaitSelf on an OS thread that is no core thread (%08X): returns at once",
                 ld32(boot::kCurrentThread));
        ctx.gpr[3] = 0;
        return;
    }
    debugLog(ctx, boot::kCoreWaitMessage, ld32(rec + info::kName), 0x8000D4A0);
    ctx.gpr[3] = rec + info::kWakeSemaphore;
    ctx.lr = 0x8000D4AC;
    rt::f_80023508(ctx);  // OsSemWait
}

// CoreThreadSignal(id): wakes the thread once; an id that names no core
// thread is logged and ignored.
void rt::f_8000D4C0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D4C0] && rt::fnEntry(ctx, 0x8000D4C0, idx::f_8000D4C0))
        return;
    guest::Frame frame(ctx, 0x18);
    const u32 id = ctx.gpr[3];
    const u32 rec = recordOf(ctx, id, 0x8000D4D8);
    if (rec == 0) {
        rt::logf("boot", "CoreThreadSignal of thread %d, which does not exist: ignored", s32(id));
        return;
    }
    debugLog(ctx, boot::kCoreSignalMessage, ld32(rec + info::kName), 0x8000D4EC);
    ctx.gpr[3] = rec + info::kWakeSemaphore;
    ctx.lr = 0x8000D4F8;
    rt::f_80023578(ctx);  // OsSemSignal
}

// CoreThreadRecord(id) -> the first record with that id, or 0. Id 0 finds a
// record that holds no thread.
void rt::f_8000D3E4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D3E4] && rt::fnEntry(ctx, 0x8000D3E4, idx::f_8000D3E4))
        return;
    const u32 id = ctx.gpr[3];
    ctx.gpr[3] = 0;
    for (u32 n = 0; n < boot::kCoreThreadCount; ++n) {
        if (ld32(record(n) + info::kId) == id) {
            ctx.gpr[3] = record(n);
            return;
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8000D3F4);
    }
}

// CoreCurrentThreadRecord -> the record of the running OS thread, or 0.
void rt::f_8000D420(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D420] && rt::fnEntry(ctx, 0x8000D420, idx::f_8000D420))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x8000D430;
    lib::OsGetCurrentThread(ctx);
    const u32 current = ctx.gpr[3];
    ctx.gpr[3] = 0;
    for (u32 n = 0; n < boot::kCoreThreadCount; ++n) {
        if (record(n) + info::kOsThread == current) {
            ctx.gpr[3] = record(n);
            return;
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8000D43C);
    }
}

// CoreThreadExists(id) -> 1 or 0.
void rt::f_8000D778(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D778] && rt::fnEntry(ctx, 0x8000D778, idx::f_8000D778))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.gpr[3] = recordOf(ctx, ctx.gpr[3], 0x8000D788) != 0 ? 1 : 0;
}

// CoreCurrentThreadId -> the calling thread's id; 0, which no thread has,
// for an OS thread that is not a core thread.
void rt::f_8000D7A4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D7A4] && rt::fnEntry(ctx, 0x8000D7A4, idx::f_8000D7A4))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 rec = currentRecord(ctx, 0x8000D7B4);
    ctx.gpr[3] = rec ? ld32(rec + info::kId) : 0;
}

// CoreThreadSuspendSelf -> 0, once the calling thread is resumed.
void rt::f_8000DA00(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000DA00] && rt::fnEntry(ctx, 0x8000DA00, idx::f_8000DA00))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x8000DA10;
    lib::OsGetCurrentThread(ctx);
    ctx.lr = 0x8000DA14;
    rt::f_80024680(ctx);  // OsThreadSuspend
    ctx.gpr[3] = 0;
}

// CoreThreadEndMarker(a, b): its address marks an ended thread's record;
// called, it logs silently.
void rt::f_8000D7C8(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D7C8] && rt::fnEntry(ctx, 0x8000D7C8, idx::f_8000D7C8))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.gpr[5] = ctx.gpr[4];
    debugLog(ctx, boot::kCoreEndedMessage, ctx.gpr[3], 0x8000D7EC);
}

// CoreNotifyHandler: registered at system start and called by nothing.
void rt::f_8000D928(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D928] && rt::fnEntry(ctx, 0x8000D928, idx::f_8000D928))
        return;
    guest::Frame frame(ctx, 0x10);
    if (const u32 hook = ld32(boot::kCoreNotifyHook)) {
        ctx.lr = 0x8000D948;
        rt::dispatch(ctx, hook);
    }
    ctx.gpr[3] = boot::kCoreNotifyMessage;
    guest::flagNoFloatArgs(ctx);
    ctx.lr = 0x8000D958;
    rt::f_8000D31C(ctx);  // CoreDebugLog
}

// CoreDebugLog(format, ...): the silent log of a release build.
void rt::f_8000D31C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D31C] && rt::fnEntry(ctx, 0x8000D31C, idx::f_8000D31C))
        return;
    guest::Frame frame(ctx, kDebugLogFrame, guest::SavesLr::kNo);
    guest::saveVarArgs(ctx, frame.at(kDebugLogSave));
    guest::startVaList(frame.at(kDebugLogList), 1, frame.callerSp(), frame.at(kDebugLogSave));
}

// CoreMutexInit(mutex).
void rt::f_8000D3A4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D3A4] && rt::fnEntry(ctx, 0x8000D3A4, idx::f_8000D3A4))
        return;
    lib::OsMutexInit(ctx);
}

// CoreMutexLock(mutex).
void rt::f_8000D384(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D384] && rt::fnEntry(ctx, 0x8000D384, idx::f_8000D384))
        return;
    lib::OsMutexLock(ctx);
}

// CoreMutexUnlock(mutex).
void rt::f_8000D3C4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D3C4] && rt::fnEntry(ctx, 0x8000D3C4, idx::f_8000D3C4))
        return;
    lib::OsMutexUnlock(ctx);
}
