/*
 * Saves the profile store as input.json and loads it back. Saving encodes the store into one JSON
 * tree and writes it through an atomic writer. Loading resets the store to defaults, decodes the
 * file into local copies and moves them in once the ports, keyboards and controllers have all been
 * read; a folder without an input.json goes through the conversion of older files instead. The
 * encoders and decoders share the token tables and must agree on the defaults they leave out. A
 * file that fails to load sets keepUnreadable, which makes the next save copy it aside first.
 */
#include "lumen/pad/profiles_file.h"

#include <SDL3/SDL_guid.h>
#include <SDL3/SDL_joystick.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string_view>

#include "lumen/input/gamepad.h"
#include "lumen/io.h"
#include "lumen/log.h"
#include "lumen/pad/profile_store.h"

namespace lumen::pad {

namespace {

using json = nlohmann::json;
using binding::AxisDirection;
using binding::HeldInput;
using binding::PhysicalInput;
using detail::g_store;
using State = PortPreference::State;

const Module Log{"lumen::pad"};

constexpr const char* kFileName = "input.json";
constexpr const char* kKeptName = "input.json.bak";
// 16 MiB; the size is compared before any memory is set aside for the text, and a larger file
// counts as unreadable.
constexpr s64 kMaxFileSize = 0x1000000;
constexpr s32 kMaxScancode = 511;

// A stored profile may belong to a controller that isn't plugged in, so its trigger default is
// worked out from the saved ids instead of a live device.
constexpr u16 kNintendoVendor = 0x057E;
constexpr u16 kAdapterProduct = 0x0337;
constexpr u16 kNsoGameCubeProduct = 0x2073;

struct KeyToken {
    s32 scancode;
    const char* token;
};
// Names for keys outside the runs that key_token computes. A key that is in neither is saved as
// its plain scancode.
constexpr KeyToken keyTokens[15] = {
    {44, "space"}, {225, "lshift"}, {229, "rshift"}, {40, "return"}, {41, "escape"},
    {43, "tab"}, {42, "backspace"}, {82, "up"}, {81, "down"}, {80, "left"},
    {79, "right"}, {224, "lctrl"}, {228, "rctrl"}, {226, "lalt"}, {230, "ralt"},
};
// The position is the button number, and buttons count from 1, so the empty entry only fills slot
// 0. If a file holds an empty string, it yields 0, which the decoder refuses.
constexpr std::string_view mouseTokens[6] = {"", "left", "middle", "right", "x1", "x2"};
// The position is the gamepad button code, 0 to 25, the same range valid_binding accepts. Moving
// an entry would make existing files load with other buttons.
constexpr std::string_view buttonTokens[26] = {
    "south", "east", "west", "north", "back", "guide", "start", "lstick", "rstick",
    "lshoulder", "rshoulder", "up", "down", "left", "right", "misc1",
    "rpaddle1", "lpaddle1", "rpaddle2", "lpaddle2", "touchpad",
    "misc2", "misc3", "misc4", "misc5", "misc6",
};
constexpr std::string_view axisTokens[6] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
// The position is cast straight to AxisDirection when a file is read, so the order has to follow
// that enum.
constexpr std::string_view kDirections[3] = {"full", "positive", "negative"};

// Letters, digits and function keys are computed: 4 gives "a", 30 gives "1", 58 gives "f1" and 69
// gives "f12". Zero needs its own case because its scancode, 39, follows that of 9. A key without
// a name comes back as a JSON number. The decoder builds its lookup table from this function, so
// the two can't drift apart.
json key_token(s32 scancode)
{
    if (scancode >= 4 && scancode <= 29)
        return std::string(1, char('a' + (scancode - 4)));
    if (scancode >= 30 && scancode <= 38)
        return std::string(1, char('1' + (scancode - 30)));
    if (scancode == 39)
        return "0";
    if (scancode >= 58 && scancode <= 69)
        return "f" + std::to_string(scancode - 57);
    for (const KeyToken& t : keyTokens) {
        if (t.scancode == scancode)
            return t.token;
    }
    return scancode;
}

// The index of the string among the tokens, or -1.
int token_index(const json& value, std::span<const std::string_view> tokens)
{
    if (!value.is_string())
        return -1;
    const std::string& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == text)
            return int(i);
    }
    return -1;
}

