// The built-in bindings of each kind of controller, on SDL virtual gamepads
// that SDL types from their vendor and product (or a mapping's type), and
// the pad controls they bind.
#include "lumen/pad/default_bindings.h"

#include "lumen/input/input_label.h"
#include "lumen/pad/controls.h"
#include "tests/lumen/pad/pad_fixture.h"

namespace lumen::pad::test {
namespace {

using DefaultBindings = PadTest;

// The eight rows where the tables differ, as "a b0" and so on; "l -" when
// the control has no binding.
std::vector<std::string> button_rows(const std::vector<Binding>& list)
{
    std::vector<std::string> rows;
    // The trailing space in the comparison matters: without it the name "l" would also match "left
    // b13". A name with no matching line keeps its "-" row, so the result has eight rows in this
    // order.
    for (const char* name : {"a", "b", "x", "y", "z", "start", "l", "r"}) {
        std::string row = std::string(name) + " -";
        for (const std::string& line : describe(list)) {
            if (line.starts_with(std::string(name) + " "))
                row = line;
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(DefaultBindings, TheWholeListOfAnXboxController)
{
    // The two numbers are vendor and product, from which SDL derives the type. The type is
    // asserted first, so a change in SDL does not look like a wrong table.
    VirtualPad& pad = connect({0x045E, 0x028E});
    ASSERT_EQ(SDL_GetGamepadType(pad.gamepad()), SDL_GAMEPAD_TYPE_XBOX360);
    // In the rows, b is an SDL button, a an axis half and x-1 a negative scale. SDL's vertical
    // axes grow downwards, so stick up is a1- unscaled and stick down a1+ times -1. By SDL's
    // numbering b2 is the left face button and b1 the right one, which places B and X by position.
    const std::vector<Binding> list = detail::default_pad_bindings(pad.source());
    EXPECT_EQ(describe(list),
              (std::vector<std::string>{
                  "a b0", "b b2", "down b12", "left b13", "left_x a0+", "left_x a0- x-1", "left_y a1-",
                  "left_y a1+ x-1", "right b14", "right_x a2+", "right_x a2- x-1", "right_y a3-", "right_y a3+ x-1",
                  "start b6", "trigger_l a4+", "trigger_r a5+", "up b11", "x b1", "y b3", "z b10",
                  // the extension buttons, in control order
                  "ext.back b4", "ext.guide b5", "ext.misc1 b15", "ext.misc2 b21", "ext.misc3 b22", "ext.misc4 b23",
                  "ext.misc5 b24", "ext.misc6 b25", "ext.right_paddle1 b16", "ext.left_paddle1 b17",
                  "ext.right_paddle2 b18", "ext.left_paddle2 b19", "ext.right_stick b8", "ext.left_stick b7",
                  "ext.touchpad b20"}));
    // The built-in bindings name no particular controller: their source stays 0 although the list
    // was asked for by source id.
    for (const Binding& b : list) {
        EXPECT_EQ(b.input.source, 0u);
        EXPECT_TRUE(b.held.empty());
        EXPECT_EQ(b.deadZone, 0.f);
        EXPECT_EQ(b.threshold, 0.5f);
    }
}

TEST_F(DefaultBindings, TheTableFollowsTheType)
{
    struct Case {
        const char* name;
        VirtualPad::Options pad;
        int type;
        std::vector<std::string> rows;
    };
    // The product alone does not decide: 0x2073 gets the GameCube rows only with vendor 0x057E.
    // The same ids given the Switch type by a mapping take a third table, with Z on b4 and L and R
    // on b9 and b10.
    const Case kCases[] = {
        {"Xbox One", {0x045E, 0x02EA}, SDL_GAMEPAD_TYPE_XBOXONE,
         {"a b0", "b b2", "x b1", "y b3", "z b10", "start b6", "l -", "r -"}},
        {"Switch Pro Controller", {0x057E, 0x2009}, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO,
         {"a b0", "b b1", "x b2", "y b3", "z b10", "start b6", "l -", "r -"}},
        {"NSO GameCube controller", {0x057E, 0x2073, "NSO", "switchpro"}, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO,
         {"a b0", "b b2", "x b1", "y b3", "z b4", "start b6", "l b9", "r b10"}},
        // SDL 3.2 has no GameCube type: without one the controller takes the
        // GameCube table, whose L and R it needs with trigger emulation off.
        {"that product typed otherwise", {0x057E, 0x2073}, SDL_GAMEPAD_TYPE_STANDARD,
         {"a b0", "b b2", "x b1", "y b3", "z b10", "start b6", "l b22", "r b23"}},
        {"that product of another vendor", {0x1234, 0x2073}, SDL_GAMEPAD_TYPE_STANDARD,
         {"a b0", "b b1", "x b2", "y b3", "z b10", "start b6", "l -", "r -"}},
        {"PlayStation 4", {0x054C, 0x05C4}, SDL_GAMEPAD_TYPE_PS4,
         {"a b0", "b b1", "x b2", "y b3", "z b10", "start b6", "l -", "r -"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VirtualPad& pad = connect(c.pad);
        ASSERT_EQ(SDL_GetGamepadType(pad.gamepad()), c.type);
        EXPECT_EQ(button_rows(detail::default_pad_bindings(pad.source())), c.rows);
        // Each pad is removed before the next is connected, so no case sees the controller of the
        // one before.
        disconnect(pad);
    }
}

// SDL reports the GameCube type only from 3.4 on; an adapter port takes the
// GameCube table whatever type the SDL we run on gives it.
TEST_F(DefaultBindings, AGameCubeAdapterPort)
{
    VirtualPad& pad = connect({kAdapterVendor, kAdapterProduct, "Adapter"});
    const gamepad::GameController& entry = gamepad::g_GameControllers.at(pad.id);
    ASSERT_TRUE(entry.is_gamecube);
    // Makes sure that SDL's type cannot be what selects the table; the entry's is_gamecube flag
    // has to do it.
    ASSERT_NE(SDL_GetGamepadType(pad.gamepad()), binding::kGamepadTypeGameCube);
    const std::vector<std::string> rows{"a b0", "b b2", "x b1", "y b3", "z b10", "start b6", "l b22", "r b23"};
    const std::vector<Binding> list = detail::default_pad_bindings(pad.source());
    EXPECT_EQ(button_rows(list), rows);
    EXPECT_EQ(list.size(), 37u);  // 12 buttons, 10 axis halves, 15 extension buttons
    // The overload that takes the type explicitly must lead to the same rows when it is given the
    // GameCube type.
    EXPECT_EQ(button_rows(detail::default_pad_bindings(entry, binding::kGamepadTypeGameCube)), rows);
}

TEST_F(DefaultBindings, OnlyForGamepadsOfTheRegistry)
{
    EXPECT_TRUE(detail::default_pad_bindings(input::keyboard_source().id).empty());
    // Known to the input layer under a source id but never opened as a controller, so there is no
    // type to choose a table by and the list is empty, as for the keyboard.
    const u64 unopened = input::detail::add_gamepad(424242, "not opened", {}).id;
    EXPECT_TRUE(detail::default_pad_bindings(unopened).empty());
}

TEST(PadControls, RegisteredOnceInTableOrder)
{
    const auto& ids = controls();
    // Comparing addresses shows that a second call returns the same table and does not register
    // the controls again.
    EXPECT_EQ(&controls(), &ids);
    const std::pair<size_t, const char*> kNames[] = {
        {kA, "lumen.pad.a"},       {kStart, "lumen.pad.start"},     {kRight, "lumen.pad.right"},
        {kLeftX, "lumen.pad.left_x"}, {kTriggerR, "lumen.pad.trigger_r"}, {kFirstExtension, "lumen.pad.ext.back"},
        {32, "lumen.pad.ext.touchpad"},
    };
    for (const auto& [index, name] : kNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(binding::find_control(name), ids[index]);
    }
    for (size_t i = 0; i < kControlCount; ++i) {
        const binding::ControlDescriptor* descriptor = binding::describe_control(ids[i]);
        ASSERT_NE(descriptor, nullptr);
        // Sticks and triggers form one unbroken run of indices, from kLeftX to kTriggerR, and are
        // analog; what lies before and after them is digital. A control put into that run by
        // mistake fails here.
        EXPECT_EQ(descriptor->kind, i >= kLeftX && i <= kTriggerR ? binding::ControlKind::Analog
                                                                  : binding::ControlKind::Digital);
        EXPECT_TRUE(descriptor->label.empty());
    }
    // A lookup takes exactly one button bit. 0x0101 and 0x6000 each have two bits set and give 0,
    // as does an empty mask.
    EXPECT_EQ(control_for_button(0x0100), ids[kA]);
    EXPECT_EQ(control_for_button(0x0010), ids[kZ]);
    EXPECT_EQ(control_for_button(0x0101), 0u);
    EXPECT_EQ(control_for_button(0), 0u);
    EXPECT_EQ(control_for_ext_button(0x2000), ids[kFirstExtension]);
    // The extension buttons use consecutive bits: 0x8000000 is 0x2000 shifted left by 14, so it
    // belongs to the fifteenth extension control, at index 32.
    EXPECT_EQ(control_for_ext_button(0x8000000), ids[32]);
    EXPECT_EQ(control_for_ext_button(0x6000), 0u);
}

}  // namespace
}  // namespace lumen::pad::test
