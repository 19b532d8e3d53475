// The PAD calls: reading the four ports, the clamps, rumble, and the lists
// and names a host shows, on SDL virtual gamepads.
#include "lumen/pad/pad.h"

#include <csignal>
#include <cstring>

#include "lumen/pad/port_assignment.h"
#include "tests/lumen/pad/pad_fixture.h"

namespace lumen::pad::test {
namespace {

using Pad = PortTest;

// A plain TEST, because the PortTest fixture calls PADInit() in SetUp. The threadsafe style runs
// the test again in a newly started process, where no earlier test has initialised the ports.
TEST(PadDeathTest, ReadingBeforeInitIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PADStatus status[4];
    // The text is a regular expression matched against the child's stderr, hence the escaped
    // parentheses.
    EXPECT_EXIT(PADRead(status), testing::KilledBySignal(SIGABRT), "PADRead called before PADInit\\(\\)!");
}

TEST_F(Pad, ReadFillsEveryPort)
{
    VirtualPad& pad = connect();
    // Port 1 gets a key and no controller, to show that a keyboard binding alone is enough for a
    // port to read without an error.
    ASSERT_TRUE(set_binding(keyboard(1), "lumen.pad.start", {bind(key(40))}));
    key_event(40, true);
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    pump_events();

    PADStatus status[4];
    // Filled with junk so that a field PADRead leaves unwritten would show up in the descriptions
    // below.
    std::memset(status, 0x5A, sizeof status);
    const u32 result = PADRead(status);
    // Port 0 has a controller that rumbles; ports 1-3 have none.
    EXPECT_EQ(result, 0x80000000u);
    EXPECT_EQ(describe(status[0]), "b0100 s0,0 c0,0 t0,0");
    EXPECT_EQ(describe(status[1]), "b1000 s0,0 c0,0 t0,0");
    EXPECT_EQ(describe(status[2]), "b0000 s0,0 c0,0 t0,0 err-1");
    EXPECT_EQ(describe(status[3]), "b0000 s0,0 c0,0 t0,0 err-1");

    // Moving the controller moves its rumble bit too: port 0 is 0x80000000, and two places to the
    // right is 0x20000000 for port 2. Port 0 is then left with neither controller nor key.
    ASSERT_TRUE(set_port_controller(2, pad.source()));
    EXPECT_EQ(PADRead(status), 0x20000000u);
    EXPECT_EQ(describe(status[0]), "b0000 s0,0 c0,0 t0,0 err-1");
}

TEST_F(Pad, ClampToTheConsolesGate)
{
    struct Case {
        const char* name;
        s8 x, y, cx, cy;
        u8 l, r;
        const char* clamped;
        const char* circled;
    };
    // The dead zone is 15, so a full 127 leaves 112. The circle limits the stick to radius 56, and
    // on the diagonal 56 / 1.414 = 39.6 gives 39; the C stick's 44 gives 31. The two calls differ
    // below the limit as well: -40 leaves 25, which the circle keeps, while PADClamp gives 13, in
    // line with 25 * 59 / 112. Triggers lose 30 and stop at 180, hence 31 to 1 and 200 to 150.
    const Case kCases[] = {
        {"full right", 127, 0, 127, 0, 0, 0, "b0000 s72,0 c59,0 t0,0", "b0000 s56,0 c44,0 t0,0"},
        {"full diagonal", 127, 127, 127, 127, 0, 0, "b0000 s40,40 c31,31 t0,0", "b0000 s39,39 c31,31 t0,0"},
        {"-128 as far as 127", -128, -128, -128, -128, 0, 0, "b0000 s-40,-40 c-31,-31 t0,0",
         "b0000 s-39,-39 c-31,-31 t0,0"},
        {"inside the dead zone", 15, -15, 14, 0, 0, 0, "b0000 s0,0 c0,0 t0,0", "b0000 s0,0 c0,0 t0,0"},
        {"part way", 100, 100, -40, 0, 0, 0, "b0000 s40,40 c-13,0 t0,0", "b0000 s39,39 c-25,0 t0,0"},
        {"triggers at the floor", 0, 0, 0, 0, 30, 31, "b0000 s0,0 c0,0 t0,1", "b0000 s0,0 c0,0 t0,1"},
        {"triggers above the ceiling", 0, 0, 0, 0, 200, 180, "b0000 s0,0 c0,0 t150,150",
         "b0000 s0,0 c0,0 t150,150"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PADStatus clamped[4]{};
        clamped[0] = PADStatus{0, c.x, c.y, c.cx, c.cy, c.l, c.r, 0, 0, 0, 0};
        clamped[1] = clamped[0];
        clamped[1].error = -1;
        PADStatus circled[4];
        // Both calls clamp in place, so the second one needs its own copy of the input.
        std::copy(std::begin(clamped), std::end(clamped), circled);
        PADClamp(clamped);
        PADClampCircle(circled);
        EXPECT_EQ(describe(clamped[0]), c.clamped);
        EXPECT_EQ(describe(circled[0]), c.circled);
        // A record with an error is left alone.
        EXPECT_EQ(describe(clamped[1]), describe(circled[1]));
        // The comparison above would also pass if both calls changed the record in the same way;
        // this pins it to the input.
        EXPECT_EQ(clamped[1].stickX, c.x);
    }
}

TEST_F(Pad, MotorCommands)
{
    struct Case {
        const char* name;
        u32 command;
        u16 low, high;  // what the gamepad was told
    };
    VirtualPad& adapter = connect({kAdapterVendor, kAdapterProduct, "Adapter"});
    ProfileSettings strong = profile(controller(adapter))->settings;
    // At full strength a scaled command would send 65535, so the 1s expected below show that the
    // profile is not applied.
    strong.rumbleIntensityLow = 1.f;
    strong.rumbleIntensityHigh = 1.f;
    ASSERT_TRUE(set_settings(controller(adapter), strong));
    // An adapter port's motor is on or off, whatever the profile says.
    const Case kAdapter[] = {
        {"rumble", kMotorRumble, 1, 1}, {"stop", kMotorStop, 0, 1}, {"stop hard", kMotorStopHard, 0, 0}};
    for (const Case& c : kAdapter) {
        SCOPED_TRACE(c.name);
        // Cleared on each pass so that the count of 1 means one call to the gamepad per command.
        adapter.rumble_calls = 0;
        PADControlMotor(0, c.command);
        EXPECT_EQ(adapter.rumble_calls, 1);
        EXPECT_EQ(adapter.last_rumble_low, c.low);
        EXPECT_EQ(adapter.last_rumble_high, c.high);
    }
    disconnect(adapter);

    VirtualPad& pad = connect();
    ProfileSettings settings = profile(controller(pad))->settings;
    settings.rumbleIntensityLow = 0.25f;
    settings.rumbleIntensityHigh = 0.75f;
    ASSERT_TRUE(set_settings(controller(pad), settings));
    PADControlMotor(0, kMotorRumble);
    // The strength is a fraction of 65535 and the rest is cut off: 0.25 gives 16383.75 and 0.75
    // gives 49151.25.
    EXPECT_EQ(pad.last_rumble_low, 16383);
    EXPECT_EQ(pad.last_rumble_high, 49151);
    PADControlMotor(0, kMotorStopHard);
    EXPECT_EQ(pad.last_rumble_low, 0);
    EXPECT_EQ(pad.last_rumble_high, 0);
    pad.rumble_calls = 0;
    // A command outside the three known ones must not reach the gamepad at all, not even as a
    // stop.
    PADControlMotor(0, 3);
    PADControlMotor(1, kMotorRumble);  // no controller there
    EXPECT_EQ(pad.rumble_calls, 0);
}

TEST_F(Pad, RumbleStrengthReadsBackAsSet)
{
    EXPECT_FALSE(PADSupportsRumbleIntensity(0));
    // Starts at 7 to show that a failed call still writes 0 to the output.
    u16 low = 7, high = 7;
    EXPECT_FALSE(PADGetRumbleIntensity(0, &low, &high));
    EXPECT_EQ(low, 0);
    EXPECT_FALSE(PADSetRumbleIntensity(0, 1, 2));

    VirtualPad& pad = connect();
    EXPECT_TRUE(PADSupportsRumbleIntensity(0));
    ASSERT_TRUE(PADGetRumbleIntensity(0, &low, &high));
    EXPECT_EQ(low, 32767);  // 0.5 of the full strength
    // A double product would give 0 and 32894 back.
    ASSERT_TRUE(PADSetRumbleIntensity(0, 1, 32895));
    EXPECT_EQ(profile(controller(pad))->settings.rumbleIntensityLow, 1.f / 65535.f);
    ASSERT_TRUE(PADGetRumbleIntensity(0, &low, &high));
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 32895);
    // The device itself has no rumble to force.
    EXPECT_FALSE(PADCanForceDeviceRumble(0));
    EXPECT_FALSE(PADSetForceDeviceRumble(0, 1));
    EXPECT_FALSE(PADGetForceDeviceRumble(0));

    disconnect(pad);
    // The adapter takes over port 0 once the first pad is gone. With a motor that is only on or
    // off, it has no strength to report or set.
    connect({kAdapterVendor, kAdapterProduct, "Adapter"});
    EXPECT_FALSE(PADSupportsRumbleIntensity(0));
    EXPECT_FALSE(PADSetRumbleIntensity(0, 1, 2));
}

TEST_F(Pad, ControllersByIndexAndPort)
{
    EXPECT_EQ(PADCount(), 0u);
    EXPECT_EQ(__PADGetControllerForIndex(0), nullptr);
    EXPECT_EQ(PADGetNameForControllerIndex(0), nullptr);
    EXPECT_EQ(PADGetControllerTypeForIndex(0), 0);
    EXPECT_EQ(PADGetIndexForPort(0), -1);
    EXPECT_EQ(PADGetName(0), nullptr);
    // Nonzero at first, so the 0 below must have been written by the call for an empty port.
    u32 vid = 9, pid = 9;
    PADGetVidPid(0, &vid, &pid);
    EXPECT_EQ(vid, 0u);

    VirtualPad& nso = connect({0x057E, 0x2073, "NSO", "switchpro"});
    ASSERT_EQ(PADCount(), 1u);
    EXPECT_EQ(PADGetSDLGamepadForIndex(0), nso.gamepad());
    // Compared with SDL's own answer, because the name it reports need not be the one given to
    // connect().
    EXPECT_STREQ(PADGetNameForControllerIndex(0), SDL_GetGamepadName(nso.gamepad()));
    // The query by index and the query by port return different numbers for the same pad, so their
    // results must not be mixed.
    EXPECT_EQ(PADGetControllerTypeForIndex(0), 12);
    EXPECT_EQ(PADGetControllerType(0), SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO);
    EXPECT_EQ(PADGetIndexForPort(0), 0);
    PADGetVidPid(0, &vid, &pid);
    EXPECT_EQ(vid, 0x057Eu);
    EXPECT_EQ(pid, 0x2073u);
    EXPECT_FALSE(PADIsGCAdapter(0));

    // The index comes first, then the port. A controller serves one port here, so port 0 loses it
    // when port 3 gains it.
    PADSetPortForIndex(0, 3);
    EXPECT_EQ(PADGetIndexForPort(3), 0);
    EXPECT_EQ(PADGetIndexForPort(0), -1);
    EXPECT_EQ(port_preference(3).state, PortPreference::State::Controller);
    // Clearing records None as the preference. The pad is still connected, yet the port no longer
    // resolves to it.
    PADClearPort(3);
    EXPECT_EQ(port_preference(3).state, PortPreference::State::None);
    EXPECT_EQ(PADGetIndexForPort(3), -1);
}

TEST_F(Pad, Names)
{
    // A name belongs to a single bit: 0x0300 sets two and 0x2000 has no name, so both give null.
    const std::pair<u32, const char*> kButtons[] = {
        {0x0001, "Left"}, {0x0010, "Z"}, {0x0100, "A"}, {0x1000, "Start"}, {0x0300, nullptr}, {0x2000, nullptr},
    };
    for (const auto& [bit, name] : kButtons) {
        SCOPED_TRACE(bit);
        const char* got = PADGetButtonName(bit);
        // Null is turned into text first, since a std::string cannot be built from a null pointer.
        EXPECT_EQ(got ? std::string(got) : "null", name ? std::string(name) : "null");
    }
    EXPECT_STREQ(PADGetAxisName(0), "Left X+");
    EXPECT_STREQ(PADGetAxisName(9), "Trigger R");
    // Axis indexes run from 0 to 9, so 10 is the first one past the end. Index 8 is valid but has
    // no direction, which is why its label is "N/A" and not null.
    EXPECT_EQ(PADGetAxisName(10), nullptr);
    EXPECT_STREQ(PADGetAxisDirectionLabel(2), "Up");
    EXPECT_STREQ(PADGetAxisDirectionLabel(8), "N/A");
    EXPECT_EQ(PADGetAxisDirectionLabel(10), nullptr);
    EXPECT_STREQ(PADGetNativeButtonName(SDL_GAMEPAD_BUTTON_SOUTH), "a");
    EXPECT_STREQ(PADGetNativeAxisName(SDL_GAMEPAD_AXIS_LEFT_TRIGGER), "lefttrigger");
}

TEST_F(Pad, TheRawInputOfThePortsController)
{
    EXPECT_EQ(PADGetNativeButtonPressed(0), -1);
    EXPECT_EQ(PADGetNativeAxisPulled(0).axis, -1);
    VirtualPad& pad = connect();
    pad.press(SDL_GAMEPAD_BUTTON_START, true);
    pad.press(SDL_GAMEPAD_BUTTON_DPAD_UP, true);
    pad.move(SDL_GAMEPAD_AXIS_RIGHTY, -20000);
    pad.move(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 20000);
    pump_events();
    // Two buttons are held, and the one expected is START, which has the lower number in SDL's
    // enum.
    EXPECT_EQ(PADGetNativeButtonPressed(0), SDL_GAMEPAD_BUTTON_START);
    // Ports run from 0 to 3, so 4 is out of range and reads as nothing pressed.
    EXPECT_EQ(PADGetNativeButtonPressed(4), -1);
    const PADAxisPull pull = PADGetNativeAxisPulled(0);
    // Both axes are 20000 from rest, so size cannot decide; the right stick comes before the
    // trigger in SDL's order. Once it is back at 0, the trigger is reported.
    EXPECT_EQ(pull.axis, SDL_GAMEPAD_AXIS_RIGHTY);
    EXPECT_EQ(pull.direction, -1);
    pad.move(SDL_GAMEPAD_AXIS_RIGHTY, 0);
    pump_events();
    EXPECT_EQ(PADGetNativeAxisPulled(0).axis, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
    EXPECT_EQ(PADGetNativeAxisPulled(0).direction, 1);
}

TEST_F(Pad, SensorDataOfTheDevice)
{
    // Sent as the device's own sensor with no gamepad connected, so a reading on port 0 can only
    // come from the fallback.
    input::detail::dispatch(input::InputEvent{input::device_source(), 0,
                                              input::InputEvent::SensorChanged{input::SensorKind::Gyro, {1, 2, 3}, 5}},
                            nullptr);
    float data[5] = {};
    EXPECT_FALSE(PADGetSensorData(1, SDL_SENSOR_GYRO, data, 3));  // only port 0 falls back to the device
    EXPECT_FALSE(PADGetSensorData(0, SDL_SENSOR_GYRO, data, 0));
    // 7 is past the last SDL sensor type, and the accelerometer below is valid but has sent
    // nothing yet; both fail.
    EXPECT_FALSE(PADGetSensorData(0, 7, data, 3));
    EXPECT_FALSE(PADGetSensorData(0, SDL_SENSOR_ACCEL, data, 3));
    ASSERT_TRUE(PADGetSensorData(0, SDL_SENSOR_GYRO, data, 1));
    EXPECT_EQ(std::vector<float>(data, data + 5), (std::vector<float>{1, 0, 0, 0, 0}));
    // Asking for five values succeeds although a reading has three, and the last two entries stay
    // 0.
    ASSERT_TRUE(PADGetSensorData(0, SDL_SENSOR_GYRO, data, 5));
    EXPECT_EQ(std::vector<float>(data, data + 5), (std::vector<float>{1, 2, 3, 0, 0}));
    // While input is blocked even a stored reading is withheld. The block is lifted at the end so
    // that it does not outlast the test.
    PADBlockInput(1);
    EXPECT_TRUE(PADIsInputCaptured(0));
    EXPECT_FALSE(PADGetSensorData(0, SDL_SENSOR_GYRO, data, 3));
    PADBlockInput(0);
}

TEST_F(Pad, TheLedColourWaitsInTheEntry)
{
    u8 r = 0, g = 0, b = 0;
    EXPECT_FALSE(PADSetColor(0, 1, 2, 3));
    EXPECT_FALSE(PADGetColor(0, &r, &g, &b));
    connect();
    ASSERT_TRUE(PADSetColor(0, 10, 20, 30));
    ASSERT_TRUE(PADGetColor(0, &r, &g, &b));
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({10, 20, 30}));
    // The virtual pad has no LED, yet the colour is accepted, reads back and stays marked as not
    // yet sent.
    EXPECT_TRUE(gamepad::get_controller_for_player(0)->led_dirty);
    EXPECT_FALSE(PADHasLED(0));
}

}  // namespace
}  // namespace lumen::pad::test