// Mouse button 3 becomes "right", while button 6, past the end of its table, is written as the
// number 6.
template <size_t N>
json token_or_number(const std::string_view (&tokens)[N], s64 value)
{
    if (value >= 0 && u64(value) < N)
        return std::string(tokens[value]);
    return value;
}

// A number as an unsigned integer: integers keep their low bits, fractions
// are cut toward zero, booleans are 0 or 1; any other type throws the
// reader's type error.
u64 unsigned_number(const json& value)
{
    if (value.is_number_float()) {
        // Casting a double outside the s64 range is undefined, so such values and non-finite ones
        // become 0. Going through s64 lets negative fractions work: -1.5 is cut to -1 and then has
        // all bits set.
        const double d = value.get<double>();
        return std::isfinite(d) && std::fabs(d) < 0x1p63 ? u64(s64(d)) : 0;
    }
    if (value.is_number_integer() && !value.is_number_unsigned())
        return u64(value.get<s64>());
    return value.get<u64>();
}

// Four upper-case digits, such as 057E; decode_identity reads the string back in base 16.
std::string hex4(u16 value)
{
    return fmt::format("{:04X}", value);
}

json encode_identity(const ControllerIdentity& identity)
{
    json out = json::object();
    out["guid"] = identity.guid;
    out["serial"] = identity.serial;
    out["name"] = identity.name;
    out["vid"] = hex4(identity.vid);
    out["pid"] = hex4(identity.pid);
    // The port is written only when the identity has one, so that a missing port and port 0 stay
    // apart after a load.
    if (identity.port)
        out["port"] = *identity.port;
    return out;
}

json encode_binding(const Binding& b)
{
    json out = json::object();
    const PhysicalInput::Input& in = b.input.input;
    if (const auto* key = in.get_if<PhysicalInput::Key>()) {
        out["type"] = "key";
        out["key"] = key_token(key->scancode);
    } else if (const auto* mouse = in.get_if<PhysicalInput::MouseButton>()) {
        out["type"] = "mouse_button";
        out["button"] = token_or_number(mouseTokens, mouse->button);
    } else if (const auto* button = in.get_if<PhysicalInput::GamepadButton>()) {
        out["type"] = "gamepad_button";
        out["button"] = token_or_number(buttonTokens, button->button);
    } else {
        // The three other kinds are ruled out above, so the input must hold an axis here.
        const auto& axis = *in.get_if<PhysicalInput::GamepadAxis>();
        out["type"] = "gamepad_axis";
        out["axis"] = token_or_number(axisTokens, axis.axis);
        const s32 direction = s32(axis.direction);
        out["direction"] = std::string(kDirections[direction == 0 || direction == 1 ? direction : 2]);
    }
    // Values equal to the defaults are left out. decode_binding_members fills in the same 1, 0.5
    // and 0 for a missing member; changing one side alone would alter bindings that are already
    // saved.
    if (b.scale != 1.f)
        out["scale"] = double(b.scale);
    if (b.threshold != 0.5f)
        out["threshold"] = double(b.threshold);
    if (b.deadZone != 0.f)
        out["deadZone"] = double(b.deadZone);
    if (!b.held.empty()) {
        json held = json::array();
        for (const HeldInput& h : b.held) {
            // A held input is an input and a threshold, so it is wrapped in a fresh Binding and
            // takes the same path as any other. That Binding has no held inputs of its own, so the
            // recursion ends one level down.
            Binding plain;
            plain.input = h.input;
            plain.threshold = h.threshold;
            held.push_back(encode_binding(plain));
        }
        out["held"] = std::move(held);
    }
    return out;
}

