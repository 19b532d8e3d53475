// The guest time base (40.5 MHz ticks of the host's monotonic clock), the
// timed-event slots through which devices and the decrementer schedule work,
// the event timer thread that tells the guest thread when a slot is due, the
// decrementer, and the idle wait of the guest's idle loops.
//
// Handlers never run on the timer thread: it only raises g_irqPending, and
// the guest thread runs the due handlers at its next safepoint, so every
// device handler runs between two guest instructions, as on the console.
#pragma once

#include <atomic>

#include "runtime/ctx.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

constexpr u64 kTicksPerSecond = 40'500'000;
constexpr int kEventSlots = 11;

// Non-zero: the guest thread should run its safepoint soon. Recompiled loops
// poll it inline; only the safepoint clears it.
extern std::atomic<u32> g_irqPending;
// Raised interrupt lines: bit 0 the processor interface, bit 1 the decrementer.
extern std::atomic<u32> g_irqLine;
constexpr u32 kIrqLinePi = 1;
constexpr u32 kIrqLineDec = 2;

// One per slot; null means the slot has no handler. Guest thread only.
using EventHandler = void (*)();
extern EventHandler g_eventHandlers[kEventSlots];

// Diagnostics: idle waits that slept, guest ticks spent asleep in them, and
// the times the timer thread raised g_irqPending for a due slot.
extern u64 g_idleWaits;
extern u64 g_idleTb;
extern std::atomic<u64> g_timerFlags;

u64 tbNow();  // any thread

// Starts the time base and the timer thread; once, before any guest code.
void eventsInit();

// A due tick of 0 is stored as 1; rescheduling replaces the due tick.
void schedule(int slot, u64 due);
void unschedule(int slot);
bool scheduled(int slot);
// Runs every due slot's handler in slot order; the safepoint's job.
void runDueEvents();

// Sets g_irqPending and wakes a guest thread asleep in idleWait.
void wakeGuest();
// Called by guest idle loops instead of spinning; pc is the loop's address.
void idleWait(Ctx& ctx, u32 pc);

void decWrite(u32 value);
u32 decRead();
bool decPending();
void decAck();
void onDec();  // slot 1's handler

void eventsSaveState(state::Writer& w);
void eventsLoadState(state::Reader& r);

// What the timer thread does next, given the earliest due tick and now:
// raise the flag, wait for a wake-up (at most waitUs), or spin to the tick.
struct TimerStep {
    enum Kind { kRaise, kWait, kSpin } kind;
    u64 waitUs;
};
TimerStep timerStep(u64 earliest, u64 now);

}  // namespace rt
