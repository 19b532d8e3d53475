// The pad poll from SDL's virtual gamepads to the four records the guest
// reads through the serial interface: shaping, the trigger curve, the
// console layout of the face buttons, the pulses, the weapon lowering, the
// menu, the game port with its rumble, the busy joystick lock, scripts and
// the run without pads.
#include <gtest/gtest.h>

#include "lumen/pad/controls.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles.h"
#include "tests/runtime/input/input_fixture.h"

namespace input_test {
namespace {

using rt::settings::StickCurve;
using Strings = std::vector<std::string>;

// Adds nothing to the fixture; it gives these tests their own suite name.
class Poll : public InputTest {};

TEST_F(Poll, SticksReachTheGameInItsOwnUnits)
{
    struct Case {
        const char* name;
        SDL_GamepadAxis axis;
        s16 value;
        int deadZone;
        StickCurve curve;
        bool invert, firstPerson;
        const char* port1;
    };
    // A full push is 72 units plus 15 for the game's dead zone, 87. Half way with no dead zone set
    // is 36 + 15 = 51 on the game's curve and 44 on the linear one. The value 3277 is 10 % of the
    // travel, inside the 15 % dead zone. SDL counts down as positive and the game counts up, hence
    // full down gives -87.
    const Case kCases[] = {
        {"at rest", SDL_GAMEPAD_AXIS_LEFTX, 0, 15, StickCurve::GameCube, false, false, kIdle},
        {"full right: the range plus the game's dead zone", SDL_GAMEPAD_AXIS_LEFTX, 32767, 15, StickCurve::GameCube,
         false, false, "b0080 s87,0 c0,0 t0,0"},
        {"inside the round dead zone", SDL_GAMEPAD_AXIS_LEFTX, 3277, 15, StickCurve::GameCube, false, false, kIdle},
        {"full down", SDL_GAMEPAD_AXIS_LEFTY, 32767, 15, StickCurve::GameCube, false, false, "b0080 s0,-87 c0,0 t0,0"},
        {"half right, the game's curve", SDL_GAMEPAD_AXIS_LEFTX, 16384, 0, StickCurve::GameCube, false, false,
         "b0080 s51,0 c0,0 t0,0"},
        {"half right, linear through the curve's inverse", SDL_GAMEPAD_AXIS_LEFTX, 16384, 0, StickCurve::Linear, false,
         false, "b0080 s44,0 c0,0 t0,0"},
        {"the C-stick full up", SDL_GAMEPAD_AXIS_RIGHTY, -32768, 15, StickCurve::GameCube, false, false,
         "b0080 s0,0 c0,74 t0,0"},
        {"up, inverted in the first-person view", SDL_GAMEPAD_AXIS_LEFTY, -32768, 15, StickCurve::GameCube, true,
         true, "b0080 s0,-87 c0,0 t0,0"},
        {"up, invert_y outside the first-person view", SDL_GAMEPAD_AXIS_LEFTY, -32768, 15, StickCurve::GameCube,
         true, false, "b0080 s0,87 c0,0 t0,0"},
    };
    TestPad& pad = connect();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::settings::get().stick_deadzone = c.deadZone;
        rt::settings::get().stick_curve = c.curve;
        rt::settings::get().invert_y = c.invert;
        // Inversion needs both flags: the last two cases push the same way with invert_y on, and
        // only the one in the first-person view changes sign.
        g_world.firstPerson = c.firstPerson;
        pad.move(c.axis, c.value);
        frame();
        EXPECT_EQ(guest(0), c.port1);
        // Cases use different axes, so this one must be back at rest before the next frame. No
        // frame is needed here, as the next case polls before it checks.
        pad.move(c.axis, 0);
    }
}

TEST_F(Poll, TriggersEndAt170BelowTheirClick)
{
    struct Case {
        u8 value, curved;
    };
    // Up to 10 the result is 0. From 11 the points lie on a straight line from 30 to 170, reached
    // at 242: for 128 that is 30 + 117 x 140 / 231 = 100.9, so 101. Above 242 it stays at 170.
    const Case kCases[] = {{0, 0}, {10, 0}, {11, 30}, {12, 31}, {64, 62}, {128, 101}, {242, 170}, {255, 170}};
    for (const Case& c : kCases)
        EXPECT_EQ(rt::input::detail::curveTrigger(c.value), c.curved) << int(c.value);

    TestPad& pad = connect();
    // A quarter pull is 64 of 255, which the curve turns into 62. With trigger emulation off,
    // further down, the same pull reads 64.
    pad.pull(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.25f);
    frame();
    EXPECT_EQ(guest(0), "b0080 s0,0 c0,0 t0,62");
    pad.pull(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1.f);
    frame();
    // The curve alone ends at 170, so 180 tells the game of a full press. It comes together with
    // the R button bit, 0x0020.
    EXPECT_EQ(guest(0), "b00A0 s0,0 c0,0 t0,180") << "the click, one step above the analog range";

    // Without trigger emulation the pad layer's value goes through as it is.
    const lumen::pad::ProfileTarget target{lumen::pad::ProfileTarget::Kind::Controller, pad.source()};
    lumen::pad::ProfileSettings settings = lumen::pad::profile(target)->settings;
    settings.emulateTriggers = false;
    ASSERT_TRUE(lumen::pad::set_settings(target, settings));
    pad.pull(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.25f);
    frame();
    EXPECT_EQ(guest(0), "b0080 s0,0 c0,0 t0,64");
    settings.emulateTriggers = true;
    // Puts the profile back as it was found, since it is kept by the pad layer and not by this
    // test.
    ASSERT_TRUE(lumen::pad::set_settings(target, settings));
}

TEST_F(Poll, TheConsoleLayoutOfTheFaceButtons)
{
    struct Case {
        const char* name;
        SDL_GamepadButton button;
        int layout;
        bool inPlay;
        u16 buttons;
    };
    // Layout 0 swaps A and X in 3D play only: south is X (0x0400) there and A (0x0100) in the
    // menus, and west the other way round. Layout 1 leaves both as bound, in play too. Each
    // expected value includes the 0x0080 that is set at rest.
    const Case kCases[] = {
        {"south shoots in 3D play", SDL_GAMEPAD_BUTTON_SOUTH, 0, true, 0x0480},
        {"west acts in 3D play", SDL_GAMEPAD_BUTTON_WEST, 0, true, 0x0180},
        {"south is A in the menus", SDL_GAMEPAD_BUTTON_SOUTH, 0, false, 0x0180},
        {"west is X in the menus", SDL_GAMEPAD_BUTTON_WEST, 0, false, 0x0480},
        {"east is B", SDL_GAMEPAD_BUTTON_EAST, 0, true, 0x0280},
        {"north is Y", SDL_GAMEPAD_BUTTON_NORTH, 0, true, 0x0880},
        {"the right shoulder is Z", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 0, true, 0x0090},
        {"the d-pad stays as bound", SDL_GAMEPAD_BUTTON_DPAD_UP, 0, true, 0x0088},
        {"the gamecube layout keeps the bindings", SDL_GAMEPAD_BUTTON_SOUTH, 1, true, 0x0180},
        {"and its west is X", SDL_GAMEPAD_BUTTON_WEST, 1, true, 0x0480},
    };
    TestPad& pad = connect();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::settings::get().button_layout = c.layout;
        g_world.inPlay = c.inPlay;
        pad.press(c.button, true);
        frame();
        char expected[32];
        std::snprintf(expected, sizeof expected, "b%04X s0,0 c0,0 t0,0", c.buttons);
        EXPECT_EQ(guest(0), expected);
        pad.press(c.button, false);
        // The release is polled under the old layout and mode, so no button is down when the next
        // case changes them.
        frame();
    }
}

