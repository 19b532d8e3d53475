// Gyro aiming: the fusion of gyro and accelerometer samples into a turn
// about gravity and a pitch, the rest calibration, and, fed by the sensor
// events of SDL virtual gamepads, the choice of controller, its sensors, the
// gyro modes and button and the rates added to port 1's main stick.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/input/gyro.h"
#include "runtime/input/gyro_fusion.h"
#include "runtime/input/gyro_state.h"
#include "tests/runtime/input/input_fixture.h"

namespace input_test {
namespace {

using rt::gyro::Fusion;
using rt::settings::GyroMode;

// Degrees per radian. The tables give rates in deg/s, while the samples carry rad/s, so each rate
// is divided by this on its way in.
constexpr float kDeg = 57.29578f;
constexpr float kG = 9.80665f;
constexpr u64 kMs = 1'000'000;

TEST(GyroFusion, TheTurnIsAboutGravity)
{
    struct Case {
        const char* name;
        float accel[3];
        float gyro[3];  // deg/s
        float yaw, pitch;
    };
    // Two components of this size still make a vector of 1 g, so the tilted case differs from the
    // others in direction only. Of its 40 deg/s about y, 40 / 1.414 = 28.28 lie along gravity;
    // times 1.41 that is 39.88, which the 0.01 tolerance tells apart from an uncapped 40.
    const float diagonal = kG / std::sqrt(2.f);
    const Case kCases[] = {
        {"upright, turning right", {0, kG, 0}, {0, -40, 0}, 40, 0},
        {"upright, turning left", {0, kG, 0}, {0, 40, 0}, -40, 0},
        {"lying flat, turning right", {0, 0, kG}, {0, 0, -40}, 40, 0},
        {"raising the far edge", {0, kG, 0}, {30, 0, 0}, 0, 30},
        {"tilted 45 degrees: the turn is capped at 1.41 times its part along gravity", {0, diagonal, diagonal},
         {0, -40, 0}, 1.41f * 40.f / std::sqrt(2.f), 0},
        {"a roll across gravity is no turn", {0, kG, 0}, {0, 0, -40}, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Fusion f;
        f.accel(c.accel);
        // The second argument is the sensor's own clock, the third the arrival time that
        // recentRates() measures age against. With one sample, asked for at its arrival, the
        // average is that sample.
        f.gyro({c.gyro[0] / kDeg, c.gyro[1] / kDeg, c.gyro[2] / kDeg}, 1000 * kMs, 1000 * kMs);
        float yaw = 0, pitch = 0;
        ASSERT_TRUE(f.recentRates(1000 * kMs, yaw, pitch));
        EXPECT_NEAR(yaw, c.yaw, 0.01f);
        EXPECT_NEAR(pitch, c.pitch, 0.01f);
    }
}

TEST(GyroFusion, GravityFollowsTheAccelerometerAndTheTurns)
{
    // Set down flat: "up" is pulled over to the new direction within a
    // second or so.
    Fusion flat;
    flat.accel({0, kG, 0});
    // The first step runs with the upright reading, so "up" starts at y. The other 299 steps of 4
    // ms give the flat reading 1.196 s to pull it over.
    for (int i = 0; i < 300; ++i) {
        if (i == 1)
            flat.accel({0, 0, kG});
        flat.gyro({0, 0, 0}, u64(i + 1) * 4 * kMs, 0);
    }
    EXPECT_GT(flat.up().z, 0.95f);

    // Without an accelerometer the gyro alone turns it: a quarter turn about
    // x in one second brings "up" from y to -z.
    Fusion turned;
    // Each step turns 90 deg/s * 4 ms = 0.36 degrees, and 250 of them make the quarter turn. The
    // 0.03 tolerance allows about 1.7 degrees, so losing a step at the start, where no earlier
    // stamp exists to time it against, does no harm.
    for (int i = 0; i < 250; ++i)
        turned.gyro({float(M_PI / 2), 0, 0}, u64(i + 1) * 4 * kMs, 0);
    EXPECT_NEAR(turned.up().y, 0.f, 0.03f);
    EXPECT_NEAR(turned.up().z, -1.f, 0.03f);
    EXPECT_NEAR(turned.up().x, 0.f, 0.001f);

    // A shake far from 1 g does not pull at all.
    Fusion shaken;
    shaken.accel({0, kG, 0});
    shaken.gyro({0, 0, 0}, 4 * kMs, 0);
    // Three times gravity, and along z: if this reading pulled at all, y would fall below 1 during
    // the 0.4 s that follow.
    shaken.accel({0, 0, 3 * kG});
    for (int i = 0; i < 100; ++i)
        shaken.gyro({0, 0, 0}, u64(i + 2) * 4 * kMs, 0);
    EXPECT_FLOAT_EQ(shaken.up().y, 1.f);
}

TEST(GyroFusion, RecentRatesAverage16msAndGoStale)
{
    Fusion f;
    f.accel({0, kG, 0});
    // The 16 ms before the last sample reach back to 8 ms, which leaves out the one at 0: (20 +
    // 40) / 2 = 30. All three together would average 23.3.
    const float turns[3][2] = {{0, 10}, {20, 20}, {24, 40}};  // ms, deg/s
    for (const auto& t : turns)
        f.gyro({0, -t[1] / kDeg, 0}, u64(t[0]) * kMs + 1000 * kMs, 5000 * kMs);
    float yaw = 0, pitch = 0;
    // The age limit of 100 ms is inclusive; the check below that expects false is one nanosecond
    // past it.
    ASSERT_TRUE(f.recentRates(5000 * kMs + 100 * kMs, yaw, pitch));
    EXPECT_NEAR(yaw, 30.f, 0.01f) << "the samples at 20 and 24 ms";
    EXPECT_FALSE(f.recentRates(5000 * kMs + 100 * kMs + 1, yaw, pitch)) << "a stalled sensor gives nothing";
    // The query after this uses the arrival time itself, so its failure comes from the reset and
    // not from age.
    f.reset();
    EXPECT_FALSE(f.recentRates(5000 * kMs, yaw, pitch));
}

// Sensor samples only wait in SDL's event queue until frame() pumps them and then polls; guest(0)
// reads the stick that results. A test therefore sends its samples first, runs a frame, then looks
// at the port.
class Gyro : public InputTest {
protected:
    void SetUp() override
    {
        // Must come first: it puts all settings back to their defaults, which would undo the
        // layout and button chosen below.
        InputTest::SetUp();
        rt::gyro::setFlight(true);
        rt::settings::get().button_layout = 1;
        rt::settings::get().gyro_button = "rightshoulder";
    }
    void TearDown() override
    {
        rt::gyro::setFlight(false);
        InputTest::TearDown();
    }

    // Four samples 4 ms apart of a steady turn (deg/s, right and up) with
    // the controller upright; each call continues the sensor clock.
    void turn(TestPad& pad, float right, float up)
    {
        // A right turn is a negative rate about y, raising the far edge a positive one about x.
        // The four samples span 12 ms, so they fit in one 16 ms average. TestPad::sensor() drops
        // them while the sensors are off, so a gyro mode must already have taken effect.
        for (int i = 0; i < 4; ++i) {
            m_clock += 4 * kMs;
            pad.sensor(SDL_SENSOR_ACCEL, m_clock, 0, kG, 0);
            pad.sensor(SDL_SENSOR_GYRO, m_clock, up / kDeg, -right / kDeg, 0);
        }
    }
    // A gap in the sensor clock: the next samples average alone.
    void pause() { m_clock += 1000 * kMs; }

    TestPad& gyroPad(TestPad::Options options = {.name = "Gyro Pad"})
    {
        options.sensors = true;
        return connect(options);
    }

    // The sensor clock in nanoseconds, which only moves forward. It is separate from the arrival
    // time, which TestPad::sensor() takes from SDL's ticks.
    u64 m_clock = 1000 * kMs;
};

TEST_F(Gyro, TheSourceAndItsSensors)
{
    connect({.name = "Plain Pad"});
    rt::settings::get().gyro = GyroMode::AlwaysOn;
    {
        LogCapture log;
        frames(3);
        const std::string text = log.text();
        const std::string line = "no controller with a gyro (Xbox controllers have none; Steam Input hides one: turn "
                                 "it off for Quellbrook Recomp)";
        EXPECT_NE(text.find(line), std::string::npos);
        // The first and last match coincide only if the line was written a single time over the
        // three frames.
        EXPECT_EQ(text.find(line), text.rfind(line)) << "once";
    }
    LogCapture log;
    TestPad& pad = gyroPad();
    EXPECT_EQ(rt::gyro::controllerName(), "Gyro Pad") << "not port 1's, but the first one with a gyro";
    EXPECT_TRUE(pad.sensorsOn);
    EXPECT_NE(log.text().find("gyro of 'Gyro Pad'"), std::string::npos);

    rt::settings::get().gyro = GyroMode::Off;
    // Switching off is given thirty frames, while switching on again below must happen within one.
    frames(30);
    EXPECT_FALSE(pad.sensorsOn) << "the sensors run only while a gyro mode is set";
    rt::settings::get().gyro = GyroMode::AlwaysOn;
    frame();
    EXPECT_TRUE(pad.sensorsOn) << "at once";

    // GoogleTest allows one stderr capture at a time. The call to log.text() above ended the
    // earlier one, so this can start while log is still in scope.
    LogCapture gone;
    // Destroys the gyro pad, the last one connected, and detaches it from SDL. The reference pad
    // is dangling from here on.
    pads.pop_back();
    frames(30);
    EXPECT_EQ(rt::gyro::controllerName(), "");
    EXPECT_NE(gone.text().find("the controller with the gyro went away"), std::string::npos);
}

TEST_F(Gyro, RatesReachTheStickInTheGamesTurningUnits)
{
    struct Case {
        const char* name;
        float right, up;
        int speedX;
        bool invert, flight;
        s16 stickX;
        const char* port1;
    };
    // The stick reads 15 more than the rounded game units: 200 deg/s is 57.6 units, rounded to 58
    // and read as 73; 100 deg/s, or 200 at half speed, is 28.8, rounded to 29 and read as 44.
    const Case kCases[] = {
        {"200 deg/s at 100 %: a full turn", 200, 0, 100, false, true, 0, "b0080 s73,0 c0,0 t0,0"},
        {"100 deg/s up: half", 0, 100, 100, false, true, 0, "b0080 s0,44 c0,0 t0,0"},
        {"inverted", 0, 100, 100, true, true, 0, "b0080 s0,-44 c0,0 t0,0"},
        {"at 50 %", 200, 0, 50, false, true, 0, "b0080 s44,0 c0,0 t0,0"},
        {"turning left", -200, 0, 100, false, true, 0, "b0080 s-73,0 c0,0 t0,0"},
        {"a full stick left cancels a full turn right", 200, 0, 100, false, true, -32768, kIdle},
        {"half a stick right and a quarter turn", 50, 0, 100, false, true, 16384, "b0080 s65,0 c0,0 t0,0"},
        {"0.5 deg/s fades to nothing", 0.5f, 0, 100, false, true, 0, kIdle},
        {"outside the first-person view", 200, 0, 100, false, false, 0, kIdle},
    };
    // Set before the pad connects, so that the frame run by connect() already switches its sensors
    // on.
    rt::settings::get().gyro = GyroMode::AlwaysOn;
    rt::settings::get().stick_deadzone = 0;
    rt::settings::get().stick_curve = rt::settings::StickCurve::GameCube;
    TestPad& pad = gyroPad();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::settings::get().gyro_speed_x = c.speedX;
        rt::settings::get().gyro_invert_y = c.invert;
        rt::gyro::setFlight(c.flight);
        pad.move(SDL_GAMEPAD_AXIS_LEFTX, c.stickX);
        pause();
        turn(pad, c.right, c.up);
        frame();
        EXPECT_EQ(guest(0), c.port1);
        // Rounding 57.6 to 58 leaves -0.4. Carried into the next case, it would make an equal turn
        // 57.2, which reads as 72 instead of 73.
        rt::gyro::detail::state().carry[0] = rt::gyro::detail::state().carry[1] = 0;
    }
}

TEST_F(Gyro, TheRemainderCarriesToTheNextFrame)
{
    rt::settings::get().gyro = GyroMode::AlwaysOn;
    TestPad& pad = gyroPad();
    // One burst serves all five frames, since recent rates stay valid for 100 ms after arrival.
    turn(pad, 200, 0);
    std::vector<int> x;
    std::vector<float> carry;
    for (int i = 0; i < 5; ++i) {
        frame();
        // Index 7 is just past "b0080 s", and stoi stops at the comma, which leaves the main
        // stick's x.
        x.push_back(std::stoi(guest(0).substr(7)));
        carry.push_back(rt::gyro::detail::state().carry[0]);
    }
    // 57.6 game units a frame: 58, then 57.2 rounds to 57, 57.8 to 58 ...
    EXPECT_EQ(x, (std::vector<int>{73, 72, 73, 72, 73}));
    // The series goes on with 57.4, rounded to 57 and leaving 0.4, then exactly 58. The five
    // outputs add up to 288 units, which is 5 * 57.6, so nothing is lost to rounding.
    EXPECT_NEAR(carry[0], -0.4f, 1e-4f);
    EXPECT_NEAR(carry[1], 0.2f, 1e-4f);
    EXPECT_NEAR(carry[4], 0.f, 1e-4f);
}

TEST_F(Gyro, ModesAndTheGyroButton)
{
    struct Case {
        const char* name;
        GyroMode mode;
        const char* held;    // the button in each frame: '-' up, 'x' held
        const char* aiming;  // the stick turned in that frame
    };
    // In the toggle row the press in the second frame switches aiming on, holding it does not
    // switch again, and the release keeps it on. The press in the fifth frame switches it off.
    const Case kCases[] = {
        {"off", GyroMode::Off, "-x", "--"},
        {"always on", GyroMode::AlwaysOn, "-x", "xx"},
        {"while held", GyroMode::WhileHeld, "-x-", "-x-"},
        {"each press toggles", GyroMode::ButtonToggles, "-xx-x-", "-xxx--"},
        {"off while held", GyroMode::OffWhileHeld, "-x-", "x-x"},
    };
    TestPad& pad = gyroPad();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::settings::get().gyro = c.mode;
        frame();  // the sensors follow the mode
        std::string aiming;
        for (const char* h = c.held; *h; ++h) {
            pad.press(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, *h == 'x');
            pause();
            turn(pad, 200, 0);
            frame();
            aiming += std::stoi(guest(0).substr(7)) != 0 ? 'x' : '-';
            // A frame without aiming must drop the remainder, or it would leak into the first
            // frame of the next aim.
            if (aiming.back() == '-')
                EXPECT_EQ(rt::gyro::detail::state().carry[0], 0.f) << "carry cleared";
        }
        EXPECT_EQ(aiming, c.aiming);
        // The next case starts with the button up, and the frame lets the poll see the release.
        pad.press(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, false);
        frame();
    }
}

TEST_F(Gyro, AMissingButtonFallsBackToTheTouchpad)
{
    constexpr u32 kAll = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    const u32 noStickTouch = kAll & ~(1u << SDL_GAMEPAD_BUTTON_MISC3) & ~(1u << SDL_GAMEPAD_BUTTON_MISC4);
    rt::settings::get().gyro_button = "misc3";
    rt::settings::get().gyro = GyroMode::WhileHeld;
    LogCapture log;
    TestPad& pad = gyroPad({.name = "Touch Pad", .buttonMask = noStickTouch, .touchpads = 1});
    frames(31);
    EXPECT_EQ(rt::gyro::effectiveButton(), 2);
    // Bits are indexed by button number: bit 2 is the touchpad, matching the effective button 2
    // above.
    EXPECT_EQ(rt::gyro::availableButtons() & 0x7, 0x4u) << "no stick touch, a touchpad";
    const std::string text = log.text();
    const std::string line = "'Touch Pad' has no misc3: the gyro button is Touchpad touch";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line)) << "once";

    pad.touch(true);
    pause();
    turn(pad, 200, 0);
    frame();
    EXPECT_EQ(guest(0), "b0080 s73,0 c0,0 t0,0") << "a finger on the touchpad";
    // The same turn is sent again with the finger lifted, so the idle port is due to the button
    // and not to missing motion.
    pad.touch(false);
    pause();
    turn(pad, 200, 0);
    frame();
    EXPECT_EQ(guest(0), kIdle);
}

