// The gamepad registry on SDL virtual joysticks: what it opens and keeps,
// what it refuses, how it finds the gamepad of a port, and its shutdown.
#include "lumen/input/gamepad.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "lumen/input/router.h"
#include "tests/lumen/input/virtual_pad.h"
#include "tests/lumen/log_capture.h"

namespace lumen::gamepad {
namespace {

using test::pump_events;
using test::VirtualPad;

// Counts the runs of the port assignment hook. It is a global because the lambda stored in
// resolve_ports captures nothing, and SetUp zeroes it so that each test counts from 0.
int s_resolves = 0;

// SDL is started once for the whole suite, while the router, the hook and the pads are set up anew
// for each test.
class Gamepads : public testing::Test {
protected:
    static void SetUpTestSuite() { initialize(); }
    static void TearDownTestSuite()
    {
        // SDL counts references per subsystem, so this drops one for each of the four flags.
        // ShutdownStopsRumble must therefore leave them started again.
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR);
    }

    void SetUp() override
    {
        input::detail::reset();
        s_resolves = 0;
        // The hook only counts and assigns nothing, so the player indices that a test sets stay as
        // they are.
        resolve_ports = [] { ++s_resolves; };
    }
    void TearDown() override
    {
        // The order matters: destroying the pads makes SDL report their removal, the pump hands
        // that to the registry, and only then can the count be 0. The hook stays set until the end
        // because removals run it too.
        pads.clear();
        pump_events();
        EXPECT_EQ(controller_count(), 0u);
        resolve_ports = nullptr;
    }

    VirtualPad& attach(const VirtualPad::Options& options)
    {
        // The vector holds pointers, so the returned reference stays valid when a later attach
        // makes the vector grow.
        pads.push_back(VirtualPad::attach(options));
        EXPECT_NE(pads.back(), nullptr) << SDL_GetError();
        return *pads.back();
    }
    void detach(const VirtualPad& pad)
    {
        // Destroys the pad, so the caller's reference dangles afterwards; a test that still needs
        // the id copies it first.
        std::erase_if(pads, [&](const auto& p) { return p.get() == &pad; });
    }

