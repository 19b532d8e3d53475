// Host routines for the console OS calls of the boot program whose guest
// addresses are not known: the current thread, the instruction cache, the
// tick, the progressive-scan flag of the console's settings, the reset
// switch and the fatal-error screen. Registers are reached through the guest
// access rule, as the library's own code reaches them.
#include "guest/boot/library.h"

#include <string>

#include "guest/boot/boot_data.h"
#include "guest/boot/library_regs.h"
#include "guest/common/access.h"
#include "runtime/events.h"
#include "runtime/log.h"

namespace {

// The console's settings block (SRAM): its checksum pair covers the four
// halfwords from kSramChecksummed; the flags byte holds the progressive bit.
constexpr u32 kSramChecksum = 0x00;
constexpr u32 kSramInverse = 0x02;
constexpr u32 kSramChecksummed = 0x0C;
constexpr u32 kSramChecksummedEnd = 0x14;
constexpr u32 kSramFlags = 0x13;
constexpr u32 kProgressiveFlag = 0x80;

using Sram = u8[boot::regs::kSramSize];

void exiSelectSram()
{
    using namespace boot::regs;
    const u32 keep = ld32(kExi0Control) & kExiKeepMasks;
    st32(kExi0Control, keep | kExiSelectDevice1 | kExiClock8MHz);
}

void exiDeselect()
{
    using namespace boot::regs;
    st32(kExi0Control, ld32(kExi0Control) & kExiKeepMasks);
}

// Immediate transfers complete inside the register write under emulation,
// so no transfer is polled for.
void exiWriteWord(u32 value)
{
    st32(boot::regs::kExi0Data, value);
    st32(boot::regs::kExi0Transfer, boot::regs::kExiWrite4);
}

u32 exiReadWord()
{
    st32(boot::regs::kExi0Transfer, boot::regs::kExiRead4);
    return ld32(boot::regs::kExi0Data);
}

void readSram(Sram& sram)
{
    exiSelectSram();
    exiWriteWord(boot::regs::kSramReadAddress);
    for (u32 i = 0; i < boot::regs::kSramSize; i += 4) {
        const u32 word = exiReadWord();
        for (u32 k = 0; k < 4; ++k)
            sram[i + k] = u8(word >> (24 - 8 * k));
    }
    exiDeselect();
}

void writeSram(Sram& sram)
{
    u32 sum = 0;
    u32 inverse = 0;
    for (u32 i = kSramChecksummed; i < kSramChecksummedEnd; i += 2) {
        const u32 half = u32(sram[i]) << 8 | sram[i + 1];
        sum += half;
        inverse += ~half & 0xFFFF;
    }
    sram[kSramChecksum] = u8(sum >> 8);
    sram[kSramChecksum + 1] = u8(sum);
    sram[kSramInverse] = u8(inverse >> 8);
    sram[kSramInverse + 1] = u8(inverse);

    exiSelectSram();
    exiWriteWord(boot::regs::kSramWriteAddress);
    for (u32 i = 0; i < boot::regs::kSramSize; i += 4)
        exiWriteWord(u32(sram[i]) << 24 | u32(sram[i + 1]) << 16 | u32(sram[i + 2]) << 8 | sram[i + 3]);
    exiDeselect();
}

void osGetCurrentThread(rt::Ctx& ctx) { ctx.gpr[3] = ld32(boot::kCurrentThread); }

// Recompiled code has no instruction cache to drop.
// FIXME: pass the range to the processor operations' icbi once they exist,
// so the changed-code watcher sees code pages loaded from ARAM.
void osICacheInvalidateRange(rt::Ctx&) {}

// FIXME: add the guest's own time-base offset (written through TBL) once the
// processor operations keep it.
void osGetTick(rt::Ctx& ctx) { ctx.gpr[3] = u32(rt::tbNow()); }

void osGetProgressiveMode(rt::Ctx& ctx)
{
    Sram sram{};
    readSram(sram);
    ctx.gpr[3] = (sram[kSramFlags] & kProgressiveFlag) ? 1 : 0;
}

void osSetProgressiveMode(rt::Ctx& ctx)
{
    Sram sram{};
    readSram(sram);
    const u8 flags = ctx.gpr[3] ? u8(sram[kSramFlags] | kProgressiveFlag) : u8(sram[kSramFlags] & ~kProgressiveFlag);
    if (flags == sram[kSramFlags])
        return;
    sram[kSramFlags] = flags;
    writeSram(sram);
}

void osGetResetButton(rt::Ctx& ctx)
{
    const u32 cause = ld32(boot::regs::kPiCause);
    ctx.gpr[3] = (cause & boot::regs::kPiResetSwitchReleased) ? 0 : 1;
}

// The console's fatal-error screen: the program ends with the game's text.
void osFatal(rt::Ctx& ctx)
{
    std::string text;
    for (u32 a = ctx.gpr[5]; text.size() < 1024; ++a) {
        const char c = char(ld8(a));
        if (!c)
            break;
        text += c;
    }
    rt::fatal("the game stopped on its fatal-error screen: %s", text.c_str());
}

}  // namespace

const guest::HostRoutine lib::OsGetCurrentThread{"OsGetCurrentThread", osGetCurrentThread};
const guest::HostRoutine lib::OsICacheInvalidateRange{"OsICacheInvalidateRange", osICacheInvalidateRange};
const guest::HostRoutine lib::OsGetTick{"OsGetTick", osGetTick};
const guest::HostRoutine lib::OsGetProgressiveMode{"OsGetProgressiveMode", osGetProgressiveMode};
const guest::HostRoutine lib::OsSetProgressiveMode{"OsSetProgressiveMode", osSetProgressiveMode};
const guest::HostRoutine lib::OsGetResetButton{"OsGetResetButton", osGetResetButton};
const guest::HostRoutine lib::OsFatal{"OsFatal", osFatal};
