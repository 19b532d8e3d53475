/*
 * Converts the binary files of the older binding format into port preferences, keyboard bindings
 * and controller profiles. Each file must open with the right magic number and a supported
 * version. The ports file and the keyboard bindings are collected first and applied only once the
 * whole file has been read, whereas controller files are taken over record by record. A path is
 * added to `converted` when its ports or keyboard file was read to the end, or when at least one
 * record of its controller file was used.
 */
#include "lumen/pad/legacy_migration.h"

#include <SDL3/SDL_guid.h>
#include <SDL3/SDL_joystick.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <type_traits>

#include "lumen/input/gamepad.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/default_bindings.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles.h"

namespace lumen::pad::detail {

namespace {

using binding::PhysicalInput;
using State = PortPreference::State;

constexpr const char* kPortsFile = "controller_ports.dat";
constexpr const char* kKeyboardFile = "keyboard_bindings.dat";
constexpr const char* kControllerExtension = ".controller";

constexpr u32 kPortsMagic = 0x54525043;       // "CPRT"
constexpr u32 kKeyboardMagic = 0x444E424B;    // "KBND"
constexpr u32 kControllerMagic = 0x4C525443;  // "CTRL"
constexpr u32 kMaxString = 256;
constexpr std::streamoff kRecordsAt = 32;
// Two flag bytes, four u16 values, 12 button rows of 8 bytes and 10 axis rows of 16: 2 + 8 + 96 +
// 160 = 266. It is also the distance between the port records of an adapter file, so it must
// change together with read_record.
constexpr std::streamoff kControllerRecordSize = 266;

constexpr u16 kAdapterVendor = 0x057E;
constexpr u16 kAdapterProduct = 0x0337;

// The pad fields a keyboard record must list, in this order.
constexpr u16 kKeyboardButtons[12] = {0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x0010,
                                      0x0040, 0x0020, 0x0008, 0x0004, 0x0001, 0x0002};

// Builds the number from its bytes, least significant first, so the result does not depend on the
// host's byte order: the bytes 43 50 52 54 (hex) become 0x54525043. On a short read `value` keeps
// what it had, which lets callers preset a default.
template <typename T>
bool read(std::istream& in, T& value)
{
    unsigned char bytes[sizeof(T)];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return false;
    std::make_unsigned_t<T> bits = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        bits = std::make_unsigned_t<T>((u64(bits) << 8) | bytes[i]);
    value = T(bits);
    return true;
}

// The count must not exceed the 8 bytes of the buffer.
bool skip(std::istream& in, std::streamsize count)
{
    char unused[8];
    return bool(in.read(unused, count));
}

bool read_string(std::istream& in, std::string& out)
{
    u32 length = 0;
    // The length is checked before the resize, so a damaged file cannot ask for a huge allocation.
    // A length of 0 is valid and gives an empty string.
    if (!read(in, length) || length > kMaxString)
        return false;
    out.resize(length);
    return bool(in.read(out.data(), length));
}

bool read_row(std::istream& in, PADButtonMapping& row)
{
    return read(in, row.nativeButton) && read(in, row.padButton) && skip(in, 2);
}

bool read_row(std::istream& in, PADAxisMapping& row)
{
    return read(in, row.nativeAxis) && read(in, row.nativeAxisSign) && read(in, row.nativeButton) &&
           read(in, row.padAxis) && skip(in, 2);
}

bool read_header(std::istream& in, u32 magic, u32& version)
{
    u32 found = 0;
    return read(in, found) && read(in, version) && found == magic;
}

void migrate_ports(const std::filesystem::path& folder, std::vector<std::filesystem::path>& converted,
                   LegacyMigration& out)
{
    const std::filesystem::path path = folder / kPortsFile;
    std::ifstream in(path, std::ios::binary);
    u32 version = 0;
    if (!in || !read_header(in, kPortsMagic, version) || (version != 2 && version != 3))
        return;
    // Filled completely before anything is applied, so a file that breaks off early leaves the
    // current preferences as they were.
    std::array<PortPreference, 4> preferences;
    for (u32 port = 0; port < 4; ++port) {
        u8 kind = 0;
        ControllerIdentity identity;
        if (!read(in, kind) || kind > 2 || !read_string(in, identity.guid) || !read_string(in, identity.serial))
            return;
        identity.serial = normalize_serial(std::move(identity.serial));
        // The file stores only the GUID and the serial; the vendor and product ids are recovered
        // from the GUID.
        SDL_GetJoystickGUIDInfo(SDL_StringToGUID(identity.guid.c_str()), &identity.vid, &identity.pid, nullptr,
                                nullptr);
        // The adapter's ports cannot be told apart by GUID, so the record's index is kept as the
        // port that match compares.
        if (identity.vid == kAdapterVendor && identity.pid == kAdapterProduct)
            identity.port = port;
        // Kinds 0 and 1 are treated alike: port 0 becomes Auto, ports 1 to 3 become None.
        const State state = kind == 2 ? State::Controller : port == 0 ? State::Auto : State::None;
        preferences[port] = PortPreference{state, std::move(identity)};
    }
    // Version 2 has no rumble values and keeps these defaults, about half of the u16 range. A
    // version 3 file that lacks them is rejected as a whole.
    u16 low = 0x8000, high = 0x8000;
    if (version == 3 && (!read(in, low) || !read(in, high)))
        return;

    for (u32 port = 0; port < 4; ++port) {
        // The identity has to be copied out before the preference is moved from below.
        if (preferences[port].state == State::Controller)
            out.port_controllers[port] = preferences[port].identity;
        set_legacy_preference(port, std::move(preferences[port]));
    }
    gamepad::set_device_rumble_intensity(low, high);
    converted.push_back(path);
}

struct KeyEntry {
    s32 code = 0;
    // The button bit in a button entry, the pad axis number 0 to 9 in an axis entry.
    u16 pad = 0;
};

// Scancodes 1-511; -2 to -6 are mouse buttons 1-5; anything else unbound.
std::optional<PhysicalInput> key_input(s32 code)
{
    if (code >= 1 && code <= 511)
        return PhysicalInput{0, PhysicalInput::Key{code}};
    // -2 becomes button 1 and -6 button 5; -1 lies outside both ranges and stays unbound.
    if (code >= -6 && code <= -2)
        return PhysicalInput{0, PhysicalInput::MouseButton{u8(-code - 1)}};
    return std::nullopt;
}

void migrate_keyboard(const std::filesystem::path& folder, std::vector<std::filesystem::path>& converted,
                      LegacyMigration& out)
{
    const std::filesystem::path path = folder / kKeyboardFile;
    std::ifstream in(path, std::ios::binary);
    u32 version = 0;
    if (!in || !read_header(in, kKeyboardMagic, version) || version != 3 || !in.seekg(kRecordsAt))
        return;
    // The bindings wait here until all four ports have been read, so a truncated file sets none of
    // them.
    std::array<Profile, 4> scratch;
    for (u32 port = 0; port < 4; ++port) {
        u8 enabled = 0;
        KeyEntry buttons[12], axes[10];
        if (!read(in, enabled))
            return;
        for (KeyEntry& e : buttons) {
            if (!read(in, e.code) || !read(in, e.pad) || !skip(in, 2))
                return;
        }
        for (KeyEntry& e : axes) {
            if (!read(in, e.code) || !read(in, e.pad) || !skip(in, 2))
                return;
        }
        // Recorded at once, unlike the bindings, and also for a port whose entries are passed over
        // below.
        out.keyboard_enabled[port] = enabled != 0;

        // The pad fields have a fixed order, so they double as a check for damage. A port that
        // fails it is skipped, while the others are still converted.
        bool ordered = true;
        for (size_t i = 0; i < 12; ++i)
            ordered = ordered && buttons[i].pad == kKeyboardButtons[i];
        for (size_t i = 0; i < 10; ++i)
            ordered = ordered && axes[i].pad == i;
        // Port 0 took the keyboard whatever its flag said.
        if (!ordered || (port != 0 && enabled == 0))
            continue;
        // An entry without a usable key still creates an empty list for its control, and the final
        // loop passes that list on too.
        for (const KeyEntry& e : buttons)
            add(scratch[port], control_for_button(e.pad), key_input(e.code), 1.f);
        // Two axis entries can feed one control: pad axes 0 and 1 both go to "lumen.pad.left_x",
        // with scales 1 and -1.
        for (const KeyEntry& e : axes) {
            const PadAxisControl target = pad_axis_control(e.pad);
            add(scratch[port], target.control, key_input(e.code), target.scale);
        }
    }
    for (u32 port = 0; port < 4; ++port) {
        for (auto& [control, list] : scratch[port].bindings)
            set_binding(ProfileTarget{ProfileTarget::Kind::Keyboard, port}, control, std::move(list));
    }
    converted.push_back(path);
}

// The part of a record that single controllers and adapter ports share. The rumble values that
// follow it in a single controller's file are read separately.
struct ControllerRecord {
    u8 emulateTriggers = 0;
    u8 useDeadzones = 0;
    u16 leftStickDeadZone = 0;
    u16 rightStickDeadZone = 0;
    u16 leftTriggerThreshold = 0;
    u16 rightTriggerThreshold = 0;
    PADButtonMapping buttons[12]{};
    PADAxisMapping axes[10]{};
};

bool read_record(std::istream& in, ControllerRecord& r)
{
    // The order of these reads is the file's layout and must not change.
    if (!read(in, r.emulateTriggers) || !read(in, r.useDeadzones) || !read(in, r.leftStickDeadZone) ||
        !read(in, r.rightStickDeadZone) || !read(in, r.leftTriggerThreshold) || !read(in, r.rightTriggerThreshold))
        return false;
    for (PADButtonMapping& row : r.buttons) {
        if (!read_row(in, row))
            return false;
    }
    for (PADAxisMapping& row : r.axes) {
        if (!read_row(in, row))
            return false;
    }
    return true;
}

float dead_zone(u16 value)
{
    // 16384 gives about 0.5; 65535 would give 2 and is held at 0.99.
    return std::min(float(value) / 32767.f, 0.99f);
}

// The old files stored one less than the threshold they meant.
float trigger_threshold(u16 value)
{
    // The sum is an int, so 65535 becomes 65536 instead of wrapping to 0, and the result is capped
    // at 1. A stored 32766 gives exactly 1.
    return std::min(float(value + 1) / 32767.f, 1.f);
}

// "name_vid_pid.controller", the ids in hexadecimal; false when the stem
// has no two underscores or an id does not parse.
bool parse_controller_name(const std::string& stem, ControllerIdentity& identity)
{
    // Searching from the right allows underscores in the name itself: "My_Pad_12ab_34cd" gives the
    // name "My_Pad" and the ids 0x12AB and 0x34CD.
    const size_t last = stem.rfind('_');
    // With the underscore at position 0 there is no room for another before it, and last - 1 below
    // would wrap around.
    if (last == std::string::npos || last == 0)
        return false;
    const size_t first = stem.rfind('_', last - 1);
    if (first == std::string::npos)
        return false;
    // std::stoul throws when it finds no number or one too large for its type.
    try {
        identity.vid = u16(std::stoul(stem.substr(first + 1, last - first - 1), nullptr, 16));
        identity.pid = u16(std::stoul(stem.substr(last + 1), nullptr, 16));
    } catch (const std::exception&) {
        return false;
    }
    identity.name = stem.substr(0, first);
    return true;
}

void migrate_controller(const std::filesystem::path& path, std::vector<std::filesystem::path>& converted)
{
    ControllerIdentity identity;
    if (!parse_controller_name(path.stem().string(), identity))
        return;
    std::ifstream in(path, std::ios::binary);
    u32 version = 0;
    u8 adapter = 0;
    if (!in || !read_header(in, kControllerMagic, version) || (version != 3 && version != 4) || !read(in, adapter))
        return;

    bool added = false;
    for (u32 i = 0; i < (adapter ? 4u : 1u); ++i) {
        // A short read on the previous port leaves the stream failed, and seekg does nothing on a
        // failed stream. Without the reset, one bad record would lose the ports after it.
        in.clear();
        ControllerRecord r;
        // Records are found by position, not by reading on: port 2 starts at 32 + 2 * 266 = 564.
        if (!in.seekg(kRecordsAt + kControllerRecordSize * i) || !read_record(in, r))
            continue;
        if (r.emulateTriggers > 1 || r.useDeadzones > 1)
            continue;
        const auto unset = [](const PADButtonMapping& row) { return row.padButton == 0; };
        if (adapter && std::all_of(std::begin(r.buttons), std::end(r.buttons), unset))
            continue;  // an empty adapter port

        Profile profile;
        profile.identity = identity;
        if (adapter)
            profile.identity.port = i;
        ProfileSettings& s = profile.settings;
        s.emulateTriggers = r.emulateTriggers != 0;
        s.useDeadzones = r.useDeadzones != 0;
        s.leftStickDeadZone = dead_zone(r.leftStickDeadZone);
        s.rightStickDeadZone = dead_zone(r.rightStickDeadZone);
        s.leftTriggerThreshold = trigger_threshold(r.leftTriggerThreshold);
        s.rightTriggerThreshold = trigger_threshold(r.rightTriggerThreshold);
        // In an adapter file the next port's record follows directly, so no rumble is read there
        // and both motors keep about 0.5. For a single controller the two values come right after
        // the record, and version 4 adds the force flag.
        u16 low = 0x7FFF, high = 0x7FFF;
        if (!adapter) {
            u8 force = 0;
            if (!read(in, low) || !read(in, high) || (version == 4 && !read(in, force)))
                continue;
            s.forceDeviceRumble = force != 0;
        }
        s.rumbleIntensityLow = float(low) / 65535.f;
        s.rumbleIntensityHigh = float(high) / 65535.f;

        // Damaged rows fall back to the standard tables.
        const PADButtonMapping(*buttons)[12] = &r.buttons;
        const PADAxisMapping(*axes)[10] = &r.axes;
        // One axis row out of place replaces all ten, and one button row without a pad button
        // replaces all twelve. The two tables are judged separately, so intact axes survive
        // damaged buttons.
        for (u16 a = 0; a < 10; ++a) {
            if (r.axes[a].padAxis != a)
                axes = &g_defaultAxes;
        }
        if (std::any_of(std::begin(r.buttons), std::end(r.buttons), unset))
            buttons = &g_defaultButtonsStandard;
        // The settings must be filled in by now: convert reads emulateTriggers to decide whether
        // an L or R row without a button is left out or explicitly unbound.
        convert(profile, *buttons, *axes, true);
        add_legacy_controller(std::move(profile));
        added = true;
    }
    // One usable record is enough, even if other ports of the adapter were skipped.
    if (added)
        converted.push_back(path);
}

void migrate_controllers(const std::filesystem::path& folder, std::vector<std::filesystem::path>& converted)
{
    // In name order, so the profiles come out the same on every file system.
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing; the scan just
    // ends with the files found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so a failed check of one entry does not end the loop.
        std::error_code ignored;
        if (it->path().extension() == kControllerExtension && it->is_regular_file(ignored))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& path : files)
        migrate_controller(path, converted);
}

}  // namespace

// The three conversions do not depend on each other's success: one that finds its file missing or
// damaged simply returns, and the next still runs. Paths are appended, so entries already in
// `converted` stay.
void migrate_legacy(const std::filesystem::path& folder, std::vector<std::filesystem::path>& converted,
                    LegacyMigration& out)
{
    migrate_ports(folder, converted, out);
    migrate_keyboard(folder, converted, out);
    migrate_controllers(folder, converted);
}

}  // namespace lumen::pad::detail
