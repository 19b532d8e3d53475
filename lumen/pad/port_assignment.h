// Which connected gamepad drives each of the four pad ports, from a stored
// preference per port; SDL's player index of every connected gamepad is kept
// equal to its port (or -1), which is how a port's gamepad is found.
#pragma once

#include "lumen/pad/identity.h"

namespace lumen::pad {

struct PortPreference {
    enum class State : u32 {
        Auto = 0,        // takes a free connected gamepad
        None = 1,        // no gamepad
        Controller = 2,  // the controller of `identity`
    };
    State state = State::None;
    ControllerIdentity identity;
};

// For a port above 3: None.
PortPreference port_preference(u32 port);
// The gamepad source on the port; 0 for none or a port above 3.
u64 port_controller(u32 port);
// Pins the gamepad to the port, taking it away from any other port; false
// for a port above 3 or a source that is not a live gamepad.
bool set_port_controller(u32 port, u64 source);
void set_port_auto(u32 port);
void clear_port(u32 port);

namespace detail {

// The assignment pass. Cheap when nothing changed: SDL is only called for
// player indices that move.
void assign();
// For the conversion of older settings files: no pass runs.
void set_legacy_preference(u32 port, PortPreference preference);

}  // namespace detail

}  // namespace lumen::pad