TEST_F(Poll, StartPausesIn3DPlayAndIsHeldOutsideIt)
{
    TestPad& pad = connect();
    g_world.inPlay = true;
    pad.press(SDL_GAMEPAD_BUTTON_START, true);
    Strings pulse;
    for (const std::string& r : record(13))
        pulse.push_back(r.substr(0, 5));
    // In play the press starts a timed pulse and the button's length does not matter: the
    // thirteenth record is idle with Start still down.
    const Strings kPausePulse = {"b1080", "b1080", "b1080", "b1280", "b1280", "b1280", "b1280",
                                 "b1280", "b1280", "b1280", "b1080", "b1080", "b0080"};
    EXPECT_EQ(pulse, kPausePulse) << "twelve frames of Start, B from the fourth to the tenth, though Start stays held";
    pad.press(SDL_GAMEPAD_BUTTON_START, false);
    frame();

    g_world.inPlay = false;
    pad.press(SDL_GAMEPAD_BUTTON_START, true);
    // Fifteen frames are longer than the twelve of a pulse, so Start in the last one can only come
    // from the button being held.
    EXPECT_EQ(record(15).back(), "b1080 s0,0 c0,0 t0,0") << "held while held";
    pad.press(SDL_GAMEPAD_BUTTON_START, false);
    frame();
    EXPECT_EQ(guest(0), kIdle);

    // inPlay is still false here, so it is the open radio that turns a held Start into the pulse
    // with A.
    g_world.radio = true;
    pad.press(SDL_GAMEPAD_BUTTON_START, true);
    const Strings radio = record(5);
    EXPECT_EQ(radio[0].substr(0, 5), "b1080");
    EXPECT_EQ(radio[3].substr(0, 5), "b1180") << "the radio closes with Start + A";
}

