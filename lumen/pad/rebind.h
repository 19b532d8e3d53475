// The default bindings profiles fall back to, and binding a control to a new
// input from the controls page, optionally taking that input away from the
// other controls of its conflict group first.
#pragma once

#include <vector>

#include "lumen/pad/profiles.h"

namespace lumen::pad {

enum class ConflictPolicy : u32 {
    UnbindOthers = 0,
    KeepOthers = 1,  // any non-zero value
};

// Each call replaces the defaults of exactly the controls its list names;
// bindings of the wrong kind or out of range are dropped. An empty list
// drops the port's keyboard defaults. A port above 3 changes nothing.
void set_default_keyboard_bindings(u32 port, std::vector<Binding> bindings);
void set_default_controller_bindings(std::vector<Binding> bindings);

// The other controls of the control's group whose effective list already
// uses the input, in name order.
std::vector<u64> find_conflicts(ProfileTarget target, u64 control, const binding::PhysicalInput& input);
// Makes the binding the control's only one.
bool rebind(ProfileTarget target, u64 control, Binding binding, ConflictPolicy policy);
// With a plain binding of the input: no held inputs, no dead zone, scale 1,
// threshold 0.5.
bool rebind(ProfileTarget target, u64 control, binding::PhysicalInput input, ConflictPolicy policy);

}  // namespace lumen::pad
