// The joystick lock and the thread that keeps SDL's joystick state current.
// The main thread reaches SDL's joysticks only through try-locks, so a slow
// controller scan costs the game one frame of stale input, never a stall.
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_joystick.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "runtime/events.h"
#include "runtime/input/input.h"
#include "runtime/input/input_state.h"
#include "runtime/log.h"

namespace rt::input {
namespace detail {
namespace {

constexpr u64 kSlowScanTicks = 4'050'000;  // 100 ms

std::mutex s_joyMutex;
std::mutex s_turnGate;
u64 s_lastSlowLog = 0;

u64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return u64(ts.tv_sec) * 1'000'000'000ull + u64(ts.tv_nsec);
}

void sleepUntil(u64 ns)
{
    const timespec ts{time_t(ns / 1'000'000'000ull), long(ns % 1'000'000'000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void joystickThread()
{
    pthread_setname_np(pthread_self(), "joystick");
    u64 mark = monotonicNs();
    for (;;) {
        mark = nextJoystickMark(mark, monotonicNs());
        sleepUntil(mark);
        std::lock_guard gate(s_turnGate);
        joystickTurn();
    }
}

}  // namespace

std::mutex& joystickMutex() { return s_joyMutex; }
std::mutex& joystickTurnGate() { return s_turnGate; }

u64 nextJoystickMark(u64 mark, u64 now)
{
    if (now < mark + kJoystickPeriodNs)
        return mark + kJoystickPeriodNs;
    return mark + kJoystickPeriodNs * ((now - mark) / kJoystickPeriodNs + 1);
}

bool joystickTurn()
{
    // Device changes first reach the main thread's event pump, which opens
    // or closes the gamepads; updating now would race it.
    if (SDL_HasEvents(SDL_EVENT_GAMEPAD_ADDED, SDL_EVENT_GAMEPAD_REMAPPED))
        return false;
    u64 took = 0;
    u64 started = 0;
    {
        std::lock_guard lock(s_joyMutex);
        started = tbNow();
        SDL_UpdateJoysticks();
        took = tbNow() - started;
    }
    if (took > kSlowScanTicks && (s_lastSlowLog == 0 || started - s_lastSlowLog > kTicksPerSecond)) {
        s_lastSlowLog = started;
        logf("input", "controller scan: %.0f ms on the input thread (the game kept running)",
             double(took) * 1000.0 / double(kTicksPerSecond));
    }
    return true;
}

void startJoystickThread() { std::thread(joystickThread).detach(); }

void startScanTest(double delay)
{
    std::thread([delay] {
        pthread_setname_np(pthread_self(), "scan test");
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        for (int i = 0; i < 6; ++i) {
            {
                std::lock_guard lock(s_joyMutex);
                logf("input", "scan test: joystick lock held for 3 s");
                SDL_LockJoysticks();
                std::this_thread::sleep_for(std::chrono::seconds(3));
                SDL_UnlockJoysticks();
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    }).detach();
}

}  // namespace detail

JoystickAccess::JoystickAccess() : m_held(detail::s_joyMutex.try_lock()) {}

JoystickAccess::~JoystickAccess()
{
    if (m_held)
        detail::s_joyMutex.unlock();
}

}  // namespace rt::input
