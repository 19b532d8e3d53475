// The disc monitor: a priority-0 guest thread that once per retrace reads
// the drive's state and the reset inputs. While the drive needs the player
// it stops the game's threads and shows a message image in the player's
// language; on a reset request it fades the picture out and restarts. The
// game module steers it through the small setters at the end.
#include "guest/boot/boot_data.h"
#include "guest/boot/disc_monitor_block.h"
#include "guest/boot/library.h"
#include "guest/boot/message_image.h"
#include "guest/boot/os_thread.h"
#include "guest/boot/pad_status.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"

namespace {

namespace Block = boot::DiscMonitorBlock;
namespace Image = boot::MessageImage;
namespace Pad = boot::PadStatus;

constexpr u32 kBlock = boot::kDiscMonitorBlock;

// Drive states of DvdGetDriveStatus that need the player.
constexpr u32 kNoDisc = 4;
constexpr u32 kLidOpen = 5;
constexpr u32 kWrongDisc = 6;
constexpr u32 kRetry = 11;

constexpr u32 kCountdown = 5;  // error-free polls before a screen may go
constexpr u32 kRedraws = 4;    // polls a new image is drawn on: both frame buffers get it
constexpr u32 kComboButtons = Pad::kStart | Pad::kX | Pad::kB;
constexpr u32 kComboPolls = 60;
constexpr u32 kFadeFrames = 51;
constexpr u32 kFadeStep = 6;
constexpr u32 kGreyChroma = 128;
constexpr u32 kStopHard = 2;

// OsResetSystem modes.
constexpr u32 kRestart = 0;
constexpr u32 kHotReset = 1;

// CheckResetCombo's frame: four controller records.
constexpr u32 kComboFrame = 0x40;
constexpr u32 kComboRecords = 0x08;

// DiscMonitorReset's frame: the five graphics-processor status flags.
constexpr u32 kResetFrame = 0x20;
constexpr u32 kGpStatus = 0x08;
constexpr u32 kGpReadIdle = 2;
constexpr u32 kGpBreakpoint = 4;

u32 imageEntry(u32 entry) { return boot::kMessageImages + entry * Image::kSize; }

// Calls a hook word of the block when it is set: r3 = argument.
void callHook(rt::Ctx& ctx, u32 offset, u32 argument, u32 returnAddress)
{
    const u32 hook = ld32(kBlock + offset);
    if (hook == 0)
        return;
    ctx.gpr[3] = argument;
    ctx.lr = returnAddress;
    rt::dispatch(ctx, hook);
}

void showImage(rt::Ctx& ctx, u32 entry, u32 returnAddress)
{
    const u32 e = imageEntry(entry);
    ctx.gpr[3] = ld32(e + Image::kAddress);
    ctx.gpr[4] = ld16(e + Image::kWidth);
    ctx.gpr[5] = ld16(e + Image::kHeight);
    ctx.gpr[6] = ld32(e + Image::kBytes);
    ctx.lr = returnAddress;
    rt::f_8004D6B4(ctx);  // XfbShowImage
}

u32 languageIndex(rt::Ctx& ctx, u32 returnAddress)
{
    ctx.lr = returnAddress;
    rt::f_80006B34(ctx);  // GetLanguageIndex
    return ctx.gpr[3];
}

void suspendOthers(rt::Ctx& ctx, u32 suspend, u32 returnAddress)
{
    ctx.gpr[3] = suspend;
    ctx.lr = returnAddress;
    rt::f_80006A8C(ctx);  // SuspendOtherThreads
}

void stopRumble(rt::Ctx& ctx, u32 returnAddress)
{
    ctx.lr = returnAddress;
    rt::f_800071B8(ctx);  // BootStopRumble
}

}  // namespace

