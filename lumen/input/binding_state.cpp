/*
 * Turns input events and values set by producers into one value per logical control, and reports
 * the changes. process updates the stored state of the event's source, re-evaluates the bindings
 * it touches into contributions, and has refresh combine these with the producers' values.
 * set_value and the producer-clearing methods leave the bindings alone and go straight to refresh.
 * The values that value() reads are written only by refresh and cancel_all, which also record the
 * matching changes.
 */
#include "lumen/input/binding_state.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "lumen/input/controls.h"
#include "lumen/input/source_state.h"

namespace lumen::binding {

namespace {

using input::InputEvent;
using input::InputSource;
using Reason = ControlChange::Reason;

// The physical input an event reports, if any.
std::optional<PhysicalInput> input_of(const InputEvent& event)
{
    const u64 source = event.source.id;
    const InputEvent::Data& data = event.data;
    if (const auto* key = data.get_if<InputEvent::KeyChanged>())
        return PhysicalInput{source, PhysicalInput::Key{s32(key->scancode)}};
    if (const auto* button = data.get_if<InputEvent::ButtonChanged>())
        return PhysicalInput{source, PhysicalInput::GamepadButton{s32(button->button)}};
    if (const auto* axis = data.get_if<InputEvent::AxisChanged>())
        return PhysicalInput{source, PhysicalInput::GamepadAxis{s32(axis->axis)}};
    if (const auto* pointer = data.get_if<InputEvent::PointerChanged>()) {
        // Motion is left out even when it carries a button, since only a press or release changes
        // a button binding.
        const bool press = pointer->phase == InputEvent::PointerChanged::Down ||
                           pointer->phase == InputEvent::PointerChanged::Up;
        if (event.source.kind == InputSource::Kind::Mouse && pointer->button != 0 && press)
            return PhysicalInput{source, PhysicalInput::MouseButton{pointer->button}};
    }
    return std::nullopt;
}

// Tells the events that drop a source's input as a whole from those that report a single input.
bool cancelling(const InputEvent& event)
{
    if (event.data.holds<InputEvent::Cancelled>())
        return true;
    const auto* changed = event.data.get_if<InputEvent::SourceChanged>();
    return changed && changed->change == InputEvent::SourceChanged::Change::Removed;
}

float pressed(bool down)
{
    return down ? 1.f : 0.f;
}

bool is_digital(u64 control)
{
    // A control without a descriptor counts as not digital, so its inputs are summed like those of
    // an analog one.
    const ControlDescriptor* descriptor = describe_control(control);
    return descriptor && descriptor->kind == ControlKind::Digital;
}

}  // namespace

// contributions runs parallel to the binding list and must be resized whenever that list is
// replaced. A control absent from values stands at 0.
struct State::Impl {
    std::shared_ptr<const BindingSet> bindings;
    absl::flat_hash_map<u64, input::SourceState> sources;
    std::vector<float> contributions;                          // by binding: its value when last evaluated
    absl::flat_hash_map<u64, float> values;                    // by control: non-zero aggregates only
    std::map<u64, absl::flat_hash_map<u64, float>> producers;  // ascending ids; non-zero values only
    u64 next_producer = 1;

    size_t binding_count() const { return bindings ? bindings->bindings.size() : 0; }

    float input_value(const PhysicalInput& physical) const
    {
        // A source that has sent nothing yet, or was removed, reads as released and centred.
        const auto it = sources.find(physical.source);
        if (it == sources.end())
            return 0.f;
        const input::SourceState& state = it->second;
        const PhysicalInput::Input& in = physical.input;
        // The range checks come before the lookups because stored codes can lie outside the arrays
        // and bit masks. Mouse buttons count from 1, so button 3 is bit 2, while gamepad buttons
        // count from 0 and use their own number as the bit.
        if (const auto* key = in.get_if<PhysicalInput::Key>())
            return pressed(key->scancode >= 1 && key->scancode <= 511 && state.keys[key->scancode]);
        if (const auto* mouse = in.get_if<PhysicalInput::MouseButton>())
            return pressed(mouse->button >= 1 && mouse->button <= 32 && (state.mouse_buttons >> (mouse->button - 1) & 1));
        if (const auto* button = in.get_if<PhysicalInput::GamepadButton>())
            return pressed(button->button >= 0 && button->button <= 25 && (state.buttons >> button->button & 1));
        const auto& axis = *in.get_if<PhysicalInput::GamepadAxis>();
        const float v = axis.axis >= 0 && axis.axis <= 5 ? state.axes[axis.axis] : 0.f;
        // An axis at -0.7 reads as -0.7 in full, 0 for the positive half and 0.7 for the negative
        // half.
        switch (axis.direction) {
        case AxisDirection::Positive:
            return std::max(v, 0.f);
        case AxisDirection::Negative:
            return v < 0.f ? -v : 0.f;
        default:
            return v;
        }
    }