json encode_profile(const Profile& profile)
{
    const ProfileSettings& s = profile.settings;
    json settings = json::object();
    settings["emulateTriggers"] = s.emulateTriggers;
    settings["forceDeviceRumble"] = s.forceDeviceRumble;
    settings["leftStickDeadZone"] = double(s.leftStickDeadZone);
    settings["leftTriggerThreshold"] = double(s.leftTriggerThreshold);
    settings["rightStickDeadZone"] = double(s.rightStickDeadZone);
    settings["rightTriggerThreshold"] = double(s.rightTriggerThreshold);
    settings["rumbleIntensityHigh"] = double(s.rumbleIntensityHigh);
    settings["rumbleIntensityLow"] = double(s.rumbleIntensityLow);
    settings["useDeadzones"] = s.useDeadzones;
    // A value that is neither core nor classic is written as freestyle, so the file gets a name
    // the decoder accepts.
    settings["wpadExtension"] = s.wpadExtension == u32(WpadExtension::Core)      ? "core"
                                : s.wpadExtension == u32(WpadExtension::Classic) ? "classic"
                                                                                 : "freestyle";

    json bindings = json::object();
    for (const auto& [control, list] : profile.bindings) {
        // operator[] creates the entry as null, and an empty list leaves it so. That null has to
        // be written: it says the control is unbound, whereas a missing name would bring its
        // defaults back. A single binding is stored as a bare object, several as an array.
        json& entry = bindings[control];
        if (list.size() == 1) {
            entry = encode_binding(list.front());
        } else if (!list.empty()) {
            entry = json::array();
            for (const Binding& b : list)
                entry.push_back(encode_binding(b));
        }
    }
    json out = json::object();
    out["bindings"] = std::move(bindings);
    out["settings"] = std::move(settings);
    return out;
}

// The three words are the ones read_file_into_store compares against; it rejects a file with any
// other.
const char* state_text(State state)
{
    switch (state) {
    case State::Auto: return "auto";
    case State::None: return "none";
    default: return "controller";
    }
}

// The array position is the port number for ports and keyboards. Controllers are written in list
// order, most recently used first, and loaded in the same order, which keeps the tie-break of
// find_controller_profile across a restart.
json encode_store()
{
    const detail::Store& s = g_store;
    json root = json::object();
    root["$version"] = 1;

    u16 low = 0, high = 0;
    // The device rumble strengths aren't part of the store, so they are fetched from the gamepad
    // code and saved as fractions of 65535.
    gamepad::get_device_rumble_intensity(&low, &high);
    root["device"] = {{"rumbleIntensityLow", double(float(low) / 65535.f)},
                      {"rumbleIntensityHigh", double(float(high) / 65535.f)}};

    json& ports = root["ports"] = json::array();
    for (const PortPreference& preference : s.preferences) {
        // Only a pinned port saves an identity; for the other states the entry holds the state
        // alone.
        json port = preference.state == State::Controller ? encode_identity(preference.identity) : json::object();
        port["state"] = state_text(preference.state);
        ports.push_back(std::move(port));
    }
    json& keyboards = root["keyboard"] = json::array();
    for (const Profile& keyboard : s.keyboards)
        keyboards.push_back(encode_profile(keyboard));
    json& controllers = root["controllers"] = json::array();
    for (const Profile& controller : s.controllers) {
        json entry = encode_profile(controller);
        entry["identity"] = encode_identity(controller.identity);
        controllers.push_back(std::move(entry));
    }
    return root;
}

// Before an unreadable input.json is replaced, a copy of it is kept beside
// it: the user may still mend it by hand, and a file a newer version wrote
// must not be lost.
bool keep_unreadable(const std::filesystem::path& target)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(target, ec);
    // With no file there is nothing to lose, so the save may go on. Any other status error falls
    // through to the copy, whose failure stops the save.
    if (status.type() == std::filesystem::file_type::not_found)
        return true;
    const std::filesystem::path kept = target.parent_path() / kKeptName;
    // Copied rather than renamed, so input.json stays in place if the save fails later. An earlier
    // copy under the same name is replaced.
    if (!std::filesystem::copy_file(target, kept, std::filesystem::copy_options::overwrite_existing, ec)) {
        io::set_error("Couldn't keep the unreadable {}: {}", io::fs_path_to_string(target), ec.message());
        return false;
    }
    Log.warn("Kept the unreadable input.json as {}", io::fs_path_to_string(kept));
    return true;
}