// DiscMonitorThread(images): never returns. A screen appears on the first
// poll with a handled error state, shows that state's image while it lasts,
// then the cleared image for four polls, and goes on the fifth error-free
// poll, or later, once the drive holds a readable disc or any mask bit is set.
void rt::f_80006E60(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006E60] && rt::fnEntry(ctx, 0x80006E60, idx::f_80006E60))
        return;
    guest::Frame frame(ctx, 0x20);
    const u32 images = ctx.gpr[3];
    st32(kBlock + Block::kResetWanted, 0);
    st32(kBlock + Block::kSwitchLatch, 0);
    st32(kBlock + Block::kComboLatch, 0);
    st32(kBlock + Block::kComboArmed, 0);
    for (u32 ch = 0; ch < Pad::kChannels; ++ch)
        st32(kBlock + Block::kComboCounts + 4 * ch, 0);

    // The images lie one after another from the thread's argument.
    u32 next = images;
    for (u32 i = 0; i < boot::kMessageImageCount; ++i) {
        st32(imageEntry(i) + Image::kAddress, next);
        next += ld32(imageEntry(i) + Image::kBytes);
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80006EB0);
    }

    u32 countdown = 0;
    u32 shown = 0;
    u32 redraws = 0;
    for (;;) {
        ctx.lr = 0x80006ED0;
        rt::f_80029D60(ctx);  // DvdGetDriveStatus
        const u32 state = ctx.gpr[3];
        const bool masked = state < 32 && (ld32(kBlock + Block::kMask) >> state & 1);

        ctx.gpr[3] = kBlock;
        ctx.lr = 0x80006EFC;
        rt::f_80006E10(ctx);  // CheckResetRequest
        st32(kBlock + Block::kResetWanted, ld32(kBlock + Block::kResetWanted) | ctx.gpr[3]);
        if (ld32(kBlock + Block::kResetWanted) != 0 && ld32(boot::kResetDeferral) == 0) {
            ctx.lr = 0x80006F24;
            rt::f_80006B98(ctx);  // DiscMonitorReset
        }

        u32 base = Image::kCleared;
        if (!masked) {
            if (state == kNoDisc || state == kWrongDisc) {
                base = ld32(boot::kDiscNumber) == 0 ? Image::kNoDiscFirst : Image::kNoDiscOther;
                countdown = kCountdown;
            } else if (state == kLidOpen) {
                base = Image::kLidOpen;
                countdown = kCountdown;
            } else if (state == kRetry) {
                base = Image::kRetry;
                countdown = kCountdown;
            } else if (countdown > 0) {
                --countdown;
            }
        }

        if (countdown != 0) {
            const u32 entry = base + languageIndex(ctx, 0x80006FA0);
            if (ld32(kBlock + Block::kScreenUp) == 0) {
                suspendOthers(ctx, 1, 0x80006FB8);
                callHook(ctx, Block::kPauseHook, 0, 0x80006FD0);
                stopRumble(ctx, 0x80006FD8);
                st32(kBlock + Block::kScreenUp, 1);
            }
            callHook(ctx, Block::kTickHook, 0, 0x80006FF8);
            const u32 image = ld32(imageEntry(entry) + Image::kAddress);
            if (image != shown) {
                redraws = kRedraws;
                shown = image;
            }
            if (redraws > 0) {
                showImage(ctx, entry, 0x80007040);
                --redraws;
            }
            ctx.lr = 0x8000704C;
            lib::ViFlush(ctx);
        } else if (ld32(kBlock + Block::kScreenUp) != 0) {
            ctx.lr = 0x8000705C;
            rt::f_8002A1C0(ctx);  // DvdCheckDisk
            if (ctx.gpr[3] == 1 || ld32(kBlock + Block::kMask) != 0) {
                suspendOthers(ctx, 0, 0x8000707C);
                callHook(ctx, Block::kPauseHook, 1, 0x80007094);
                st32(kBlock + Block::kScreenUp, 0);
                showImage(ctx, Image::kCleared + languageIndex(ctx, 0x800070A4), 0x800070C0);
            }
        }

        ctx.lr = 0x800070C8;
        rt::f_8002B64C(ctx);  // ViWaitForRetrace
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80006EC8);
    }
}

// CheckResetButton(block) -> 1 once the switch is released after a press.
void rt::f_80006D08(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006D08] && rt::fnEntry(ctx, 0x80006D08, idx::f_80006D08))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 block = ctx.gpr[3];
    ctx.lr = 0x80006D1C;
    lib::OsGetResetButton(ctx);
    const bool held = ctx.gpr[3] != 0;
    if (held)
        st32(block + Block::kSwitchLatch, 1);
    ctx.gpr[3] = !held && ld32(block + Block::kSwitchLatch) != 0 ? 1 : 0;
}

// CheckResetCombo(block) -> the combination latch. START + X + B counts only
// once some poll saw a controller without it, so buttons still held through
// a restart do not reset again.
void rt::f_80006D54(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006D54] && rt::fnEntry(ctx, 0x80006D54, idx::f_80006D54))
        return;
    guest::Frame frame(ctx, kComboFrame);
    const u32 block = ctx.gpr[3];
    const u32 records = frame.at(kComboRecords);
    ctx.gpr[3] = records;
    ctx.lr = 0x80006D70;
    rt::f_80007204(ctx);  // BootReadPads

    for (u32 ch = 0; ch < Pad::kChannels; ++ch) {
        const u32 rec = records + ch * Pad::kSize;
        const u32 counter = block + Block::kComboCounts + 4 * ch;
        if (ld8(rec + Pad::kError) == 0) {
            if ((ld16(rec + Pad::kButtons) & kComboButtons) == kComboButtons) {
                if (ld32(block + Block::kComboArmed) != 0) {
                    const u32 polls = ld32(counter) + 1;
                    st32(counter, polls);
                    if (polls >= kComboPolls)
                        st32(block + Block::kComboLatch, 1);
                }
            } else {
                st32(block + Block::kComboArmed, 1);
                st32(counter, 0);
            }
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80006D78);
    }
    ctx.gpr[3] = ld32(block + Block::kComboLatch);
}

