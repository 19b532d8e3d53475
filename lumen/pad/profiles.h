// What the user has configured about input devices, whichever are plugged
// in: a keyboard profile for each of the four pad ports and one profile per
// physical controller ever seen, each with its settings and per-control
// binding overrides. Turns a profile into the source-resolved binding set the
// pad ports evaluate.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumen/input/binding.h"
#include "lumen/pad/identity.h"
#include "lumen/pad/legacy_migration.h"

namespace lumen::pad {

using binding::Binding;
using binding::BindingSet;

enum class WpadExtension : u32 {
    Core = 0,
    Freestyle = 1,
    Classic = 2,
};

struct ProfileSettings {
    bool useDeadzones = true;  // false: stick axes get no dead zone
    float leftStickDeadZone = 8000.f / 32767.f;
    float rightStickDeadZone = 8000.f / 32767.f;
    // Digital L and R come from the analog triggers while they have no
    // bindings of their own.
    bool emulateTriggers = true;
    float leftTriggerThreshold = 31151.f / 32767.f;
    float rightTriggerThreshold = 31151.f / 32767.f;
    float rumbleIntensityLow = 0.5f;
    float rumbleIntensityHigh = 0.5f;
    bool forceDeviceRumble = false;  // rumble the host device instead
    u32 wpadExtension = u32(WpadExtension::Freestyle);
};

struct Profile {
    ControllerIdentity identity;  // empty for keyboard profiles
    ProfileSettings settings;
    // Control name to the list that replaces the control's defaults; an empty
    // list unbinds it. Sources are 0.
    std::map<std::string, std::vector<Binding>> bindings;
};

struct ProfileTarget {
    enum class Kind : u32 {
        Keyboard = 0,    // id: the pad port 0-3
        Controller = 1,  // id: a gamepad input source; any non-zero kind
    };
    Kind kind = Kind::Keyboard;
    u64 id = 0;

    bool keyboard() const { return kind == Kind::Keyboard; }
};

// The profile, found or, for a controller seen for the first time, created.
// It stays valid until the profiles are loaded again. Null for a port above 3
// or a source that is not a live gamepad.
Profile* profile(ProfileTarget target);
// The control's effective list (defaults replaced by the override), each
// binding carrying the control id and source 0.
std::vector<Binding> bindings_for_control(ProfileTarget target, u64 control);
// The bindings of the control in the port's current binding set, with their
// sources; empty for a port above 3.
std::vector<Binding> bindings_for_control(u32 port, u64 control);
// Replaces the override of the control; false, with nothing changed, when
// there is no profile or a binding does not suit the target.
bool set_binding(ProfileTarget target, std::string_view control, std::vector<Binding> bindings);
bool set_binding(ProfileTarget target, u64 control, std::vector<Binding> bindings);
// False, with nothing changed, for a value out of its range.
bool set_settings(ProfileTarget target, ProfileSettings settings);
// Drops every override; the settings stay.
void reset_to_defaults(ProfileTarget target);
// Unbinds every control the profile knows.
void clear_bindings(ProfileTarget target);

// What the conversion of older binding files found, kept for the host.
std::optional<LegacyMigration>& legacy_migration();

namespace detail {

// Once per process: installs the port assignment as the gamepad registry's
// hook, registers the pad controls and loads input.json from the
// configuration folder, when there is one.
void initialize_profiles();
// Moves with every change that can alter a binding set; never 0.
u64 profile_generation();
// The port's keyboard profile, then the profile of the controller on it.
std::shared_ptr<BindingSet> resolve_port(u32 port);
std::shared_ptr<BindingSet> resolve_controller(u64 source);
// Appended behind the stored controller profiles.
void add_legacy_controller(Profile profile);

}  // namespace detail

}  // namespace lumen::pad
