// A virtual gamepad of SDL's own, so the menu reads a controller through
// SDL exactly as it reads a real one.
#pragma once

#include <SDL3/SDL_gamepad.h>

namespace rt::gfx::test {

class VirtualPad {
public:
    // A gamepad with every button and axis; the USB ids decide its type
    // (0x054C:0x05C4 is a PlayStation 4 controller).
    explicit VirtualPad(unsigned vendor = 0x045E, unsigned product = 0x028E);
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool ok() const { return m_pad != nullptr; }
    SDL_JoystickID id() const { return m_id; }
    void button(SDL_GamepadButton button, bool down);
    void axis(SDL_GamepadAxis axis, int value);

private:
    SDL_JoystickID m_id = 0;
    SDL_Gamepad* m_pad = nullptr;
};

}  // namespace rt::gfx::test
