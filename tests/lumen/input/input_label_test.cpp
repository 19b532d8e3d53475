// Labels of physical inputs per controller family, on SDL virtual gamepads
// where SDL can type them and by type number where it cannot (the GameCube
// type is newer than our SDL), and the same-input comparison.
#include "lumen/input/input_label.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/lumen/input/virtual_pad.h"

namespace lumen::binding {
namespace {

using test::VirtualPad;

// The helpers fill in source 0. Only key takes another source, for the comparison of one key
// coming from two sources.
PhysicalInput button(s32 b)
{
    return PhysicalInput{0, PhysicalInput::GamepadButton{b}};
}
PhysicalInput axis(s32 a, AxisDirection direction)
{
    return PhysicalInput{0, PhysicalInput::GamepadAxis{a, direction}};
}
PhysicalInput mouse(u8 b)
{
    return PhysicalInput{0, PhysicalInput::MouseButton{b}};
}
PhysicalInput key(s32 scancode, u64 source = 0)
{
    return PhysicalInput{source, PhysicalInput::Key{scancode}};
}

// Only the gamepad subsystem is needed, since these tests open the pads themselves and do not go
// through the gamepad registry.
class RealGamepads : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_GAMEPAD); }
};

TEST_F(RealGamepads, NamesFollowTheFamilySdlReports)
{
    struct Case {
        const char* name;
        // Vendor and product id, from which SDL derives the type expected in the next field.
        VirtualPad::Options pad;
        // An int rather than SDL's enum, because gamepad_type may also answer with a number that
        // the enum does not have.
        int type;
        std::vector<std::pair<PhysicalInput, const char*>> labels;
    };
    // A stick axis carries the sign of its direction, as in "Left Stick Y-", while a trigger shows
    // none: the positive left trigger of a PlayStation 4 pad is plain "L2". Face buttons follow
    // SDL's label, so SOUTH is "Cross" on one pad and "B" on another.
    const Case kCases[] = {
        {"PlayStation 4",
         {0x054C, 0x05C4},
         SDL_GAMEPAD_TYPE_PS4,
         {{button(SDL_GAMEPAD_BUTTON_START), "Options"},
          {button(SDL_GAMEPAD_BUTTON_BACK), "Share"},
          {button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER), "L1"},
          {button(SDL_GAMEPAD_BUTTON_SOUTH), "Cross"},  // SDL's own face label
          {button(SDL_GAMEPAD_BUTTON_NORTH), "Triangle"},
          {axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, AxisDirection::Positive), "L2"},
          {axis(SDL_GAMEPAD_AXIS_LEFTY, AxisDirection::Negative), "Left Stick Y-"}}},
        {"Xbox One",
         {0x045E, 0x02EA},
         SDL_GAMEPAD_TYPE_XBOXONE,
         {{button(SDL_GAMEPAD_BUTTON_BACK), "View"},
          {button(SDL_GAMEPAD_BUTTON_START), "Menu"},
          {button(SDL_GAMEPAD_BUTTON_EAST), "B"},
          {button(SDL_GAMEPAD_BUTTON_LEFT_STICK), "Left Stick"},
          {axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, AxisDirection::Full), "RT"}}},
        {"Switch Pro Controller",
         {0x057E, 0x2009},
         SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO,
         {{button(SDL_GAMEPAD_BUTTON_START), "Plus"},
          {button(SDL_GAMEPAD_BUTTON_BACK), "Minus"},
          {button(SDL_GAMEPAD_BUTTON_SOUTH), "B"},  // Nintendo's layout, as SDL labels it
          {axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, AxisDirection::Positive), "ZL"}}},
        {"a controller SDL knows no family of",
         {0x1234, 0x5678},
         SDL_GAMEPAD_TYPE_STANDARD,
         {{button(SDL_GAMEPAD_BUTTON_START), "Start"},
          {button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER), "Right Shoulder"},
          {axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, AxisDirection::Positive), "Left Trigger"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Owned by the loop body, so each pad is gone before the next case attaches its own.
        const std::unique_ptr<VirtualPad> pad = VirtualPad::attach(c.pad);
        // An ASSERT rather than an EXPECT, since the next line reads through the pointer.
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        SDL_Gamepad* gamepad = SDL_OpenGamepad(pad->id);
        ASSERT_NE(gamepad, nullptr) << SDL_GetError();
        // Checked before the labels, so that a failure tells a wrongly typed pad from a wrong name
        // in the table.
        EXPECT_EQ(gamepad_type(gamepad), c.type);
        for (const auto& [input, label] : c.labels)
            EXPECT_EQ(input_label(input, gamepad), label);
        // Balances the open above; the failed EXPECTs before it do not leave the loop, so it still
        // runs after a wrong label.
        SDL_CloseGamepad(gamepad);
    }
    // A null gamepad is allowed and counts as the unknown type.
    EXPECT_EQ(gamepad_type(nullptr), SDL_GAMEPAD_TYPE_UNKNOWN);
}