    std::vector<std::unique_ptr<VirtualPad>> pads;
    test::LogCapture logs{LUMEN_LOG_INFO};
};

TEST_F(Gamepads, AddedAndRemovedThroughThePump)
{
    VirtualPad& pad = attach({0x054C, 0x05C4, "Test Pad"});
    pump_events();

    ASSERT_EQ(controller_count(), 1u);
    const GameController& entry = g_GameControllers.at(pad.id);
    EXPECT_EQ(entry.gamepad, pad.gamepad());
    EXPECT_EQ(entry.index, pad.id);
    EXPECT_EQ(entry.vid, 0x054C);
    EXPECT_EQ(entry.pid, 0x05C4);
    EXPECT_FALSE(entry.is_gamecube);
    EXPECT_TRUE(entry.has_rumble);  // SDL reports the capability
    EXPECT_FALSE(entry.has_led);
    EXPECT_EQ(entry.rumble_low, 0x7FFF);
    EXPECT_EQ(entry.rumble_high, 0x7FFF);
    EXPECT_FALSE(entry.force_device_rumble);
    // The bitwise AND is 255 only when all three channels are 255, so one check covers a white
    // default.
    EXPECT_EQ(entry.led_color.r & entry.led_color.g & entry.led_color.b, 255);
    EXPECT_TRUE(entry.led_dirty);
    EXPECT_EQ(controller_name(pad.id), "Test Pad");
    EXPECT_NE(pad.source(), 0u);
    // Only a lower bound: how often adding runs the assignment is left open, while the removal
    // below must run it exactly once.
    EXPECT_GE(s_resolves, 1);
    EXPECT_TRUE(
        logs.contains(fmt::format("Added controller 'Test Pad' (instance {}, vid 054c, pid 05c4, type 5)", pad.id)));

    // Copied because detach destroys pad, and the checks after it still need the id.
    const SDL_JoystickID id = pad.id;
    const int resolvesBefore = s_resolves;
    detach(pad);
    pump_events();
    EXPECT_EQ(controller_count(), 0u);
    EXPECT_EQ(input::source_for_gamepad(id), 0u);
    EXPECT_EQ(s_resolves, resolvesBefore + 1);
    EXPECT_TRUE(logs.contains(fmt::format("Removed controller 'Test Pad' (instance {})", id)));
    EXPECT_EQ(controller_name(id), "");
}

TEST_F(Gamepads, WhichDevicesAreKept)
{
    struct Case {
        const char* name;
        u16 vendor, product;
        bool registered;
        bool gamecube;
    };
    const Case kCases[] = {
        {"the excluded pair", 0x05AC, 0x0003, false, false},
        {"that vendor's other products", 0x05AC, 0x0004, true, false},
        {"a GameCube adapter port", 0x057E, 0x0337, true, true},
        {"another product of that vendor", 0x057E, 0x2009, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VirtualPad& pad = attach({c.vendor, c.product});
        const int before = s_resolves;
        // Called directly rather than through the pump so that the return value can be checked:
        // the instance id when kept, kNotAdded when refused.
        const u32 result = add_controller(pad.id);
        EXPECT_EQ(result, c.registered ? u32(pad.id) : kNotAdded);
        EXPECT_EQ(controller_count(), c.registered ? 1u : 0u);
        // A refused device must not run the port assignment, as the set of gamepads has not
        // changed.
        EXPECT_EQ(s_resolves, before + (c.registered ? 1 : 0));
        EXPECT_EQ(is_gamecube(pad.id), c.gamecube);
        // Empties the registry so that the next case again expects a count of 1 or 0. For a
        // refused pad there is no record and the call does nothing.
        remove_controller(pad.id);
        detach(pad);
        pump_events();
    }
}

TEST_F(Gamepads, UnopenableInstance)
{
    // Drops what was logged before, so the empty log below speaks for add_controller alone.
    logs.clear();
    EXPECT_EQ(add_controller(123456), kNotAdded);
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(s_resolves, 0);
    remove_controller(123456);  // ignored
    EXPECT_FALSE(is_gamecube(123456));
    EXPECT_FALSE(controller_has_rumble(123456));
    EXPECT_EQ(player_index(123456), -1);
}

TEST_F(Gamepads, ASecondAddedEventStartsTheRecordAfresh)
{
    VirtualPad& pad = attach({});
    pump_events();
    GameController& entry = g_GameControllers.at(pad.id);
    // Every field set here differs from its starting value, so anything carried over by the second
    // add shows up in the checks below.
    entry.rumble_low = 1;
    entry.force_device_rumble = true;
    entry.led_dirty = false;
    entry.led_color = {1, 2, 3};

    EXPECT_EQ(add_controller(pad.id), u32(pad.id));
    const GameController& fresh = g_GameControllers.at(pad.id);
    EXPECT_EQ(fresh.rumble_low, 0x7FFF);
    EXPECT_FALSE(fresh.force_device_rumble);
    EXPECT_TRUE(fresh.led_dirty);
    EXPECT_EQ(fresh.led_color.r, 255);

    // One removal closes the gamepad for good, however often it was added.
    remove_controller(pad.id);
    // SDL counts the opens of a gamepad and returns null here only once the last one is closed.
    // Two adds followed by one removal must therefore leave no open behind.
    EXPECT_EQ(SDL_GetGamepadFromID(pad.id), nullptr);
}

TEST_F(Gamepads, TheGamepadOfAPortGoesByPlayerIndex)
{
    VirtualPad& first = attach({});
    VirtualPad& second = attach({});
    pump_events();
    set_player_index(first.id, 0);
    // An index of -1 means no player, so this pad must not be found for any port.
    set_player_index(second.id, -1);
    EXPECT_EQ(player_index(first.id), 0);
    EXPECT_EQ(player_index(second.id), -1);

    // Each get_controller_for_player call runs the hook once, whether or not it finds a gamepad:
    // the miss gives before + 1, and the two hits that follow give before + 3.
    const int before = s_resolves;
    EXPECT_EQ(get_controller_for_player(1), nullptr);
    EXPECT_EQ(s_resolves, before + 1);
    ASSERT_NE(get_controller_for_player(0), nullptr);
    EXPECT_EQ(get_controller_for_player(0)->index, first.id);
    EXPECT_EQ(get_instance_for_player(0), first.id);
    EXPECT_EQ(get_instance_for_player(1), 0u);
    EXPECT_EQ(s_resolves, before + 3);  // the instance query runs no assignment
}

TEST_F(Gamepads, DeviceRumbleAndMouseScroll)
{
    // Zeros, so that the 0x8000 checked next can only have come from the call.
    u16 low = 0, high = 0;
    get_device_rumble_intensity(&low, &high);
    EXPECT_EQ(low, 0x8000);
    EXPECT_EQ(high, 0x8000);
    set_device_rumble_intensity(1, 0xFFFF);
    get_device_rumble_intensity(&low, &high);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 0xFFFF);
    // Puts the starting intensity back, since the setting is not part of the fixture and would
    // outlast this test.
    set_device_rumble_intensity(0x8000, 0x8000);

    float x = 1, y = 1;
    set_mouse_scroll(0.5f, -2.f);
    get_mouse_scroll(&x, &y);
    EXPECT_EQ(x, 0.5f);
    EXPECT_EQ(y, -2.f);
}

// Shutdown stops the rumble of every gamepad that has it and quits SDL's
// subsystems; the suite starts them again afterwards.
TEST_F(Gamepads, ShutdownStopsRumble)
{
    VirtualPad& rumbling = attach({});
    VirtualPad& silent = attach({});
    // SDL reports silent as without rumble before the registry opens it.
    SDL_Gamepad* held = SDL_OpenGamepad(silent.id);
    // Must come before the pump, because the registry notes the rumble capability when it adds the
    // pad. The test's own open keeps the gamepad, and with it the changed property, alive until
    // then.
    SDL_SetBooleanProperty(SDL_GetGamepadProperties(held), SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, false);
    pump_events();
    ASSERT_EQ(controller_count(), 2u);
    EXPECT_TRUE(controller_has_rumble(rumbling.id));
    EXPECT_FALSE(controller_has_rumble(silent.id));
    // Ten seconds is long enough that the rumble does not run out by itself before shutdown, so
    // the second call counted below is the stop.
    controller_rumble(rumbling.id, 100, 200, 10000);
    // Goes to SDL directly and brings silent to one call. If the count is still 1 after shutdown,
    // the registry sent this pad no stop.
    SDL_RumbleGamepad(held, 300, 400, 0);
    EXPECT_EQ(rumbling.rumble_calls, 1);
    EXPECT_EQ(rumbling.last_rumble_low, 100);
    SDL_CloseGamepad(held);

    shutdown();
    EXPECT_EQ(rumbling.rumble_calls, 2);
    EXPECT_EQ(rumbling.last_rumble_low, 0);
    EXPECT_EQ(rumbling.last_rumble_high, 0);
    EXPECT_EQ(silent.rumble_calls, 1);

    // The subsystems are gone and the virtual joysticks with them.
    g_GameControllers.clear();
    // The instances these ids named went with the subsystems, so the ids are cleared before
    // TearDown destroys the pads.
    rumbling.id = 0;
    silent.id = 0;
    // Later tests and TearDownTestSuite both count on running subsystems.
    initialize();
    pump_events();
}

}  // namespace
}  // namespace lumen::gamepad
