// The process-wide registry of logical controls ("lumen.pad.a" and the
// like): each is registered once by name and then known by a small id, its
// position in registration order plus 1. Ids are never reused and 0 means no
// control.
#pragma once

#include <string>
#include <string_view>

#include "lumen/types.h"

namespace lumen::binding {

enum class ControlKind : s32 {
    Digital = 0,  // on or off
    Analog = 1,   // a signed value
};

struct ControlDescriptor {
    std::string name;  // unique, not empty
    ControlKind kind = ControlKind::Digital;
    // Carried along, never compared here; a non-empty label is the control's
    // conflict group when rebinding.
    std::string label;
};

// The id; a name already registered gets its id back when the kind agrees.
// 0 for an empty name or a name registered with another kind.
u64 register_control(const ControlDescriptor& descriptor);
// 0 for a name never registered.
u64 find_control(std::string_view name);
// Null for 0 and for ids never handed out; valid for the rest of the run.
const ControlDescriptor* describe_control(u64 id);
// The number of registered controls; it moves whenever one is added.
u64 control_generation();

}  // namespace lumen::binding
