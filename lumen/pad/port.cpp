/*
 * Turns bound inputs, action bindings and a host-set virtual status into one controller record for
 * each of four ports. Most calls go through synced_port(), which rebuilds a port's binding set
 * when the profile generation has moved. Events reach the ports through the "lumen.pad" layer and
 * update their binding::State; read() plays in the virtual status and then samples that state.
 * When a layer above captures a port's input, its virtual status is dropped, and cancellations
 * stay flagged until the host consumes them.
 */
#include "lumen/pad/port.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "lumen/input/gamepad.h"
#include "lumen/input/router.h"
#include "lumen/input/sources.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/port_assignment.h"

namespace lumen::pad {

namespace {

using binding::ControlChange;
using binding::PhysicalInput;

constexpr u16 kButtonL = 0x0040;
constexpr u16 kButtonR = 0x0020;
// Digital L and R read as a trigger pulled this far, whatever the analog value.
constexpr u8 kDigitalTrigger = 180;

struct PortState {
    u64 built_generation = 0;  // 0: rebuild at the next access
    // Source id of the port's controller, renewed at each synced_port() call; 0 means none.
    u64 controller = 0;
    std::shared_ptr<const BindingSet> bindings;
    binding::State state;
    // Kept as the host gave them; sources are filled in on copies at each rebuild, so they can
    // follow a change of controller.
    std::vector<Binding> action_bindings;
    u64 producer = 0;  // of the virtual status
    PADStatus virtual_status{};
    bool virtual_active = false;
    // Stays set until consume_cancellation() takes it, so several cancellations in between count
    // as one.
    bool cancellation_pending = false;

