// SDL virtual joysticks standing in for real controllers, so that the real
// SDL gamepad path runs: SDL opens them, names and types them from their
// vendor and product (or a mapping's "type:"), and reports their buttons and
// axes as gamepad events. The pump hands SDL's gamepad events on in the
// order the window's event pump does.
#pragma once

#include <SDL3/SDL.h>

#include <memory>
#include <string>

#include "lumen/input/gamepad.h"
#include "lumen/input/sdl_input.h"
#include "lumen/input/sources.h"

namespace lumen::test {

class VirtualPad {
public:
    struct Options {
        u16 vendor = 0x1234;
        u16 product = 0x5678;
        const char* name = "Test Pad";
        const char* type = nullptr;  // a mapping type such as "switchpro"
    };

    // Null when SDL refuses; check with ASSERT.
    static std::unique_ptr<VirtualPad> attach(const Options& options)
    {
        std::unique_ptr<VirtualPad> pad(new VirtualPad);
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.vendor_id = options.vendor;
        desc.product_id = options.product;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = options.name;
        desc.userdata = pad.get();
        desc.SetPlayerIndex = [](void* user, int index) {
            auto* self = static_cast<VirtualPad*>(user);
            ++self->player_index_calls;
            self->last_player_index = index;
        };
        desc.Rumble = [](void* user, Uint16 low, Uint16 high) {
            auto* self = static_cast<VirtualPad*>(user);
            ++self->rumble_calls;
            self->last_rumble_low = low;
            self->last_rumble_high = high;
            return true;
        };
        pad->id = SDL_AttachVirtualJoystick(&desc);
        if (pad->id == 0)
            return nullptr;
        if (options.type) {
            char* mapping = SDL_GetGamepadMappingForID(pad->id);
            const std::string typed = std::string(mapping ? mapping : "") + "type:" + options.type + ",";
            SDL_free(mapping);
            SDL_SetGamepadMapping(pad->id, typed.c_str());
        }
        return pad;
    }

    ~VirtualPad()
    {
        if (id != 0)
            SDL_DetachVirtualJoystick(id);
    }

    void press(SDL_GamepadButton button, bool down)
    {
        SDL_SetJoystickVirtualButton(SDL_GetJoystickFromID(id), button, down);
    }
    void move(SDL_GamepadAxis axis, s16 value)
    {
        SDL_SetJoystickVirtualAxis(SDL_GetJoystickFromID(id), axis, value);
    }
    // The router source the pump made for it; 0 before the pump ran.
    u64 source() const { return input::source_for_gamepad(id); }
    SDL_Gamepad* gamepad() const { return SDL_GetGamepadFromID(id); }

    SDL_JoystickID id = 0;
    int player_index_calls = 0;
    int last_player_index = -2;
    int rumble_calls = 0;
    u16 last_rumble_low = 0;
    u16 last_rumble_high = 0;

private:
    VirtualPad() = default;
};

// The gamepad and input events SDL has queued, handed to the gamepad
// registry and the SDL translation as the window's pump hands them.
inline void pump_events()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_EVENT_GAMEPAD_ADDED: {
            const u32 id = gamepad::add_controller(event.gdevice.which);
            if (id != 0 && id != gamepad::kNotAdded)
                input::sdl::gamepad_added(id);
            break;
        }
        case SDL_EVENT_GAMEPAD_REMOVED:
            input::sdl::gamepad_removed(event.gdevice.which);
            gamepad::remove_controller(event.gdevice.which);
            break;
        case SDL_EVENT_GAMEPAD_REMAPPED:
            input::sdl::gamepad_remapped(event.gdevice.which);
            break;
        default:
            if (input::sdl::is_routed_event(event))
                input::sdl::dispatch(event);
            break;
        }
    }
}

}  // namespace lumen::test
