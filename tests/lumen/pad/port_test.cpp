// The pad ports: the controller record built from a port's bindings, the
// virtual status a host lays over a port, blocking and cancellation, and the
// binding sets rebuilt as profiles and port assignment change.
#include "lumen/pad/port.h"

#include "lumen/pad/controls.h"
#include "lumen/pad/port_assignment.h"
#include "tests/lumen/pad/pad_fixture.h"

namespace lumen::pad::test {
namespace {

using PadPorts = PortTest;

// First scancode the tests bind; the table test counts up from it, 4 for the first control, 5 for
// the second.
constexpr s32 kKeyA = 4;

TEST_F(PadPorts, TheRecordOfTheBoundControls)
{
    // A held key counts as 1 and is multiplied by the scale, so -1 turns the same key to the other
    // end of a stick axis.
    struct Bound {
        const char* control;
        float scale = 1.f;
    };
    // The record is the text of describe(): buttons in hex after b, stick after s, C-stick after
    // c, triggers after t, extension buttons after x when there are some.
    struct Case {
        const char* name;
        std::vector<Bound> bound;  // each on its own key, all held
        const char* record;
    };
    // A full stick is 127 and a full trigger 255, so a scale of 0.5 gives 63.5, which becomes 64,
    // and -0.5 gives -64. Digital L or R sets its trigger to 180 either way: up from 0 at rest,
    // down from 255 when pulled.
    const Case kCases[] = {
        {"a button", {{"lumen.pad.a"}}, "b0100 s0,0 c0,0 t0,0"},
        {"the stick fully left reads -127", {{"lumen.pad.left_x", -1.f}}, "b0000 s-127,0 c0,0 t0,0"},
        {"fully up reads 127", {{"lumen.pad.left_y"}}, "b0000 s0,127 c0,0 t0,0"},
        {"halves round away from zero", {{"lumen.pad.right_x", 0.5f}, {"lumen.pad.right_y", -0.5f}},
         "b0000 s0,0 c64,-64 t0,0"},
        {"a trigger pulled fully", {{"lumen.pad.trigger_r"}}, "b0000 s0,0 c0,0 t0,255"},
        {"digital L forces its trigger to 180", {{"lumen.pad.trigger_l"}, {"lumen.pad.l"}},
         "b0040 s0,0 c0,0 t180,0"},
        {"digital R with the trigger at rest", {{"lumen.pad.r"}}, "b0020 s0,0 c0,0 t0,180"},
        {"extension buttons", {{"lumen.pad.ext.back"}, {"lumen.pad.ext.touchpad"}},
         "b0000 s0,0 c0,0 t0,0 x8002000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Bindings of the case before would otherwise stay on this keyboard and add to the record.
        reset_to_defaults(keyboard(1));
        // The bindings are finished before a key goes down, because a new binding cancels what is
        // held.
        for (size_t i = 0; i < c.bound.size(); ++i)
            ASSERT_TRUE(set_binding(keyboard(1), c.bound[i].control, {bind(key(kKeyA + s32(i)), 0, c.bound[i].scale)}));
        for (size_t i = 0; i < c.bound.size(); ++i)
            key_event(kKeyA + s32(i), true);
        EXPECT_EQ(describe(read(1)), c.record);
        for (size_t i = 0; i < c.bound.size(); ++i)
            key_event(kKeyA + s32(i), false);
        // With the keys up the port is still present, so the record is at rest and carries no
        // error.
        EXPECT_EQ(describe(read(1)), "b0000 s0,0 c0,0 t0,0");
    }
}

TEST_F(PadPorts, APortWithNothingToDriveItIsAbsent)
{
    PADStatus untouched{};
    // A marker value: a read that returns false must not write to the caller's status.
    untouched.buttons = 0xBEEF;
    EXPECT_FALSE(detail::read(2, untouched));
    EXPECT_EQ(untouched.buttons, 0xBEEF);
    EXPECT_FALSE(connected(2));
    EXPECT_FALSE(connected(4));
    EXPECT_EQ(binding_set(4), nullptr);

    // One keyboard binding is enough to make the port present, even with its key up.
    ASSERT_TRUE(set_binding(keyboard(2), "lumen.pad.a", {bind(key(kKeyA))}));
    EXPECT_TRUE(connected(2));
    EXPECT_EQ(describe(read(2)), "b0000 s0,0 c0,0 t0,0");
}

TEST_F(PadPorts, AGamepadDrivesItsPort)
{
    VirtualPad& pad = connect({0x045E, 0x028E});
    EXPECT_EQ(detail::controller_source(0), pad.source());
    EXPECT_TRUE(connected(0));
    pad.move(SDL_GAMEPAD_AXIS_LEFTX, -32768);
    // SDL counts the y axis downwards and the pad upwards, so -32768 becomes +127.
    pad.move(SDL_GAMEPAD_AXIS_LEFTY, -32768);  // up
    pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
    // The emulated R also applies the digital rule: the trigger reads 180 and not 255. The buttons
    // are 0x0100 for A plus 0x0020 for R.
    pad.move(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    pump_events();
    // Trigger emulation presses R at full travel.
    EXPECT_EQ(describe(read(0)), "b0120 s-127,127 c0,0 t0,180");
    // Port 1 has neither a gamepad nor bindings, and an absent port reports error -1.
    EXPECT_EQ(describe(read(1)), "b0000 s0,0 c0,0 t0,0 err-1");
}

// Without a GameCube type in SDL 3.2 the NSO GameCube controller takes the
// GameCube table: its digital L and R are the misc buttons SDL reports.
TEST_F(PadPorts, TheNsoGameCubeControllerHasDigitalTriggers)
{
    VirtualPad& pad = connect({0x057E, 0x2073, "NSO GameCube"});
    // SDL gives a plain standard type here, so the choice of table cannot come from the type.
    ASSERT_EQ(SDL_GetGamepadType(pad.gamepad()), SDL_GAMEPAD_TYPE_STANDARD);
    // With emulation off, L and R can come from the misc buttons alone.
    ASSERT_FALSE(profile(controller(pad))->settings.emulateTriggers);
    pad.press(SDL_GAMEPAD_BUTTON_MISC3, true);
    pad.press(SDL_GAMEPAD_BUTTON_MISC4, true);
    pump_events();
    EXPECT_EQ(describe(read(0)), "b0060 s0,0 c0,0 t180,180 x60000");  // also misc 3 and 4
}

TEST_F(PadPorts, AVirtualStatusOverlaysThePort)
{
    PADStatus status{};
    status.buttons = 0x0100;
    status.stickX = -128;  // -128/127 reads back as -127, never -128
    // Divided by 127 and multiplied back, 64 stays 64.
    status.cStickY = 64;
    status.triggerL = 255;
    status.analogA = 9;  // not carried
    status.extButtons = 0x4000;
    detail::set_virtual_status(3, &status);
    // The port has no bindings and no gamepad; the virtual status alone makes it present.
    EXPECT_TRUE(connected(3));
    EXPECT_EQ(describe(read(3)), "b0100 s-127,0 c0,64 t255,0 x4000");

    // Null takes the status away, and the port is absent again.
    detail::set_virtual_status(3, nullptr);
    EXPECT_EQ(describe(read(3)), "b0000 s0,0 c0,0 t0,0 err-1");
}

TEST_F(PadPorts, BlockingDropsHeldInputAndTheVirtualStatus)
{
    ASSERT_TRUE(set_binding(keyboard(0), "lumen.pad.a", {bind(key(kKeyA))}));
    key_event(kKeyA, true);
    PADStatus status{};
    status.buttons = 0x0200;
    detail::set_virtual_status(0, &status);
    // The status is added to the bound input and does not replace it: 0x0100 from the key and
    // 0x0200 from the host.
    EXPECT_EQ(describe(read(0)), "b0300 s0,0 c0,0 t0,0");
    EXPECT_FALSE(detail::consume_cancellation(0));

    detail::set_blocked(true);
    EXPECT_TRUE(detail::blocked());
    EXPECT_TRUE(detail::captured(0));
    // A blocked port is at rest but still present, so there is no error in the record.
    EXPECT_EQ(describe(read(0)), "b0000 s0,0 c0,0 t0,0");
    EXPECT_TRUE(detail::consume_cancellation(0));
    // Asking for the cancellation also clears it, so it is reported once.
    EXPECT_FALSE(detail::consume_cancellation(0));
    key_event(kKeyA, false);
    key_event(kKeyA, true);  // the blocked router keeps it from the port
    EXPECT_EQ(describe(read(0)), "b0000 s0,0 c0,0 t0,0");

    // The virtual status stays dropped once the block ends.
    detail::set_blocked(false);
    EXPECT_FALSE(detail::captured(0));
    // The key is physically down, but it was pressed during the block; the port needs a fresh
    // press to see it.
    EXPECT_EQ(describe(read(0)), "b0000 s0,0 c0,0 t0,0");
    key_event(kKeyA, false);
    key_event(kKeyA, true);
    EXPECT_EQ(describe(read(0)), "b0100 s0,0 c0,0 t0,0");
}

// Says yes for whatever source it is asked about, so the menu layer below captures the sources of
// the port too.
bool capture_everything(const input::InputSource&, void*)
{
    return true;
}

TEST_F(PadPorts, ALayerAboveCapturingItsSourcesCapturesThePort)
{
    ASSERT_TRUE(set_binding(keyboard(1), "lumen.pad.a", {bind(key(kKeyA))}));
    EXPECT_FALSE(detail::captured(1));
    input::LayerDescriptor menu;
    menu.name = "menu";
    menu.priority = 100;
    menu.on_event = [](const input::InputEvent&, void*) { return true; };
    menu.captures = capture_everything;
    const u64 layer = input::register_layer(menu);
    // Layers are reconciled after the registration, and again after the removal, before the port
    // is asked whether it is captured.
    input::reconcile();
    EXPECT_TRUE(detail::captured(1));
    EXPECT_FALSE(connected(3));  // nothing but a virtual status, and that is dropped

    input::unregister_layer(layer);
    input::reconcile();
    EXPECT_FALSE(detail::captured(1));
}

TEST_F(PadPorts, NewBindingsCancelWhatWasHeld)
{
    ASSERT_TRUE(set_binding(keyboard(0), "lumen.pad.a", {bind(key(kKeyA))}));
    key_event(kKeyA, true);
    EXPECT_EQ(describe(read(0)), "b0100 s0,0 c0,0 t0,0");
    // The binding of A is left alone, yet A is cancelled too: the change of the set ends held
    // input for the whole port.
    ASSERT_TRUE(set_binding(keyboard(0), "lumen.pad.b", {bind(key(kKeyA + 1))}));
    EXPECT_EQ(describe(read(0)), "b0000 s0,0 c0,0 t0,0");
    EXPECT_TRUE(detail::consume_cancellation(0));
}

TEST_F(PadPorts, ActionBindingsTakeThePortsSources)
{
    const u64 a = control("lumen.pad.a"), b = control("lumen.pad.b");
    // Neither binding names a source; the port's set fills it in when it is built.
    set_action_bindings(1, {bind(button(SDL_GAMEPAD_BUTTON_EAST), a), bind(key(30), b)});
    // Lists the sources in the order of the set, which the checks on its last entry rely on.
    const auto sources = [](const std::shared_ptr<const BindingSet>& set) {
        std::vector<u64> ids;
        for (const Binding& binding : set->bindings)
            ids.push_back(binding.input.source);
        return ids;
    };
    // The gamepad binding waits for a controller on the port.
    EXPECT_EQ(sources(binding_set(1)), std::vector<u64>{input::keyboard_source().id});

    VirtualPad& pad = connect();
    // Port 1 does not take gamepads by itself, so it has to be pinned.
    ASSERT_TRUE(set_port_controller(1, pad.source()));
    const std::shared_ptr<const BindingSet> set = binding_set(1);
    EXPECT_EQ(set->bindings.size(), 37u + 2u);  // the controller's defaults, then the two
    // Index 37 is the first entry after the defaults: control a on gamepad button 1.
    EXPECT_EQ(describe(set->bindings[37]), "a b1");
    EXPECT_EQ(set->bindings[37].input.source, pad.source());
    EXPECT_EQ(sources(set).back(), input::keyboard_source().id);
    // Control a also has a default binding; the action binding comes after it.
    EXPECT_EQ(bindings_for_control(1u, a).back().input.source, pad.source());
    // Action bindings belong to the port, so the controller's own set stays at its defaults.
    EXPECT_EQ(controller_binding_set(pad.source())->bindings.size(), 37u);
    EXPECT_EQ(controller_binding_set(input::keyboard_source().id), nullptr);
}

}  // namespace
}  // namespace lumen::pad::test