TEST_F(Poll, OnePulseAtATime)
{
    connect();
    rt::input::pausePress();
    // Uses up frames 1 and 2 of the pause pulse, so rest[0] below is frame 3, rest[1] is frame 4,
    // where B begins, and rest[9] is frame 12.
    frames(2);
    rt::input::radioPress();  // dropped: the pause pulse runs
    const Strings rest = record(11);
    EXPECT_EQ(rest[1].substr(0, 5), "b1280") << "still B";
    EXPECT_EQ(rest[9].substr(0, 5), "b1080") << "the twelfth frame";
    // Frame 13 is idle, so the radio press was not queued behind the pause. Had it replaced the
    // pause, rest[1] would show Start without B.
    EXPECT_EQ(rest[10].substr(0, 5), "b0080");
    rt::input::radioPress();
    EXPECT_EQ(record(5)[3].substr(0, 5), "b1180");
}

TEST_F(Poll, LoweringTheWeapon)
{
    rt::settings::get().lower_weapon = 1;  // left stick click
    TestPad& pad = connect();
    g_world.inPlay = true;
    pad.press(SDL_GAMEPAD_BUTTON_WEST, true);  // the game's A in 3D play: the weapon is held
    frame();
    LogCapture log;
    pad.press(SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
    Strings buttons;
    for (const std::string& r : record(12))
        buttons.push_back(r.substr(0, 5));
    // Y lasts ten frames, the first four with A. In the last two neither is down, although west is
    // held throughout: the poll keeps A from the game until the button is let go.
    const Strings kSequence = {"b0980", "b0980", "b0980", "b0980", "b0880", "b0880",
                               "b0880", "b0880", "b0880", "b0880", "b0080", "b0080"};
    EXPECT_EQ(buttons, kSequence) << "Y with A, Y alone, then A held back";
    pad.press(SDL_GAMEPAD_BUTTON_WEST, false);
    // The release has to be seen by a poll. Without this frame the button would look held all
    // along and A would stay held back.
    frame();
    pad.press(SDL_GAMEPAD_BUTTON_WEST, true);
    frame();
    EXPECT_EQ(guest(0).substr(0, 5), "b0180") << "A reaches the game again once let go";
    EXPECT_NE(log.text().find("lower weapon (the game's Y with the weapon held, then the weapon let go)"),
              std::string::npos);

    pad.press(SDL_GAMEPAD_BUTTON_LEFT_STICK, false);
    // Lets the poll see the stick click up, so the press outside play is a new one. West is still
    // held from before and is what shows as X in the check.
    frame();
    g_world.inPlay = false;
    pad.press(SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
    frame();
    EXPECT_EQ(guest(0).substr(0, 5), "b0480") << "outside play nothing is lowered (west is X there)";
}

TEST_F(Poll, TheMenuIdlesThePortsAndHoldsBackTheButtonThatClosedIt)
{
    rt::settings::get().button_layout = 1;
    TestPad& pad = connect();
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    pad.move(SDL_GAMEPAD_AXIS_LEFTX, 32767);
    g_world.menu = true;
    frame();
    EXPECT_EQ(guest(0), kIdle);
    // An idle record and "none" are different answers: port 1 stays plugged in while the menu is
    // open, and port 2 has nothing on it.
    EXPECT_EQ(guest(1), "none");
    g_world.menu = false;
    frame();
    // The stick is still pushed full right, yet the whole record is idle: while the button is
    // held, the stick is kept back with it. Only the release brings s87,0.
    EXPECT_EQ(guest(0), kIdle) << "A still held";
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, false);
    frame();
    EXPECT_EQ(guest(0), "b0080 s87,0 c0,0 t0,0");
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    frame();
    EXPECT_EQ(guest(0), "b0180 s87,0 c0,0 t0,0");
}

TEST_F(Poll, TheGamePortTakesPort1AndItsRumble)
{
    rt::settings::get().button_layout = 1;
    TestPad& pad = connect();
    // The setting counts ports from 1, while guest() and rumble() count from 0, so port 3 is index
    // 2 below.
    rt::settings::get().controller_port = 3;
    LogCapture log;
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    frame();
    EXPECT_EQ(guest(0), "none");
    EXPECT_EQ(guest(2), "b0180 s0,0 c0,0 t0,0");
    EXPECT_NE(log.text().find("the controller is on port 3 for the game (port 1 empty)"), std::string::npos);

    // Drops what was sent before this point, so the counts below are of this test's commands only.
    pad.rumbles.clear();
    rt::input::rumble(0, 1);  // the game's port 1 has nothing on it
    EXPECT_TRUE(pad.rumbles.empty());
    rt::input::rumble(2, 1);
    ASSERT_EQ(pad.rumbles.size(), 1u) << "the game's port 3 is the physical port 1";
    EXPECT_GT(pad.rumbles[0].low, 0);
    rt::input::rumble(2, 1);
    EXPECT_EQ(pad.rumbles.size(), 1u) << "the same command once";
    rt::settings::get().controller_port = 1;
    // Two frames, and still just one more command: the stop is sent once and not again on the
    // following frame.
    frames(2);
    ASSERT_EQ(pad.rumbles.size(), 2u) << "a new game port stops the motors at the next send";
    EXPECT_EQ(pad.rumbles[1].low, 0);
    EXPECT_EQ(pad.rumbles[1].high, 0);
}

TEST_F(Poll, ABusyJoystickLockGivesTheLastFrame)
{
    rt::settings::get().button_layout = 1;
    TestPad& pad = connect();
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    frame();
    EXPECT_EQ(guest(0).substr(0, 5), "b0180");
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, false);
    {
        std::lock_guard lock(rt::input::detail::joystickMutex());
        // SDL already knows of the release here. The A still read below is therefore the kept
        // record, not a late event.
        SDL_UpdateJoysticks();
        rt::input::poll();  // never waits for the lock
        EXPECT_EQ(guest(0).substr(0, 5), "b0180") << "the last frame's record";
        rt::input::TriggerView view;
        // A busy lock answers -1, which is apart from the 1 given below when a controller is read.
        EXPECT_EQ(rt::input::port1Triggers(view), -1);
        rt::input::JoystickAccess access;
        EXPECT_FALSE(access.held());
    }
    frame();
    EXPECT_EQ(guest(0), kIdle);
    rt::input::TriggerView view;
    pad.pull(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 1.f);
    frame();
    ASSERT_EQ(rt::input::port1Triggers(view), 1);
    EXPECT_FLOAT_EQ(view.leftAxis, 1.f);
    EXPECT_EQ(view.left, 180);
    EXPECT_TRUE(view.leftClick);
    // The click sits at 31151 of 32767, about 95 % of the travel, so a trigger pulled part of the
    // way gives its analog value without the button.
    EXPECT_FLOAT_EQ(view.leftThreshold, 31151.f / 32767.f);
}

