// The input router: every input event of the program passes through here.
// Layers register with a priority; each event is offered to them from the
// highest priority down until one consumes it. A layer that saw a press gets
// its release or a Cancelled. Changes requested from inside a layer callback
// wait until no callback runs.
#pragma once

#include "lumen/input/event.h"

union SDL_Event;

namespace lumen::input {

// What a layer wants of the mouse pointer.
enum class PointerMode : int {
    NoPreference = 0,  // the layers below decide
    Visible = 1,
    AutoHide = 2,  // shown until 2 s after the last mouse event
    Hidden = 3,
    Relative = 4,
};

struct LayerDescriptor {
    const char* name = nullptr;  // null is taken as ""
    s32 priority = 0;            // higher runs first
    // Required; true when the layer consumed the event.
    bool (*on_event)(const InputEvent& event, void* user) = nullptr;
    // True while the layer claims the whole source: the layers below it see
    // nothing of it.
    bool (*captures)(const InputSource& source, void* user) = nullptr;
    // A PointerMode.
    int (*pointer_mode)(void* user) = nullptr;
    void* user = nullptr;
    bool enabled = true;
};

// The layer's id, or 0 when the descriptor has no on_event.
u64 register_layer(const LayerDescriptor& descriptor);
void unregister_layer(u64 id);
void set_layer_enabled(u64 id, bool enabled);

// Runs what is pending. Call it after the state that a `captures` or
// `pointer_mode` callback reads has changed.
void reconcile();

// Dispatches an event of a Virtual source; events of any other source are
// dropped.
void inject(InputEvent event);

// Whether an enabled layer of priority above `priority` captures the source,
// asking the layers afresh.
bool captured_above(u64 source, int priority);

// The mode the layers want for the mouse pointer.
int pointer_mode();

namespace detail {

// A translated platform event, with the SDL event it came from (or null).
void dispatch(InputEvent event, const SDL_Event* sdlEvent);
// The SDL event being routed right now; null outside routing.
const SDL_Event* current_sdl_event();
// A fresh router whose ids carry on from the current ones.
void reset();

void focus_lost();
void focus_gained();

}  // namespace detail

}  // namespace lumen::input