ControllerIdentity decode_identity(const json& entry)
{
    ControllerIdentity identity;
    identity.guid = entry.value("guid", std::string());
    identity.name = entry.value("name", std::string());
    identity.serial = detail::normalize_serial(entry.value("serial", std::string()));
    const auto id = [&](const char* key) -> u16 {
        if (!entry.contains(key))
            return 0;
        const json& value = entry.at(key);
        // Strings are read as hexadecimal, so "057E" gives 1406. Text that doesn't start with a
        // hex number makes stoul throw, which fails the whole load.
        if (value.is_string())
            return u16(std::stoul(value.get_ref<const std::string&>(), nullptr, 16));
        return u16(unsigned_number(value));
    };
    identity.vid = id("vid");
    identity.pid = id("pid");
    if (entry.is_object() && entry.contains("port"))
        identity.port = u32(unsigned_number(entry.at("port")));
    // An SDL joystick GUID can carry the vendor and product ids, so an entry saved without them
    // still gets them. SDL reads them out of the GUID itself, and the device need not be
    // connected.
    if (!identity.guid.empty() && (identity.vid == 0 || identity.pid == 0)) {
        const SDL_GUID guid = SDL_StringToGUID(identity.guid.c_str());
        SDL_GetJoystickGUIDInfo(guid, &identity.vid, &identity.pid, nullptr, nullptr);
    }
    return identity;
}

// The members of one binding object except "held".
Binding decode_binding_members(const json& entry)
{
    Binding b;
    const std::string type = entry.at("type").get<std::string>();
    if (type == "key") {
        // Built once, on the first key binding read. Looking up the encoder's own output makes
        // this its exact inverse: "a" finds 4 and the number 100 finds 100, but the number 44 is
        // refused because that key is written as "space". Slot 0 stays null and is not searched,
        // which leaves 0 free to mean not found.
        static const std::array<json, kMaxScancode + 1> kKeys = [] {
            std::array<json, kMaxScancode + 1> keys;
            for (s32 scancode = 1; scancode <= kMaxScancode; ++scancode)
                keys[scancode] = key_token(scancode);
            return keys;
        }();
        const json& key = entry.at("key");
        s32 found = 0;
        for (s32 scancode = 1; scancode <= kMaxScancode && found == 0; ++scancode) {
            if (kKeys[scancode] == key)
                found = scancode;
        }
        if (found == 0)
            throw std::runtime_error("invalid scancode");
        b.input.input = PhysicalInput::Key{found};
    } else if (type == "mouse_button") {
        const json& button = entry.at("button");
        // Buttons past the named five are saved as numbers, so both forms are accepted. Anything
        // else, a fraction for instance, comes back from token_index as -1 and fails the range
        // check, which also makes the cast to u8 lossless.
        const s64 number = button.is_number_integer() ? s64(unsigned_number(button)) : token_index(button, mouseTokens);
        if (number < 1 || number > 32)
            throw std::runtime_error("invalid mouse button");
        b.input.input = PhysicalInput::MouseButton{u8(number)};
    } else if (type == "gamepad_button") {
        // Names only: the table covers every button valid_binding allows, so a number here is an
        // error.
        const int button = token_index(entry.at("button"), buttonTokens);
        if (button < 0)
            throw std::runtime_error("invalid gamepad button");
        b.input.input = PhysicalInput::GamepadButton{button};
    } else if (type == "gamepad_axis") {
        const int axis = token_index(entry.at("axis"), axisTokens);
        // A missing direction means the full axis. The string is wrapped in a json value only so
        // that token_index can look it up.
        const int direction = token_index(json(entry.value("direction", std::string("full"))), kDirections);
        if (axis < 0 || direction < 0)
            throw std::runtime_error("invalid gamepad axis");
        b.input.input = PhysicalInput::GamepadAxis{axis, AxisDirection(direction)};
    } else {
        throw std::runtime_error("invalid input type");
    }
    b.scale = entry.value("scale", 1.f);
    b.threshold = entry.value("threshold", 0.5f);
    b.deadZone = entry.value("deadZone", 0.f);
    // JSON can't spell infinity, but a number such as 1e300 is valid there and too large for a
    // float.
    if (!std::isfinite(b.scale) || !std::isfinite(b.threshold) || !std::isfinite(b.deadZone))
        throw std::runtime_error("nonfinite binding");
    return b;
}

