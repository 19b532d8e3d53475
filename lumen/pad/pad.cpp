/*
 * Answers the C pad calls from three places: the gamepad registry, the port state behind
 * pad::detail and the stored controller profiles. PADInit sets up profiles and ports and has to
 * run before PADRead. PADRead updates the input router, fills the four records and sends changed
 * LED colours; the clamp calls then shape those records in place. Rumble settings live in the
 * profile: setters change and save it, and refresh() copies it into the registry entry that the
 * motor call reads. Port 0 can fall back on the device's own motor and sensors.
 */
#include "lumen/pad/pad.h"

#include <SDL3/SDL_power.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lumen/input/device_sensors.h"
#include "lumen/input/router.h"
#include "lumen/input/sources.h"
#include "lumen/log.h"
#include "lumen/pad/port.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles.h"
#include "lumen/pad/profiles_file.h"

namespace {

using namespace lumen;
using gamepad::GameController;
using pad::ProfileTarget;

const Module Log{"lumen::pad"};

// Set once by PADInit and not cleared here; PADRead treats a false value as fatal.
bool g_initialized = false;

constexpr u16 kNsoGameCubeProduct = 0x2073;
constexpr int kNsoGameCubeType = 12;

struct ButtonName {
    u16 bit;
    const char* name;
};
// Each entry is a single bit of PADStatus::buttons, so a combination of bits has no name.
constexpr ButtonName skButtonNames[12] = {
    {0x0001, "Left"}, {0x0002, "Right"}, {0x0004, "Down"}, {0x0008, "Up"},  {0x0010, "Z"},  {0x0020, "R"},
    {0x0040, "L"},    {0x0100, "A"},     {0x0200, "B"},    {0x0400, "X"},   {0x0800, "Y"},  {0x1000, "Start"},
};
constexpr const char* skAxisNames[10] = {"Left X+",  "Left X-",  "Left Y+",  "Left Y-",   "Right X+",
                                         "Right X-", "Right Y+", "Right Y-", "Trigger L", "Trigger R"};
// Runs parallel to skAxisNames, so one index serves both tables. Positive Y is up, and the two
// triggers have no direction.
constexpr const char* skAxisDirLabels[10] = {"Right", "Left", "Up", "Down", "Right",
                                             "Left",  "Up",   "Down", "N/A", "N/A"};

GameController* on_port(u32 port)
{
    return gamepad::get_controller_for_player(port);
}

// Counts down through the registry: index 2 passes two entries and returns the third. The result
// points at the registry entry itself, so writes through it are kept; an index past the end gives
// null.
GameController* at_index(u32 index)
{
    for (auto& [id, controller] : gamepad::g_GameControllers) {
        if (index-- == 0)
            return &controller;
    }
    return nullptr;
}

ProfileTarget target_of(const GameController& controller)
{
    return {ProfileTarget::Kind::Controller, input::source_for_gamepad(controller.index)};
}

// Copies the profile's rumble settings into the registry entry. The product
// is taken in single precision: in double, half of all strengths would come
// back one lower than they were set.
pad::Profile* refresh(GameController& controller)
{
    pad::Profile* profile = pad::profile(target_of(controller));
    // Without a profile the entry keeps the rumble values it had, and the setters take the null as
    // a reason to refuse.
    if (!profile)
        return nullptr;
    controller.rumble_low = u16(profile->settings.rumbleIntensityLow * 65535.f);
    controller.rumble_high = u16(profile->settings.rumbleIntensityHigh * 65535.f);
    controller.force_device_rumble = profile->settings.forceDeviceRumble;
    return profile;
}

// The device's own rumble stands in for port 0; no device here has one.
bool device_rumble(u32 port)
{
    return port == 0 && device::rumble_available();
}

// Forcing is a choice between two motors, so it needs a controller with its own rumble as well as
// a device motor on the same port. Adapter controllers are left out.
bool can_force_device_rumble(u32 port, const GameController* controller)
{
    return controller && !controller->is_gamecube && controller->has_rumble && device_rumble(port);
}

// Shifts the range down so that it starts at 0 just past the dead zone. With 30 and 180, a pull of
// 30 gives 0, 31 gives 1, and both 180 and 255 give 150.
void clamp_trigger(u8& t, u8 min, u8 max)
{
    t = t <= min ? 0 : u8(std::min(t, max) - min);
}

// Dead zone, then an octagon like the gate of the console's sticks.
void clamp_stick(s8& x, s8& y, int max, int xy, int min)
{
    int ax = std::abs(int(x)), ay = std::abs(int(y));
    // Taking the dead zone off the magnitude makes the first value beyond it start from 0 instead
    // of jumping to min.
    ax = std::max(ax - min, 0);
    ay = std::max(ay - min, 0);
    if (ax == 0 && ay == 0) {
        x = y = 0;
        return;
    }
    // Stretches what is left, 0 to 127 - min, over 0 to max. With min 15 and max 72, a full push
    // leaves 112, which becomes 72.
    ax = ax * max / (127 - min);
    ay = ay * max / (127 - min);
    // Weighs the larger component by xy and the smaller by max - xy, which makes each octant's
    // edge a straight line from (max, 0) to (xy, xy). Beyond that edge d exceeds xy * max and both
    // components shrink by the same ratio. With 72 and 40, a full diagonal (72, 72) gives d = 5184
    // against 2880 and ends at (40, 40), while (72, 0) gives exactly 2880 and stays.
    const int d = xy * ay <= xy * ax ? xy * ax + (max - xy) * ay : xy * ay + (max - xy) * ax;
    if (xy * max < d) {
        ax = xy * max * ax / d;
        ay = xy * max * ay / d;
    }
    // The signs come from x and y, which still hold the input here; the work above was done on
    // magnitudes.
    x = s8(x < 0 ? -ax : ax);
    y = s8(y < 0 ? -ay : ay);
}

// Unlike clamp_stick this does not rescale, it only cuts at the radius. With radius 56 and min 15,
// x = 40 becomes 25 and x = 71 already reaches 56. A full diagonal leaves (112, 112), whose length
// truncates to 158, and ends at (39, 39).
void clamp_circle(s8& x, s8& y, int radius, int min)
{
    const auto dead = [&](int v) { return v > -min && v < min ? 0 : v > 0 ? v - min : v + min; };
    int cx = dead(x), cy = dead(y);
    const int squared = cx * cx + cy * cy;
    // Comparing squares avoids the root for positions inside the circle, and means length is not
    // zero in the divisions below.
    if (squared > radius * radius) {
        const int length = int(std::sqrt(double(squared)));
        cx = cx * radius / length;
        cy = cy * radius / length;
    }
    x = s8(cx);
    y = s8(cy);
}

// Has to pass before sensor_kind(), whose cast does no check of its own.
bool sensor_in_range(u32 port, int sensor)
{
    return port <= 3 && sensor >= 1 && sensor <= 6;
}

input::SensorKind sensor_kind(int sensor)
{
    // The C calls number sensors from 1 and SensorKind counts from 0, so sensor 1 is the first
    // kind.
    return input::SensorKind(sensor - 1);
}

// The port's controller when it has the sensor, else the device's own
// sensors for port 0.
u64 sensor_source(u32 port, input::SensorKind kind)
{
    const u64 controller = pad::port_controller(port);
    if (controller != 0 && input::has_sensor(controller, kind))
        return controller;
    // The result is 0 for ports 1-3 when their controller is absent or lacks the sensor.
    return port == 0 ? input::device_source().id : 0;
}

}  // namespace

