// The window unit's state, shared by the SDL set-up and the event pump;
// private to this folder.
#pragma once

#include <SDL3/SDL_init.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_video.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "lumen/lumen_event.h"
#include "lumen/window/sdl_window.h"

namespace lumen::window::detail {

struct WindowState {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_InitFlags subsystems = 0;  // what initialize started
    LumenWindowSize windowSize{};  // as the last size update saw it
    bool lastPaused = false;       // the pause test's last reported result
    bool gotFocus = false;         // the window has had the input focus once
    LumenSurfaceType surfaceType = LUMEN_SURFACE_SDL_WINDOW;
    bool surfaceReady = true;
    std::mutex eventMutex;
    std::vector<LumenEvent> pendingEvents;  // under eventMutex
    std::vector<LumenEvent> events;         // the list handed out
    std::deque<std::string> eventStrings;   // drop events' strings, until the next pump
};

extern WindowState g_state;

// A record of the type with every payload byte zero.
LumenEvent make_event(LumenEventType type);
LumenEvent make_size_event(LumenEventType type, const LumenWindowSize& size);

// Re-reads the window size and keeps it; tells a new display scale.
void update_size();

// SDL's event subsystem runs and the user events were registered.
bool can_push_custom_events();

}  // namespace lumen::window::detail