// Held inputs are bindings of their own, checked as deeply as they nest;
// the walk keeps its own stack, so no file can exhaust the thread's.
Binding decode_binding(const json& entry)
{
    Binding b = decode_binding_members(entry);
    if (!entry.contains("held"))
        return b;
    for (const json& element : entry.at("held")) {
        const Binding held = decode_binding_members(element);
        b.held.push_back(HeldInput{held.input, held.threshold});
    }
    // The stack holds pointers into the parsed document, which stays unchanged during the walk.
    // Each round takes one list, checks its elements and pushes the lists they hold, so depth
    // costs heap memory instead of call frames.
    std::vector<const json*> nested;
    for (const json& element : entry.at("held")) {
        if (element.contains("held"))
            nested.push_back(&element.at("held"));
    }
    while (!nested.empty()) {
        const json& list = *nested.back();
        nested.pop_back();
        for (const json& element : list) {
            decode_binding_members(element);
            if (element.contains("held"))
                nested.push_back(&element.at("held"));
        }
    }
    return b;
}

bool below_one(float value)
{
    return value >= 0.f && value < 1.f;
}

bool in_unit(float value)
{
    return value >= 0.f && value <= 1.f;
}

Profile decode_profile(const json& entry, const ProfileTarget& target)
{
    Profile profile;
    if (entry.is_object() && entry.contains("identity")) {
        profile.identity = decode_identity(entry.at("identity"));
        const ControllerIdentity& id = profile.identity;
        // Set before the settings are read because it is the fallback for a missing
        // emulateTriggers. An entry with ids 057E and 0337 and no such member therefore loads with
        // emulation off.
        profile.settings.emulateTriggers =
            id.pid != kNsoGameCubeProduct && !(id.vid == kNintendoVendor && id.pid == kAdapterProduct);
    }
    ProfileSettings& s = profile.settings;
    if (entry.is_object() && entry.contains("settings")) {
        const json& settings = entry.at("settings");
        s.emulateTriggers = settings.value("emulateTriggers", s.emulateTriggers);
        s.forceDeviceRumble = settings.value("forceDeviceRumble", s.forceDeviceRumble);
        s.leftStickDeadZone = settings.value("leftStickDeadZone", s.leftStickDeadZone);
        s.leftTriggerThreshold = settings.value("leftTriggerThreshold", s.leftTriggerThreshold);
        s.rightStickDeadZone = settings.value("rightStickDeadZone", s.rightStickDeadZone);
        s.rightTriggerThreshold = settings.value("rightTriggerThreshold", s.rightTriggerThreshold);
        s.rumbleIntensityHigh = settings.value("rumbleIntensityHigh", s.rumbleIntensityHigh);
        s.rumbleIntensityLow = settings.value("rumbleIntensityLow", s.rumbleIntensityLow);
        s.useDeadzones = settings.value("useDeadzones", s.useDeadzones);
        // A missing extension means freestyle, while an unknown word is an error.
        const std::string extension = settings.value("wpadExtension", std::string("freestyle"));
        if (extension == "freestyle")
            s.wpadExtension = u32(WpadExtension::Freestyle);
        else if (extension == "classic")
            s.wpadExtension = u32(WpadExtension::Classic);
        else if (extension == "core")
            s.wpadExtension = u32(WpadExtension::Core);
        else
            throw std::runtime_error("invalid extension");
    }
    // The same limits as in set_settings, so a file can't bring in settings that the setter would
    // refuse. Values of the wrong JSON type have already thrown by now.
    if (!below_one(s.leftStickDeadZone) || !below_one(s.rightStickDeadZone) || !in_unit(s.leftTriggerThreshold) ||
        !in_unit(s.rightTriggerThreshold) || !in_unit(s.rumbleIntensityLow) || !in_unit(s.rumbleIntensityHigh))
        throw std::runtime_error("invalid profile settings");

    if (!entry.is_object() || !entry.contains("bindings"))
        return profile;
    for (const auto& member : entry.at("bindings").items()) {
        // The entry is created before its value is looked at, so null and an empty array both
        // leave an empty override and the control loads as unbound.
        std::vector<Binding>& list = profile.bindings[member.key()];
        const json& value = member.value();
        const auto append = [&](const json& element) {
            // Decoding alone would let a gamepad button into a keyboard profile; valid_binding
            // ties the input to the kind of target and checks the ranges.
            Binding b = decode_binding(element);
            if (!detail::valid_binding(target, b))
                throw std::runtime_error("input does not belong to profile");
            list.push_back(std::move(b));
        };
        if (value.is_array()) {
            for (const json& element : value)
                append(element);
        } else if (!value.is_null()) {
            append(value);
        }
    }
    return profile;
}