// What SDL cannot be made to report here: the family table by type number.
TEST(InputLabels, FamilyTable)
{
    // Plain ints, so that they sit in one table with kGamepadTypeGameCube, which has no enumerator
    // to go with it.
    constexpr int kPS3 = SDL_GAMEPAD_TYPE_PS3, kPS5 = SDL_GAMEPAD_TYPE_PS5, kX360 = SDL_GAMEPAD_TYPE_XBOX360;
    // Type 12 has no names of its own in the cases below and gets the generic ones, "Start" and
    // "Right Stick Y".
    constexpr int kJoyConPair = SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, kSteam = 12;
    struct Case {
        int type;
        // Holds a button number in kButtons and an axis number in kAxes.
        int button;
        const char* label;
    };
    // A family names only the buttons it calls something special and leaves the rest generic:
    // GameCube has "Z" for the right shoulder but plain "Left Shoulder" for the left. MISC3 is "L"
    // there and "Misc Button 3" on an Xbox 360 pad. The last two rows step outside the range on
    // both sides: 26 is one past MISC6, and -1 lies below the first button; both read "Unbound".
    const Case kButtons[] = {
        {kGamepadTypeGameCube, SDL_GAMEPAD_BUTTON_LEFT_STICK, "Control Stick"},
        {kGamepadTypeGameCube, SDL_GAMEPAD_BUTTON_RIGHT_STICK, "C Stick"},
        {kGamepadTypeGameCube, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, "Z"},
        {kGamepadTypeGameCube, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, "Left Shoulder"},
        {kGamepadTypeGameCube, SDL_GAMEPAD_BUTTON_START, "Start/Pause"},
        {kGamepadTypeGameCube, SDL_GAMEPAD_BUTTON_BACK, "Back"},
        {kGamepadTypeGameCube, SDL_GAMEPAD_BUTTON_MISC3, "L"},
        {kGamepadTypeGameCube, SDL_GAMEPAD_BUTTON_MISC4, "R"},
        {kPS3, SDL_GAMEPAD_BUTTON_BACK, "Select"},
        {kPS3, SDL_GAMEPAD_BUTTON_RIGHT_STICK, "R3"},
        {kPS5, SDL_GAMEPAD_BUTTON_BACK, "Create"},
        {kX360, SDL_GAMEPAD_BUTTON_BACK, "Back"},
        {kX360, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, "RB"},
        {kX360, SDL_GAMEPAD_BUTTON_MISC3, "Misc Button 3"},
        {kJoyConPair, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, "R"},
        {kSteam, SDL_GAMEPAD_BUTTON_START, "Start"},
        {SDL_GAMEPAD_TYPE_UNKNOWN, SDL_GAMEPAD_BUTTON_SOUTH, "South"},
        {SDL_GAMEPAD_TYPE_UNKNOWN, SDL_GAMEPAD_BUTTON_MISC6, "Misc Button 6"},
        {SDL_GAMEPAD_TYPE_UNKNOWN, 26, "Unbound"},
        {kPS5, -1, "Unbound"},
    };
    for (const Case& c : kButtons) {
        SCOPED_TRACE(fmt::format("type {} button {}", c.type, c.button));
        // The unknown face label leaves the decision to the family table; a known one would win,
        // as the last check of this test shows.
        EXPECT_EQ(detail::button_label(c.type, SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN, c.button), c.label);
    }
    // axis_label takes no direction, so no sign appears here. The Joy-Con pair shows why triggers
    // and shoulders need separate names: its right trigger is "ZR" while its right shoulder above
    // is "R". Axis 6 is one past the last and reads "Unknown Control", not "Unbound" as a button
    // would.
    const Case kAxes[] = {
        {kGamepadTypeGameCube, SDL_GAMEPAD_AXIS_RIGHTX, "C Stick X"},
        {kGamepadTypeGameCube, SDL_GAMEPAD_AXIS_LEFTY, "Control Stick Y"},
        {kGamepadTypeGameCube, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, "L"},
        {kX360, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, "LT"},
        {kPS3, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, "R2"},
        {kJoyConPair, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, "ZR"},
        {kSteam, SDL_GAMEPAD_AXIS_RIGHTY, "Right Stick Y"},
        {SDL_GAMEPAD_TYPE_UNKNOWN, 6, "Unknown Control"},
    };
    for (const Case& c : kAxes) {
        SCOPED_TRACE(fmt::format("type {} axis {}", c.type, c.button));
        EXPECT_EQ(detail::axis_label(c.type, c.button), c.label);
    }
    // SDL's face label wins over the family.
    EXPECT_EQ(detail::button_label(kGamepadTypeGameCube, SDL_GAMEPAD_BUTTON_LABEL_A, SDL_GAMEPAD_BUTTON_SOUTH), "A");
}

