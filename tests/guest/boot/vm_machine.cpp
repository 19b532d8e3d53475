// The virtual memory's test machine.
#include "tests/guest/boot/vm_machine.h"

#include "guest/common/guest.h"
#include "runtime/cpu_ops.h"
#include "runtime/events.h"
#include "runtime/hw/dsp.h"
#include "runtime/hw/hw.h"
#include "runtime/io.h"
#include "runtime/mmu.h"

namespace {

// The word where the OS keeps the effective address of the current context.
constexpr u32 kCurrentContext = 0x800000D4;
constexpr u32 kDspControl = 0xCC00500A;
constexpr u32 kAramInterrupt = 0x20;
constexpr u32 kAramBusy = 0x200;
constexpr u32 kContextSize = 0x2C8;

constexpr u32 kOtherInterrupts = 0x88;  // AI and DSP: written as 0 they stay as they are

void dspWrite16(u32 offset, u32 value) { rt::ioWrite(0xCC005000 + offset, value, 2); }

void clearAramInterrupt()
{
    const u32 control = rt::ioRead(kDspControl, 2);
    // These flags clear when written as 1, so writing the read value back unmasked would also drop
    // a pending AI or DSP interrupt.
    rt::ioWrite(kDspControl, (control & ~kOtherInterrupts) | kAramInterrupt, 2);
}

}  // namespace

VmMachine::VmMachine(GuestFixture& fx, u32 frames) : m_fx(fx)
{
    // Comes first, since the register accesses below go through this bus.
    rt::setIoBus(rt::hwRead, rt::hwWrite);
    clearAramInterrupt();  // no flag left from before
    m_arena = fx.alloc(0x200000, 0x1000) + 0x1000;  // a start on no 64 KiB boundary
    fx.w32(kCurrentContext, fx.alloc(kContextSize, 8));
    fx.w32(0x8027DF68, 1);  // the sweep flag as the boot program's data has it

    fake(0x80020680, [](rt::Ctx& c) { c.gpr[3] = 0; });  // OSDisableInterrupts
    fake(0x800206A8);                                    // OSRestoreInterrupts
    // Getter and setter share m_arena, so what the set-up takes from the arena stays taken at the
    // next read.
    fake(0x8001D734, [this](rt::Ctx& c) { c.gpr[3] = m_arena; });
    fake(0x8001D744, [this](rt::Ctx& c) { m_arena = c.gpr[3]; });
    for (u32 cacheCall : {0x8001DA7Cu, 0x8001DAACu, 0x8001DA4Cu, 0x8001DA20u})
        fake(cacheCall);
    fake(0x8001E4A4);  // OSClearContext
    fake(0x8001E2AC, [](rt::Ctx& c) { st32(kCurrentContext, c.gpr[3]); });  // OSSetCurrentContext
    // Read at call time, so setTimeBase acts on the next fault.
    fake(0x80024AA4, [this](rt::Ctx& c) { c.gpr[3] = m_timeBase; });     // OsTimeBaseLowGet

    // Runs only once the OS calls it makes are faked. Four frames ask for a pool of 0x4000 bytes.
    fx.call(rt::f_800055E0, {frames * 0x1000, kAramBacking, kBackingSize});  // VMSetup
    fx.call(rt::f_80048A10, {1});                                           // VMSetReplaceMode
    fx.call(rt::f_80048D2C, {kWindow, kBackingSize});                       // VMAllocBacking
}

// Undoes state the runtime holds outside the machine. The fixture must still be alive, so declare
// it before the machine.
VmMachine::~VmMachine()
{
    rt::mtspr(m_fx.ctx, rt::spr::kSdr1, 0);
    rt::setIoBus(nullptr, nullptr);
    rt::unschedule(4);
}

GuestFixture::Fake& VmMachine::fake(u32 addr, std::function<void(rt::Ctx&)> body)
{
    GuestFixture::Fake& f = m_fx.fake(addr, std::move(body));
    m_fakes.push_back(&f);
    return f;
}

void VmMachine::forgetCalls()
{
    // Only the records go; the fakes stay installed.
    for (GuestFixture::Fake* f : m_fakes)
        f->calls.clear();
}

u32 VmMachine::poolBase() const { return m_fx.r32(0x801E8004); }

u32 VmMachine::slotPage(u32 slot) const { return m_fx.r32(m_fx.r32(0x8027E484) + 4 * slot); }

u32 VmMachine::pte(u32 page, u32 word) const
{
    // The entry is found without a search: address bits 12-21 pick a 64-byte group and bits 22-24
    // one of its eight entries. Page 0x7F0A3000 gives 0x28C0 | 0x20, offset 0x28E0.
    const u32 entry = m_fx.r32(0x8027E480) | ((page >> 6) & 0xFFC0) | ((page >> 19) & 0x38);
    return m_fx.r32(entry + 4 * word);
}

u32 VmMachine::backingAddress(u32 page) const
{
    // One word per page, indexed by 13 bits of page number, so 0x7F000000 is entry 0x1000. The top
    // bit is the flag inAram reads.
    return m_fx.r32(m_fx.r32(0x8027E474) + 4 * ((page >> 12) & 0x1FFF)) & 0x7FFFFFFF;
}

bool VmMachine::inAram(u32 page) const { return m_fx.r32(m_fx.r32(0x8027E474) + 4 * ((page >> 12) & 0x1FFF)) >> 31; }

u8* VmMachine::aram(u32 address) const { return rt::aramBase() + address; }

bool VmMachine::aramInterruptPending() const { return rt::ioRead(kDspControl, 2) & kAramInterrupt; }

void VmMachine::raiseAramInterrupt()
{
    const u32 buffer = m_fx.alloc(32, 32);
    dspWrite16(0x20, buffer >> 16);
    dspWrite16(0x22, buffer & 0xFFFF);
    dspWrite16(0x24, 0);
    dspWrite16(0x26, 0x20);
    dspWrite16(0x28, 0x8000);  // ARAM to main memory
    // Writing the low half of the length starts the transfer, so it comes last.
    dspWrite16(0x2A, 32);
    while (rt::ioRead(kDspControl, 2) & kAramBusy) {
    }
}