u16 device_intensity(const json& device, const char* key)
{
    const float value = device.value(key, 0.5f);
    // Clamped before the cast, since converting a float outside the u16 range is undefined; NaN
    // fails both comparisons and becomes 0. The cast cuts the fraction, so 0.5 gives 32767.
    const float clamped = value > 1.f ? 1.f : value > 0.f ? value : 0.f;
    return u16(clamped * 65535.f);
}

// The steps of a load that can fail once the file is known to be there;
// the readers' exceptions pass through to the caller.
bool read_file_into_store(const std::filesystem::path& path)
{
    detail::Store& s = g_store;
    io::StreamHandle stream = io::open_file(path, "rb");
    if (!stream)
        return false;
    const s64 size = io::stream_size(stream.get());
    if (size < 0 || size > kMaxFileSize)
        return false;
    std::string text(size_t(size), '\0');
    if (!io::read_exact(stream.get(), text.data(), text.size()))
        return false;
    stream.reset();

    const json root = json::parse(text);
    // A file without a version throws here, and one with another number is refused whole rather
    // than read in part.
    if (root.at("$version") != 1)
        return false;

    // Starting from the store as reset_store left it lets a missing section, or an array shorter
    // than four, keep the defaults for the rest. Entries past the fourth are ignored. The
    // controllers start empty because their list is replaced as a whole.
    std::array<Profile, 4> keyboards = s.keyboards;
    std::array<PortPreference, 4> preferences = s.preferences;
    std::list<Profile> controllers;
    if (root.contains("ports")) {
        const json& ports = root.at("ports");
        for (size_t i = 0; i < std::min<size_t>(ports.size(), 4); ++i) {
            const json& port = ports.at(i);
            const std::string state = port.at("state").get<std::string>();
            PortPreference& preference = preferences[i];
            if (state == "controller")
                preference.state = State::Controller;
            else if (state == "auto")
                preference.state = State::Auto;
            else if (state == "none")
                preference.state = State::None;
            else
                return false;
            preference.identity = decode_identity(port);
        }
    }
    if (root.contains("keyboard")) {
        const json& list = root.at("keyboard");
        for (size_t i = 0; i < std::min<size_t>(list.size(), 4); ++i)
            keyboards[i] = decode_profile(list.at(i), ProfileTarget{ProfileTarget::Kind::Keyboard, i});
    }
    if (root.contains("controllers")) {
        // Id 0 is no real source, but the checks on a binding look only at the kind of the target.
        for (const json& entry : root.at("controllers"))
            controllers.push_back(decode_profile(entry, ProfileTarget{ProfileTarget::Kind::Controller, 0}));
    }
    // Up to this point only the local copies have changed, so an error in the ports, keyboards or
    // controllers leaves the store at its defaults.
    s.keyboards = std::move(keyboards);
    s.controllers = std::move(controllers);
    s.preferences = std::move(preferences);

    if (root.contains("device")) {
        const json& device = root.at("device");
        const u16 low = device_intensity(device, "rumbleIntensityLow");
        const u16 high = device_intensity(device, "rumbleIntensityHigh");
        gamepad::set_device_rumble_intensity(low, high);
    }
    return true;
}

