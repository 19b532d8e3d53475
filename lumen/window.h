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
    SDL_Window* (*sdl_window)() = nullptr;
    bool (*is_presentable)() = nullptr;
    LumenWindowSize (*refresh_window_size)() = nullptr;
};

// Held while a window surface is created, configured, presented or released.
// It takes no lock: it records whether the surface is the SDL window's.
class SurfaceLock {
public:
    explicit SurfaceLock(bool sdlWindow) : m_sdlWindow(sdlWindow) {}
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;
    bool sdl_window() const { return m_sdlWindow; }

private:
    bool m_sdlWindow;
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
// Null without a window.
SDL_Window* sdl_window();
// The window exists and its surface is ready to be presented to.
bool is_presentable();
// Reads the window's size again; all zero without a window.
LumenWindowSize refresh_window_size();

}  // namespace lumen::window
