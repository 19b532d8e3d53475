// The guest time base, the timed-event slots, the event timer thread, the
// decrementer, the idle wait and the "EVNT" save-state chunk.
#include "runtime/events.h"

#include <immintrin.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "runtime/state.h"
#include "runtime/threads.h"

namespace rt {

std::atomic<u32> g_irqPending{0};
std::atomic<u32> g_irqLine{0};
EventHandler g_eventHandlers[kEventSlots];
u64 g_idleWaits = 0;
u64 g_idleTb = 0;
std::atomic<u64> g_timerFlags{0};

namespace {

constexpr u64 kNoneDue = ~0ull;
constexpr int kDecSlot = 1;
constexpr u64 kIdleTimerWaitUs = 50'000;
constexpr u64 kSpinWindowUs = 300;
constexpr u64 kWakeEarlyUs = 150;
constexpr long kRaiseNapNs = 200'000;
constexpr u64 kIdleWaitUs = 4'000;

// A one-shot signal between threads: a waiter sleeps until it is given or a
// timeout passes, and either way takes it.
class Event {
public:
    void signal()
    {
        {
            std::lock_guard lock(m_mu);
            m_given = true;
        }
        m_cv.notify_one();
    }

    void wait(u64 microseconds)
    {
        std::unique_lock lock(m_mu);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
        while (!m_given)
            if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        m_given = false;
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_given = false;
};

// Built at static initialisation and never destroyed: the detached timer
// thread may still be waiting on one while the process exits, and a
// condition variable destroyed under a waiter blocks or corrupts the exit.
template <class T>
union Immortal {
    T value;
    Immortal() { new (&value) T(); }
    ~Immortal() {}
};

Immortal<Event> s_wakeEv;   // the timer thread sleeps here
Immortal<Event> s_guestEv;  // the guest thread sleeps here in idle waits

std::mutex s_mu;  // guards s_due and every recomputation of s_earliest
u64 s_due[kEventSlots];
std::atomic<u64> s_earliest{kNoneDue};

u64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return u64(ts.tv_sec) * 1'000'000'000ull + u64(ts.tv_nsec);
}

// Counting from static initialisation lets log lines written before the
// start-up reaches eventsInit carry sane times.
std::atomic<u64> s_startNs{monotonicNs()};

u64 s_decBaseTb = 0;
u32 s_decValue = 0;
bool s_decPending = false;

// Returns the earliest due tick before the recomputation. Caller holds s_mu.
u64 recomputeEarliest()
{
    u64 earliest = kNoneDue;
    for (u64 due : s_due)
        if (due && due < earliest)
            earliest = due;
    return s_earliest.exchange(earliest);
}

void raiseDecrementer()
{
    s_decPending = true;
    g_irqLine.fetch_or(kIrqLineDec, std::memory_order_relaxed);
    wakeGuest();
}

void nap(long ns)
{
    timespec left{0, ns};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void timerThread()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        const u64 earliest = s_earliest.load(std::memory_order_acquire);
        const TimerStep step = timerStep(earliest, tbNow());
        switch (step.kind) {
        case TimerStep::kRaise:
            g_irqPending.store(1, std::memory_order_relaxed);
            s_guestEv.value.signal();
            g_timerFlags.fetch_add(1, std::memory_order_relaxed);
            nap(kRaiseNapNs);  // raised again every nap while the slot stays due
            break;
        case TimerStep::kWait:
            s_wakeEv.value.wait(step.waitUs);
            break;
        case TimerStep::kSpin:
            while (tbNow() < earliest && s_earliest.load(std::memory_order_relaxed) == earliest)
                _mm_pause();
            break;
        }
    }
}

}  // namespace

u64 tbNow()
{
    const u64 ns = monotonicNs() - s_startNs.load(std::memory_order_relaxed);
    // Seconds and remainder apart keep both products inside 64 bits.
    return ns / 1'000'000'000ull * kTicksPerSecond + ns % 1'000'000'000ull * kTicksPerSecond / 1'000'000'000ull;
}

void eventsInit()
{
    static bool s_started = false;
    if (s_started)
        return;
    s_started = true;
    s_startNs.store(monotonicNs(), std::memory_order_relaxed);
    std::thread(timerThread).detach();
}

