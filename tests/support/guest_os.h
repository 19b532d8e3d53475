// A small guest operating system for tests of guest threads and exceptions,
// written from what the runtime expects of the console's: thread records that
// begin with a GuestThreadContext, a round-robin SelectThread whose context
// save is the resumable save of recompiled code, the guest's own bodies of
// OSSaveContext and OSInitContext behind the runtime's replacements, and a
// harness that runs a test body as guest thread 0 on its fiber.
#pragma once

#include <functional>

#include "runtime/ctx.h"
#include "tests/support/guest_fixture.h"

namespace guest_os {

// Low-memory words of the operating system.
constexpr u32 kCurrentContext = 0x800000D4;  // read by the exception delivery
constexpr u32 kFirstThread = 0x800000DC;     // list of all threads
constexpr u32 kCurrentThread = 0x800000E4;
constexpr u32 kHandlerTable = 0x80003000;   // + 4 x exception number

// GuestThreadContext, big-endian.
namespace context {
constexpr u32 kGpr = 0x000;
constexpr u32 kCr = 0x080;
constexpr u32 kLr = 0x084;
constexpr u32 kCtr = 0x088;
constexpr u32 kXer = 0x08C;
constexpr u32 kFpr = 0x090;  // f0-f31 as doubles
constexpr u32 kFpscr = 0x194;
constexpr u32 kSrr0 = 0x198;
constexpr u32 kSrr1 = 0x19C;
constexpr u32 kState = 0x1A2;  // u16; bit 1: saved by an exception
constexpr u32 kGqr = 0x1A4;
constexpr u32 kSize = 0x2C8;
}  // namespace context

// A thread record: its context, then the scheduler's own fields.
namespace thread {
constexpr u32 kState = 0x2C8;  // u16
constexpr u32 kNext = 0x2CC;   // the next thread of the list, or 0
constexpr u32 kSize = 0x2D0;
constexpr u16 kReady = 1;
constexpr u16 kRunning = 2;
constexpr u16 kEnded = 4;
}  // namespace thread

constexpr u32 kThreadMsr = 0x9032;  // EE, ME, IR, DR and RI: how new threads start
constexpr u32 kThreadStackSize = 0x10000;

// Guest function addresses that tests give to their own code; the fixture
// stands in for each, so which game function lives there does not matter.
constexpr u32 kBootEntry = 0x800055E0;
constexpr u32 kExitThread = 0x8001DD58;
constexpr u32 kThreadEntry = 0x8001D734;
constexpr u32 kOtherEntry = 0x8001D744;
constexpr u32 kHandler = 0x8001DA20;

// OSYieldThread and SelectThread. With saveCurrent the running thread is
// saved (resumably) and stays ready; selectThread returns to it, with r3 = 1,
// once it is picked again. Without, it never returns. yield keeps the
// caller's LR, as a guest caller's epilogue would.
void yield(rt::Ctx& ctx);
void selectThread(rt::Ctx& ctx, bool saveCurrent);

class GuestOs {
public:
    // Installs the thread exit routine at kExitThread.
    explicit GuestOs(GuestFixture& fx);

    // A record for the running thread (the one that boots), made current.
    u32 adoptRunningThread();
    // A ready thread that starts at entry with r3 = arg, on a stack of its
    // own, and ends in the exit routine when entry returns.
    u32 createThread(rt::Ctx& ctx, u32 entry, u32 arg);

private:
    GuestFixture& m_fx;
};

// Runs body as guest thread 0 on fiber 0 of a fresh thread layer; returns
// when body returns, leaving every other fiber suspended where it is.
void runGuest(GuestFixture& fx, std::function<void(rt::Ctx&)> body);

// No slot scheduled or handled, no interrupt line raised or pending, no
// processor-interface query and no save-state request.
void clearInterrupts();

}  // namespace guest_os
