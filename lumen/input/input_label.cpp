/*
 * Turns a physical input into display text and decides whether two inputs overlap. `input_label`
 * branches on the kind of input. Keys take SDL's scancode name and mouse buttons a small table,
 * while gamepad inputs go through the overloads taking a handle. Those ask SDL for the controller
 * type and face label, then pass plain numbers to the `detail` functions, which only read constant
 * tables and so work without a device.
 */
#include "lumen/input/input_label.h"

#include <SDL3/SDL_keyboard.h>

#include <fmt/format.h>

namespace lumen::binding {

namespace {

constexpr std::string_view kUnbound = "Unbound";

// Indexed by SDL's button value, so the order must follow that enum, from South at 0 to Misc
// Button 6 at 25.
constexpr const char* kDefaultGamepadButtonNames[26] = {
    "South",         "East",           "West",          "North",          "Back",          "Guide",
    "Start",         "Left Stick",     "Right Stick",   "Left Shoulder",  "Right Shoulder", "D-Pad Up",
    "D-Pad Down",    "D-Pad Left",     "D-Pad Right",   "Misc Button 1",  "Right Paddle 1", "Left Paddle 1",
    "Right Paddle 2", "Left Paddle 2", "Touchpad",      "Misc Button 2",  "Misc Button 3", "Misc Button 4",
    "Misc Button 5", "Misc Button 6",
};

// The values are column numbers in `FamilyButton::names`, so a new family goes before `kFamilies`
// and needs a name in the same position of each row. `NoFamily` equals the column count, one past
// the last column, and must never be used as an index.
enum Family : int {
    Xbox360,
    XboxOne,
    PS3,
    PS4,
    PS5,
    Switch,
    GameCube,
    kFamilies,
    NoFamily = kFamilies,
};

// Takes an int because the GameCube value may lie outside the SDL enum being compiled against.
// Generic and unknown types end up in `NoFamily`.
Family family_of(int type)
{
    switch (type) {
    case SDL_GAMEPAD_TYPE_XBOX360: return Xbox360;
    case SDL_GAMEPAD_TYPE_XBOXONE: return XboxOne;
    case SDL_GAMEPAD_TYPE_PS3: return PS3;
    case SDL_GAMEPAD_TYPE_PS4: return PS4;
    case SDL_GAMEPAD_TYPE_PS5: return PS5;
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return Switch;
    case kGamepadTypeGameCube: return GameCube;
    default: return NoFamily;
    }
}

struct FamilyButton {
    int button;
    const char* names[kFamilies];  // null: the default name
};

// Holds only the buttons whose name differs in some family. Start on a PS4 pad reads column 3,
// "Options"; Left Stick on an Xbox 360 pad is null in column 0 and falls back to "Left Stick".
constexpr FamilyButton kFamilyButtons[] = {
    {SDL_GAMEPAD_BUTTON_BACK, {"Back", "View", "Select", "Share", "Create", "Minus", nullptr}},
    {SDL_GAMEPAD_BUTTON_START, {"Start", "Menu", "Start", "Options", "Options", "Plus", "Start/Pause"}},
    {SDL_GAMEPAD_BUTTON_LEFT_STICK, {nullptr, nullptr, "L3", "L3", "L3", nullptr, "Control Stick"}},
    {SDL_GAMEPAD_BUTTON_RIGHT_STICK, {nullptr, nullptr, "R3", "R3", "R3", nullptr, "C Stick"}},
    {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, {"LB", "LB", "L1", "L1", "L1", "L", nullptr}},
    {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, {"RB", "RB", "R1", "R1", "R1", "R", "Z"}},
    {SDL_GAMEPAD_BUTTON_MISC3, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "L"}},
    {SDL_GAMEPAD_BUTTON_MISC4, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "R"}},
};

// Null means SDL knows no printed letter or symbol for the button, which sends the caller on to
// the name tables.
const char* face_label(SDL_GamepadButtonLabel label)
{
    switch (label) {
    case SDL_GAMEPAD_BUTTON_LABEL_A: return "A";
    case SDL_GAMEPAD_BUTTON_LABEL_B: return "B";
    case SDL_GAMEPAD_BUTTON_LABEL_X: return "X";
    case SDL_GAMEPAD_BUTTON_LABEL_Y: return "Y";
    case SDL_GAMEPAD_BUTTON_LABEL_CROSS: return "Cross";
    case SDL_GAMEPAD_BUTTON_LABEL_CIRCLE: return "Circle";
    case SDL_GAMEPAD_BUTTON_LABEL_SQUARE: return "Square";
    case SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE: return "Triangle";
    default: return nullptr;
    }
}

// By axis: GameCube, Xbox, PlayStation, Switch, any other.
constexpr const char* kAxisNames[6][5] = {
    {"Control Stick X", "Left Stick X", "Left Stick X", "Left Stick X", "Left Stick X"},
    {"Control Stick Y", "Left Stick Y", "Left Stick Y", "Left Stick Y", "Left Stick Y"},
    {"C Stick X", "Right Stick X", "Right Stick X", "Right Stick X", "Right Stick X"},
    {"C Stick Y", "Right Stick Y", "Right Stick Y", "Right Stick Y", "Right Stick Y"},
    {"L", "LT", "L2", "ZL", "Left Trigger"},
    {"R", "RT", "R2", "ZR", "Right Trigger"},
};