extern "C" {

// A repeated call changes nothing and still returns 1.
u32 PADInit()
{
    if (g_initialized)
        return 1;
    pad::detail::initialize_profiles();
    pad::detail::initialize();
    g_initialized = true;
    return 1;
}

u32 PADRead(PADStatus status[4])
{
    if (!g_initialized)
        Log.fatal("PADRead called before PADInit()!");
    // Comes before the ports are read so that the records reflect the router's current state.
    input::reconcile();
    // The device's motor counts for port 0 even when no controller is there; a controller on port
    // 2 adds 0x20000000.
    u32 result = device::rumble_available() ? 0x80000000u : 0;
    for (u32 port = 0; port < 4; ++port) {
        PADStatus& record = status[port];
        // Cleared first because read() only adds button bits and leaves some fields unwritten. A
        // port that nothing drives keeps the zeros and gets error -1.
        record = PADStatus{};
        if (!pad::detail::read(port, record)) {
            record.error = -1;
            continue;
        }
        GameController* controller = on_port(port);
        // A port can read well without a controller, through keyboard bindings or a virtual
        // status; it then has no motor or LED to look after.
        if (!controller)
            continue;
        if (controller->has_rumble)
            result |= 0x80000000u >> port;
        // The flag limits the SDL call to colours changed since the last one sent.
        if (controller->has_led && controller->led_dirty) {
            const gamepad::LedColor& c = controller->led_color;
            SDL_SetGamepadLED(controller->gamepad, c.r, c.g, c.b);
            controller->led_dirty = false;
        }
    }
    return result;
}

// Sends a command to one motor, the device's or the controller's. A negative port finds no
// controller and does nothing.
void PADControlMotor(int port, u32 command)
{
    GameController* controller = port >= 0 ? on_port(u32(port)) : nullptr;
    // Settings are copied on every command, so a changed strength counts from the next one.
    if (controller)
        refresh(*controller);
    if (port == 0 && device::rumble_available()) {
        u16 low = 0, high = 0;
        bool use = false;
        if (!controller) {
            gamepad::get_device_rumble_intensity(&low, &high);
            // The device's motor stands in for a missing controller, for one without rumble, and
            // for one whose profile forces it. Adapter controllers keep their own motor.
            use = true;
        } else if (!controller->is_gamecube && (!controller->has_rumble || controller->force_device_rumble)) {
            refresh(*controller);
            low = controller->rumble_low;
            high = controller->rumble_high;
            use = true;
        }
        if (use) {
            if (command == pad::kMotorStop || command == pad::kMotorStopHard)
                device::rumble(0, 0, 0);
            else if (command == pad::kMotorRumble)
                device::rumble(low, high, 0);
            // Returns even for an unknown command, so a port handed to the device does not reach
            // the controller's motors as well.
            return;
        }
    }
    if (!controller)
        return;
    const u32 id = gamepad::get_instance_for_player(u32(port));
    // An adapter port's motor is only on or off; low 0, high 1 stops it softly.
    const bool adapter = controller->is_gamecube;
    // The arguments keep soft and hard stops apart for both kinds. A soft stop passes 0, 1, 0 to
    // an adapter and 0, 0, 1 to other controllers, while a hard stop passes three zeros to either.
    switch (command) {
    case pad::kMotorStop:
        gamepad::controller_rumble(id, 0, adapter ? 1 : 0, adapter ? 0 : 1);
        break;
    case pad::kMotorRumble:
        gamepad::controller_rumble(id, adapter ? 1 : controller->rumble_low, adapter ? 1 : controller->rumble_high, 0);
        break;
    case pad::kMotorStopHard:
        gamepad::controller_rumble(id, 0, 0, 0);
        break;
    default:
        break;
    }
}

void PADControlAllMotors(const u32 commands[4])
{
    for (int port = 0; port < 4; ++port)
        PADControlMotor(port, commands[port]);
}

// Limits the main stick to 72 along an axis and 40, 40 on the diagonal, the C stick to 59 and 31,
// 31, and the triggers to 0-150. Use it once per read: a second pass would take the dead zones off
// again.
void PADClamp(PADStatus status[4])
{
    for (int i = 0; i < 4; ++i) {
        PADStatus& s = status[i];
        if (s.error != 0)
            continue;
        clamp_stick(s.stickX, s.stickY, 72, 40, 15);
        clamp_stick(s.cStickX, s.cStickY, 59, 31, 15);
        clamp_trigger(s.triggerL, 30, 180);
        clamp_trigger(s.triggerR, 30, 180);
    }
}

// The round alternative to PADClamp, with radius 56 for the main stick and 44 for the C stick. It
// also takes off the dead zones, so the two are not meant to follow each other on one record.
void PADClampCircle(PADStatus status[4])
{
    for (int i = 0; i < 4; ++i) {
        PADStatus& s = status[i];
        if (s.error != 0)
            continue;
        clamp_circle(s.stickX, s.stickY, 56, 15);
        clamp_circle(s.cStickX, s.cStickY, 44, 15);
        clamp_trigger(s.triggerL, 30, 180);
        clamp_trigger(s.triggerR, 30, 180);
    }
}

// Spec and analog mode are accepted and ignored, so they do not change what PADRead returns.
void PADSetSpec(u32) {}
void PADSetAnalogMode(u32) {}

// Does no work and reports success whatever the mask, as PADReset does.
u32 PADRecalibrate(u32)
{
    return 1;
}

u32 PADReset(u32)
{
    return 1;
}

u32 PADCount()
{
    return u32(gamepad::g_GameControllers.size());
}

GameController* __PADGetControllerForIndex(u32 index)
{
    return at_index(index);
}

SDL_Gamepad* PADGetSDLGamepadForIndex(u32 index)
{
    const GameController* controller = at_index(index);
    return controller ? controller->gamepad : nullptr;
}

const char* PADGetNameForControllerIndex(u32 index)
{
    const GameController* controller = at_index(index);
    return controller ? SDL_GetGamepadName(controller->gamepad) : nullptr;
}

int PADGetControllerTypeForIndex(u32 index)
{
    const GameController* controller = at_index(index);
    if (!controller)
        return 0;
    // Without a controller the answer is 0, which is also SDL's value for an unknown type.
    const SDL_GamepadType type = SDL_GetGamepadType(controller->gamepad);
    if (type == SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO && controller->pid == kNsoGameCubeProduct)
        return kNsoGameCubeType;
    return int(type);
}

void PADSetPortForIndex(u32 index, u32 port)
{
    const GameController* controller = at_index(index);
    if (!controller)
        return;
    // The port is tied to the controller's input source and not to the index, which may mean
    // another controller later.
    pad::set_port_controller(port, input::source_for_gamepad(SDL_GetGamepadID(controller->gamepad)));
    pad::save_profiles();
}

// Compares addresses of registry entries. An empty port gives a null to look for, which matches no
// entry and ends in -1.
int PADGetIndexForPort(u32 port)
{
    const GameController* wanted = on_port(port);
    int index = 0;
    for (const auto& [id, controller] : gamepad::g_GameControllers) {
        if (&controller == wanted)
            return index;
        ++index;
    }
    return -1;
}

void PADClearPort(u32 port)
{
    pad::clear_port(port);
    pad::save_profiles();
}

void PADSetVirtualStatus(u32 port, const PADStatus* status)
{
    // A null status is ignored here and does not clear; PADClearVirtualStatus does that. The port
    // test is needed because set_virtual_status() indexes the four port states directly.
    if (port <= 3 && status)
        pad::detail::set_virtual_status(port, status);
}

void PADClearVirtualStatus(u32 port)
{
    if (port <= 3)
        pad::detail::set_virtual_status(port, nullptr);
}

void PADClearAllVirtualStatus()
{
    for (u32 port = 0; port < 4; ++port)
        pad::detail::set_virtual_status(port, nullptr);
}

// Reading the flag also clears it, so each cancellation is reported to one caller only.
u32 PADConsumeCancellation(u32 port)
{
    return port <= 3 && pad::detail::consume_cancellation(port);
}

u32 PADIsInputCaptured(u32 port)
{
    return port <= 3 && pad::detail::captured(port);
}

void PADBlockInput(u32 block)
{
    pad::detail::set_blocked(block != 0);
}

void PADGetVidPid(u32 port, u32* vid, u32* pid)
{
    *vid = 0;
    *pid = 0;
    if (const GameController* controller = on_port(port)) {
        *vid = controller->vid;
        *pid = controller->pid;
    }
}

const char* PADGetName(u32 port)
{
    const GameController* controller = on_port(port);
    return controller ? SDL_GetGamepadName(controller->gamepad) : nullptr;
}

const char* PADGetButtonName(u32 button)
{
    for (const ButtonName& b : skButtonNames) {
        if (b.bit == button)
            return b.name;
    }
    return nullptr;
}

const char* PADGetNativeButtonName(SDL_GamepadButton button)
{
    return SDL_GetGamepadStringForButton(button);
}

const char* PADGetAxisName(u32 axis)
{
    return axis < 10 ? skAxisNames[axis] : nullptr;
}

const char* PADGetAxisDirectionLabel(u32 axis)
{
    return axis < 10 ? skAxisDirLabels[axis] : nullptr;
}

const char* PADGetNativeAxisName(SDL_GamepadAxis axis)
{
    return SDL_GetGamepadStringForAxis(axis);
}

// Returns the lowest-numbered button that is down, so of two held together the smaller SDL number
// wins; -1 means none, or no controller.
int PADGetNativeButtonPressed(u32 port)
{
    const u64 source = port <= 3 ? pad::detail::controller_source(port) : 0;
    if (source == 0)
        return -1;
    for (int button = 0; button <= 25; ++button) {
        if (input::raw_button_pressed(source, SDL_GamepadButton(button)))
            return button;
    }
    return -1;
}

// Reports the first axis pulled at least halfway, in SDL order: the four stick axes, then the
// triggers. A left stick pushed up to -0.6 gives axis 1, direction -1. With no pull the direction
// is still 1, so test the axis for -1.
PADAxisPull PADGetNativeAxisPulled(u32 port)
{
    const u64 source = port <= 3 ? pad::detail::controller_source(port) : 0;
    if (source == 0)
        return {-1, 1};
    for (int axis = 0; axis <= 5; ++axis) {
        const float value = input::raw_axis(source, SDL_GamepadAxis(axis));
        if (value >= 0.5f)
            return {axis, 1};
        // Only axes 0-3 are sticks; SDL triggers rest at 0 and move in the positive direction
        // alone.
        if (axis <= 3 && value <= -0.5f)
            return {axis, -1};
    }
    return {-1, 1};
}

// Only stores the colour. The next PADRead that finds the port driven sends it, if the controller
// has an LED; the result is 1 even if it has none.
u32 PADSetColor(u32 port, u8 r, u8 g, u8 b)
{
    GameController* controller = on_port(port);
    if (!controller)
        return 0;
    controller->led_color = {r, g, b};
    controller->led_dirty = true;
    return 1;
}

// Gives the colour held in the registry, without asking the device. The outputs are left untouched
// when it returns 0.
u32 PADGetColor(u32 port, u8* r, u8* g, u8* b)
{
    const GameController* controller = on_port(port);
    if (!controller)
        return 0;
    *r = controller->led_color.r;
    *g = controller->led_color.g;
    *b = controller->led_color.b;
    return 1;
}

u32 PADHasLED(u32 port)
{
    const GameController* controller = on_port(port);
    return controller && controller->has_led;
}

u32 PADIsGCAdapter(u32 port)
{
    const GameController* controller = on_port(port);
    return controller && controller->is_gamecube;
}

// SDL's type as it stands, without the NSO GameCube substitution that PADGetControllerTypeForIndex
// makes.
int PADGetControllerType(u32 port)
{
    const GameController* controller = on_port(port);
    return controller ? int(SDL_GetGamepadType(controller->gamepad)) : 0;
}

int PADGetBatteryState(u32 port, float* level)
{
    const GameController* controller = on_port(port);
    if (!controller)
        return -1;
    // SDL leaves or sets -1 when the charge is unknown, and that passes through as -1; 55 percent
    // becomes 0.55. Without a controller the level is not written.
    int percent = -1;
    const SDL_PowerState state = SDL_GetGamepadPowerInfo(controller->gamepad, &percent);
    *level = percent == -1 ? -1.f : float(percent / 100.0);
    return int(state);
}

u32 PADHasSensor(u32 port, int sensor)
{
    if (!sensor_in_range(port, sensor))
        return 0;
    return input::has_sensor(sensor_source(port, sensor_kind(sensor)), sensor_kind(sensor));
}

u32 PADSetSensorEnabled(u32 port, int sensor, u32 on)
{
    if (!sensor_in_range(port, sensor))
        return 0;
    return input::set_sensor_enabled(sensor_source(port, sensor_kind(sensor)), sensor_kind(sensor), on != 0);
}

u32 PADGetSensorData(u32 port, int sensor, float* data, int count)
{
    // The port test comes first because captured() indexes by port. A captured port gives no
    // readings, as with its buttons.
    if (port > 3 || !data || count <= 0 || pad::detail::captured(port) || !sensor_in_range(port, sensor))
        return 0;
    const std::optional<input::SensorSample> sample =
        input::raw_sensor(sensor_source(port, sensor_kind(sensor)), sensor_kind(sensor));
    if (!sample)
        return 0;
    // A sample gives at most three values: a count of 5 writes three and a count of 2 writes the
    // first two.
    std::copy_n(sample->data.begin(), std::min(count, 3), data);
    return 1;
}

u32 PADSupportsRumbleIntensity(u32 port)
{
    const GameController* controller = on_port(port);
    if (!controller)
        return device_rumble(port);
    // An adapter motor is only on or off, so it has no strength to set.
    if (controller->is_gamecube)
        return 0;
    return controller->has_rumble || device_rumble(port);
}

u32 PADGetRumbleIntensity(u32 port, u16* low, u16* high)
{
    *low = 0;
    *high = 0;
    GameController* controller = on_port(port);
    if (!controller) {
        if (!device_rumble(port))
            return 0;
        gamepad::get_device_rumble_intensity(low, high);
        return 1;
    }
    if (controller->is_gamecube || !(controller->has_rumble || device_rumble(port)))
        return 0;
    // Takes the strengths from the profile first, so the answer matches what the next motor
    // command would use.
    refresh(*controller);
    *low = controller->rumble_low;
    *high = controller->rumble_high;
    return 1;
}

u32 PADSetRumbleIntensity(u32 port, u16 low, u16 high)
{
    GameController* controller = on_port(port);
    if (!controller) {
        if (!device_rumble(port))
            return 0;
        gamepad::set_device_rumble_intensity(low, high);
        pad::save_profiles();
        return 1;
    }
    if (controller->is_gamecube || !(controller->has_rumble || device_rumble(port)))
        return 0;
    const pad::Profile* profile = refresh(*controller);
    if (!profile)
        return 0;
    // Works on a copy of the whole settings, so the other values survive when set_settings()
    // stores it. Strengths are kept as fractions: 65535 becomes 1.0 and 0 stays 0.
    pad::ProfileSettings settings = profile->settings;
    settings.rumbleIntensityLow = float(low / 65535.0);
    settings.rumbleIntensityHigh = float(high / 65535.0);
    pad::set_settings(target_of(*controller), settings);
    pad::save_profiles();
    return 1;
}

u32 PADCanForceDeviceRumble(u32 port)
{
    return can_force_device_rumble(port, on_port(port));
}

// Returns 0 wherever forcing is not possible, even if the profile has the setting on, for example
// for a controller on port 1.
u32 PADGetForceDeviceRumble(u32 port)
{
    GameController* controller = on_port(port);
    if (!can_force_device_rumble(port, controller))
        return 0;
    const pad::Profile* profile = refresh(*controller);
    return profile ? profile->settings.forceDeviceRumble : controller->force_device_rumble;
}

u32 PADSetForceDeviceRumble(u32 port, u32 on)
{
    GameController* controller = on_port(port);
    if (!can_force_device_rumble(port, controller))
        return 0;
    const pad::Profile* profile = refresh(*controller);
    if (!profile)
        return 0;
    pad::ProfileSettings settings = profile->settings;
    settings.forceDeviceRumble = on != 0;
    pad::set_settings(target_of(*controller), settings);
    pad::save_profiles();
    return 1;
}

}  // extern "C"