TimerStep timerStep(u64 earliest, u64 now)
{
    if (earliest <= now)
        return {TimerStep::kRaise, 0};
    if (earliest == kNoneDue)
        return {TimerStep::kWait, kIdleTimerWaitUs};
    const u64 remainingUs = u64((unsigned __int128)(earliest - now) * 1'000'000u / kTicksPerSecond);
    if (remainingUs > kSpinWindowUs)
        return {TimerStep::kWait, remainingUs - kWakeEarlyUs};
    return {TimerStep::kSpin, 0};
}

void schedule(int slot, u64 due)
{
    u64 before, after;
    {
        std::lock_guard lock(s_mu);
        s_due[slot] = due ? due : 1;
        before = recomputeEarliest();
        after = s_earliest.load(std::memory_order_relaxed);
    }
    if (after < before)
        s_wakeEv.value.signal();
}

void unschedule(int slot)
{
    std::lock_guard lock(s_mu);
    s_due[slot] = 0;
    recomputeEarliest();
}

bool scheduled(int slot)
{
    std::lock_guard lock(s_mu);
    return s_due[slot] != 0;
}

void runDueEvents()
{
    const u64 now = tbNow();
    if (s_earliest.load(std::memory_order_relaxed) > now)
        return;  // nothing due: the common case costs no lock
    for (int slot = 0; slot < kEventSlots; ++slot) {
        bool due = false;
        {
            std::lock_guard lock(s_mu);
            if (s_due[slot] && s_due[slot] <= now) {
                s_due[slot] = 0;
                recomputeEarliest();
                due = true;
            }
        }
        if (due && g_eventHandlers[slot])
            g_eventHandlers[slot]();
    }
}

void wakeGuest()
{
    g_irqPending.store(1, std::memory_order_relaxed);
    s_guestEv.value.signal();
}

void idleWait(Ctx& ctx, u32 pc)
{
    if (!g_irqPending.load(std::memory_order_relaxed) && !g_irqLine.load(std::memory_order_relaxed)) {
        ++g_idleWaits;
        const u64 start = tbNow();
        s_guestEv.value.wait(kIdleWaitUs);
        g_idleTb += tbNow() - start;
    }
    if (g_irqPending.load(std::memory_order_relaxed))
        safepoint(ctx, pc);
}

void decWrite(u32 value)
{
    const u64 now = tbNow();
    s_decBaseTb = now;
    s_decValue = value;
    if (!g_eventHandlers[kDecSlot])
        g_eventHandlers[kDecSlot] = onDec;
    if (value & 0x80000000u) {
        raiseDecrementer();  // a negative count has already passed zero
        return;
    }
    schedule(kDecSlot, now + value + 1);
}

u32 decRead() { return u32(s_decBaseTb + s_decValue - tbNow()); }

bool decPending() { return s_decPending; }

void decAck()
{
    s_decPending = false;
    g_irqLine.fetch_and(~kIrqLineDec, std::memory_order_relaxed);
}

void onDec() { raiseDecrementer(); }

void eventsSaveState(state::Writer& w)
{
    w.tag("EVNT");
    {
        std::lock_guard lock(s_mu);
        w.put(s_due, sizeof s_due);
    }
    w.value(s_decBaseTb);
    w.value(s_decValue);
    w.value(u8(s_decPending ? 1 : 0));
}

void eventsLoadState(state::Reader& r)
{
    r.tag("EVNT");
    u64 due[kEventSlots];
    r.get(due, sizeof due);
    u64 base = 0;
    u32 value = 0;
    u8 pending = 0;
    r.value(base);
    r.value(value);
    r.value(pending);

    s_decBaseTb = r.shiftTick(base);
    s_decValue = value;
    s_decPending = pending != 0;
    {
        std::lock_guard lock(s_mu);
        for (int slot = 0; slot < kEventSlots; ++slot)
            s_due[slot] = r.shiftTick(due[slot]);
        recomputeEarliest();
    }
    s_wakeEv.value.signal();
    if (!g_eventHandlers[kDecSlot])
        g_eventHandlers[kDecSlot] = onDec;
    if (s_decPending)
        g_irqLine.fetch_or(kIrqLineDec, std::memory_order_relaxed);
    else
        g_irqLine.fetch_and(~kIrqLineDec, std::memory_order_relaxed);
    g_irqPending.store(1, std::memory_order_relaxed);
}

}  // namespace rt
