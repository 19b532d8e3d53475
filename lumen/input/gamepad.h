// The open SDL gamepads: the SDL joystick, haptic, gamepad and sensor
// subsystems, one record per gamepad with its capabilities and the rumble and
// LED state the PAD calls manage, and the gamepad of a pad port, found by
// SDL's player index (which the port assignment keeps equal to the port).
// Also the host device's rumble strength and the last mouse-wheel movement.
#pragma once

#include <SDL3/SDL_gamepad.h>

#include <absl/container/node_hash_map.h>

#include <string>

#include "lumen/types.h"

namespace lumen::gamepad {

constexpr u32 kNotAdded = 0xFFFFFFFF;

struct LedColor {
    u8 r = 255, g = 255, b = 255;
};

struct GameController {
    SDL_Gamepad* gamepad = nullptr;  // owned; closed on removal
    bool is_gamecube = false;        // a port of a GameCube controller adapter
    u32 index = 0;                   // the joystick instance it was added as
    bool has_rumble = true;
    u16 vid = 0;
    u16 pid = 0;
    u16 rumble_low = 0x7FFF;
    u16 rumble_high = 0x7FFF;
    bool force_device_rumble = false;
    LedColor led_color;
    bool led_dirty = true;
    bool has_led = false;
};

// By SDL joystick instance id. Records keep their address while others come
// and go.
extern absl::node_hash_map<u32, GameController> g_GameControllers;

// Runs the port assignment; called whenever the set of gamepads may have
// changed and before a port lookup. Null until the profiles install it.
extern void (*resolve_ports)();

// Fatal when SDL cannot start the subsystems.
void initialize();
// Stops every rumble, closes the device sensors and quits the subsystems;
// nothing calls into the registry afterwards.
void shutdown();

// The registered instance id, or kNotAdded.
u32 add_controller(u32 instance);
void remove_controller(u32 instance);

// Lets the port assignment run first; null when no gamepad drives the port.
GameController* get_controller_for_player(u32 port);
// 0 when no gamepad drives the port; no port assignment runs.
u32 get_instance_for_player(u32 port);
// -1 when not registered.
int player_index(u32 instance);
void set_player_index(u32 instance, int index);
bool is_gamecube(u32 instance);
bool controller_has_rumble(u32 instance);
// Empty when not registered or nameless.
std::string controller_name(u32 instance);
void controller_rumble(u32 instance, u16 low, u16 high, u32 duration_ms);
size_t controller_count();

void get_device_rumble_intensity(u16* low, u16* high);
void set_device_rumble_intensity(u16 low, u16 high);

void set_mouse_scroll(float x, float y);
void get_mouse_scroll(float* x, float* y);

}  // namespace lumen::gamepad