TEST_F(Poll, AControllerThatGoesAwayLeavesTheGamePortIdle)
{
    rt::settings::get().button_layout = 1;
    TestPad& pad = connect();
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    rt::input::detail::unit().switches.padLog = true;
    LogCapture log;
    // The pad line is logged every thirtieth vblank. Stopping at a remainder of 29 makes the next
    // frame the one that writes it.
    while (rt::input::detail::unit().vblank % 30 != 29)
        frame();
    frame();
    char line[128];
    // The line shows the pad layer's own buttons, 0100 for A, without the 0x0080 that the guest's
    // record carries.
    std::snprintf(line, sizeof line, "port 1: err 0 buttons 0100 stick 0,0 c 0,0 triggers 0,0 controller %llu",
                  static_cast<unsigned long long>(pad.source()));
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();

    LogCapture gone;
    // Removes the controller that pad refers to, so pad must not be used after this line.
    pads.pop_back();
    frames(2);
    // The game's port must not turn to "none" when the controller goes: it stays plugged in and at
    // rest.
    EXPECT_EQ(guest(0), kIdle) << "still connected for the game";
    EXPECT_EQ(guest(1), "none");
    EXPECT_NE(gone.text().find("port 1 controller: none (keyboard only)"), std::string::npos);
}

TEST_F(Poll, TheControllerPressedTakesPort1)
{
    rt::settings::get().button_layout = 1;
    connect({.name = "First Pad"});
    TestPad& second = connect({.name = "Second Pad", .vendor = 0x2222, .product = 0x3333});
    // Runs before the capture starts, so the log below covers only what the second controller's
    // press brings about.
    frame();
    LogCapture log;
    second.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    frame();
    EXPECT_EQ(lumen::pad::port_controller(0), second.source());
    const std::string text = log.text();
    EXPECT_NE(text.find("port 1: 'Second Pad' (vid 2222, pid 3333) took over, a button was pressed"),
              std::string::npos);
    EXPECT_NE(text.find("port 1 controller: 'Second Pad' (vid 2222, pid 3333, type standard,"), std::string::npos);
    // The press that took the port was made before it; the next one plays.
    second.press(SDL_GAMEPAD_BUTTON_SOUTH, false);
    // A poll must see the button up, or the next press would not count as a new one.
    frame();
    second.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    frame();
    EXPECT_EQ(guest(0).substr(0, 5), "b0180");
}