// Port 0 takes any free gamepad by default and the other three take none. The host's default
// bindings and the cached identities and player indices are left alone, because they don't come
// from the file. Clearing the controllers ends the life of every controller profile pointer handed
// out before.
void reset_store()
{
    detail::Store& s = g_store;
    s.keyboards = {};
    s.controllers.clear();
    s.preferences = {PortPreference{State::Auto, {}}, PortPreference{State::None, {}},
                     PortPreference{State::None, {}}, PortPreference{State::None, {}}};
    s.assigned = {};
    // This also covers the file read that follows, which puts its result in the store without
    // moving the generation itself.
    ++s.generation;
}

// Runs when the folder has no input.json and saves even if nothing was converted, so the next load
// finds a file and doesn't come back here. The migration record is kept only when there was
// something to convert.
bool convert_older_files(const std::filesystem::path& folder)
{
    detail::Store& s = g_store;
    s.migration.emplace();
    std::vector<std::filesystem::path> converted;
    detail::migrate_legacy(folder, converted, *s.migration);
    if (converted.empty())
        s.migration.reset();
    const bool saved = save_profiles();
    // The older files go only once their content is in the new one; after a failed save they
    // remain and the next load converts them again. A file that can't be removed does no harm,
    // because load_profiles looks for input.json first.
    if (saved) {
        for (const std::filesystem::path& path : converted) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    return saved;
}

}  // namespace

// Encodes the store as it is now and replaces input.json at the commit. Each failure before that
// returns early and leaves the old file in place. Without a directory, so before any load, nothing
// is written.
bool save_profiles()
{
    detail::Store& s = g_store;
    if (s.directory.empty())
        return false;
    // A name or serial that is not UTF-8 is written with the bad bytes
    // replaced: refusing would keep every later change from being saved.
    const std::string text =
        encode_store().dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    const std::filesystem::path target = s.directory / kFileName;
    io::AtomicFileWriter writer = io::open_atomic_file(target, io::kAtomicEmpty);
    if (!writer.is_open() || !io::write_exact(writer.stream.get(), text.data(), text.size()))
        return false;
    // The new text is written by now but not committed, so the target still holds the unreadable
    // content when it is copied. If the copy fails, the commit is skipped.
    if (s.keepUnreadable && !keep_unreadable(target))
        return false;
    if (!writer.commit())
        return false;
    // Cleared only after the commit, so a failed save leaves the flag set and the next one tries
    // the copy again.
    s.keepUnreadable = false;
    return true;
}

bool load_profiles(const std::filesystem::path& folder)
{
    detail::Store& s = g_store;
    // Set before anything can fail, since the conversion saves into this folder and later saves
    // need it even after a failed load.
    s.directory = folder;
    gamepad::resolve_ports = &detail::assign;
    // A host may load before anything else has run; this keeps initialize_profiles from loading a
    // second time over it.
    s.loaded = true;
    s.migration.reset();
    reset_store();

    const std::filesystem::path path = folder / kFileName;
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
    if (type == std::filesystem::file_type::not_found)
        return convert_older_files(folder);
    // Present, or not known to be absent: until it has been read whole, no
    // save may replace it without keeping it.
    s.keepUnreadable = true;
    // The status query failed without telling whether the file exists. Converting older files now
    // could replace a good input.json, so the load stops with the defaults in place.
    if (type == std::filesystem::file_type::none)
        return false;
    try {
        if (!read_file_into_store(path))
            return false;
    } catch (const std::exception& e) {
        // Parse errors, missing members, wrong types and the decoders' own errors all arrive here.
        // The flag stays set, so the file is copied aside before a save replaces it.
        Log.warn("Unable to load input.json: {}", e.what());
        return false;
    }
    s.keepUnreadable = false;
    return true;
}

}  // namespace lumen::pad
