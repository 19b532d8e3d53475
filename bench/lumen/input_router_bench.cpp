// Routing speed of the input router: 10,000 SDL events (key presses and
// releases, mouse motion, stick movement across the activity threshold,
// gamepad buttons) through five layers, as the program registers them.
#include <SDL3/SDL_events.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "lumen/input/router.h"
#include "lumen/input/sdl_input.h"
#include "lumen/input/sources.h"

namespace {

using namespace lumen::input;

// A fixed list of events is built up front, so the timed loop measures dispatching alone. The five
// layers share one counter through their user pointer, and that count divided by the events
// dispatched gives the calls per event. The router's state is global: it is reset before the setup
// and again at the end, and the pad is added before any event that carries its id.
constexpr u32 kPad = 3;
constexpr int kEvents = 10'000;

std::vector<SDL_Event> event_mix()
{
    std::vector<SDL_Event> events;
    events.reserve(kEvents);
    // Each turn appends one event, so i matches the list's size and stops at 10,000: 1,250 rounds
    // of eight, with two events of each kind per round.
    for (int i = 0; events.size() < kEvents; ++i) {
        SDL_Event event{};
        switch (i % 8) {
        case 0:
        case 1:  // a press and its release
            event.type = i % 8 == 0 ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
            // i / 8 is the same for both halves of a pair, so the release names the key just
            // pressed: 16 and 17 both give 2, the C key. After 26 rounds the keys start again at
            // A.
            event.key.scancode = SDL_Scancode(SDL_SCANCODE_A + i / 8 % 26);
            event.key.down = i % 8 == 0;
            break;
        case 2:
        case 3:
            event.type = SDL_EVENT_MOUSE_MOTION;
            event.motion.which = 1;
            event.motion.x = float(i % 640);
            event.motion.y = float(i % 480);
            event.motion.xrel = 1;
            break;
        case 4:
        case 5:  // a stick sweeping in and out of its route
            event.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
            event.gaxis.which = kPad;
            event.gaxis.axis = SDL_GAMEPAD_AXIS_LEFTX;
            // The sine keeps the product within s16. At i = 4 it is sin(0.2), giving 6509; a full
            // sweep takes about 126 steps of i.
            event.gaxis.value = s16(32767 * std::sin(i * 0.05));
            break;
        default:
            event.type = i % 8 == 6 ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
            event.gbutton.which = kPad;
            event.gbutton.button = SDL_GAMEPAD_BUTTON_SOUTH;
            event.gbutton.down = i % 8 == 6;
            break;
        }
        events.push_back(event);
    }
    return events;
}

bool pass(const InputEvent& event, void* user)
{
    // user must point to a u64, as registration below sets it to the address of calls.
    ++*static_cast<u64*>(user);
    return false;
}

bool captures_nothing(const InputSource&, void*)
{
    return false;
}

int auto_hide(void*)
{
    return int(PointerMode::AutoHide);
}

// No layer consumes, so every event visits all five layers.
void BM_RouteThroughFiveLayers(benchmark::State& state)
{
    detail::reset();
    detail::add_gamepad(kPad, "Pad", {});
    u64 calls = 0;
    const struct {
        const char* name;
        s32 priority;
    } kLayers[] = {{"imgui", 200}, {"block", 1}, {"pad", 0}, {"pointer", -1}, {"gyro", -2}};
    for (const auto& layer : kLayers) {
        LayerDescriptor descriptor;
        descriptor.name = layer.name;
        descriptor.priority = layer.priority;
        descriptor.on_event = pass;
        descriptor.captures = captures_nothing;
        // The layer at priority -1 alone supplies a pointer mode; the others keep the descriptor's
        // default.
        if (layer.priority == -1)
            descriptor.pointer_mode = auto_hide;
        descriptor.user = &calls;
        register_layer(descriptor);
    }
    const std::vector<SDL_Event> events = event_mix();
    for (auto _ : state) {
        for (const SDL_Event& event : events)
            sdl::dispatch(event);
    }
    benchmark::DoNotOptimize(calls);
    state.SetItemsProcessed(state.iterations() * kEvents);
    // Five layers that each see all 10,000 events make 50,000 calls per pass, so 5 is the expected
    // value.
    state.counters["layer calls/event"] =
        benchmark::Counter(double(calls) / double(state.iterations() * kEvents));
    // The layers hold the address of the local counter, so the router is reset before it goes out
    // of scope.
    detail::reset();
}
BENCHMARK(BM_RouteThroughFiveLayers)->Unit(benchmark::kMicrosecond);

}  // namespace
