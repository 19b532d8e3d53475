// The boot program's core semaphores: ten counting OS semaphores in a fixed
// table, addressed by small positive ids that are never reused. The game
// module's loader pool guards its walks with one and two more pass signals
// between threads.
#include "guest/boot/boot_data.h"
#include "guest/boot/core_sem_slot.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"
#include "runtime/log.h"

namespace {

namespace sem = boot::CoreSemSlot;

u32 slot(u32 n) { return boot::kCoreSems + sem::kSize * n; }

u32 findSlot(rt::Ctx& ctx, u32 id, u32 returnAddress)
{
    ctx.gpr[3] = id;
    ctx.lr = returnAddress;
    rt::f_8000D550(ctx);  // CoreSemFind
    return ctx.gpr[3];
}

// An id that names no semaphore has nothing to act on.
bool known(u32 at, u32 id, const char* what)
{
    if (at)
        return true;
    rt::logf("boot", "%s of core semaphore %d, which does not exist: ignored", what, s32(id));
    return false;
}

}  // namespace

// CoreSemCreate(description) -> id, or 0 when all ten are taken.
void rt::f_8000D660(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D660] && rt::fnEntry(ctx, 0x8000D660, idx::f_8000D660))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 description = ctx.gpr[3];
    ctx.gpr[4] = ld32(description + boot::CoreSemDesc::kInitialCount);
    ctx.gpr[5] = ld32(description + boot::CoreSemDesc::kSecondWord);
    ctx.lr = 0x8000D680;
    rt::f_8000D60C(ctx);  // CoreSemNew
}

// CoreSemDestroy(id).
void rt::f_8000D6C0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D6C0] && rt::fnEntry(ctx, 0x8000D6C0, idx::f_8000D6C0))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x8000D6D0;
    rt::f_8000D694(ctx);  // CoreSemFree
}

// CoreSemWait(id) -> 0.
void rt::f_8000D754(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D754] && rt::fnEntry(ctx, 0x8000D754, idx::f_8000D754))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x8000D764;
    rt::f_8000D72C(ctx);  // CoreSemWaitEx
}

// CoreSemSignal(id).
void rt::f_8000D704(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D704] && rt::fnEntry(ctx, 0x8000D704, idx::f_8000D704))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x8000D714;
    rt::f_8000D6E0(ctx);  // CoreSemSignalEx
}

// CoreSemTableInit: at the first use every slot is marked free.
void rt::f_8000D508(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D508] && rt::fnEntry(ctx, 0x8000D508, idx::f_8000D508))
        return;
    if (ld32(boot::kCoreSemReady) != 0)
        return;
    st32(boot::kCoreSemReady, 1);
    st32(boot::kCoreSemIds, 0);
    for (u32 n = 0; n < boot::kCoreSemCount; ++n) {
        st32(slot(n) + sem::kId, sem::kFreeId);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8000D530);
    }
}

// CoreSemFind(id) -> its slot, or 0.
void rt::f_8000D550(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D550] && rt::fnEntry(ctx, 0x8000D550, idx::f_8000D550))
        return;
    const u32 id = ctx.gpr[3];
    ctx.gpr[3] = 0;
    for (u32 n = 0; n < boot::kCoreSemCount; ++n) {
        if (ld32(slot(n) + sem::kId) == id) {
            ctx.gpr[3] = slot(n);
            return;
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8000D560);
    }
}

// CoreSemAllocSlot -> the lowest free slot with the next id, or 0.
void rt::f_8000D590(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D590] && rt::fnEntry(ctx, 0x8000D590, idx::f_8000D590))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x8000D5A0;
    rt::f_8000D508(ctx);  // CoreSemTableInit
    ctx.gpr[3] = 0;
    for (u32 n = 0; n < boot::kCoreSemCount; ++n) {
        if (ld32(slot(n) + sem::kId) == sem::kFreeId) {
            const u32 id = ld32(boot::kCoreSemIds) + 1;
            st32(boot::kCoreSemIds, id);
            st32(slot(n) + sem::kId, id);
            ctx.gpr[3] = slot(n);
            return;
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8000D5AC);
    }
}

// CoreSemNew(r4 initial count, r5 second word) -> id or 0.
void rt::f_8000D60C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D60C] && rt::fnEntry(ctx, 0x8000D60C, idx::f_8000D60C))
        return;
    guest::Frame frame(ctx, 0x18);
    const u32 count = ctx.gpr[4];
    const u32 second = ctx.gpr[5];
    ctx.lr = 0x8000D624;
    rt::f_8000D590(ctx);  // CoreSemAllocSlot
    const u32 at = ctx.gpr[3];
    if (at == 0)
        return;
    st16(at + sem::kInitialCount, count);
    st16(at + sem::kSecondWord, second);
    ctx.gpr[3] = at;
    ctx.gpr[4] = count;
    ctx.lr = 0x8000D644;
    rt::f_800234B0(ctx);  // OsSemInit
    ctx.gpr[3] = ld32(at + sem::kId);
}

// CoreSemFree(id): the slot is free again; threads asleep on its semaphore
// are not woken.
void rt::f_8000D694(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D694] && rt::fnEntry(ctx, 0x8000D694, idx::f_8000D694))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 id = ctx.gpr[3];
    const u32 at = findSlot(ctx, id, 0x8000D6A4);
    if (known(at, id, "destruction"))
        st32(at + sem::kId, sem::kFreeId);
}

// CoreSemSignalEx(id).
void rt::f_8000D6E0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D6E0] && rt::fnEntry(ctx, 0x8000D6E0, idx::f_8000D6E0))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 id = ctx.gpr[3];
    const u32 at = findSlot(ctx, id, 0x8000D6F0);
    if (!known(at, id, "signal"))
        return;
    ctx.gpr[3] = at;
    ctx.lr = 0x8000D6F4;
    rt::f_80023578(ctx);  // OsSemSignal
}

// CoreSemWaitEx(id) -> 0.
void rt::f_8000D72C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D72C] && rt::fnEntry(ctx, 0x8000D72C, idx::f_8000D72C))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 id = ctx.gpr[3];
    const u32 at = findSlot(ctx, id, 0x8000D73C);
    if (known(at, id, "wait")) {
        ctx.gpr[3] = at;
        ctx.lr = 0x8000D740;
        rt::f_80023508(ctx);  // OsSemWait
    }
    ctx.gpr[3] = 0;
}