TEST_F(Gyro, CalibratedAtRest)
{
    rt::settings::get().gyro = GyroMode::AlwaysOn;
    TestPad& pad = gyroPad();
    LogCapture log;
    // 1.2 s lying still with a drifting gyro: (1, 2, -1) deg/s and a little
    // noise.
    for (int i = 0; i < 300; ++i) {
        m_clock += 4 * kMs;
        // The noise alternates between -0.3 and +0.3 deg/s over an even number of samples, so it
        // cancels and the mean on x is 1.00.
        const float noise = (i % 2 ? 0.3f : -0.3f) / kDeg;
        pad.sensor(SDL_SENSOR_ACCEL, m_clock, 0, kG, 0);
        pad.sensor(SDL_SENSOR_GYRO, m_clock, 1 / kDeg + noise, 2 / kDeg, -1 / kDeg);
    }
    // Nothing pumped events during the loop, so this one frame takes in all 300 sample pairs.
    frame();
    EXPECT_NE(log.text().find("calibrated at rest: bias 1.00 2.00 -1.00 deg/s"), std::string::npos) << log.text();
    // The drift itself no longer turns.
    pause();
    for (int i = 0; i < 4; ++i) {
        m_clock += 4 * kMs;
        pad.sensor(SDL_SENSOR_GYRO, m_clock, 1 / kDeg, 2 / kDeg, -1 / kDeg);
    }
    frame();
    EXPECT_EQ(guest(0), kIdle);

    // A turn too fast to be a bias is never taken for one.
    rt::gyro::Fusion moving;
    // As steady and as long as the rest above, 300 samples over 1.2 s, but at 7 deg/s; the bias
    // must stay at zero.
    moving.accel({0, kG, 0});
    for (int i = 0; i < 300; ++i)
        moving.gyro({0, 7 / kDeg, 0}, u64(i + 1) * 4 * kMs, 0);
    EXPECT_FLOAT_EQ(moving.bias().y, 0.f);
}

