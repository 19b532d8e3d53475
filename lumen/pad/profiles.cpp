/*
 * Finds or creates the profile of a target and turns it into a binding set. effective lays the
 * profile's overrides over the defaults by control name; append then maps names to control ids,
 * fills in the live sources and the stick dead zones, and adds the result to the set. The setters
 * validate before they store and then move the generation, which tells holders of a set to resolve
 * it again. find_profile works on the store as it stands, so initialize_profiles has to run before
 * it.
 */
#include "lumen/pad/profiles.h"

#include <algorithm>
#include <cmath>

#include "lumen/config.h"
#include "lumen/input/controls.h"
#include "lumen/input/gamepad.h"
#include "lumen/input/sources.h"
#include "lumen/io.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/default_bindings.h"
#include "lumen/pad/port.h"
#include "lumen/pad/profile_store.h"
#include "lumen/pad/profiles_file.h"

namespace lumen::pad {

using binding::PhysicalInput;

namespace detail {

Store g_store;

namespace {

// Both of the NSO GameCube controller's triggers click at full travel, so
// they need no emulated digital L and R.
constexpr u16 kNsoGameCubeProduct = 0x2073;

// NaN fails both comparisons, here and in below_one, so the range checks reject it as well.
bool in_unit(float value)
{
    return value >= 0.f && value <= 1.f;
}

bool below_one(float value)
{
    return value >= 0.f && value < 1.f;
}

// Rules that also hold for held inputs: the kind fits the target, the code
// is in range.
bool valid_input(const ProfileTarget& target, const PhysicalInput& physical)
{
    // The kinds are ruled out one by one and the remainder is read as an axis, so the last
    // dereference relies on an input holding one of these four kinds. Scancode 0 and mouse button
    // 0 are refused, while gamepad buttons and axes count from 0.
    const PhysicalInput::Input& in = physical.input;
    if (const auto* key = in.get_if<PhysicalInput::Key>())
        return target.keyboard() && key->scancode >= 1 && key->scancode <= 511;
    if (const auto* mouse = in.get_if<PhysicalInput::MouseButton>())
        return target.keyboard() && mouse->button >= 1 && mouse->button <= 32;
    if (const auto* button = in.get_if<PhysicalInput::GamepadButton>())
        return !target.keyboard() && button->button >= 0 && button->button <= 25;
    const auto& axis = *in.get_if<PhysicalInput::GamepadAxis>();
    return !target.keyboard() && axis.axis >= 0 && axis.axis <= 5 && s32(axis.direction) >= 0 &&
           s32(axis.direction) <= 2;
}

// Keyboard and mouse inputs belong to the built-in sources, gamepad inputs
// to the target's own gamepad (a keyboard target has none).
u64 source_for(const ProfileTarget& target, const PhysicalInput& physical)
{
    if (physical.input.holds<PhysicalInput::Key>())
        return input::keyboard_source().id;
    if (physical.input.holds<PhysicalInput::MouseButton>())
        return input::mouse_source().id;
    return target.keyboard() ? 0 : target.id;
}

// Bindings taken from a resolved set carry the ids of live devices. Stored lists keep 0 instead,
// and append fills in the source each time a set is built.
void clear_sources(std::vector<Binding>& bindings)
{
    for (Binding& b : bindings) {
        b.input.source = 0;
        for (binding::HeldInput& held : b.held)
            held.input.source = 0;
    }
}

std::optional<u32> port_of(u64 source)
{
    for (u32 port = 0; port < 4; ++port) {
        if (g_store.assigned[port] == source)
            return port;
    }
    return std::nullopt;
}

// Takes the stored profile with the highest match score and moves it to the front of the list.
// Only a strictly better score wins, so a tie goes to the most recently used profile. Splicing and
// push_front leave the other list nodes in place, so profile pointers handed out earlier stay
// valid.
Profile* find_controller_profile(u64 source)
{
    Store& s = g_store;
    std::optional<ControllerIdentity> live = controller_identity(source);
    if (!live)
        return nullptr;
    // An adapter's identity includes its port, which port_of reads from the assignment, so the
    // pass has to run first. An adapter that sits on no port counts as port 0.
    assign();
    if (is_gamecube_adapter(*live))
        live->port = port_of(source).value_or(0);

    auto best = s.controllers.end();
    int bestScore = 0;
    for (auto it = s.controllers.begin(); it != s.controllers.end(); ++it) {
        const int score = match(it->identity, *live);
        if (score > bestScore) {
            best = it;
            bestScore = score;
        }
    }
    if (best != s.controllers.end()) {
        s.controllers.splice(s.controllers.begin(), s.controllers, best);
        return &s.controllers.front();
    }

    // A second controller of a known model starts from the most recently
    // used settings and bindings of that model.
    Profile created;
    // This default stands only when no profile of the same model is known; otherwise the loop
    // below copies that profile's settings over it.
    created.settings.emulateTriggers = !is_gamecube_adapter(*live) && live->pid != kNsoGameCubeProduct;
    for (const Profile& known : s.controllers) {
        const ControllerIdentity& id = known.identity;
        if (id.vid != live->vid || id.pid != live->pid)
            continue;
        if (is_gamecube_adapter(*live) && id.port != live->port)
            continue;
        created.settings = known.settings;
        created.bindings = known.bindings;
        break;
    }
    created.identity = *live;
    s.controllers.push_front(std::move(created));
    ++s.generation;
    return &s.controllers.front();
}

std::vector<Binding> default_list(const ProfileTarget& target)
{
    const Store& s = g_store;
    if (target.keyboard())
        return target.id <= 3 ? s.keyboardDefaults[target.id] : std::vector<Binding>{};
    // The host's list replaces the built-in defaults control by control.
    std::vector<Binding> list = default_pad_bindings(target.id);
    // One host binding for a control removes all built-in bindings of that control, while controls
    // the host doesn't name keep theirs.
    std::erase_if(list, [&](const Binding& b) {
        return std::any_of(s.controllerDefaults.begin(), s.controllerDefaults.end(),
                           [&](const Binding& host) { return host.control == b.control; });
    });
    list.insert(list.end(), s.controllerDefaults.begin(), s.controllerDefaults.end());
    return list;
}

// Digital L and R of a controller follow its analog trigger axes while they
// have no bindings of their own.
void emulate_triggers(EffectiveMap& map, const ProfileSettings& settings)
{
    for (const char* prefix : {"lumen.pad.", "lumen.wpad.cl."}) {
        const std::string base = prefix;
        for (const char side : {'l', 'r'}) {
            const float threshold = side == 'l' ? settings.leftTriggerThreshold : settings.rightTriggerThreshold;
            // The list of lumen.pad.l, for example, is filled from lumen.pad.trigger_l, each copy
            // taking the settings' threshold, by default 31151/32767 or about 0.95 of full travel.
            // Triggers bound to plain buttons are skipped. operator[] may insert the trigger's
            // name while this reference is held, which is fine because std::map insertions don't
            // move elements.
            std::vector<Binding>& button = map[base + side];
            if (!button.empty())
                continue;
            for (const Binding& trigger : map[base + "trigger_" + side]) {
                if (!trigger.input.input.holds<PhysicalInput::GamepadAxis>())
                    continue;
                Binding copy = trigger;
                copy.threshold = threshold;
                button.push_back(std::move(copy));
            }
        }
    }
}

void append(BindingSet& set, const ProfileTarget& target)
{
    const Profile* profile = find_profile(target);
    if (!profile)
        return;
    EffectiveMap map = effective(target, *profile);
    const ProfileSettings& settings = profile->settings;
    if (!target.keyboard() && settings.emulateTriggers)
        emulate_triggers(map, settings);
    // Zero switches the dead zone off for a whole stick, whatever the single bindings say, because
    // the value is written over theirs below.
    const float left = settings.useDeadzones ? settings.leftStickDeadZone : 0.f;
    const float right = settings.useDeadzones ? settings.rightStickDeadZone : 0.f;

    for (const auto& [name, list] : map) {
        const u64 control = binding::find_control(name);
        if (control == 0)
            continue;
        for (const Binding& stored : list) {
            // effective doesn't check the defaults it collects, so an input of the wrong kind or
            // with a code out of range is left out here.
            if (!valid_input(target, stored.input))
                continue;
            Binding b = stored;
            b.input.source = source_for(target, b.input);
            for (binding::HeldInput& held : b.held)
                held.input.source = source_for(target, held.input);
            // The id is taken from the name, not from the stored binding: an override read from
            // input.json has no id set, and an emulated L still carries that of its trigger.
            b.control = control;
            if (const auto* axis = b.input.input.get_if<PhysicalInput::GamepadAxis>()) {
                // Axes 0 and 1 are the left stick, 2 and 3 the right. Trigger axes 4 and 5 keep
                // the dead zone of the binding itself.
                if (axis->axis <= 1)
                    b.deadZone = left;
                else if (axis->axis <= 3)
                    b.deadZone = right;
            }
            set.bindings.push_back(std::move(b));
        }
    }
}

}  // namespace

Profile* find_profile(const ProfileTarget& target)
{
    if (target.keyboard())
        return target.id <= 3 ? &g_store.keyboards[target.id] : nullptr;
    return find_controller_profile(target.id);
}

// An override replaces the whole default list of its control and is not merged with it. An empty
// override stays in the map as an empty list, which is how a control ends up unbound instead of
// falling back to its defaults. Defaults whose control has no descriptor are dropped, since
// overrides are keyed by name.
EffectiveMap effective(const ProfileTarget& target, const Profile& profile)
{
    EffectiveMap map;
    for (const Binding& b : default_list(target)) {
        if (const binding::ControlDescriptor* descriptor = binding::describe_control(b.control))
            map[descriptor->name].push_back(b);
    }
    for (const auto& [name, list] : profile.bindings)
        map[name] = list;
    return map;
}

bool valid_binding(const ProfileTarget& target, const Binding& b)
{
    if (!valid_input(target, b.input))
        return false;
    // The scale may be negative or above 1 as long as it is finite; the dead zone has to stay
    // below 1, while a threshold may reach it.
    if (!std::isfinite(b.scale) || !below_one(b.deadZone) || !in_unit(b.threshold))
        return false;
    return std::all_of(b.held.begin(), b.held.end(), [&](const binding::HeldInput& held) {
        return valid_input(target, held.input) && in_unit(held.threshold);
    });
}

void initialize_profiles()
{
    Store& s = g_store;
    if (s.loaded)
        return;
    // Set before the work below, so a call that comes back here while the profiles load returns at
    // once.
    s.loaded = true;
    gamepad::resolve_ports = &assign;
    controls();
    if (g_config.config_path && *g_config.config_path)
        load_profiles(io::fs_path_from_string(g_config.config_path));
}

u64 profile_generation()
{
    // The pass runs first so that a gamepad plugged in or pulled since the last call is counted in
    // the value returned. The control registry's counter is added because append looks controls up
    // by name, so a control registered later can bring a stored override into the set.
    initialize_profiles();
    assign();
    return g_store.generation + binding::control_generation();
}

std::shared_ptr<BindingSet> resolve_port(u32 port)
{
    initialize_profiles();
    auto set = std::make_shared<BindingSet>();
    if (port <= 3)
        append(*set, ProfileTarget{ProfileTarget::Kind::Keyboard, port});
    assign();
    if (port <= 3 && g_store.assigned[port] != 0)
        append(*set, ProfileTarget{ProfileTarget::Kind::Controller, g_store.assigned[port]});
    return set;
}

// A source without a live gamepad yields an empty set, not null.
std::shared_ptr<BindingSet> resolve_controller(u64 source)
{
    initialize_profiles();
    auto set = std::make_shared<BindingSet>();
    append(*set, ProfileTarget{ProfileTarget::Kind::Controller, source});
    return set;
}

void add_legacy_controller(Profile profile)
{
    g_store.controllers.push_back(std::move(profile));
    ++g_store.generation;
}

}  // namespace detail

using namespace detail;

Profile* profile(ProfileTarget target)
{
    initialize_profiles();
    return find_profile(target);
}

std::vector<Binding> bindings_for_control(ProfileTarget target, u64 control)
{
    initialize_profiles();
    const Profile* found = find_profile(target);
    const binding::ControlDescriptor* descriptor = binding::describe_control(control);
    if (!found || !descriptor)
        return {};
    EffectiveMap map = effective(target, *found);
    const auto it = map.find(descriptor->name);
    if (it == map.end())
        return {};
    std::vector<Binding> list = std::move(it->second);
    // Overrides loaded from input.json are known by name alone, so the id is filled in before the
    // list is handed out.
    for (Binding& b : list)
        b.control = control;
    return list;
}

std::vector<Binding> bindings_for_control(u32 port, u64 control)
{
    // Read from the resolved set, so unlike the overload for a target it also holds emulated L and
    // R and the bindings of the port's controller beside those of its keyboard.
    const std::shared_ptr<const BindingSet> set = binding_set(port);
    if (!set)
        return {};
    std::vector<Binding> list;
    std::copy_if(set->bindings.begin(), set->bindings.end(), std::back_inserter(list),
                 [&](const Binding& b) { return b.control == control; });
    return list;
}

bool set_binding(ProfileTarget target, std::string_view control, std::vector<Binding> bindings)
{
    initialize_profiles();
    Profile* found = find_profile(target);
    if (!found)
        return false;
    // The whole list is checked before anything is stored, so one bad binding leaves the old
    // override as it was.
    for (const Binding& b : bindings) {
        if (!valid_binding(target, b))
            return false;
    }
    clear_sources(bindings);
    // The name isn't checked against the registered controls. An override for an unknown one is
    // stored all the same, and append passes over it until the control exists.
    found->bindings[std::string(control)] = std::move(bindings);
    ++g_store.generation;
    return true;
}

bool set_binding(ProfileTarget target, u64 control, std::vector<Binding> bindings)
{
    initialize_profiles();
    const binding::ControlDescriptor* descriptor = binding::describe_control(control);
    if (!descriptor)
        return false;
    for (Binding& b : bindings)
        b.control = control;
    return set_binding(target, std::string_view(descriptor->name), std::move(bindings));
}

bool set_settings(ProfileTarget target, ProfileSettings settings)
{
    initialize_profiles();
    Profile* found = find_profile(target);
    if (!found)
        return false;
    if (settings.wpadExtension > 2 || !below_one(settings.leftStickDeadZone) ||
        !below_one(settings.rightStickDeadZone) || !in_unit(settings.leftTriggerThreshold) ||
        !in_unit(settings.rightTriggerThreshold) || !in_unit(settings.rumbleIntensityLow) ||
        !in_unit(settings.rumbleIntensityHigh))
        return false;
    found->settings = settings;
    ++g_store.generation;
    return true;
}

void reset_to_defaults(ProfileTarget target)
{
    initialize_profiles();
    Profile* found = find_profile(target);
    if (!found)
        return;
    found->bindings.clear();
    ++g_store.generation;
}

void clear_bindings(ProfileTarget target)
{
    initialize_profiles();
    Profile* found = find_profile(target);
    if (!found)
        return;
    // Erasing the overrides would bring the defaults back, so an empty override is written for
    // each name that has a default or an override. The analog triggers are emptied too, which
    // leaves emulate_triggers nothing to copy. effective returns a map of its own, so the profile
    // may change during the loop.
    for (const auto& [name, list] : effective(target, *found))
        found->bindings[name].clear();
    ++g_store.generation;
}

std::optional<LegacyMigration>& legacy_migration()
{
    return g_store.migration;
}

}  // namespace lumen::pad
