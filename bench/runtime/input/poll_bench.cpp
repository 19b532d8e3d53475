// One pad poll of the four ports, each driven by an SDL virtual gamepad with
// a stick deflected and a button held: the pad layer's reads, the shaping,
// the console layout, keyboard and mouse, gyro and the hand-over to the
// serial interface, as once per retrace in the program.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "lumen/input/gamepad.h"
#include "lumen/input/sdl_input.h"
#include "runtime/input/input.h"
#include "runtime/input/input_state.h"
#include "runtime/input/settings.h"

namespace {

SDL_Joystick* attachPad()
{
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Bench Pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    return id ? SDL_OpenJoystick(id) : nullptr;
}

// SDL's update and the event pump, as the joystick thread and the window do.
void pump()
{
    {
        std::lock_guard lock(rt::input::detail::joystickMutex());
        SDL_UpdateJoysticks();
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_EVENT_GAMEPAD_ADDED) {
            const u32 id = lumen::gamepad::add_controller(event.gdevice.which);
            if (id != 0 && id != lumen::gamepad::kNotAdded)
                lumen::input::sdl::gamepad_added(id);
        } else if (lumen::input::sdl::is_routed_event(event)) {
            lumen::input::sdl::dispatch(event);
        }
    }
}

void BM_PollFourPorts(benchmark::State& state)
{
    SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
    lumen::gamepad::initialize();
    rt::input::init(true);
    std::vector<SDL_Joystick*> pads;
    for (int i = 0; i < 4; ++i)
        pads.push_back(attachPad());
    pump();
    rt::input::poll();  // the ports take their controllers
    for (SDL_Joystick* pad : pads) {
        SDL_SetJoystickVirtualAxis(pad, SDL_GAMEPAD_AXIS_LEFTX, 20000);
        SDL_SetJoystickVirtualAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY, -12000);
        SDL_SetJoystickVirtualButton(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
    }
    pump();
    for (auto _ : state)
        rt::input::poll();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollFourPorts);

}  // namespace
