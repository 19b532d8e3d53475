// The virtual memory end to end: the boot program's set-up and page-fault
// service and the VM library over the runtime's MMU, with ARAM behind the
// DSP's DMA registers. The OS calls they make are faked: interrupts, the
// arena, the caches, the current context and the time base.
#pragma once

#include <functional>
#include <vector>

#include "tests/support/guest_fixture.h"

class VmMachine {
public:
    static constexpr u32 kWindow = 0x7F000000;
    static constexpr u32 kBackingSize = 0x100000;  // 256 pages from kAramBacking
    static constexpr u32 kAramBacking = 0x584000;

    // A pool of `frames` frames; the first sweep takes them in order.
    VmMachine(GuestFixture& fx, u32 frames);
    ~VmMachine();
    VmMachine(const VmMachine&) = delete;
    VmMachine& operator=(const VmMachine&) = delete;

    // What the time base's lower word reads, which picks victims after the sweep.
    void setTimeBase(u32 low) { m_timeBase = low; }

    u32 poolBase() const;
    u32 slotPage(u32 slot) const;                 // the slot map's word
    u32 pte(u32 page, u32 word) const;            // a word of the page's entry
    u32 backingAddress(u32 page) const;           // its ARAM address
    bool inAram(u32 page) const;
    u8* aram(u32 address) const;

    // The ARAM interrupt flag of the DSP control register.
    bool aramInterruptPending() const;
    // Runs a small DMA to completion, leaving the ARAM interrupt pending.
    void raiseAramInterrupt();

    // Drops what the fakes of the OS calls recorded, which a long run
    // would otherwise pile up.
    void forgetCalls();

private:
    GuestFixture::Fake& fake(u32 addr, std::function<void(rt::Ctx&)> body = {});

    GuestFixture& m_fx;
    std::vector<GuestFixture::Fake*> m_fakes;
    u32 m_arena = 0;
    u32 m_timeBase = 0;
};
