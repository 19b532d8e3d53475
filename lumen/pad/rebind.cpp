/*
 * Keeps the default bindings in the shared g_store and changes which input drives a control. The
 * two setters filter a list, merge it over the stored defaults by control and raise the store's
 * generation. Rebinding checks the request first, then asks the conflict search which controls of
 * the same group already use the input, strips it from those, and stores the new binding last.
 */
#include "lumen/pad/rebind.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "lumen/input/controls.h"
#include "lumen/input/input_label.h"
#include "lumen/pad/profile_store.h"

namespace lumen::pad {

namespace {

using binding::PhysicalInput;
using namespace detail;

// Mouse buttons count as keyboard bindings here. Scancode 0, button 0 and inputs of other kinds
// are rejected.
bool keyboard_default(const Binding& b)
{
    const PhysicalInput::Input& in = b.input.input;
    if (const auto* key = in.get_if<PhysicalInput::Key>())
        return key->scancode >= 1 && key->scancode <= 511;
    if (const auto* mouse = in.get_if<PhysicalInput::MouseButton>())
        return mouse->button >= 1 && mouse->button <= 32;
    return false;
}

bool controller_default(const Binding& b)
{
    const PhysicalInput::Input& in = b.input.input;
    if (const auto* button = in.get_if<PhysicalInput::GamepadButton>())
        return button->button >= 0 && button->button <= 25;
    if (const auto* axis = in.get_if<PhysicalInput::GamepadAxis>())
        return axis->axis >= 0 && axis->axis <= 5 && s32(axis->direction) >= 0 && s32(axis->direction) <= 2;
    return false;
}

// Replacement is per control, not per binding. With stored A = key 4 and B = key 5, giving A = key
// 7 and B = key 600 yields A = key 7 while B keeps key 5: the bad entry is filtered out before the
// stored controls are compared, so it displaces nothing.
template <typename Keep>
void merge(std::vector<Binding>& defaults, std::vector<Binding> given, Keep keep)
{
    std::erase_if(given, [&](const Binding& b) { return !keep(b); });
    std::erase_if(defaults, [&](const Binding& stored) {
        return std::any_of(given.begin(), given.end(), [&](const Binding& b) { return b.control == stored.control; });
    });
    defaults.insert(defaults.end(), std::make_move_iterator(given.begin()), std::make_move_iterator(given.end()));
}

std::string group(const binding::ControlDescriptor& descriptor)
{
    if (!descriptor.label.empty())
        return descriptor.label;
    const std::string& name = descriptor.name;
    // The longest prefix comes first, because a "lumen.wpad.cl." name also starts with
    // "lumen.wpad." and would otherwise land in that group.
    for (const char* prefix : {"lumen.wpad.cl.", "lumen.wpad.", "lumen.pad."}) {
        const std::string_view p = prefix;
        if (name.starts_with(p))
            return std::string(p.substr(0, p.size() - 1));
    }
    // A name without a dot becomes its own group, since substr with npos takes the whole string.
    return name.substr(0, name.find('.'));
}

// A digital L or R and its analog trigger may share an input: the trigger's
// travel gives the analog value, its click the button.
bool trigger_pair(std::string_view a, std::string_view b)
{
    for (const std::string_view prefix : {std::string_view("lumen.pad."), std::string_view("lumen.wpad.cl.")}) {
        if (!a.starts_with(prefix) || !b.starts_with(prefix))
            continue;
        const std::string_view x = a.substr(prefix.size());
        const std::string_view y = b.substr(prefix.size());
        const auto pair = [&](std::string_view button, std::string_view trigger) {
            return (x == button && y == trigger) || (x == trigger && y == button);
        };
        return pair("l", "trigger_l") || pair("r", "trigger_r");
    }
    return false;
}

}  // namespace

void set_default_keyboard_bindings(u32 port, std::vector<Binding> bindings)
{
    if (port > 3)
        return;
    // An empty list unbinds the keyboard: the host drives it itself.
    if (bindings.empty())
        g_store.keyboardDefaults[port].clear();
    merge(g_store.keyboardDefaults[port], std::move(bindings), keyboard_default);
    ++g_store.generation;
}

// One list serves every port. Unlike the keyboard setter, an empty list removes nothing here,
// though the generation still rises.
void set_default_controller_bindings(std::vector<Binding> bindings)
{
    merge(g_store.controllerDefaults, std::move(bindings), controller_default);
    ++g_store.generation;
}

// An unknown target or control yields an empty list, the same answer as no conflict, so rebind
// checks both itself.
std::vector<u64> find_conflicts(ProfileTarget target, u64 control, const PhysicalInput& input)
{
    initialize_profiles();
    const Profile* found = find_profile(target);
    const binding::ControlDescriptor* descriptor = binding::describe_control(control);
    if (!found || !descriptor)
        return {};
    const std::string own = group(*descriptor);
    std::vector<u64> conflicts;
    for (const auto& [name, list] : effective(target, *found)) {
        const u64 other = binding::find_control(name);
        const binding::ControlDescriptor* otherDescriptor = binding::describe_control(other);
        if (!otherDescriptor || other == control || group(*otherDescriptor) != own)
            continue;
        if (trigger_pair(descriptor->name, name))
            continue;
        const auto uses = [&](const Binding& b) { return binding::same_input(b.input, input); };
        if (std::any_of(list.begin(), list.end(), uses))
            conflicts.push_back(other);
    }
    return conflicts;
}

bool rebind(ProfileTarget target, u64 control, Binding wanted, ConflictPolicy policy)
{
    // These checks come before the first write, so a rejected request leaves the other controls'
    // bindings untouched.
    if (!valid_binding(target, wanted))
        return false;
    initialize_profiles();
    if (!find_profile(target) || !binding::describe_control(control))
        return false;
    if (policy == ConflictPolicy::UnbindOthers) {
        // Each conflicting control keeps its other inputs, as an override.
        for (const u64 other : find_conflicts(target, control, wanted.input)) {
            // This starts from a copy of the control's current list, so only bindings with the
            // contested input go. If that was its sole input, an empty list is stored.
            std::vector<Binding> list = bindings_for_control(target, other);
            std::erase_if(list, [&](const Binding& b) { return binding::same_input(b.input, wanted.input); });
            set_binding(target, other, std::move(list));
        }
    }
    // The move must stay last, as the loop above compares against wanted.input on each pass.
    return set_binding(target, control, std::vector<Binding>{std::move(wanted)});
}

bool rebind(ProfileTarget target, u64 control, PhysicalInput input, ConflictPolicy policy)
{
    Binding plain;
    plain.input = std::move(input);
    return rebind(target, control, std::move(plain), policy);
}

}  // namespace lumen::pad