// The columns of `kAxisNames` have their own order: GameCube is the last family but column 0, and
// the Xbox and PlayStation generations share one column each.
int axis_column(Family family)
{
    switch (family) {
    case GameCube: return 0;
    case Xbox360:
    case XboxOne: return 1;
    case PS3:
    case PS4:
    case PS5: return 2;
    case Switch: return 3;
    default: return 4;
    }
}

}  // namespace

namespace detail {

// Tries the printed face label, then the family's name, then the default. The results point at
// string literals, so the views never dangle.
std::string_view button_label(int type, SDL_GamepadButtonLabel label, int button)
{
    // Also catches SDL's invalid button, -1, and keeps the index into the default names in range.
    if (button < 0 || button > 25)
        return kUnbound;
    if (const char* face = face_label(label))
        return face;
    const Family family = family_of(type);
    // Without this check `NoFamily` would read past the end of a row's names.
    if (family != NoFamily) {
        for (const FamilyButton& row : kFamilyButtons) {
            if (row.button == button && row.names[family])
                return row.names[family];
        }
    }
    return kDefaultGamepadButtonNames[button];
}

std::string_view axis_label(int type, int axis)
{
    if (axis < 0 || axis > 5)
        return "Unknown Control";
    // Axis 4 on a PS5 pad takes row 4, column 2: "L2".
    return kAxisNames[axis][axis_column(family_of(type))];
}

}  // namespace detail

int gamepad_type(SDL_Gamepad* gamepad)
{
    return gamepad ? int(SDL_GetGamepadType(gamepad)) : int(SDL_GAMEPAD_TYPE_UNKNOWN);
}

std::string_view button_label(SDL_Gamepad* gamepad, SDL_GamepadButton button)
{
    // The cast folds both bounds into one test, since -1 becomes 4294967295. SDL is asked only
    // about a real button on an open gamepad.
    const SDL_GamepadButtonLabel label =
        gamepad && u32(button) <= 25 ? SDL_GetGamepadButtonLabel(gamepad, button) : SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN;
    return detail::button_label(gamepad_type(gamepad), label, int(button));
}

std::string_view axis_label(SDL_Gamepad* gamepad, SDL_GamepadAxis axis)
{
    return detail::axis_label(gamepad_type(gamepad), int(axis));
}

std::string input_label(const PhysicalInput& physical, SDL_Gamepad* gamepad)
{
    const PhysicalInput::Input& in = physical.input;
    if (const auto* key = in.get_if<PhysicalInput::Key>()) {
        const char* name = SDL_GetScancodeName(SDL_Scancode(key->scancode));
        return name ? name : "";
    }
    if (const auto* mouse = in.get_if<PhysicalInput::MouseButton>()) {
        // Indexed by SDL's mouse button number, which starts at 1, so slot 0 reads as unbound.
        static const char* const kMouseNames[] = {"Unbound", "Mouse Left", "Mouse Middle", "Mouse Right",
                                                  "Mouse X1", "Mouse X2"};
        // Button 5 gives "Mouse X2"; 6 is past the table and becomes "Mouse 6".
        if (mouse->button < std::size(kMouseNames))
            return kMouseNames[mouse->button];
        return fmt::format("Mouse {}", mouse->button);
    }
    if (const auto* button = in.get_if<PhysicalInput::GamepadButton>())
        return std::string(button_label(gamepad, SDL_GamepadButton(button->button)));
    // The other kinds have returned by now, so the input must be an axis and the pointer is
    // dereferenced unchecked. A new kind of input needs its own branch above this.
    const auto& axis = *in.get_if<PhysicalInput::GamepadAxis>();
    std::string label(axis_label(gamepad, SDL_GamepadAxis(axis.axis)));
    // Sticks read as one half; a trigger has only the one.
    if (axis.axis >= 0 && axis.axis <= 3) {
        // Axis 0 with a negative direction and no gamepad gives "Left Stick X-". A Full direction
        // gets no sign.
        if (axis.direction == AxisDirection::Negative)
            label += '-';
        else if (axis.direction == AxisDirection::Positive)
            label += '+';
    }
    return label;
}

bool same_input(const PhysicalInput& a, const PhysicalInput& b)
{
    // Once the kinds are equal, each lookup on `b` below finds the same alternative as on `a`, so
    // none of them can be null.
    if (a.input.index() != b.input.index())
        return false;
    if (const auto* key = a.input.get_if<PhysicalInput::Key>())
        return key->scancode == b.input.get_if<PhysicalInput::Key>()->scancode;
    if (const auto* mouse = a.input.get_if<PhysicalInput::MouseButton>())
        return mouse->button == b.input.get_if<PhysicalInput::MouseButton>()->button;
    if (const auto* button = a.input.get_if<PhysicalInput::GamepadButton>())
        return button->button == b.input.get_if<PhysicalInput::GamepadButton>()->button;
    const auto& x = *a.input.get_if<PhysicalInput::GamepadAxis>();
    const auto& y = *b.input.get_if<PhysicalInput::GamepadAxis>();
    // Full covers both halves and overlaps either one. The relation is therefore not transitive:
    // Negative matches Full and Full matches Positive, but Negative doesn't match Positive.
    // Compare each pair directly instead of grouping inputs.
    return x.axis == y.axis &&
           (x.direction == AxisDirection::Full || y.direction == AxisDirection::Full || x.direction == y.direction);
}

}  // namespace lumen::binding
