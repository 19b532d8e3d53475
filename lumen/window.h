// What the rest of the renderer asks of the window layer. The window layer
// installs its functions at start-up; until then (and with no window at all)
// each call does nothing and the size queries report no window.
#pragma once

#include "lumen/lumen.h"
#include "lumen/types.h"

namespace lumen::window {

struct Calls {
    void (*set_title)(const char* title) = nullptr;
    void (*set_fullscreen)(bool fullscreen) = nullptr;
    bool (*get_fullscreen)() = nullptr;
    void (*set_window_size)(u32 width, u32 height) = nullptr;
    void (*set_window_position)(u32 x, u32 y) = nullptr;
    void (*center_window)() = nullptr;
    void (*set_frame_buffer_scale)(float scale) = nullptr;
    void (*set_frame_buffer_aspect_fit)(bool fit) = nullptr;
    void (*notify_frame_buffer_change)() = nullptr;
    LumenWindowSize (*get_window_size)() = nullptr;
    SDL_Window* (*get_sdl_window)() = nullptr;
};

void install(const Calls& calls);

void set_title(const char* title);
void set_fullscreen(bool fullscreen);
bool get_fullscreen();
void set_window_size(u32 width, u32 height);
void set_window_position(u32 x, u32 y);
void center_window();
void set_frame_buffer_scale(float scale);
void set_frame_buffer_aspect_fit(bool fit);
void notify_frame_buffer_change();
LumenWindowSize get_window_size();
// The program's own SDL window; null when there is none.
SDL_Window* get_sdl_window();

}  // namespace lumen::window