    float contribution(const Binding& binding) const
    {
        if (binding.control == 0)
            return 0.f;
        // Held inputs are compared by their raw value, without the binding's dead zone or scale.
        // One that falls short silences the whole binding.
        for (const HeldInput& held : binding.held) {
            if (held.threshold > input_value(held.input))
                return 0.f;
        }
        float v = input_value(binding.input);
        // The range above the dead zone is used as it is, not stretched.
        if (std::fabs(v) <= binding.deadZone)
            v = 0.f;
        // The test against 0 matters when the threshold is 0: an input at rest would otherwise
        // switch the control on. Scale plays no part here.
        if (is_digital(binding.control))
            return v != 0.f && v >= binding.threshold ? 1.f : 0.f;
        // With a dead zone of 0.2 and a scale of 2, an input of 0.2 gives 0, 0.25 gives 0.5 and
        // 0.8 is limited to 1.
        return std::clamp(v * binding.scale, -1.f, 1.f);
    }

    // Works from the stored contributions, so these must be current before the call. Digital
    // controls are on if one binding or producer is on, while analog ones are summed.
    float aggregate(u64 control) const
    {
        const size_t count = binding_count();
        if (is_digital(control)) {
            for (size_t i = 0; i < count; ++i) {
                if (bindings->bindings[i].control == control && contributions[i] != 0.f)
                    return 1.f;
            }
            for (const auto& [id, values] : producers) {
                const auto it = values.find(control);
                if (it != values.end() && it->second >= 0.5f)
                    return 1.f;
            }
            return 0.f;
        }
        // Limiting only the total lets opposite inputs cancel out: 1 and -1 give 0, and 0.8 with
        // 0.6 gives 1. Producers are added in id order, which keeps the rounding of the sum
        // repeatable.
        float sum = 0.f;
        for (size_t i = 0; i < count; ++i) {
            if (bindings->bindings[i].control == control)
                sum += contributions[i];
        }
        for (const auto& [id, values] : producers) {
            if (const auto it = values.find(control); it != values.end())
                sum += it->second;
        }
        return std::clamp(sum, -1.f, 1.f);
    }

    void refresh(const std::vector<u64>& controls, Reason reason, std::vector<ControlChange>& changes)
    {
        // The list may name a control twice. The second pass finds the value already stored and
        // adds no further change.
        for (const u64 control : controls) {
            const auto it = values.find(control);
            const float previous = it == values.end() ? 0.f : it->second;
            const float now = aggregate(control);
            if (now == previous)
                continue;
            // Zeros are erased rather than stored, so cancel_all reports just the controls that
            // were on.
            if (now == 0.f)
                values.erase(control);
            else
                values[control] = now;
            changes.push_back(ControlChange{control, previous, now, reason});
        }
    }

    std::vector<ControlChange> cancel_all()
    {
        // With the sources forgotten, a key still held down reads as released until another event
        // reports it. Producers keep their ids and lose only their values.
        sources.clear();
        std::fill(contributions.begin(), contributions.end(), 0.f);
        for (auto& [id, values] : producers)
            values.clear();
        std::vector<ControlChange> changes;
        for (const auto& [control, value] : values)
            changes.push_back(ControlChange{control, value, 0.f, Reason::Cancel});
        values.clear();
        return changes;
    }

