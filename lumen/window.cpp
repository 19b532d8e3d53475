/*
 * Forwards each window request through a table of function pointers, so that callers need not
 * depend on the window layer's implementation. An entry left null turns its call into a no-op, or
 * into false, a null pointer or a zeroed size where a value is returned.
 */
#include "lumen/window.h"

namespace lumen::window {
namespace {

Calls s_calls;

}  // namespace

// Replaces the whole table: an entry null in the new one is switched off even if it was set
// before. The table has no lock, so install it before other threads make calls.
void install(const Calls& calls)
{
    s_calls = calls;
}

void set_title(const char* title)
{
    if (s_calls.set_title)
        s_calls.set_title(title);
}

void set_fullscreen(bool fullscreen)
{
    if (s_calls.set_fullscreen)
        s_calls.set_fullscreen(fullscreen);
}

bool get_fullscreen()
{
    return s_calls.get_fullscreen && s_calls.get_fullscreen();
}

void set_window_size(u32 width, u32 height)
{
    if (s_calls.set_window_size)
        s_calls.set_window_size(width, height);
}

void set_window_position(u32 x, u32 y)
{
    if (s_calls.set_window_position)
        s_calls.set_window_position(x, y);
}

void center_window()
{
    if (s_calls.center_window)
        s_calls.center_window();
}

void set_frame_buffer_scale(float scale)
{
    if (s_calls.set_frame_buffer_scale)
        s_calls.set_frame_buffer_scale(scale);
}

void set_frame_buffer_aspect_fit(bool fit)
{
    if (s_calls.set_frame_buffer_aspect_fit)
        s_calls.set_frame_buffer_aspect_fit(fit);
}

void notify_frame_buffer_change()
{
    if (s_calls.notify_frame_buffer_change)
        s_calls.notify_frame_buffer_change();
}

LumenWindowSize get_window_size()
{
    return s_calls.get_window_size ? s_calls.get_window_size() : LumenWindowSize{};
}

SDL_Window* sdl_window()
{
    return s_calls.sdl_window ? s_calls.sdl_window() : nullptr;
}

bool is_presentable()
{
    return s_calls.is_presentable && s_calls.is_presentable();
}

LumenWindowSize refresh_window_size()
{
    return s_calls.refresh_window_size ? s_calls.refresh_window_size() : LumenWindowSize{};
}

}  // namespace lumen::window