TEST(InputLabels, WithoutAGamepad)
{
    // Mouse buttons count from 1, so 0 is "Unbound"; 1 to 5 are SDL's named buttons, and from
    // there the number itself is shown, as in "Mouse 6". Gamepad inputs fall back to the generic
    // names, with the sign of a half axis added and none for a full one.
    const std::pair<PhysicalInput, const char*> kLabels[] = {
        {key(SDL_SCANCODE_A), "A"},
        {key(SDL_SCANCODE_LSHIFT), "Left Shift"},
        {mouse(0), "Unbound"},
        {mouse(1), "Mouse Left"},
        {mouse(5), "Mouse X2"},
        {mouse(6), "Mouse 6"},
        {button(SDL_GAMEPAD_BUTTON_START), "Start"},
        {button(SDL_GAMEPAD_BUTTON_LEFT_STICK), "Left Stick"},
        {button(26), "Unbound"},
        {axis(SDL_GAMEPAD_AXIS_LEFTX, AxisDirection::Positive), "Left Stick X+"},
        {axis(SDL_GAMEPAD_AXIS_LEFTY, AxisDirection::Negative), "Left Stick Y-"},
        {axis(SDL_GAMEPAD_AXIS_RIGHTX, AxisDirection::Full), "Right Stick X"},
        {axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, AxisDirection::Positive), "Left Trigger"},
        {axis(9, AxisDirection::Positive), "Unknown Control"},
    };
    for (const auto& [input, label] : kLabels) {
        SCOPED_TRACE(label);
        EXPECT_EQ(input_label(input, nullptr), label);
    }
    // Scancode 0 is SDL's unknown key, and its label is empty rather than "Unbound" as for a mouse
    // button or gamepad button out of range.
    EXPECT_EQ(input_label(key(0), nullptr), "");
}

TEST(InputLabels, SameInput)
{
    struct Case {
        const char* name;
        PhysicalInput a, b;
        bool same;
    };
    // A full axis covers both of its halves, so it matches either one, yet the halves do not match
    // each other. The relation is therefore not transitive and cannot serve as the equality of a
    // set or map key. The source is left out of the comparison, but the kind of input counts: key
    // 4 and button 4 differ.
    const Case kCases[] = {
        {"full axis and one half", axis(0, AxisDirection::Full), axis(0, AxisDirection::Negative), true},
        {"the two halves", axis(0, AxisDirection::Positive), axis(0, AxisDirection::Negative), false},
        {"one half twice", axis(3, AxisDirection::Negative), axis(3, AxisDirection::Negative), true},
        {"other axes", axis(0, AxisDirection::Full), axis(1, AxisDirection::Full), false},
        {"one key of two sources", key(SDL_SCANCODE_A, 1), key(SDL_SCANCODE_A, 2), true},
        {"other keys", key(SDL_SCANCODE_A), key(SDL_SCANCODE_B), false},
        {"a key and a button of one number", key(4), button(4), false},
        {"a mouse button and a gamepad button", mouse(1), button(1), false},
        {"one mouse button", mouse(3), mouse(3), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_input(c.a, c.b), c.same);
        // The swapped call checks symmetry, which matters most for the full axis against a half,
        // where the two sides play different parts.
        EXPECT_EQ(same_input(c.b, c.a), c.same);
    }
}

}  // namespace
}  // namespace lumen::binding
