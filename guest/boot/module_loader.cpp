// The game module loader: picks the module's file by the disc's region
// letter, reads it into main memory, copies it into the virtual range at
// 0x7F008000, links it, checks that its resident part is small enough, and
// runs its prolog.
#include "guest/boot/boot_data.h"
#include "guest/boot/dvd_file_info.h"
#include "guest/boot/library.h"
#include "guest/boot/module_header.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"
#include "guest/common/varargs.h"
#include "runtime/log.h"

namespace {

// LoadModule's frame.
constexpr u32 kLoadFrame = 0x50;
constexpr u32 kFileInfo = 0x08;

// LoadGameModule's frame: the fatal message and the two colour records.
constexpr u32 kGameFrame = 0x118;
constexpr u32 kFatalText = 0x08;  // 260 bytes
constexpr u32 kForeground = 0x10C;
constexpr u32 kBackground = 0x110;

constexpr u32 kReadPriority = 2;
constexpr u32 kAllocReport = 1;  // MemAlloc runs the heap check when it fails

// The case blocks of the region jump table and the path pair each loads.
struct RegionCase {
    u32 code;
    u32 pair;
};
constexpr RegionCase kRegionCases[] = {
    {0x80006858, boot::kModulePaths + 0x00},
    {0x8000686C, boot::kModulePaths + 0x08},
    {0x80006880, boot::kModulePaths + 0x10},
    {0x80006894, boot::kModulePaths + 0x18},
};

void memAlloc(rt::Ctx& ctx, u32 returnAddress, u32 size, u32 line)
{
    ctx.gpr[3] = size;
    ctx.gpr[4] = kAllocReport;
    ctx.gpr[5] = boot::kLoaderSourceFile;
    ctx.gpr[6] = line;
    ctx.lr = returnAddress;
    rt::f_8004DD4C(ctx);  // MemAlloc
}

}  // namespace

// LoadModule(path, destination, limit) -> destination, or 0 when the file
// is missing, too large after rounding to 32 bytes, has no read buffer or
// cannot be read. The disc cannot transfer into the virtual range, hence the
// read into main memory first. The file-info record is not closed.
void rt::f_800066F8(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800066F8] && rt::fnEntry(ctx, 0x800066F8, idx::f_800066F8))
        return;
    guest::Frame frame(ctx, kLoadFrame);
    const u32 path = ctx.gpr[3];
    const u32 dest = ctx.gpr[4];
    const u32 limit = ctx.gpr[5];
    const u32 info = frame.at(kFileInfo);

    ctx.gpr[3] = path;
    ctx.gpr[4] = info;
    ctx.lr = 0x8000671C;
    rt::f_8002768C(ctx);  // DvdOpen
    if ((ctx.gpr[3] & 0xFF) == 0) {
        ctx.gpr[3] = 0;
        return;
    }
    const u32 size = (ld32(info + boot::DvdFileInfo::kLength) + 31) & ~31u;
    if (size > limit) {
        ctx.gpr[3] = 0;
        return;
    }

    memAlloc(ctx, 0x80006750, size, 123);
    const u32 buffer = ctx.gpr[3];
    if (buffer == 0)
        return;

    ctx.gpr[3] = info;
    ctx.gpr[4] = buffer;
    ctx.gpr[5] = size;
    ctx.gpr[6] = 0;
    ctx.gpr[7] = kReadPriority;
    ctx.lr = 0x80006774;
    lib::DvdReadPrio(ctx);
    if (s32(ctx.gpr[3]) <= 0) {
        ctx.gpr[3] = 0;
        return;
    }

    ctx.gpr[3] = dest;
    ctx.gpr[4] = buffer;
    ctx.gpr[5] = size;
    ctx.lr = 0x80006790;
    rt::f_8000519C(ctx);  // memcpy
    ctx.gpr[3] = buffer;
    ctx.gpr[4] = boot::kLoaderSourceFile;
    ctx.gpr[5] = 131;
    ctx.lr = 0x800067A4;
    rt::f_8004DDC0(ctx);  // MemFree

    memAlloc(ctx, 0x800067B8, ld32(dest + boot::ModuleHeader::kBssSize), 132);
    ctx.gpr[4] = ctx.gpr[3];
    ctx.gpr[3] = dest;
    ctx.lr = 0x800067C4;
    rt::f_8002148C(ctx);  // OSLink
    ctx.gpr[3] = dest;
}

