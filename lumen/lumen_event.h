// The records of the event list that lumen_update returns: every SDL event
// the renderer saw, and what it made of the window's and gamepads' events.
#pragma once

#include <SDL3/SDL_events.h>

#include "lumen/lumen.h"

enum LumenEventType : uint32_t {
    LUMEN_EVENT_END = 0,               // the last record of every list
    LUMEN_EVENT_QUIT = 1,              // SDL quit, or the window's close button
    LUMEN_EVENT_SDL = 2,               // sdl: every SDL event, after the records it produced
    LUMEN_EVENT_WINDOW_MOVED = 3,      // position
    LUMEN_EVENT_SIZE_CHANGED = 4,      // window_size
    LUMEN_EVENT_GAMEPAD_ADDED = 5,     // controller_id: the registry's id, or 0xFFFFFFFF
    LUMEN_EVENT_GAMEPAD_REMOVED = 6,   // controller_id: SDL's joystick instance
    LUMEN_EVENT_PAUSED = 7,
    LUMEN_EVENT_RESUMED = 8,
    LUMEN_EVENT_SCALE_CHANGED = 9,     // window_size
};

struct LumenEvent {
    LumenEventType type;
    // Bytes the type does not use are zero.
    union {
        SDL_Event sdl;
        LumenWindowSize window_size;
        struct {
            int32_t x;
            int32_t y;
        } position;
        uint32_t controller_id;
    };
};
