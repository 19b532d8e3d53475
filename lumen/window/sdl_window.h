// The renderer's SDL: subsystems and hints, the window (and, for the null
// graphics backend, an SDL renderer), its sizes and controls, surface
// readiness and the pause test, and the event pump that turns SDL events
// into the list lumen_update returns. Main thread only, except where noted.
// The controls the rest of the renderer reaches through lumen/window.h are
// installed there by initialize.
#pragma once

#include <webgpu/webgpu_cpp.h>

#include "lumen/lumen.h"
#include "lumen/lumen_event.h"
#include "lumen/types.h"
#include "lumen/window.h"

struct SDL_Renderer;

namespace lumen {

// The first of the two SDL user events registered at start-up; 0 when none were.
extern u32 g_sdlCustomEventsStart;

}  // namespace lumen

namespace lumen::window {

// Offsets from g_sdlCustomEventsStart of the user events this unit pushes.
enum CustomEvent : u32 {
    kFrameBufferChanged = 0,
    kSurfaceReadinessChanged = 1,
};

// SDL's subsystems and hints for the configured surface; false (logged) on failure.
bool initialize();
bool initialize_event_watch();
bool create_window(LumenBackend backend);
bool create_renderer();
void destroy_window();
void show_window();
void shutdown();

const LumenEvent* poll_events();
bool is_paused();
// Whether a frame can be drawn now; releases the window's surfaces when it cannot be presented.
bool prepare_frame();

SDL_Renderer* get_sdl_renderer();
wgpu::Surface create_sdl_surface(const wgpu::Instance& instance, const char* label);
void set_surface_type(LumenSurfaceType type);
LumenSurfaceType surface_type();

// Queues a size record (and a scale record first when the scale changed)
// for the next poll_events. Any thread.
void queue_size_events(const LumenWindowSize& before, const LumenWindowSize& after);
void set_frame_buffer_display_aspect(float aspect);
void set_background_input(bool enabled);
void set_surface_ready(bool ready);
// False when the event was not pushed.
bool push_custom_event(CustomEvent event);

bool same_size(const LumenWindowSize& a, const LumenWindowSize& b);

}  // namespace lumen::window
