/*
 * Opens SDL gamepads as they are added, keeps a record for each under its instance id, and closes
 * them on removal. Adding and removing both end by running the port assignment hook, and finding a
 * port's gamepad means comparing the port with SDL's player index on each record. Calls that take
 * an instance id look it up in the shared map first, and an unknown id gives a neutral result or
 * does nothing. `initialize` has to succeed before gamepads are added, and `shutdown` comes last.
 */
#include "lumen/input/gamepad.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_properties.h>

#include "lumen/input/device_sensors.h"
#include "lumen/log.h"

namespace lumen::gamepad {

absl::node_hash_map<u32, GameController> g_GameControllers;
void (*resolve_ports)() = nullptr;

namespace {

const Module Log{"lumen::gamepad"};

constexpr SDL_InitFlags kSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR;
// 0x200 (joystick) + 0x1000 (haptic) + 0x2000 (gamepad) + 0x8000 (sensor) = 0xB200.
static_assert(kSubsystems == 0xB200);

constexpr u16 kGameCubeAdapterVendor = 0x057E;
constexpr u16 kGameCubeAdapterProduct = 0x0337;
// This pair shows up as a gamepad on Apple hardware without being one.
constexpr u16 kExcludedVendor = 0x05AC;
constexpr u16 kExcludedProduct = 0x0003;

// Starts at 32768 of 65535, about half strength, until the setter replaces it.
u16 s_deviceLow = 0x8000;
u16 s_deviceHigh = 0x8000;

struct MouseStatus {
    float x = 0.f, y = 0.f;
};
MouseStatus g_MouseStatus;

GameController* find(u32 instance)
{
    const auto it = g_GameControllers.find(instance);
    return it == g_GameControllers.end() ? nullptr : &it->second;
}

void run_port_assignment()
{
    if (resolve_ports)
        resolve_ports();
}

const char* name_or_unknown(SDL_Gamepad* gamepad)
{
    const char* name = SDL_GetGamepadName(gamepad);
    // SDL returns null for a nameless gamepad, and the log format needs a real string.
    return name ? name : "unknown";
}

}  // namespace

void initialize()
{
    if (!SDL_InitSubSystem(kSubsystems))
        Log.fatal("Failed to initialize SDL subsystems: {}", SDL_GetError());
}

void shutdown()
{
    // Zero for both motors stops a rumble. This has to happen while the gamepad subsystem is still
    // running. The nested lookup leaves the map unchanged, so the iteration stays valid.
    for (const auto& [id, controller] : g_GameControllers) {
        if (controller.has_rumble)
            controller_rumble(id, 0, 0, 0);
    }
    device::shutdown();
    // The same mask as in `initialize`, because SDL counts starts and quits per subsystem.
    SDL_QuitSubSystem(kSubsystems);
}

u32 add_controller(u32 instance)
{
    SDL_Gamepad* gamepad = SDL_OpenGamepad(instance);
    if (!gamepad)
        return kNotAdded;
    const u16 vid = SDL_GetGamepadVendor(gamepad);
    const u16 pid = SDL_GetGamepadProduct(gamepad);
    // The ids are read from the opened gamepad, so a rejected one must be closed again here.
    if (vid == kExcludedVendor && pid == kExcludedProduct) {
        SDL_CloseGamepad(gamepad);
        return kNotAdded;
    }
    const SDL_PropertiesID properties = SDL_GetGamepadProperties(gamepad);
    const u32 key = SDL_GetGamepadID(gamepad);
    // Checked first so that the name and type are queried only when the line will be logged.
    if (Log.admits(LUMEN_LOG_INFO))
        Log.info("Added controller '{}' (instance {}, vid {:04x}, pid {:04x}, type {})", name_or_unknown(gamepad), key,
                 vid, pid, int(SDL_GetGamepadType(gamepad)));

    GameController controller;
    controller.gamepad = gamepad;
    controller.is_gamecube = vid == kGameCubeAdapterVendor && pid == kGameCubeAdapterProduct;
    controller.index = instance;
    // A gamepad that doesn't report the property counts as having rumble, while a missing LED
    // property below counts as no LED.
    controller.has_rumble = SDL_GetBooleanProperty(properties, SDL_PROP_GAMEPAD_CAP_RUMBLE_BOOLEAN, true);
    controller.vid = vid;
    controller.pid = pid;
    controller.has_led = SDL_GetBooleanProperty(properties, SDL_PROP_GAMEPAD_CAP_RGB_LED_BOOLEAN, false);
    // A second added event opened the gamepad once more; SDL counts the
    // opens, so the earlier one is given back or the gamepad would never close.
    if (GameController* previous = find(key))
        SDL_CloseGamepad(previous->gamepad);
    // A repeated add replaces the whole record, so its rumble levels and LED state return to their
    // defaults. The record must be stored before the hook runs, or the assignment would not find
    // it.
    g_GameControllers.insert_or_assign(key, controller);
    run_port_assignment();
    return key;
}

void remove_controller(u32 instance)
{
    GameController* controller = find(instance);
    if (!controller)
        return;
    // The name is read before the close, which may free the handle.
    Log.info("Removed controller '{}' (instance {})", name_or_unknown(controller->gamepad), instance);
    SDL_CloseGamepad(controller->gamepad);
    g_GameControllers.erase(instance);
    run_port_assignment();
}

// The hook must not call this itself, as that would enter the hook again.
GameController* get_controller_for_player(u32 port)
{
    run_port_assignment();
    for (auto& [id, controller] : g_GameControllers) {
        const int index = SDL_GetGamepadPlayerIndex(controller.gamepad);
        // SDL reports -1 for no player. Without the sign check the cast would turn it into
        // 4294967295, which could equal a port value.
        if (index >= 0 && u32(index) == port)
            return &controller;
    }
    return nullptr;
}

u32 get_instance_for_player(u32 port)
{
    for (const auto& [id, controller] : g_GameControllers) {
        const int index = SDL_GetGamepadPlayerIndex(controller.gamepad);
        if (index >= 0 && u32(index) == port)
            return id;
    }
    // SDL never hands out instance id 0, so it can stand for none.
    return 0;
}

int player_index(u32 instance)
{
    const GameController* controller = find(instance);
    return controller ? SDL_GetGamepadPlayerIndex(controller->gamepad) : -1;
}

// Doesn't run the hook, so a port assignment can call it without recursion.
void set_player_index(u32 instance, int index)
{
    if (const GameController* controller = find(instance))
        SDL_SetGamepadPlayerIndex(controller->gamepad, index);
}

bool is_gamecube(u32 instance)
{
    const GameController* controller = find(instance);
    return controller && controller->is_gamecube;
}

bool controller_has_rumble(u32 instance)
{
    const GameController* controller = find(instance);
    return controller && controller->has_rumble;
}

// Returns a copy, so the text stays valid after the gamepad is closed.
std::string controller_name(u32 instance)
{
    const GameController* controller = find(instance);
    const char* name = controller ? SDL_GetGamepadName(controller->gamepad) : nullptr;
    return name ? name : "";
}

void controller_rumble(u32 instance, u16 low, u16 high, u32 duration_ms)
{
    if (const GameController* controller = find(instance))
        SDL_RumbleGamepad(controller->gamepad, low, high, duration_ms);
}

size_t controller_count()
{
    return g_GameControllers.size();
}

void get_device_rumble_intensity(u16* low, u16* high)
{
    *low = s_deviceLow;
    *high = s_deviceHigh;
}

void set_device_rumble_intensity(u16 low, u16 high)
{
    s_deviceLow = low;
    s_deviceHigh = high;
}

void set_mouse_scroll(float x, float y)
{
    g_MouseStatus = {x, y};
}

void get_mouse_scroll(float* x, float* y)
{
    *x = g_MouseStatus.x;
    *y = g_MouseStatus.y;
}

}  // namespace lumen::gamepad
