// The boot program's main routine and its init sequence: virtual memory on
// ARAM first, then the system, the language, the disc monitor, the vertex
// formats and the boot screen; then the game module is loaded and entered.
#include "guest/boot/boot_data.h"
#include "guest/boot/disc_monitor_block.h"
#include "guest/boot/library.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"

namespace {

// The console's language setting (0 English, 1 German, 2 French, 3 Spanish,
// 4 Italian, 5 Dutch) as the game's code; Dutch and unknown values give English.
u32 languageOfConsole(u32 setting)
{
    using namespace boot::Language;
    switch (setting) {
    case 1:
        return kGerman;
    case 2:
        return kFrench;
    case 3:
        return kSpanish;
    case 4:
        return kItalian;
    default:
        return kEnglish;
    }
}

}  // namespace

// BootMain: runs once from the start-up code. The module's prolog never
// returns in practice; if the load fails, so does this.
void rt::f_80006958(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006958] && rt::fnEntry(ctx, 0x80006958, idx::f_80006958))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x80006968;
    rt::f_800064A0(ctx);  // BootInit
    ctx.lr = 0x8000696C;
    rt::f_80006814(ctx);  // LoadGameModule
}

// BootInit. The boot block goes to the base of the virtual range before
// anything else uses the range: the disc monitor draws its images from there.
void rt::f_800064A0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800064A0] && rt::fnEntry(ctx, 0x800064A0, idx::f_800064A0))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x800064B0;
    rt::f_800069AC(ctx);  // SetupVirtualMemory
    ctx.lr = 0x800064B4;
    rt::f_800066EC(ctx);  // BootNoOp4

    ctx.gpr[3] = boot::kVirtualBase;
    ctx.gpr[4] = boot::kBootBlock;
    ctx.gpr[5] = boot::kBootBlockSize;
    ctx.lr = 0x800064CC;
    rt::f_8000519C(ctx);  // memcpy

    ctx.gpr[3] = boot::kBootBlock;
    ctx.gpr[4] = boot::kSystemInitSize;
    ctx.lr = 0x800064DC;
    rt::f_8004AC68(ctx);  // SystemInit

    ctx.lr = 0x800064E0;
    rt::f_8004DB8C(ctx);  // GetGfxState
    const u32 region = ld8(ctx.gpr[3] + boot::kDiscIdRegion);
    u32 language = boot::Language::kEnglish;
    if (region == 'P') {
        ctx.lr = 0x80006504;
        rt::f_800231EC(ctx);  // OsGetLanguage
        language = languageOfConsole(ctx.gpr[3]);
    } else if (region == 'J') {
        language = boot::Language::kJapanese;
    }
    st8(boot::kLanguage, language);

    ctx.gpr[3] = boot::kVirtualBase;
    ctx.lr = 0x8000658C;
    rt::f_800070E4(ctx);  // DiscMonitorStart
    ctx.lr = 0x80006590;
    rt::f_80006B08(ctx);  // GetDiscNumber
    ctx.lr = 0x80006594;
    rt::f_80005A18(ctx);  // BootSetupVertexFormats
    ctx.lr = 0x80006598;
    rt::f_80006040(ctx);  // BootScreen
}

// BootNoOp4.
void rt::f_800066EC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800066EC] && rt::fnEntry(ctx, 0x800066EC, idx::f_800066EC))
        return;
}

// DiscMonitorStart(images): the monitor thread exists once however often
// this runs; its block is cleared every time.
void rt::f_800070E4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800070E4] && rt::fnEntry(ctx, 0x800070E4, idx::f_800070E4))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 images = ctx.gpr[3];

    ctx.gpr[3] = boot::kDiscMonitorBlock;
    ctx.gpr[4] = 0;
    ctx.gpr[5] = boot::DiscMonitorBlock::kSize;
    ctx.lr = 0x80007104;
    rt::f_800050B4(ctx);  // CMemSet

    ctx.gpr[3] = 1;
    ctx.lr = 0x8000710C;
    lib::DvdSetAutoFatalMessaging(ctx);

    if (ld32(boot::kDiscMonitorCreated) != 0)
        return;
    ctx.gpr[3] = boot::kDiscMonitorThread;
    ctx.gpr[4] = 0x80006E60;  // DiscMonitorThread
    ctx.gpr[5] = images;
    ctx.gpr[6] = boot::kDiscMonitorThread;  // the stack's top
    ctx.gpr[7] = boot::kDiscMonitorStackSize;
    ctx.gpr[8] = 0;  // the most urgent priority
    ctx.gpr[9] = 1;  // detached
    ctx.lr = 0x8000714C;
    rt::f_80023F70(ctx);  // OsThreadCreate
    ctx.gpr[3] = boot::kDiscMonitorThread;
    ctx.lr = 0x80007158;
    rt::f_800243F8(ctx);  // OsThreadResume
    st32(boot::kDiscMonitorCreated, 1);
}

// GetDiscNumber: also called by the game module after a disc change; the
// module reads the word, not r3.
void rt::f_80006B08(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006B08] && rt::fnEntry(ctx, 0x80006B08, idx::f_80006B08))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x80006B18;
    rt::f_8002A1B8(ctx);  // DvdGetCurrentDiskId
    st32(boot::kDiscNumber, ld8(ctx.gpr[3] + boot::kDiscIdDiscNumber));
}