TEST_F(Poll, SetupTurnsOffThePadLayersDeadZoneAndRaisesAHalfTravelClick)
{
    TestPad& pad = connect();
    const lumen::pad::ProfileTarget target{lumen::pad::ProfileTarget::Kind::Controller, pad.source()};
    lumen::binding::Binding half;
    half.input = {0, lumen::binding::PhysicalInput::GamepadAxis{SDL_GAMEPAD_AXIS_RIGHT_TRIGGER,
                                                                lumen::binding::AxisDirection::Positive}};
    // Half travel stands for a binding the user made. Setup must raise it to the 95 % click, and
    // the old value is what the pull to 0.6 at the end tells apart: it would click at half, but
    // not at 95 %.
    half.threshold = 0.5f;
    const u64 r = lumen::pad::controls()[lumen::pad::kR];
    ASSERT_TRUE(lumen::pad::set_binding(target, r, {half}));
    // Setup is done once for each controller source listed in setUp, and this one was listed when
    // it connected.
    std::erase(rt::input::detail::unit().setUp, pad.source());  // as when it is first seen
    LogCapture log;
    frame();
    EXPECT_FALSE(lumen::pad::profile(target)->settings.useDeadzones);
    const std::vector<lumen::binding::Binding> after = lumen::pad::bindings_for_control(target, r);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_FLOAT_EQ(after[0].threshold, 31151.f / 32767.f);
    // A second frame gives setup the chance to run again; find and rfind meeting at one place
    // shows that it did not.
    frame();
    const std::string text = log.text();
    const std::string line = "port 1: the right trigger's click moved to 95% of its travel (was a rebind at half)";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line)) << "once";
    pad.pull(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0.6f);
    frame();
    EXPECT_EQ(guest(0).substr(0, 5), "b0080") << "no click at 60 %";
}

