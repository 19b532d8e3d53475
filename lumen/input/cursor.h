// The mouse cursor as the router's layers want it: shown, hidden, hidden
// two seconds after the mouse last moved, or captured in relative mode.
#pragma once

#include "lumen/input/router.h"

namespace lumen::input::sdl {

struct Cursor {
    int mode = int(PointerMode::Visible);  // the last PointerMode applied
    u64 last_motion = 0;                   // SDL timestamp of the last mouse event
    bool relative = false;                 // SDL's relative mouse mode is on
    bool shown = true;

    // Brings SDL's cursor in line with `mode` at time `now` (SDL ticks, ns).
    void apply(u64 now);
};

extern Cursor g_cursor;

// Once per frame: the mode the layers want, applied.
void update_cursor();

// A mouse event happened at `timestamp`: an auto-hidden cursor shows at once.
void mouse_activity(u64 timestamp);

// ImGui draws no cursor of its own while the program manages it (hidden or
// relative); the ImGui integration installs the function that tells it.
using CursorManagedFunction = void (*)(bool managed);
void set_cursor_managed_function(CursorManagedFunction function);

}  // namespace lumen::input::sdl
