/*
 * Gives tests a gamepad that exists only inside SDL. The constructor attaches and opens it,
 * button() and axis() set its state and update the joysticks at once, and the destructor closes it
 * before detaching it.
 */
#include "tests/runtime/ui/virtual_pad.h"

#include <SDL3/SDL.h>

namespace rt::gfx::test {

VirtualPad::VirtualPad(unsigned vendor, unsigned product)
{
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD))
        return;
    SDL_VirtualJoystickDesc desc;
    // Clears the description and sets its version, so it has to come before the fields are filled
    // in.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.vendor_id = Uint16(vendor);
    desc.product_id = Uint16(product);
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "menu test pad";
    m_id = SDL_AttachVirtualJoystick(&desc);
    if (m_id)
        m_pad = SDL_OpenGamepad(m_id);
}

VirtualPad::~VirtualPad()
{
    if (m_pad)
        SDL_CloseGamepad(m_pad);
    if (m_id)
        SDL_DetachVirtualJoystick(m_id);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

void VirtualPad::button(SDL_GamepadButton button, bool down)
{
    SDL_SetJoystickVirtualButton(SDL_GetGamepadJoystick(m_pad), button, down);
    SDL_UpdateJoysticks();
}

void VirtualPad::axis(SDL_GamepadAxis axis, int value)
{
    SDL_SetJoystickVirtualAxis(SDL_GetGamepadJoystick(m_pad), axis, Sint16(value));
    SDL_UpdateJoysticks();
}

}  // namespace rt::gfx::test