TEST_F(Gyro, TestWindowsAimWhateverTheMode)
{
    struct Case {
        const char* text;
        size_t windows;
    };
    // Entries are separated by semicolons and the pitch is optional. Empty or malformed entries
    // are skipped without losing their neighbours; "1-2" has no rates and yields no window.
    const Case kCases[] = {
        {"0-2:40", 1}, {"0-2:40,-10;;3-4.5:0,25", 2}, {"0-2:40;bad;3-4:1", 1}, {"1-2", 0}, {"", 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(rt::gyro::detail::parseTestWindows(c.text).size(), c.windows) << c.text;
    const auto windows = rt::gyro::detail::parseTestWindows("0-2:40,-10;;3-4.5:0,25");
    EXPECT_EQ(windows[0].yaw, 40.f);
    EXPECT_EQ(windows[0].pitch, -10.f);
    EXPECT_EQ(windows[1].start, 3.0);
    EXPECT_EQ(windows[1].end, 4.5);
    EXPECT_EQ(windows[1].pitch, 25.f);

    connect();
    rt::settings::get().gyro = GyroMode::Off;
    // The pad has no sensors and the mode is off, so the turn can only come from this window. Its
    // 200 gives the same 73 as a measured 200 deg/s.
    rt::gyro::detail::state().tests = rt::gyro::detail::parseTestWindows("0-1000:200");
    frame();
    EXPECT_EQ(guest(0), "b0080 s73,0 c0,0 t0,0");
    rt::gyro::detail::state().tests.clear();
}

}  // namespace
}  // namespace input_test
