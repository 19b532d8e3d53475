/*
 * Checks how game time follows a time source under scaling, pausing and reset. The fixture
 * installs a fake source that moves only through advance(), so expected times are exact and no
 * test waits. The clock's scale and pause reasons are global, and the tests change them through
 * the same calls a program would use.
 */
#include "lumen/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace std::chrono_literals;
using lumen::time::native_clock;
namespace internal = lumen::time::internal;

std::chrono::nanoseconds s_fakeNow{0};

native_clock::time_point fake_now()
{
    return native_clock::time_point(s_fakeNow);
}

class GameClock : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the source is installed, because game time counts from the value the source
        // has then.
        s_fakeNow = 123456789ns;  // the source's epoch does not show through
        internal::set_now_function(fake_now);
    }
    void TearDown() override { internal::set_now_function(nullptr); }

    static void advance(std::chrono::nanoseconds d) { s_fakeNow += d; }
    static std::chrono::nanoseconds game() { return lumen::time::game_clock::now().time_since_epoch(); }
};

TEST_F(GameClock, FollowsTheSourceFromZero)
{
    EXPECT_EQ(game(), 0ns);
    advance(1500ms);
    EXPECT_EQ(game(), 1500ms);
}

TEST_F(GameClock, ScaleChangeKeepsTimeContinuous)
{
    advance(5s);
    lumen::time::set_scale(2);
    advance(1s);
    // 5 s at scale 1 plus 1 s at scale 2. Scaling all the elapsed time would give 12 s.
    EXPECT_EQ(game(), 7s);
    lumen::time::set_scale(0.5f);
    advance(2s);
    // The last 2 s count half: 7 + 1.
    EXPECT_EQ(game(), 8s);
}

TEST_F(GameClock, ScaleLimits)
{
    struct Case {
        const char* name;
        float value;
        float scale;
    };
    const Case kCases[] = {
        {"limited to 16", 100, 16},
        {"negative ignored", -1, 1},
        {"NaN ignored", std::numeric_limits<float>::quiet_NaN(), 1},
        {"infinity ignored", std::numeric_limits<float>::infinity(), 1},
        {"zero accepted", 0, 0},
        {"negative zero accepted", -0.0f, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Puts the scale back to 1, which is what an ignored value must leave.
        internal::reset();
        lumen::time::set_scale(c.value);
        EXPECT_EQ(lumen::time::scale(), c.scale);
    }
}

TEST_F(GameClock, ZeroScaleFreezes)
{
    advance(1s);
    lumen::time::set_scale(0);
    advance(10s);
    EXPECT_EQ(game(), 1s);
}

TEST_F(GameClock, PauseReasons)
{
    advance(1s);
    internal::set_pause_reason(internal::kWindowPaused, true);
    // Set twice but cleared once below: a reason is a flag, not a count.
    internal::set_pause_reason(internal::kWindowPaused, true);
    advance(1s);
    EXPECT_EQ(game(), 1s);
    internal::set_pause_reason(internal::kWindowPaused, false);
    advance(1s);
    EXPECT_EQ(game(), 2s);

    internal::set_pause_reason(internal::kWindowPaused, true);
    internal::set_pause_reason(internal::kSurfaceNotReady, true);
    // The other reason still holds the clock, so the next second is not counted; time runs again
    // only when both are cleared.
    internal::set_pause_reason(internal::kWindowPaused, false);
    advance(1s);
    EXPECT_EQ(game(), 2s);
    internal::set_pause_reason(internal::kSurfaceNotReady, false);
    advance(1s);
    EXPECT_EQ(game(), 3s);
}

TEST_F(GameClock, ResetReturnsToTheStart)
{
    advance(3s);
    lumen::time::set_scale(4);
    internal::set_pause_reason(internal::kWindowPaused, true);
    internal::reset();
    EXPECT_EQ(game(), 0ns);
    EXPECT_EQ(lumen::time::scale(), 1.0f);
    // Moves at normal speed, so the reset dropped the pause as well as the scale.
    advance(1s);
    EXPECT_EQ(game(), 1s);
}

}  // namespace