    std::vector<ControlChange> clear_producer(u64 producer, bool remove)
    {
        const auto it = producers.find(producer);
        if (it == producers.end())
            return {};
        // The controls are noted before the values go, because refresh needs their names and must
        // see the totals without this producer.
        std::vector<u64> controls;
        for (const auto& [control, value] : it->second)
            controls.push_back(control);
        if (remove)
            producers.erase(it);
        else
            it->second.clear();
        std::vector<ControlChange> changes;
        refresh(controls, remove ? Reason::Cancel : Reason::Input, changes);
        return changes;
    }
};

State::State(std::shared_ptr<const BindingSet> bindings) : m_impl(std::make_unique<Impl>())
{
    m_impl->bindings = std::move(bindings);
    // No binding has been evaluated yet, so each starts at 0; a null set gives an empty list.
    m_impl->contributions.assign(m_impl->binding_count(), 0.f);
}

// A moved-from State has no Impl left and may only be assigned to or destroyed.
State::State(State&&) noexcept = default;
State& State::operator=(State&&) noexcept = default;
State::~State() = default;

MappingResult State::process(const InputEvent& event)
{
    Impl& s = *m_impl;
    const bool cancel = cancelling(event);
    const std::optional<PhysicalInput> physical = input_of(event);
    // Past this point physical holds a value unless the event cancels, which the lambda below
    // relies on.
    if (!cancel && !physical)
        return {};

    const u64 source = event.source.id;
    const size_t count = s.binding_count();
    // Whether an input of a binding is touched by the event.
    const auto touched = [&](const PhysicalInput& in) {
        // A cancellation touches every input of its source. Axis directions are ignored in the
        // match, so a swing from 0.8 to -0.8 re-evaluates the bindings of both halves.
        return in.source == source && (cancel || matches(in, *physical));
    };

    MappingResult result;
    // Lists the controls bound to this input even if no value changes, for example when a held
    // input is missing. A cancellation leaves the list empty.
    if (!cancel) {
        for (size_t i = 0; i < count; ++i) {
            const Binding& binding = s.bindings->bindings[i];
            if (binding.control == 0)
                continue;
            bool bound = matches(binding.input, *physical);
            for (size_t h = 0; !bound && h < binding.held.size(); ++h)
                bound = matches(binding.held[h].input, *physical);
            if (bound && std::find(result.controls.begin(), result.controls.end(), binding.control) ==
                             result.controls.end())
                result.controls.push_back(binding.control);
        }
    }

    // The source must be updated before the loop below, because contribution reads it. Erasing a
    // removed source makes its inputs read 0.
    const auto* changed = event.data.get_if<InputEvent::SourceChanged>();
    if (changed && changed->change == InputEvent::SourceChanged::Change::Removed)
        s.sources.erase(source);
    else
        s.sources[source].apply(event);

    std::vector<u64> reevaluated;
    for (size_t i = 0; i < count; ++i) {
        const Binding& binding = s.bindings->bindings[i];
        bool affected = touched(binding.input);
        for (size_t h = 0; !affected && h < binding.held.size(); ++h)
            affected = touched(binding.held[h].input);
        if (!affected)
            continue;
        const float now = s.contribution(binding);
        // An unchanged contribution cannot alter the total, so its control needs no refresh.
        if (now == s.contributions[i])
            continue;
        s.contributions[i] = now;
        reevaluated.push_back(binding.control);
    }
    // Runs after the loop so that each total sees all the new contributions: when one event moves
    // a control's two bindings, a single change comes out.
    s.refresh(reevaluated, cancel ? Reason::Cancel : Reason::Input, result.changes);
    return result;
}

float State::value(u64 control) const
{
    const auto it = m_impl->values.find(control);
    return it == m_impl->values.end() ? 0.f : it->second;
}

std::vector<ControlChange> State::set_bindings(std::shared_ptr<const BindingSet> bindings)
{
    // The controls that are on are released under the old set before the new one takes its place.
    // Nothing carries over, even where both sets bind the same input.
    std::vector<ControlChange> changes = m_impl->cancel_all();
    m_impl->bindings = std::move(bindings);
    m_impl->contributions.assign(m_impl->binding_count(), 0.f);
    return changes;
}

std::vector<ControlChange> State::reset()
{
    return m_impl->cancel_all();
}

const std::shared_ptr<const BindingSet>& State::bindings() const
{
    return m_impl->bindings;
}

bool State::has_active_producers() const
{
    // A producer that is registered but has set nothing does not count.
    for (const auto& [id, values] : m_impl->producers) {
        if (!values.empty())
            return true;
    }
    return false;
}

u64 State::add_producer()
{
    // Ids start at 1 and are not reused, so an id kept after removal finds nothing.
    const u64 id = m_impl->next_producer++;
    m_impl->producers.emplace(id, absl::flat_hash_map<u64, float>{});
    return id;
}

std::vector<ControlChange> State::set_value(u64 producer, u64 control, float value)
{
    Impl& s = *m_impl;
    const auto it = s.producers.find(producer);
    if (it == s.producers.end() || control == 0)
        return {};
    // The value is stored without a limit, since aggregate limits the sum: producers at 3 and -2.5
    // give 0.5. A digital control needs 0.5 or more from a single producer.
    if (value == 0.f)
        it->second.erase(control);
    else
        it->second[control] = value;
    std::vector<ControlChange> changes;
    s.refresh({control}, Reason::Input, changes);
    return changes;
}

std::vector<ControlChange> State::clear_producer(u64 producer)
{
    return m_impl->clear_producer(producer, false);
}

std::vector<ControlChange> State::remove_producer(u64 producer)
{
    return m_impl->clear_producer(producer, true);
}

std::vector<ControlChange> State::cancel_producers()
{
    std::vector<ControlChange> changes;
    for (auto& [id, values] : m_impl->producers) {
        // The entry is emptied but not erased, which keeps the iteration valid. Clearing goes one
        // producer at a time, so an analog control fed 0.5 and 0.25 reports 0.75 to 0.25, then
        // 0.25 to 0.
        std::vector<ControlChange> cleared = m_impl->clear_producer(id, false);
        changes.insert(changes.end(), cleared.begin(), cleared.end());
    }
    return changes;
}

}  // namespace lumen::binding