TEST_F(Poll, TheAutomatedRunScript)
{
    rt::input::detail::Unit& u = rt::input::detail::unit();
    // Each entry is a start, an input and a length in frames. A covers frames 0 and 1 and the
    // stick frames 1 and 2, so frame 1 has both. Two pulls of L fall on frame 3, 200 and 90, and
    // the record shows 200, not their sum.
    u.script = rt::input::parseInputScript("0:A*2,1:SUP*2,3:LT200*1,3:LT90*1,4:CLEFT*1");
    u.scriptClock = 0;
    rt::host().viRate = [] { return 59.94005994; };
    g_world.firstPerson = true;
    // Inversion reaches scripted input too: SUP pushes up, and in the first-person view it arrives
    // as -127.
    rt::settings::get().invert_y = true;
    const Strings kFrames = {
        "b0180 s0,0 c0,0 t0,0",  "b0180 s0,-127 c0,0 t0,0", "b0080 s0,-127 c0,0 t0,0",
        "b0080 s0,0 c0,0 t200,0", "b0080 s0,0 c-127,0 t0,0", kIdle,
    };
    EXPECT_EQ(record(6), kFrames) << "no controller: the script alone makes port 1";
}

TEST_F(Poll, ScriptedControllerButtons)
{
    rt::input::detail::Unit& u = rt::input::detail::unit();
    LogCapture log;
    // Four entries, but the log counts three presses, as "jump" names no button. The two with a
    // length stay down into the second frame.
    u.switches.padScript = "0:south*60,0:rb*60,0:view,0:jump";
    // Makes the poll read the script text again, now that it has been replaced.
    u.padScriptRead = false;
    frame();
    EXPECT_EQ(guest(0), "b1190 s0,0 c0,0 t0,0") << "no controller: the script makes one; south is A, rb Z, and "
                                                   "the View starts the radio pulse";
    g_world.inPlay = true;
    frame();
    // 0x1000 is the second frame of the View's pulse, 0x0400 is X, 0x0010 is Z and 0x0080 is set
    // at rest. South was A one frame earlier and changes as soon as inPlay does.
    EXPECT_EQ(guest(0), "b1490 s0,0 c0,0 t0,0") << "in 3D play south is X";
    const std::string text = log.text();
    EXPECT_NE(text.find("3 scripted controller presses (QX_PAD_SCRIPT)"), std::string::npos);
    EXPECT_NE(text.find("script: View"), std::string::npos);
}

TEST_F(Poll, WithoutPadsOnlyTheGamePortIsThere)
{
    // With this off the connected controller is not read, but the game's port still answers as
    // plugged in. Start can then only come from holdStartForGame.
    rt::input::detail::unit().pads = false;
    connect();
    frame();
    EXPECT_EQ(guest(0), kIdle);
    EXPECT_EQ(guest(1), "none");
    rt::input::holdStartForGame(true);
    frame();
    EXPECT_EQ(guest(0), "b1080 s0,0 c0,0 t0,0");
    rt::input::holdStartForGame(false);
    rt::settings::get().controller_port = 2;
    frame();
    EXPECT_EQ(guest(0), "none");
    EXPECT_EQ(guest(1), kIdle);
    // The unit is shared, so a false left here could carry over into whatever runs next.
    rt::input::detail::unit().pads = true;
}

TEST_F(Poll, AHotkeyCombinationMutesButtonsAndTriggers)
{
    rt::settings::get().button_layout = 1;
    TestPad& pad = connect();
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    pad.pull(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 0.5f);
    pad.move(SDL_GAMEPAD_AXIS_LEFTX, 32767);
    // Muting drops south and the half-pulled trigger but lets the stick through, so s87,0 remains
    // while the buttons and t0,0 read as at rest.
    g_world.muted = true;
    frame();
    EXPECT_EQ(guest(0), "b0080 s87,0 c0,0 t0,0");
}

}  // namespace
}  // namespace input_test
