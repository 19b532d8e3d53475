// The built-in bindings of a controller without stored bindings of its own,
// chosen by its SDL gamepad type from five button tables and one axis table.
// The table rows are the mapping records the older binding files stored too.
#pragma once

#include <optional>
#include <vector>

#include "lumen/input/binding.h"
#include "lumen/input/gamepad.h"
#include "lumen/pad/profiles.h"

namespace lumen::pad {

// Little-endian on disk; the last two bytes are not read.
struct PADButtonMapping {
    s32 nativeButton;  // SDL gamepad button 0-25, -1 none
    u16 padButton;     // controller record button bit
};
static_assert(sizeof(PADButtonMapping) == 8);

struct PADAxisMapping {
    s32 nativeAxis;      // SDL gamepad axis 0-5, anything else none
    s32 nativeAxisSign;  // -1: the negative half; anything else the positive
    s32 nativeButton;    // used without a native axis; -1 none
    u16 padAxis;         // 0-9: left X+, X-, Y+, Y-, right X+, X-, Y+, Y-, trigger L, R
};
static_assert(sizeof(PADAxisMapping) == 16);

namespace detail {

// Of the source's gamepad, with source 0; empty when the gamepad registry
// does not hold it.
std::vector<binding::Binding> default_pad_bindings(u64 source);
// Of a registry entry that SDL types as `type`.
std::vector<binding::Binding> default_pad_bindings(const gamepad::GameController& controller, int type);

// The tables the older binding files fall back to when their own rows are damaged.
extern const PADButtonMapping g_defaultButtonsStandard[12];
extern const PADAxisMapping g_defaultAxes[10];

struct PadAxisControl {
    u64 control;  // 0 above pad axis 9
    float scale;
};
PadAxisControl pad_axis_control(u16 padAxis);

// Creates the control's entry in the profile's map and, with an input,
// appends a plain binding of it; nothing for an unregistered control.
void add(Profile& profile, u64 control, std::optional<binding::PhysicalInput> input, float scale);
// Mapping rows into the profile's bindings. With `include_unmapped` a button
// row without input leaves its control explicitly unbound.
void convert(Profile& profile, const PADButtonMapping (&buttons)[12], const PADAxisMapping (&axes)[10],
             bool include_unmapped);

}  // namespace detail

}  // namespace lumen::pad
