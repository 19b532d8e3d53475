// The boot program's heap wrappers: MemAlloc and MemFree hand each request,
// with the caller's source file and line, to the routines in two hook words,
// so one place decides which heap serves them; the plain pair serves the OS's
// current heap and ignores the file and line.
#include "guest/boot/boot_data.h"
#include "guest/boot/library.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"

// MemAlloc(size, report flag, source file, line) -> block or 0. A request
// that fails with the report flag set prints the current heap first.
void rt::f_8004DD4C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004DD4C] && rt::fnEntry(ctx, 0x8004DD4C, idx::f_8004DD4C))
        return;
    guest::Frame frame(ctx, 0x18);
    const u32 report = ctx.gpr[4];
    u32 block = 0;
    if (const u32 hook = ld32(boot::kAllocHook)) {
        ctx.lr = 0x8004DD78;
        rt::dispatch(ctx, hook);
        block = ctx.gpr[3];
    }
    if (block == 0 && report != 0) {
        ctx.gpr[3] = ld32(boot::kCurrentHeap);
        ctx.lr = 0x8004DD98;
        lib::OsHeapDump(ctx);
    }
    ctx.gpr[3] = block;
}

// MemFree(block, source file, line). The hook word is not tested: freeing
// before a hook is installed is an indirect call to 0.
void rt::f_8004DDC0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004DDC0] && rt::fnEntry(ctx, 0x8004DDC0, idx::f_8004DDC0))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x8004DDDC;
    rt::dispatch(ctx, ld32(boot::kFreeHook));
}

// MemAllocPlain(size) -> block or 0.
void rt::f_8004DCEC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004DCEC] && rt::fnEntry(ctx, 0x8004DCEC, idx::f_8004DCEC))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.gpr[4] = ctx.gpr[3];
    ctx.gpr[3] = ld32(boot::kCurrentHeap);
    ctx.lr = 0x8004DD0C;
    lib::OsHeapAlloc(ctx);
}

// MemFreePlain(block).
void rt::f_8004DD1C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8004DD1C] && rt::fnEntry(ctx, 0x8004DD1C, idx::f_8004DD1C))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.gpr[4] = ctx.gpr[3];
    ctx.gpr[3] = ld32(boot::kCurrentHeap);
    ctx.lr = 0x8004DD3C;
    lib::OsHeapFree(ctx);
}
