#include "lumen/pad/default_bindings.h"

#include "lumen/input/controls.h"
#include "lumen/input/input_label.h"
#include "lumen/input/sources.h"
#include "lumen/pad/controls.h"

namespace lumen::pad {

namespace detail {

// Rows in the order A, B, X, Y, Start, Z, L, R, Up, Down, Left, Right.
constexpr PADButtonMapping g_defaultButtonsStandard[12] = {
    {0, 0x0100}, {1, 0x0200}, {2, 0x0400}, {3, 0x0800}, {6, 0x1000}, {10, 0x0010},
    {-1, 0x0040}, {-1, 0x0020}, {11, 0x0008}, {12, 0x0004}, {13, 0x0001}, {14, 0x0002}};

// Stick Y is inverted: pushing up, SDL's negative Y, is Left Y+.
constexpr PADAxisMapping g_defaultAxes[10] = {
    {0, 1, -1, 0}, {0, -1, -1, 1}, {1, -1, -1, 2}, {1, 1, -1, 3}, {2, 1, -1, 4},
    {2, -1, -1, 5}, {3, -1, -1, 6}, {3, 1, -1, 7}, {4, 1, -1, 8}, {5, 1, -1, 9},
};

}  // namespace detail

namespace {

using binding::AxisDirection;
using binding::Binding;
using binding::PhysicalInput;

constexpr u16 kNintendoVendor = 0x057E;
constexpr u16 kNsoGameCubeProduct = 0x2073;

constexpr u16 kPadL = 0x0040;
constexpr u16 kPadR = 0x0020;

// A GameCube pad has B left of A and X right of it, so all but the standard
// and Pro Controller tables give B to the west button and X to the east one.
constexpr PADButtonMapping g_defaultButtonsXBox360[12] = {
    {0, 0x0100}, {2, 0x0200}, {1, 0x0400}, {3, 0x0800}, {6, 0x1000}, {10, 0x0010},
    {-1, 0x0040}, {-1, 0x0020}, {11, 0x0008}, {12, 0x0004}, {13, 0x0001}, {14, 0x0002}};
constexpr PADButtonMapping g_defaultButtonsGamecube[12] = {
    {0, 0x0100}, {2, 0x0200}, {1, 0x0400}, {3, 0x0800}, {6, 0x1000}, {10, 0x0010},
    {22, 0x0040}, {23, 0x0020}, {11, 0x0008}, {12, 0x0004}, {13, 0x0001}, {14, 0x0002}};
constexpr PADButtonMapping g_defaultButtonsNSOGamecube[12] = {
    {0, 0x0100}, {2, 0x0200}, {1, 0x0400}, {3, 0x0800}, {6, 0x1000}, {4, 0x0010},
    {9, 0x0040}, {10, 0x0020}, {11, 0x0008}, {12, 0x0004}, {13, 0x0001}, {14, 0x0002}};
constexpr PADButtonMapping g_defaultButtonsProCon[12] = {
    {0, 0x0100}, {1, 0x0200}, {2, 0x0400}, {3, 0x0800}, {6, 0x1000}, {10, 0x0010},
    {-1, 0x0040}, {-1, 0x0020}, {11, 0x0008}, {12, 0x0004}, {13, 0x0001}, {14, 0x0002}};

struct PadAxis {
    u32 control;  // PadControl
    float scale;
};
constexpr PadAxis kPadAxes[10] = {
    {kLeftX, 1.f},  {kLeftX, -1.f},  {kLeftY, 1.f},  {kLeftY, -1.f},  {kRightX, 1.f},
    {kRightX, -1.f}, {kRightY, 1.f}, {kRightY, -1.f}, {kTriggerL, 1.f}, {kTriggerR, 1.f},
};

using ButtonTable = PADButtonMapping[12];

const ButtonTable& button_table(int type, u16 pid)
{
    switch (type) {
    case SDL_GAMEPAD_TYPE_XBOX360:
    case SDL_GAMEPAD_TYPE_XBOXONE:
        return g_defaultButtonsXBox360;
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO:
        return pid == kNsoGameCubeProduct ? g_defaultButtonsNSOGamecube : g_defaultButtonsProCon;
    case binding::kGamepadTypeGameCube:
        return g_defaultButtonsGamecube;
    default:
        return detail::g_defaultButtonsStandard;
    }
}

// The SDL we build against has no GameCube type, so an adapter port and the
// NSO GameCube controller would fall to the standard table: L and R unbound
// and, with trigger emulation off for them, never pressed. They take the
// GameCube table instead, unless SDL types the NSO controller as a Switch Pro
// Controller, whose table already covers it.
int table_type(const gamepad::GameController& controller)
{
    const int type = binding::gamepad_type(controller.gamepad);
    if (controller.is_gamecube)
        return binding::kGamepadTypeGameCube;
    const bool nso = controller.vid == kNintendoVendor && controller.pid == kNsoGameCubeProduct;
    if (nso && type != SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO)
        return binding::kGamepadTypeGameCube;
    return type;
}

}  // namespace

namespace detail {

PadAxisControl pad_axis_control(u16 padAxis)
{
    if (padAxis >= std::size(kPadAxes))
        return {0, 0.f};
    return {controls()[kPadAxes[padAxis].control], kPadAxes[padAxis].scale};
}

void add(Profile& profile, u64 control, std::optional<PhysicalInput> input, float scale)
{
    const binding::ControlDescriptor* descriptor = binding::describe_control(control);
    if (!descriptor)
        return;
    std::vector<Binding>& list = profile.bindings[descriptor->name];
    if (!input)
        return;
    Binding b;
    b.input = *input;
    b.control = control;
    b.scale = scale;
    list.push_back(std::move(b));
}

void convert(Profile& profile, const PADButtonMapping (&buttons)[12], const PADAxisMapping (&axes)[10],
             bool include_unmapped)
{
    for (const PADButtonMapping& row : buttons) {
        const u64 control = control_for_button(row.padButton);
        const bool trigger = row.padButton == kPadL || row.padButton == kPadR;
        if (row.nativeButton == -1 && profile.settings.emulateTriggers && trigger)
            continue;
        if (row.nativeButton >= 0 && row.nativeButton <= 25)
            add(profile, control, PhysicalInput{0, PhysicalInput::GamepadButton{row.nativeButton}}, 1.f);
        else if (include_unmapped)
            add(profile, control, std::nullopt, 1.f);
    }
    for (const PADAxisMapping& row : axes) {
        const PadAxisControl target = pad_axis_control(row.padAxis);
        std::optional<PhysicalInput> input;
        if (row.nativeAxis >= 0 && row.nativeAxis <= 5) {
            const AxisDirection direction =
                row.nativeAxisSign == -1 ? AxisDirection::Negative : AxisDirection::Positive;
            input = PhysicalInput{0, PhysicalInput::GamepadAxis{row.nativeAxis, direction}};
        } else if (row.nativeButton >= 0 && row.nativeButton <= 25) {
            input = PhysicalInput{0, PhysicalInput::GamepadButton{row.nativeButton}};
        }
        add(profile, target.control, input, target.scale);
    }
}

std::vector<Binding> default_pad_bindings(const gamepad::GameController& controller, int type)
{
    Profile scratch;
    scratch.settings.emulateTriggers = !controller.is_gamecube && controller.pid != kNsoGameCubeProduct;
    convert(scratch, button_table(type, controller.pid), g_defaultAxes, false);

    std::vector<Binding> result;
    for (const auto& [name, list] : scratch.bindings)
        result.insert(result.end(), list.begin(), list.end());
    for (size_t i = 0; i < std::size(kExtButtons); ++i) {
        const s32 button = s32(kExtButtons[i].sdl_button);
        Binding b;
        b.input = PhysicalInput{0, PhysicalInput::GamepadButton{button}};
        b.control = controls()[kFirstExtension + i];
        result.push_back(std::move(b));
    }
    return result;
}

std::vector<Binding> default_pad_bindings(u64 source)
{
    const auto it = gamepad::g_GameControllers.find(input::gamepad_for_source(source));
    if (it == gamepad::g_GameControllers.end())
        return {};
    return default_pad_bindings(it->second, table_type(it->second));
}

}  // namespace detail

}  // namespace lumen::pad
