// Small services of the boot program that the game module calls directly by
// their addresses.
#include "guest/boot/boot_data.h"
#include "guest/boot/library.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"
#include "guest/common/varargs.h"

namespace {

// BootDebugLog's frame: the register save area of a variadic routine.
constexpr u32 kDebugLogFrame = 0x70;
constexpr u32 kDebugLogSave = 0x08;

constexpr u32 kCachedBase = 0x80000000;

}  // namespace

// BootInvalidateRangeIfCached(start, end): only ranges of cached main memory
// are invalidated; virtual-range addresses are left alone.
void rt::f_8000660C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000660C] && rt::fnEntry(ctx, 0x8000660C, idx::f_8000660C))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 start = ctx.gpr[3];
    const u32 end = ctx.gpr[4];
    if (start < kCachedBase || end < kCachedBase)
        return;
    ctx.gpr[3] = start;
    ctx.gpr[4] = end - start;
    ctx.lr = 0x80006634;
    rt::f_8001DA20(ctx);  // OsDCacheInvalidateRange
}

// BootInvalidateRange(start, end) -> 0.
void rt::f_80006644(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006644] && rt::fnEntry(ctx, 0x80006644, idx::f_80006644))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x80006654;
    rt::f_8000660C(ctx);  // BootInvalidateRangeIfCached
    ctx.gpr[3] = 0;
}

// BootDebugLog(format, ...): the silent log of a release build; it takes its
// arguments as every variadic routine does and prints nothing.
void rt::f_800065BC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800065BC] && rt::fnEntry(ctx, 0x800065BC, idx::f_800065BC))
        return;
    guest::Frame frame(ctx, kDebugLogFrame, guest::SavesLr::kNo);
    guest::saveVarArgs(ctx, frame.at(kDebugLogSave));
}

// BootCurrentThread -> the running OS thread, also kept in a word.
void rt::f_80007190(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80007190] && rt::fnEntry(ctx, 0x80007190, idx::f_80007190))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x800071A0;
    lib::OsGetCurrentThread(ctx);
    st32(boot::kLastThread, ctx.gpr[3]);
}

// BootClearWord: the game's main thread calls it once per frame.
void rt::f_80007180(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80007180] && rt::fnEntry(ctx, 0x80007180, idx::f_80007180))
        return;
    st32(boot::kFrameWord, 0);
}

// BootNoOp1.
void rt::f_800069FC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800069FC] && rt::fnEntry(ctx, 0x800069FC, idx::f_800069FC))
        return;
}

// BootNoOp2.
void rt::f_80006A00(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006A00] && rt::fnEntry(ctx, 0x80006A00, idx::f_80006A00))
        return;
}

// BootNoOp3.
void rt::f_80006A04(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006A04] && rt::fnEntry(ctx, 0x80006A04, idx::f_80006A04))
        return;
}

// BootNoOp5: nothing calls it.
void rt::f_80006954(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006954] && rt::fnEntry(ctx, 0x80006954, idx::f_80006954))
        return;
}

// BootReturnZero2.
void rt::f_8000697C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000697C] && rt::fnEntry(ctx, 0x8000697C, idx::f_8000697C))
        return;
    ctx.gpr[3] = 0;
}
