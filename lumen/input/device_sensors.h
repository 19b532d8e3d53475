// The device's own accelerometer and gyroscope (hand-helds, tablets), opened
// on first use and turned into the screen's frame when the display is
// rotated; and, for any router source, whether it has a motion sensor of a
// kind and switching it on or off.
#pragma once

#include <SDL3/SDL_sensor.h>
#include <SDL3/SDL_video.h>

#include "lumen/input/event.h"

namespace lumen::device {

// The device itself offers no rumble.
bool rumble_available();
void rumble(u16 low, u16 high, u16 milliseconds);

// The opened gyroscope or accelerometer; null for any other type, or when
// the device has none.
SDL_Sensor* sensor(SDL_SensorType type);
bool gyro_available();
bool accel_available();
// Reads the sensor now; false when it is missing or SDL fails.
bool gyro(float* values, int count);
bool accel(float* values, int count);
// Turns the first two values into the frame of the primary display's
// current orientation.
void rotate_sensor(float* values, int count);
void shutdown();

namespace detail {

void shutdown_rumble();

// While clear, the device's updates of that kind are dropped (Accel and Gyro only).
bool sensor_enabled(input::SensorKind kind);
void set_sensor_enabled(input::SensorKind kind, bool on);

// Quarter turns of an orientation (portrait 0, landscape 1, portrait flipped
// 2, landscape flipped 3), or -1 when it has none.
int quarter_turns(SDL_DisplayOrientation orientation);
// Rotates (x, y) by k quarter turns.
void rotate(float* values, int count, int turns);

}  // namespace detail

}  // namespace lumen::device

namespace lumen::input {

// Asking about the device's sensors opens them.
bool has_sensor(u64 source, SensorKind kind);
bool set_sensor_enabled(u64 source, SensorKind kind, bool on);

}  // namespace lumen::input
