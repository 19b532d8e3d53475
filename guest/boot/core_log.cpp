// The core services' message log: a 512-byte ring of texts with a table of
// where the last sixteen began, the formatted message call that keeps a text
// in it and hands it to the output hook, the hook printer that only hands it
// on, and four small routines of the core services.
#include "guest/boot/boot_data.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"
#include "guest/common/varargs.h"
#include "runtime/log.h"

namespace {

constexpr u32 kLogEntries = 16;

// The frame of the two formatting routines. The guest keeps a text of at
// most 127 characters in a buffer of 128 (132 for the hook printer), but its
// formatter has no length limit: the buffer opens a room of 1056 bytes, so a
// text of up to 1055 characters is formatted inside the frame and recognised
// as too long before it damages anything.
constexpr u32 kPrintfFrame = 0x4A0;
constexpr u32 kPrintfList = 0x08;
constexpr u32 kPrintfSave = 0x18;
constexpr u32 kPrintfText = 0x78;
constexpr u32 kTextRoom = 0x420;
static_assert(kPrintfText + kTextRoom <= kPrintfFrame);
constexpr u32 kLongestText = 127;

// Where the program stops after reporting a text that is too long: no memory
// backs it, so the runtime's handling of guest faults ends the program.
constexpr u32 kStopAddress = 1;

}  // namespace

// CoreLogAppend(text): the text and its zero byte go to the ring, wrapping at
// its end, and its start to the table. Older texts are overwritten without
// notice, so a table entry may point into a text partly overwritten.
void rt::f_8000D040(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D040] && rt::fnEntry(ctx, 0x8000D040, idx::f_8000D040))
        return;
    u32 text = ctx.gpr[3];
    const u32 index = ld32(boot::kLogStartIndex);
    u32 pos = ld32(boot::kLogWritePos);
    st32(boot::kLogStarts + 4 * index, pos);
    st32(boot::kLogStartIndex, (index + 1) % kLogEntries);
    for (;;) {
        const u32 c = ld8(text++);
        st8(pos++, c);
        if (pos == boot::kLogRingEnd)
            pos = boot::kLogRing;
        if (c == 0)
            break;
        if (rt::g_irqPending)
            rt::safepoint(ctx, 0x8000D074);
    }
    st32(boot::kLogWritePos, pos);
}

// CoreHookPrintf(format, ...) -> 0: formats and hands the text to the output
// hook unless the hook is off. A text of 128 characters or more is reported
// with the too-long format and stops the program. The report comes through
// this routine too; when it is itself too long it is not reported again.
void rt::f_8000D128(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D128] && rt::fnEntry(ctx, 0x8000D128, idx::f_8000D128))
        return;
    guest::Frame frame(ctx, kPrintfFrame);
    const u32 format = ctx.gpr[3];
    const u32 list = frame.at(kPrintfList);
    const u32 save = frame.at(kPrintfSave);
    const u32 text = frame.at(kPrintfText);
    guest::saveVarArgs(ctx, save);
    guest::startVaList(list, 1, frame.callerSp(), save);

    ctx.gpr[3] = text;
    ctx.gpr[4] = format;
    ctx.gpr[5] = list;
    ctx.lr = 0x8000D1A0;
    rt::f_8001266C(ctx);  // CVsprintf
    ctx.gpr[3] = text;
    ctx.lr = 0x8000D1A8;
    rt::f_80014B68(ctx);  // CStrLen
    const u32 length = ctx.gpr[3];

    if (length > kLongestText) {
        if (format != boot::kLogTooLongFormat) {
            ctx.gpr[3] = boot::kLogTooLongFormat;
            ctx.gpr[4] = text;
            guest::flagNoFloatArgs(ctx);
            ctx.lr = 0x8000D1C4;
            rt::f_8000D128(ctx);  // CoreHookPrintf
        } else {
            rt::logf("boot", "the report of a text too long for the output hook is too long itself (%u characters)",
                     length);
        }
        st32(kStopAddress, 0);
    }

    if (ld32(boot::kLogHookOff) == 0) {
        ctx.gpr[3] = text;
        ctx.lr = 0x8000D1F0;
        rt::dispatch(ctx, ld32(boot::kLogHook));
    }
    ctx.gpr[3] = 0;
}