// CheckResetRequest(block) -> 1 when either reset input asks for a reset.
void rt::f_80006E10(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006E10] && rt::fnEntry(ctx, 0x80006E10, idx::f_80006E10))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 block = ctx.gpr[3];
    ctx.lr = 0x80006E28;
    rt::f_80006D08(ctx);  // CheckResetButton
    if (ctx.gpr[3] != 0)
        return;
    ctx.gpr[3] = block;
    ctx.lr = 0x80006E3C;
    rt::f_80006D54(ctx);  // CheckResetCombo
    ctx.gpr[3] = ctx.gpr[3] != 0 ? 1 : 0;
}

// DiscMonitorReset: does not return. With a disc-error screen up, or without
// a readable disc, it takes the console's hot reset; otherwise it turns the
// shown picture grey, darkens it to black over 51 frames and restarts.
void rt::f_80006B98(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006B98] && rt::fnEntry(ctx, 0x80006B98, idx::f_80006B98))
        return;
    guest::Frame frame(ctx, kResetFrame);
    suspendOthers(ctx, 1, 0x80006BB0);
    ctx.gpr[3] = 1;
    ctx.lr = 0x80006BB8;
    rt::f_8004DBBC(ctx);  // GfxCoreSetSavedWord

    bool hot = ld32(kBlock + Block::kScreenUp) != 0;
    if (!hot) {
        ctx.lr = 0x80006BCC;
        rt::f_8002A1C0(ctx);  // DvdCheckDisk
        hot = ctx.gpr[3] == 0;
    }
    if (hot) {
        ctx.gpr[3] = kHotReset;
        ctx.gpr[4] = 0;
        ctx.gpr[5] = 0;
        ctx.lr = 0x80006BE8;
        rt::f_8002211C(ctx);  // OsResetSystem
    }

    callHook(ctx, Block::kPauseHook, 0, 0x80006C00);
    stopRumble(ctx, 0x80006C08);

    const u32 status = frame.at(kGpStatus);
    for (;;) {
        for (u32 i = 0; i < 5; ++i)
            ctx.gpr[3 + i] = status + i;
        ctx.lr = 0x80006C2C;
        lib::GfxGetGpStatus(ctx);
        if (ld8(status + kGpReadIdle) != 0 || ld8(status + kGpBreakpoint) != 0)
            break;
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80006C0C);
    }

    for (u32 f = 0; f < kFadeFrames; ++f) {
        ctx.lr = 0x80006C50;
        rt::f_8004CA18(ctx);  // XfbGetFront
        const u32 buffer = ctx.gpr[3];
        ctx.lr = 0x80006C58;
        rt::f_8004D070(ctx);  // RenderModeFbWidth
        const u32 width = ctx.gpr[3] & 0xFFFF;
        ctx.lr = 0x80006C60;
        rt::f_8004D084(ctx);  // RenderModeXfbHeight
        const u32 size = width * (ctx.gpr[3] & 0xFFFF) * 2;
        callHook(ctx, Block::kTickHook, 0, 0x80006C80);

        const u32 pairs = (size + 1) / 2;
        for (u32 p = 0; p < pairs; ++p) {
            const u32 at = buffer + 2 * p;
            const u32 luma = ld8(at);
            st8(at, luma > kFadeStep ? luma - kFadeStep : 0);
            st8(at + 1, kGreyChroma);
            if (rt::g_irqPending)
                rt::safepoint(ctx, 0x80006C90);
        }
        ctx.gpr[3] = buffer;
        ctx.gpr[4] = size;
        ctx.lr = 0x80006CC4;
        rt::f_8001DA7C(ctx);  // OsDCacheStoreRange
        ctx.lr = 0x80006CC8;
        rt::f_8002B64C(ctx);  // ViWaitForRetrace
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80006C48);
    }

    ctx.gpr[3] = 1;
    ctx.lr = 0x80006CD8;
    lib::ViSetBlack(ctx);
    ctx.lr = 0x80006CDC;
    lib::ViFlush(ctx);
    ctx.lr = 0x80006CE0;
    rt::f_8002B64C(ctx);  // ViWaitForRetrace
    ctx.gpr[3] = kRestart;
    ctx.gpr[4] = 0;
    ctx.gpr[5] = 0;
    ctx.lr = 0x80006CF4;
    rt::f_8002211C(ctx);  // OsResetSystem
}

