// A binding set at work: fed the router's events one by one, it keeps its
// own copy of every source's state, the value each binding contributes and
// the aggregated value of every control, and reports each change of a
// control's value. Producers (code that sets control values directly) are
// aggregated with the bindings.
#pragma once

#include <memory>
#include <vector>

#include "lumen/input/binding.h"
#include "lumen/input/event.h"

namespace lumen::binding {

struct ControlChange {
    enum class Reason : s32 {
        Input = 0,   // through input or a producer
        Cancel = 1,  // dropped: input cancelled, source gone, reset, new bindings, producer removed
    };

    u64 control = 0;
    float previous = 0.f;
    float value = 0.f;
    Reason reason = Reason::Input;
};

struct MappingResult {
    std::vector<u64> controls;  // bound to the event's input, once each, first seen first
    std::vector<ControlChange> changes;
};

class State {
public:
    explicit State(std::shared_ptr<const BindingSet> bindings = nullptr);
    State(State&&) noexcept;
    State& operator=(State&&) noexcept;
    ~State();

    MappingResult process(const input::InputEvent& event);
    // 0 for a control without a value.
    float value(u64 control) const;
    // Both drop every held input and producer value first (producers stay
    // registered); an input still down counts again only once pressed anew.
    std::vector<ControlChange> set_bindings(std::shared_ptr<const BindingSet> bindings);
    std::vector<ControlChange> reset();
    const std::shared_ptr<const BindingSet>& bindings() const;

    bool has_active_producers() const;
    // Ids from 1, never reused within the state.
    u64 add_producer();
    // Unknown producers and control 0 change nothing.
    std::vector<ControlChange> set_value(u64 producer, u64 control, float value);
    std::vector<ControlChange> clear_producer(u64 producer);
    std::vector<ControlChange> remove_producer(u64 producer);
    std::vector<ControlChange> cancel_producers();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace lumen::binding
