/*
 * Opens the device's accelerometer and gyroscope into two shared slots, polls them on request and
 * turns each reading by the display's rotation from its natural orientation. The functions that
 * take a router source lead the device's own source to these slots and flags, and other sources to
 * SDL's gamepad calls. The flags are only stored and reported here: a direct reading does not
 * consult them. Shutting down empties the slots, so a later request opens the sensors again.
 */
#include "lumen/input/device_sensors.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_stdinc.h>

#include <array>

#include "lumen/input/sources.h"

namespace lumen::device {

namespace {

SDL_Sensor* g_gyro = nullptr;
SDL_Sensor* g_accel = nullptr;
std::array<bool, 2> deviceSensorsEnabled = {true, true};  // by SensorKind Accel, Gyro

// A missing sensor leaves the slot empty, so a later call looks again.
SDL_Sensor* open_sensor(SDL_SensorType type, SDL_Sensor*& slot)
{
    if (slot)
        return slot;
    int count = 0;
    SDL_SensorID* ids = SDL_GetSensors(&count);
    if (!ids)
        return nullptr;
    // 0 is never a valid SDL sensor id, so it doubles as "none yet" and the loop stops at the
    // first match.
    SDL_SensorID found = 0;
    for (int i = 0; i < count && !found; ++i) {
        if (SDL_GetSensorTypeForID(ids[i]) == type)
            found = ids[i];
    }
    // SDL hands the id array to the caller to free; the chosen id has already been copied out.
    SDL_free(ids);
    if (found)
        slot = SDL_OpenSensor(found);
    return slot;
}

bool read(SDL_SensorType type, float* values, int count)
{
    if (!values || count <= 0)
        return false;
    SDL_Sensor* opened = sensor(type);
    if (!opened)
        return false;
    // Without this update, SDL would return the values of its last poll.
    SDL_UpdateSensors();
    if (!SDL_GetSensorData(opened, values, count))
        return false;
    rotate_sensor(values, count);
    return true;
}

}  // namespace

bool rumble_available()
{
    return false;
}

void rumble(u16, u16, u16) {}

SDL_Sensor* sensor(SDL_SensorType type)
{
    if (type == SDL_SENSOR_GYRO)
        return open_sensor(type, g_gyro);
    if (type == SDL_SENSOR_ACCEL)
        return open_sensor(type, g_accel);
    return nullptr;
}

bool gyro_available()
{
    return sensor(SDL_SENSOR_GYRO) != nullptr;
}

bool accel_available()
{
    return sensor(SDL_SENSOR_ACCEL) != nullptr;
}

bool gyro(float* values, int count)
{
    return read(SDL_SENSOR_GYRO, values, count);
}

bool accel(float* values, int count)
{
    return read(SDL_SENSOR_ACCEL, values, count);
}

void rotate_sensor(float* values, int count)
{
    if (count < 2)
        return;
    const SDL_DisplayID display = SDL_GetPrimaryDisplay();
    if (display == 0)
        return;
    const int natural = detail::quarter_turns(SDL_GetNaturalDisplayOrientation(display));
    const int current = detail::quarter_turns(SDL_GetCurrentDisplayOrientation(display));
    if (natural < 0 || current < 0)
        return;
    // Adding 4 keeps the remainder from going negative: natural landscape (1) shown as portrait
    // (0) gives (0 - 1 + 4) % 4 = 3, so (x, y) becomes (y, -x).
    detail::rotate(values, count, (current - natural + 4) % 4);
}

void shutdown()
{
    if (g_gyro)
        SDL_CloseSensor(g_gyro);
    if (g_accel)
        SDL_CloseSensor(g_accel);
    // A slot left set would make open_sensor return the closed sensor.
    g_gyro = nullptr;
    g_accel = nullptr;
}

namespace detail {

void shutdown_rumble() {}

bool sensor_enabled(input::SensorKind kind)
{
    const u32 index = u32(kind);
    return index < deviceSensorsEnabled.size() && deviceSensorsEnabled[index];
}

int quarter_turns(SDL_DisplayOrientation orientation)
{
    switch (orientation) {
    case SDL_ORIENTATION_PORTRAIT:
        return 0;
    case SDL_ORIENTATION_LANDSCAPE:
        return 1;
    case SDL_ORIENTATION_PORTRAIT_FLIPPED:
        return 2;
    case SDL_ORIENTATION_LANDSCAPE_FLIPPED:
        return 3;
    default:
        return -1;
    }
}

void rotate(float* values, int count, int turns)
{
    if (count < 2)
        return;
    // Both values are copied first because the quarter turns swap them in place.
    const float x = values[0];
    const float y = values[1];
    switch (turns & 3) {
    case 1:
        values[0] = -y;
        values[1] = x;
        break;
    case 2:
        values[0] = -x;
        values[1] = -y;
        break;
    case 3:
        values[0] = y;
        values[1] = -x;
        break;
    default:
        break;
    }
}

void set_sensor_enabled(input::SensorKind kind, bool on)
{
    // `kind` must be Accel or Gyro, as it indexes two flags. The per-source function ensures this
    // through has_sensor, which is false for the device's other kinds.
    deviceSensorsEnabled[u32(kind)] = on;
}

}  // namespace detail

}  // namespace lumen::device

namespace lumen::input {

namespace {

SDL_SensorType sdl_type(SensorKind kind)
{
    // Gyro, 1 here, becomes SDL_SENSOR_GYRO, 2.
    return SDL_SensorType(u32(kind) + 1);
}

SDL_Gamepad* gamepad_of(u64 source)
{
    const u32 instance = gamepad_for_source(source);
    return instance ? SDL_GetGamepadFromID(instance) : nullptr;
}

}  // namespace

bool has_sensor(u64 source, SensorKind kind)
{
    if (u32(kind) >= kSensorKinds || !find_source(source))
        return false;
    // Must come before the gamepad lookup: the device's sensors are reached through their own
    // slots, not through a gamepad instance.
    if (source == device_source().id)
        return device::sensor(sdl_type(kind)) != nullptr;
    SDL_Gamepad* gamepad = gamepad_of(source);
    return gamepad && SDL_GamepadHasSensor(gamepad, sdl_type(kind));
}

bool set_sensor_enabled(u64 source, SensorKind kind, bool on)
{
    if (!has_sensor(source, kind))
        return false;
    if (source == device_source().id) {
        device::detail::set_sensor_enabled(kind, on);
        return true;
    }
    return SDL_SetGamepadSensorEnabled(gamepad_of(source), sdl_type(kind), on);
}

}  // namespace lumen::input