// SuspendOtherThreads(suspend): suspends (nonzero) or resumes (0) every
// active thread with a nonzero priority; priority-0 threads, the monitor
// among them, keep running. Suspend counts nest, so calls must pair.
void rt::f_80006A8C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006A8C] && rt::fnEntry(ctx, 0x80006A8C, idx::f_80006A8C))
        return;
    guest::Frame frame(ctx, 0x20);
    const u32 suspend = ctx.gpr[3];
    ctx.lr = 0x80006AA4;
    rt::f_80020680(ctx);  // OSDisableInterrupts
    const u32 interrupts = ctx.gpr[3];
    for (u32 thread = ld32(boot::kActiveThreadQueue); thread != 0; thread = ld32(thread + boot::OsThread::kNextActive)) {
        if (ld32(thread + boot::OsThread::kPriority) != 0) {
            ctx.gpr[3] = thread;
            if (suspend) {
                ctx.lr = 0x80006AD0;
                rt::f_80024680(ctx);  // OsThreadSuspend
            } else {
                ctx.lr = 0x80006AD8;
                rt::f_800243F8(ctx);  // OsThreadResume
            }
        }
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x80006AB4);
    }
    ctx.gpr[3] = interrupts;
    ctx.lr = 0x80006AF0;
    rt::f_800206A8(ctx);  // OSRestoreInterrupts
}

// BootStopRumble: a hard stop of every controller's motor.
void rt::f_800071B8(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800071B8] && rt::fnEntry(ctx, 0x800071B8, idx::f_800071B8))
        return;
    guest::Frame frame(ctx, 0x10);
    for (u32 ch = 0; ch < Pad::kChannels; ++ch) {
        ctx.gpr[3] = ch;
        ctx.gpr[4] = kStopHard;
        ctx.lr = 0x800071D4 + 0xC * ch;
        rt::f_8002EE2C(ctx);  // PadControlMotor
    }
}

// GetLanguageIndex -> the column of the message images for the game's language.
void rt::f_80006B34(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006B34] && rt::fnEntry(ctx, 0x80006B34, idx::f_80006B34))
        return;
    using namespace boot::Language;
    switch (ld8(boot::kLanguage)) {
    case kGerman:
        ctx.gpr[3] = 1;
        break;
    case kFrench:
        ctx.gpr[3] = 2;
        break;
    case kItalian:
        ctx.gpr[3] = 3;
        break;
    case kSpanish:
        ctx.gpr[3] = 4;
        break;
    case kJapanese:
        ctx.gpr[3] = 5;
        break;
    default:
        ctx.gpr[3] = 0;
        break;
    }
}

// DiscMonitorSetFlag(n): drive state n is no longer handled.
void rt::f_80006A50(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006A50] && rt::fnEntry(ctx, 0x80006A50, idx::f_80006A50))
        return;
    const u32 n = ctx.gpr[3];
    if (n < 32)
        st32(kBlock + Block::kMask, ld32(kBlock + Block::kMask) | 1u << n);
}

// DiscMonitorClearFlag(n).
void rt::f_80006A70(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006A70] && rt::fnEntry(ctx, 0x80006A70, idx::f_80006A70))
        return;
    const u32 n = ctx.gpr[3];
    if (n < 32)
        st32(kBlock + Block::kMask, ld32(kBlock + Block::kMask) & ~(1u << n));
}

// DiscMonitorSetPaused(value): nonzero makes a requested reset wait; the
// game sets it while it writes the memory card.
void rt::f_80006A08(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006A08] && rt::fnEntry(ctx, 0x80006A08, idx::f_80006A08))
        return;
    st32(boot::kResetDeferral, ctx.gpr[3]);
}

// DiscMonitorSetTickHook(routine) -> the previous one.
void rt::f_80006A14(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006A14] && rt::fnEntry(ctx, 0x80006A14, idx::f_80006A14))
        return;
    const u32 old = ld32(kBlock + Block::kTickHook);
    st32(kBlock + Block::kTickHook, ctx.gpr[3]);
    ctx.gpr[3] = old;
}

// DiscMonitorSetPauseHook(routine) -> the previous one.
void rt::f_80006A2C(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006A2C] && rt::fnEntry(ctx, 0x80006A2C, idx::f_80006A2C))
        return;
    const u32 old = ld32(kBlock + Block::kPauseHook);
    st32(kBlock + Block::kPauseHook, ctx.gpr[3]);
    ctx.gpr[3] = old;
}

// GetActiveThreadQueue.
void rt::f_80006A44(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006A44] && rt::fnEntry(ctx, 0x80006A44, idx::f_80006A44))
        return;
    ctx.gpr[3] = boot::kActiveThreadQueue;
}
