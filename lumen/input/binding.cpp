/*
 * Compares physical inputs and finds out whether a binding set uses a source; matches relies on
 * code_of to reduce each kind of input to one number.
 */
#include "lumen/input/binding.h"

namespace lumen::binding {

namespace {

s32 code_of(const PhysicalInput::Input& input)
{
    if (const auto* key = input.get_if<PhysicalInput::Key>())
        return key->scancode;
    if (const auto* mouse = input.get_if<PhysicalInput::MouseButton>())
        return mouse->button;
    if (const auto* button = input.get_if<PhysicalInput::GamepadButton>())
        return button->button;
    return input.get_if<PhysicalInput::GamepadAxis>()->axis;
}

}  // namespace

bool matches(const PhysicalInput& a, const PhysicalInput& b)
{
    // The index is compared too because codes overlap between kinds: key 4 and gamepad button 4
    // both give 4.
    return a.source == b.source && a.input.index() == b.input.index() && code_of(a.input) == code_of(b.input);
}

bool BindingSet::references(u64 source) const
{
    for (const Binding& binding : bindings) {
        if (binding.input.source == source)
            return true;
        for (const HeldInput& held : binding.held) {
            if (held.input.source == source)
                return true;
        }
    }
    return false;
}

}  // namespace lumen::binding
