// The joystick thread: its absolute 2 ms schedule, and the turns it skips
// while SDL holds gamepad device events the main thread has not handled.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/runtime/input/input_fixture.h"

namespace input_test {
namespace {

TEST(JoystickSchedule, TurnsFallOnThe2msGrid)
{
    struct Case {
        const char* name;
        u64 mark, now, next;
    };
    constexpr u64 ms = 1'000'000;
    const Case kCases[] = {
        {"on time", 0, 0, 2 * ms},
        {"woken early", 10 * ms, 10 * ms - 5000, 12 * ms},
        {"late within the period", 0, 1999999, 2 * ms},
        {"exactly one period late", 0, 2 * ms, 4 * ms},
        {"an overrun skips the missed marks", 0, 7300000, 8 * ms},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(rt::input::detail::nextJoystickMark(c.mark, c.now), c.next) << c.name;
}

class JoystickThread : public InputTest {};

TEST_F(JoystickThread, UpdatesOnItsOwnAndWaitsForDeviceEvents)
{
    TestPad& pad = connect();
    // While the fixture holds the turn gate the thread keeps out.
    const int gated = pad.updates;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pad.updates, gated) << "no turn while the gate is held";

    // The thread started with the unit updates SDL's joysticks without the
    // main thread, never more often than once per 2 ms.
    joystickThreadOff.unlock();
    const int before = pad.updates;
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int turns = pad.updates - before;
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(turns, 0);
    EXPECT_LE(turns, int(elapsedMs / 2.0) + 2);

    // A pending device event: the main thread opens or closes the gamepad first.
    SDL_Event added{};
    added.type = SDL_EVENT_GAMEPAD_ADDED;
    added.gdevice.which = 0;
    ASSERT_TRUE(SDL_PushEvent(&added));
    EXPECT_FALSE(rt::input::detail::joystickTurn());
    const int held = pad.updates;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(pad.updates, held) << "no turn while the event waits";
    SDL_FlushEvent(SDL_EVENT_GAMEPAD_ADDED);
    EXPECT_TRUE(rt::input::detail::joystickTurn());
    EXPECT_GT(pad.updates, held);
}

}  // namespace
}  // namespace input_test