// LoadGameModule: does not return once the module runs; returns when the
// module cannot be loaded.
void rt::f_80006814(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006814] && rt::fnEntry(ctx, 0x80006814, idx::f_80006814))
        return;
    guest::Frame frame(ctx, kGameFrame);
    ctx.lr = 0x80006828;
    rt::f_8004DB8C(ctx);  // GetGfxState
    const u32 region = ld8(ctx.gpr[3] + boot::kDiscIdRegion);

    // The letter picks a case block through the jump table; each block loads
    // its pair of paths. A disc that passes the runtime's identification has
    // a letter with a pair.
    const u32 letter = region - 'E';
    const u32 code = letter < boot::kRegionCases ? ld32(boot::kRegionJumpTable + 4 * letter) : boot::kRegionCaseEnd;
    u32 pair = 0;
    for (const RegionCase& c : kRegionCases)
        if (c.code == code)
            pair = c.pair;
    if (pair == 0 && code != boot::kRegionCaseEnd) {
        // A case address of other data: followed as the guest's jump would be,
        // continuing this routine where that code returns.
        ctx.gpr[3] = boot::kRegionJumpTable;
        ctx.lr = frame.returnAddress();
        rt::dispatch(ctx, code);
        return;
    }
    if (pair == 0) {
        rt::logf("boot", "no game module for the disc's region letter %02X", region);
        return;
    }
    const u32 path = ld32(pair);

    ctx.gpr[3] = ld32(pair + 4);
    ctx.lr = 0x800068AC;
    rt::f_800066F0(ctx);  // BootReturnZero1

    ctx.gpr[3] = path;
    ctx.gpr[4] = boot::kModuleBase;
    ctx.gpr[5] = boot::kModuleLimit;
    ctx.lr = 0x800068C0;
    rt::f_800066F8(ctx);  // LoadModule
    const u32 base = ctx.gpr[3];
    if (base == 0)
        return;

    const u32 fixedSize = ld32(base + boot::ModuleHeader::kFixEnd) - base;
    if (fixedSize > boot::kFixedLimit) {
        const u32 text = frame.at(kFatalText);
        ctx.gpr[3] = text;
        ctx.gpr[4] = boot::kFixedTooLargeFormat;
        ctx.gpr[5] = path;
        ctx.gpr[6] = boot::kFixedLimit;
        ctx.gpr[7] = fixedSize;
        ctx.gpr[8] = fixedSize - boot::kFixedLimit;
        guest::flagNoFloatArgs(ctx);
        ctx.lr = 0x80006900;
        rt::f_8001258C(ctx);  // CSprintf
        st32(frame.at(kForeground), ld32(boot::kFatalForeground));
        st32(frame.at(kBackground), ld32(boot::kFatalBackground));
        ctx.gpr[3] = frame.at(kForeground);
        ctx.gpr[4] = frame.at(kBackground);
        ctx.gpr[5] = text;
        ctx.lr = 0x80006920;
        lib::OsFatal(ctx);
        return;
    }

    ctx.gpr[3] = base;
    ctx.lr = 0x80006930;
    rt::f_800067E0(ctx);  // RunModuleProlog
}

// RunModuleProlog(module base) -> what the prolog returns. The game's
// prolog starts its main thread and keeps this one waiting.
void rt::f_800067E0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800067E0] && rt::fnEntry(ctx, 0x800067E0, idx::f_800067E0))
        return;
    guest::Frame frame(ctx, 0x10);
    const u32 prolog = ld32(ctx.gpr[3] + boot::ModuleHeader::kProlog);
    st32(boot::kLastProlog, prolog);
    ctx.lr = 0x80006800;
    rt::dispatch(ctx, prolog);
}

// BootReturnZero1.
void rt::f_800066F0(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800066F0] && rt::fnEntry(ctx, 0x800066F0, idx::f_800066F0))
        return;
    ctx.gpr[3] = 0;
}
