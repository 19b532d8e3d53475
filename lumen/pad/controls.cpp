/*
 * Registers the pad's logical controls with the binding layer and translates the controller
 * record's button bits into the ids that registration returned. One position means the same
 * control in the name table, in the id array and in PadControl, and nothing else links the three.
 * Both lookups fetch their id through controls(), so the first one to find its bit also performs
 * the registration if nothing did so before.
 */
#include "lumen/pad/controls.h"

#include "lumen/input/controls.h"

namespace lumen::pad {

namespace {

using binding::ControlKind;

struct ControlRow {
    const char* name;
    ControlKind kind;
};

// The rows from kFirstExtension (18) on must also follow the order of kExtButtons. A row inserted
// in the middle would shift the later ids onto the wrong controls.
constexpr ControlRow kControls[kControlCount] = {
    {"lumen.pad.a", ControlKind::Digital},
    {"lumen.pad.b", ControlKind::Digital},
    {"lumen.pad.x", ControlKind::Digital},
    {"lumen.pad.y", ControlKind::Digital},
    {"lumen.pad.z", ControlKind::Digital},
    {"lumen.pad.start", ControlKind::Digital},
    {"lumen.pad.l", ControlKind::Digital},
    {"lumen.pad.r", ControlKind::Digital},
    {"lumen.pad.up", ControlKind::Digital},
    {"lumen.pad.down", ControlKind::Digital},
    {"lumen.pad.left", ControlKind::Digital},
    {"lumen.pad.right", ControlKind::Digital},
    {"lumen.pad.left_x", ControlKind::Analog},
    {"lumen.pad.left_y", ControlKind::Analog},
    {"lumen.pad.right_x", ControlKind::Analog},
    {"lumen.pad.right_y", ControlKind::Analog},
    {"lumen.pad.trigger_l", ControlKind::Analog},
    {"lumen.pad.trigger_r", ControlKind::Analog},
    {"lumen.pad.ext.back", ControlKind::Digital},
    {"lumen.pad.ext.guide", ControlKind::Digital},
    {"lumen.pad.ext.misc1", ControlKind::Digital},
    {"lumen.pad.ext.misc2", ControlKind::Digital},
    {"lumen.pad.ext.misc3", ControlKind::Digital},
    {"lumen.pad.ext.misc4", ControlKind::Digital},
    {"lumen.pad.ext.misc5", ControlKind::Digital},
    {"lumen.pad.ext.misc6", ControlKind::Digital},
    {"lumen.pad.ext.right_paddle1", ControlKind::Digital},
    {"lumen.pad.ext.left_paddle1", ControlKind::Digital},
    {"lumen.pad.ext.right_paddle2", ControlKind::Digital},
    {"lumen.pad.ext.left_paddle2", ControlKind::Digital},
    {"lumen.pad.ext.right_stick", ControlKind::Digital},
    {"lumen.pad.ext.left_stick", ControlKind::Digital},
    {"lumen.pad.ext.touchpad", ControlKind::Digital},
};

std::array<u64, kControlCount> register_all()
{
    std::array<u64, kControlCount> ids{};
    for (size_t i = 0; i < kControlCount; ++i)
        ids[i] = binding::register_control(binding::ControlDescriptor{kControls[i].name, kControls[i].kind, ""});
    return ids;
}

}  // namespace

const std::array<u64, kControlCount>& controls()
{
    // Initialising a function-local static is thread-safe, so registration runs once even if
    // several threads make the first call together.
    static const std::array<u64, kControlCount> sControls = register_all();
    return sControls;
}

u64 control_for_button(u16 bit)
{
    for (const ButtonRow& row : kButtons) {
        if (row.bit == bit)
            return controls()[row.control];
    }
    return 0;
}

u64 control_for_ext_button(u32 bit)
{
    // Row i pairs with control 18 + i: bit 0x8000 is row 2 and gives controls()[20],
    // "lumen.pad.ext.misc1".
    for (size_t i = 0; i < std::size(kExtButtons); ++i) {
        if (kExtButtons[i].bit == bit)
            return controls()[kFirstExtension + i];
    }
    return 0;
}

}  // namespace lumen::pad