    bool captured() const;
    void cancel_virtual();
    void apply_virtual_status();
};

std::array<PortState, 4> g_ports;
u64 g_layer = 0;
bool g_blocked = false;

bool any_cancel(const std::vector<ControlChange>& changes)
{
    return std::any_of(changes.begin(), changes.end(),
                       [](const ControlChange& c) { return c.reason == ControlChange::Reason::Cancel; });
}

// Keys and mouse buttons belong to the shared keyboard and mouse. Other inputs belong to the
// port's controller, which gives 0 when the port has none.
u64 source_of(const PhysicalInput& input, u64 controller)
{
    if (input.input.holds<PhysicalInput::Key>())
        return input::keyboard_source().id;
    if (input.input.holds<PhysicalInput::MouseButton>())
        return input::mouse_source().id;
    return controller;
}

// Indexes without a check, so callers have to pass 0-3.
PortState& synced_port(unsigned port)
{
    PortState& p = g_ports[port];
    p.controller = port_controller(port);
    if (p.built_generation == detail::profile_generation() && p.bindings)
        return p;

    std::shared_ptr<BindingSet> set = detail::resolve_port(port);
    for (const Binding& action : p.action_bindings) {
        Binding copy = action;
        copy.input.source = source_of(copy.input, p.controller);
        bool complete = copy.input.source != 0;
        for (binding::HeldInput& held : copy.held) {
            held.input.source = source_of(held.input, p.controller);
            complete = complete && held.input.source != 0;
        }
        // An action is left out of this build if its input or one of its held inputs has no
        // source. A key held together with a gamepad button, for instance, is skipped on a port
        // without a controller, but stays in action_bindings for the next rebuild.
        if (complete)
            set->bindings.push_back(std::move(copy));
    }
    p.bindings = std::move(set);
    // Read again: resolving may itself have moved the counter.
    p.built_generation = detail::profile_generation();
    if (any_cancel(p.state.set_bindings(p.bindings)))
        p.cancellation_pending = true;
    return p;
}

// Priority 0 is the pad layer's own, so this asks about the layers above it. Touch and the
// device's own source count for every port, bound or not; other sources count only if the port's
// bindings use them.
bool PortState::captured() const
{
    if (g_blocked)
        return true;
    if (controller != 0 && input::captured_above(controller, 0))
        return true;
    if (input::captured_above(input::touch_source().id, 0) || input::captured_above(input::device_source().id, 0))
        return true;
    for (const input::InputSource& source : input::sources()) {
        if (bindings && bindings->references(source.id) && input::captured_above(source.id, 0))
            return true;
    }
    return false;
}

void PortState::cancel_virtual()
{
    virtual_active = false;
    state.cancel_producers();
    cancellation_pending = true;
}

// A captured port loses its virtual status; the host must set it again.
void PortState::apply_virtual_status()
{
    if (captured()) {
        virtual_active = false;
        if (state.has_active_producers()) {
            state.cancel_producers();
            cancellation_pending = true;
        }
        return;
    }
    // The producer is added at first use and kept, so later calls replace its values instead of
    // adding more.
    if (producer == 0)
        producer = state.add_producer();
    // Withdraws the values left from an earlier virtual status, which would otherwise stay
    // pressed.
    if (!virtual_active) {
        state.clear_producer(producer);
        return;
    }
    const auto& ids = controls();
    const PADStatus& v = virtual_status;
    // Released buttons are written as 0 too, so a button missing from the new status lets go.
    for (const ButtonRow& row : kButtons)
        state.set_value(producer, ids[row.control], (v.buttons & row.bit) ? 1.f : 0.f);
    for (size_t i = 0; i < std::size(kExtButtons); ++i)
        state.set_value(producer, ids[kFirstExtension + i], (v.extButtons & kExtButtons[i].bit) ? 1.f : 0.f);
    // The divisors mirror stick() and trigger(), so a virtual stick of 64 or trigger of 180 comes
    // back from read() unchanged when nothing else drives it.
    state.set_value(producer, ids[kLeftX], float(v.stickX) / 127.f);
    state.set_value(producer, ids[kLeftY], float(v.stickY) / 127.f);
    state.set_value(producer, ids[kRightX], float(v.cStickX) / 127.f);
    state.set_value(producer, ids[kRightY], float(v.cStickY) / 127.f);
    state.set_value(producer, ids[kTriggerL], float(v.triggerL) / 255.f);
    state.set_value(producer, ids[kTriggerR], float(v.triggerR) / 255.f);
}

// Never consumes: every port sees every event, and so do the layers below.
bool on_event(const input::InputEvent& event, void*)
{
    for (unsigned port = 0; port < 4; ++port) {
        PortState& p = synced_port(port);
        // Only a cancel event that arrives while the port is captured ends its virtual status;
        // other events leave it alone.
        if (event.data.holds<input::InputEvent::Cancelled>() && p.captured())
            p.cancel_virtual();
        if (p.bindings->references(event.source.id) && any_cancel(p.state.process(event).changes))
            p.cancellation_pending = true;
    }
    return false;
}

// Rounds to the nearest step and keeps the range symmetric: 0.5 gives 64, -1 gives -127, and -128
// is not produced.
s8 stick(float value)
{
    return s8(std::clamp(std::lroundf(value * 127.f), -127L, 127L));
}

u8 trigger(float value)
{
    return u8(std::clamp(std::lroundf(value * 255.f), 0L, 255L));
}

}  // namespace

std::shared_ptr<const BindingSet> binding_set(unsigned port)
{
    if (port > 3)
        return nullptr;
    // The shared pointer keeps the set alive for the caller after a rebuild has put another in its
    // place.
    return synced_port(port).bindings;
}

std::shared_ptr<const BindingSet> controller_binding_set(u64 source)
{
    if (!gamepad::g_GameControllers.contains(input::gamepad_for_source(source)))
        return nullptr;
    return detail::resolve_controller(source);
}

// Zeroing the generation makes the next access rebuild the set with the new actions; nothing is
// resolved here.
void set_action_bindings(unsigned port, std::vector<Binding> bindings)
{
    if (port > 3)
        return;
    g_ports[port].action_bindings = std::move(bindings);
    g_ports[port].built_generation = 0;
}

bool connected(unsigned port)
{
    if (port > 3)
        return false;
    const PortState& p = synced_port(port);
    // A controller or a binding is enough even while captured; a virtual status alone does not
    // count then, since capture drops it.
    if (p.controller != 0 || !p.bindings->bindings.empty())
        return true;
    if (p.captured())
        return false;
    return p.virtual_active || p.state.has_active_producers();
}

// Plays in the virtual status first, so the caller sees the same values as read(). The port has to
// be 0-3.
binding::State& gameplay_state(unsigned port)
{
    PortState& p = synced_port(port);
    p.apply_virtual_status();
    return p.state;
}

namespace detail {

void initialize()
{
    // A nonzero g_layer means both layers are already registered; doing it twice would deliver
    // each event to the ports twice.
    if (g_layer != 0)
        return;
    input::LayerDescriptor block;
    block.name = "lumen.input.block";
    // One above the pad layer, which is how blocking shows up as capture from above.
    block.priority = 1;
    block.on_event = [](const input::InputEvent&, void*) { return false; };
    // While blocked it captures every source, so no layer below sees any.
    block.captures = [](const input::InputSource&, void*) { return g_blocked; };
    input::register_layer(block);

    input::LayerDescriptor pad;
    pad.name = "lumen.pad";
    pad.priority = 0;
    pad.on_event = on_event;
    g_layer = input::register_layer(pad);
}

// Expects a zeroed record: button bits are added to it, and error and the analog A and B fields
// are not written. On false the record is untouched.
bool read(unsigned port, PADStatus& out)
{
    PortState& p = synced_port(port);
    p.apply_virtual_status();
    if (p.controller == 0 && p.bindings->bindings.empty() && !p.virtual_active && !p.state.has_active_producers())
        return false;

    const auto& ids = controls();
    for (const ButtonRow& row : kButtons) {
        if (p.state.value(ids[row.control]) >= 0.5f)
            out.buttons |= row.bit;
    }
    for (size_t i = 0; i < std::size(kExtButtons); ++i) {
        if (p.state.value(ids[kFirstExtension + i]) >= 0.5f)
            out.extButtons |= kExtButtons[i].bit;
    }
    out.stickX = stick(p.state.value(ids[kLeftX]));
    out.stickY = stick(p.state.value(ids[kLeftY]));
    out.cStickX = stick(p.state.value(ids[kRightX]));
    out.cStickY = stick(p.state.value(ids[kRightY]));
    // Depends on the button loop above having set the digital bits. The 180 is also the upper
    // limit PADClamp uses, so a digital press clamps to the full 150.
    out.triggerL = out.buttons & kButtonL ? kDigitalTrigger : trigger(p.state.value(ids[kTriggerL]));
    out.triggerR = out.buttons & kButtonR ? kDigitalTrigger : trigger(p.state.value(ids[kTriggerR]));
    return true;
}

// Only stores the status; it enters the binding state at the next read() or gameplay_state(). Null
// switches it off.
void set_virtual_status(unsigned port, const PADStatus* status)
{
    PortState& p = g_ports[port];
    if (status)
        p.virtual_status = *status;
    p.virtual_active = status != nullptr;
}

void set_blocked(bool blocked)
{
    g_blocked = blocked;
    // Blocking lets go of everything held on the four ports and flags a cancellation on each.
    // Unblocking restores nothing, so a virtual status has to be set again.
    if (blocked) {
        for (PortState& p : g_ports) {
            p.virtual_active = false;
            p.state.reset();
            p.cancellation_pending = true;
        }
    }
    // Comes last so that the router sees the new g_blocked when it asks the block layer what it
    // captures.
    input::reconcile();
}

bool blocked()
{
    return g_blocked;
}

bool consume_cancellation(unsigned port)
{
    // Syncing first lets a cancellation caused by a pending rebuild count in this answer.
    PortState& p = synced_port(port);
    return std::exchange(p.cancellation_pending, false);
}

bool captured(unsigned port)
{
    return synced_port(port).captured();
}

u64 controller_source(unsigned port)
{
    return synced_port(port).controller;
}

void reset_ports()
{
    for (PortState& p : g_ports)
        p = PortState();
    // Zero lets the next initialize() register the layers again.
    g_layer = 0;
    g_blocked = false;
}

}  // namespace detail

}  // namespace lumen::pad
