/*
 * Turns the pointer mode the layers ask for into SDL calls, remembering what was last set so that
 * SDL is called only on a change. The frame update fetches the mode and lets the auto-hide delay
 * run out; a mouse event only renews the motion time and reapplies the mode last fetched.
 */
#include "lumen/input/cursor.h"

#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_timer.h>

#include "lumen/window.h"

namespace lumen::input::sdl {

Cursor g_cursor;

namespace {

constexpr u64 kAutoHideDelayNs = 2'000'000'000;

CursorManagedFunction s_cursorManaged = nullptr;

}  // namespace

void Cursor::apply(u64 now)
{
    SDL_Window* window = window::sdl_window();
    if (!window)
        return;
    const bool wantRelative = mode == int(PointerMode::Relative);
    // Motion at 5 s keeps an auto-hidden cursor shown until just before 7 s. Adding the delay to
    // last_motion, not subtracting the times, avoids unsigned wraparound when the event is later
    // than `now`.
    const bool wantShown = mode == int(PointerMode::Visible) ||
                           (mode == int(PointerMode::AutoHide) && last_motion + kAutoHideDelayNs > now);
    if (wantRelative != relative) {
        SDL_SetWindowRelativeMouseMode(window, wantRelative);
        relative = wantRelative;
    }
    if (wantShown != shown) {
        if (wantShown)
            SDL_ShowCursor();
        else
            SDL_HideCursor();
        shown = wantShown;
        if (s_cursorManaged)
            s_cursorManaged(!wantShown);
    }
}

void update_cursor()
{
    g_cursor.mode = pointer_mode();
    g_cursor.apply(SDL_GetTicksNS());
}

void mouse_activity(u64 timestamp)
{
    g_cursor.last_motion = timestamp;
    if (g_cursor.mode == int(PointerMode::AutoHide))
        g_cursor.apply(timestamp);
}

void set_cursor_managed_function(CursorManagedFunction function)
{
    s_cursorManaged = function;
}

}  // namespace lumen::input::sdl