// CoreLogPrintf(format, ...) -> 0: the text goes to the ring and, unless the
// hook is off, to the output hook. A text of 128 characters or more is
// reported to the log and through the hook printer, and stops the program;
// the hook printer does not report its own report again, however long.
void rt::f_8000D214(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D214] && rt::fnEntry(ctx, 0x8000D214, idx::f_8000D214))
        return;
    guest::Frame frame(ctx, kPrintfFrame);
    const u32 format = ctx.gpr[3];
    const u32 list = frame.at(kPrintfList);
    const u32 save = frame.at(kPrintfSave);
    const u32 text = frame.at(kPrintfText);
    guest::saveVarArgs(ctx, save);
    guest::startVaList(list, 1, frame.callerSp(), save);

    ctx.gpr[3] = text;
    ctx.gpr[4] = format;
    ctx.gpr[5] = list;
    ctx.lr = 0x8000D28C;
    rt::f_8001266C(ctx);  // CVsprintf
    ctx.gpr[3] = text;
    ctx.lr = 0x8000D294;
    rt::f_80014B68(ctx);  // CStrLen

    if (ctx.gpr[3] > kLongestText) {
        ctx.gpr[3] = boot::kLogTooLongFormat;
        ctx.gpr[4] = text;
        guest::flagNoFloatArgs(ctx);
        ctx.lr = 0x8000D2B0;
        rt::f_8001E8F8(ctx);  // OSReport
        ctx.gpr[3] = boot::kLogTooLongFormat;
        ctx.gpr[4] = text;
        guest::flagNoFloatArgs(ctx);
        ctx.lr = 0x8000D2C0;
        rt::f_8000D128(ctx);  // CoreHookPrintf
        st32(kStopAddress, 0);
    }

    ctx.gpr[3] = text;
    ctx.lr = 0x8000D2CC;
    rt::f_8000D040(ctx);  // CoreLogAppend
    if (ld32(boot::kLogHookOff) == 0) {
        ctx.gpr[3] = text;
        ctx.lr = 0x8000D2EC;
        rt::dispatch(ctx, ld32(boot::kLogHook));
    }
    ctx.gpr[3] = 0;
}

// CoreSetHandler(routine): the core services' start stores 0x8000D928 here.
void rt::f_8000D0C8(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D0C8] && rt::fnEntry(ctx, 0x8000D0C8, idx::f_8000D0C8))
        return;
    st32(boot::kCoreHandler, ctx.gpr[3]);
}

// CoreNoOp.
void rt::f_8000D0D4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D0D4] && rt::fnEntry(ctx, 0x8000D0D4, idx::f_8000D0D4))
        return;
}

// CoreDebugLogValue(value): a silent log line.
void rt::f_8000D0D8(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D0D8] && rt::fnEntry(ctx, 0x8000D0D8, idx::f_8000D0D8))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.gpr[4] = ctx.gpr[3];
    ctx.gpr[3] = boot::kDebugValueFormat;
    guest::flagNoFloatArgs(ctx);
    ctx.lr = 0x8000D0F8;
    rt::f_800065BC(ctx);  // BootDebugLog
}

// CoreDebugLogValueB(value): nothing calls it.
void rt::f_8000D108(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_8000D108] && rt::fnEntry(ctx, 0x8000D108, idx::f_8000D108))
        return;
    guest::Frame frame(ctx, 0x10);
    ctx.lr = 0x8000D118;
    rt::f_8000D0D8(ctx);  // CoreDebugLogValue
}
