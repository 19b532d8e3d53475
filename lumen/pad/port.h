// The console's four controller ports: each keeps a binding state fed by the
// router's "lumen.pad" layer from the port's keyboard profile and assigned
// controller, rebuilt whenever the profiles change, and turns its control
// values into the port's controller record. A host may lay a virtual
// controller over a port, and all pad input can be blocked.
#pragma once

#include <memory>
#include <vector>

#include "lumen/input/binding_state.h"
#include "lumen/pad/pad_status.h"
#include "lumen/pad/profiles.h"

namespace lumen::pad {

// Null for a port above 3.
std::shared_ptr<const BindingSet> binding_set(unsigned port);
// The set of a live gamepad's controller alone; null for any other source.
std::shared_ptr<const BindingSet> controller_binding_set(u64 source);
// Extra bindings a host adds to the port; an input of a controller counts
// only while the port has one.
void set_action_bindings(unsigned port, std::vector<Binding> bindings);
bool connected(unsigned port);
// The port's binding state with the virtual status applied; port 0-3.
binding::State& gameplay_state(unsigned port);

namespace detail {

// Registers the router layers once.
void initialize();
// Fills `out`, which the caller zeroed; false, with `out` untouched, when
// nothing could drive the port. Ports 0-3 here and below.
bool read(unsigned port, PADStatus& out);
// Null clears it.
void set_virtual_status(unsigned port, const PADStatus* status);
void set_blocked(bool blocked);
bool blocked();
// Whether held controls were dropped without a release since the last call.
bool consume_cancellation(unsigned port);
bool captured(unsigned port);
u64 controller_source(unsigned port);
// For a router made afresh: forgets the layers and every port's state.
void reset_ports();

}  // namespace detail

}  // namespace lumen::pad
