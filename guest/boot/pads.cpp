// The boot program's pad reading, shared by the boot screen, the disc
// monitor and the game module: the controllers are read at most once per
// retrace into a cache that every caller copies from.
#include "guest/boot/boot_data.h"
#include "guest/boot/library.h"
#include "guest/boot/pad_status.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"

namespace {

namespace Pad = boot::PadStatus;

// BootPollButtons' frame: four controller records.
constexpr u32 kPollFrame = 0x40;
constexpr u32 kPollRecords = 0x08;

}  // namespace

// BootReadPads(destination of four records) -> the cached PadRead result.
// Only channel 0 is reset when it reports no controller.
void rt::f_80007204(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80007204] && rt::fnEntry(ctx, 0x80007204, idx::f_80007204))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 dest = ctx.gpr[3];
    ctx.lr = 0x8000721C;
    rt::f_8002C8E8(ctx);  // ViGetRetraceCount
    const u32 retrace = ctx.gpr[3];
    if (retrace != ld32(boot::kPadCacheRetrace)) {
        st32(boot::kPadCacheRetrace, retrace);
        ctx.gpr[3] = boot::kPadCache;
        ctx.lr = 0x8000723C;
        lib::PadRead(ctx);
        st32(boot::kPadCacheResult, ctx.gpr[3]);
        if (ld8(boot::kPadCache + Pad::kError) == Pad::kNoController) {
            ctx.gpr[3] = Pad::channelMask(0);
            ctx.lr = 0x8000725C;
            lib::PadReset(ctx);
        }
    }
    for (u32 i = 0; i < Pad::kChannels * Pad::kSize; i += 4)
        st32(dest + i, ld32(boot::kPadCache + i));
    ctx.gpr[3] = ld32(boot::kPadCacheResult);
}

// BootResetPads(channel mask).
void rt::f_800072AC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800072AC] && rt::fnEntry(ctx, 0x800072AC, idx::f_800072AC))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x800072BC;
    lib::PadReset(ctx);
}

// BootPollButtons(held-button halfword) -> the buttons of channel 0 newly
// pressed since the previous call; the main stick counts as the d-pad.
void rt::f_80005CA4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80005CA4] && rt::fnEntry(ctx, 0x80005CA4, idx::f_80005CA4))
        return;
    guest::Frame frame(ctx, kPollFrame);
    const u32 held = ctx.gpr[3];
    const u32 records = frame.at(kPollRecords);

    ctx.gpr[3] = records;
    ctx.lr = 0x80005CC4;
    rt::f_80007204(ctx);  // BootReadPads
    ctx.gpr[3] = records;
    ctx.lr = 0x80005CCC;
    rt::f_8002DE34(ctx);  // PADClampCircle

    u32 buttons = 0;
    const u32 error = ld8(records + Pad::kError);
    if (error == 0) {
        buttons = ld16(records + Pad::kButtons);
        const s32 x = s8(ld8(records + Pad::kStickX));
        const s32 y = s8(ld8(records + Pad::kStickY));
        if (x > 0)
            buttons |= Pad::kRight;
        if (x < 0)
            buttons |= Pad::kLeft;
        if (y > 0)
            buttons |= Pad::kUp;
        if (y < 0)
            buttons |= Pad::kDown;
    } else if (error == Pad::kNoController) {
        ctx.gpr[3] = Pad::channelMask(0);
        ctx.lr = 0x80005D30;
        rt::f_800072AC(ctx);  // BootResetPads
    }
    const u32 old = ld16(held);
    st16(held, buttons);
    ctx.gpr[3] = buttons & ~old;
}
