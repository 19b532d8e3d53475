// The router's state and the operations its units share; private to
// lumen/input. Everything here belongs to the main thread.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lumen/input/event.h"
#include "lumen/input/router.h"
#include "lumen/input/source_state.h"
#include "lumen/input/text_input.h"

namespace lumen::input::internal {

struct Layer {
    u64 id = 0;
    std::string name;
    s32 priority = 0;
    bool (*on_event)(const InputEvent&, void*) = nullptr;
    bool (*captures)(const InputSource&, void*) = nullptr;
    int (*pointer_mode)(void*) = nullptr;
    void* user = nullptr;
    bool enabled = true;
    bool removed = false;  // unregistered; its record goes at the next drain

    bool active() const { return enabled && !removed; }
};

// How one source stands for one layer.
struct LayerState {
    bool blocked = false;    // a layer above captures the source, or the layer is disabled
    bool capturing = false;  // the layer's own answer at the last capture pass
};

struct Source {
    InputSource info;
    std::string name;
    u32 gamepad = 0;  // SDL joystick instance of a Platform gamepad
    bool connected = true;
    SourceState state;
    u64 active_axes = 0;  // axes deflected past the activity threshold
    absl::flat_hash_map<u64, LayerState> layer_states;

    bool blocked_for(u64 layer) const
    {
        const auto it = layer_states.find(layer);
        return it != layer_states.end() && it->second.blocked;
    }
};

enum class RouteKind : u8 {
    Key = 0,
    Button = 1,
    Axis = 2,
    Pointer = 3,
};

using LayerList = absl::InlinedVector<u64, 8>;

// A press in progress and the layers that were offered it.
struct Route {
    u64 source = 0;
    RouteKind kind = RouteKind::Key;
    u64 code = 0;  // scancode, gamepad button, gamepad axis or pointer id
    LayerList layers;  // in routing order
    u32 buttons = 0;   // held buttons of a mouse route
};

struct Delivery {
    u64 layer = 0;
    InputEvent event;
    bool gated = false;    // only to an enabled layer, from a connected source not blocked for it
    u64 text_request = 0;  // the request a text event is addressed to
};

struct TextRequest {
    u64 layer = 0;
    TextInputOptions options;
    TextInputState state = TextInputState::Pending;
    bool dirty = true;  // options or circumstances changed since last applied
};

using Mutation = std::function<void()>;

struct Router {
    Router(u64 firstLayer, u64 firstSource);

    // A connected record with the next id, default state and no layer states.
    Source& add_source(InputSource::Kind kind, InputSource::Origin origin, std::string_view name);

    std::vector<Layer> layers;                    // routing order
    std::vector<std::unique_ptr<Source>> sources;  // creation order, so by id
    std::vector<Route> routes;
    std::vector<Delivery> deliveries;
    std::vector<Mutation> deferred;
    absl::flat_hash_set<u64> live_layers;

    std::map<u64, TextRequest> text_requests;
    u64 next_text_request = 1;
    u64 text_owner = 0;
    u64 text_since = 0;
    detail::TextInputBackend* backend = nullptr;
    TextInputOptions applied_options;
    bool backend_active = false;

    bool focused = true;
    u64 next_layer_id = 1;
    u64 next_source_id = 1;
    s32 depth = 0;  // layer event callbacks running
    bool draining = false;
    const SDL_Event* sdl_event = nullptr;

    u64 device_id = 0;
    u64 keyboard_id = 0;
    u64 mouse_id = 0;
    u64 touch_id = 0;
};

extern Router g_router;

inline bool busy()
{
    return g_router.depth > 0 || g_router.draining;
}

// Runs at once, then drains, when the router is not busy; else waits in
// `deferred` for the next drain.
void run_mutation(Mutation mutation);
void drain();

Layer* find_layer(u64 id);
// Connected or not.
Source* find_source_record(u64 id);
Source* find_connected(u64 id);
// The layer's position in routing order; past the end when it has none.
size_t routing_position(u64 layer);
Route* find_route(u64 source, RouteKind kind, u64 code);
void strip_routes(u64 source, u64 layer);

// Calls the layer's on_event, counted in `depth`.
bool call_layer(const Layer& layer, const InputEvent& event);
void queue(u64 layer, InputEvent event, bool gated);
InputEvent notification(const Source& source, InputEvent::Data data);

// Capture, blocking and source lifecycle.
void capture_pass();
void block(Source& source, u64 layer);
void cancel_source(Source& source);
void broadcast(Source& source, InputEvent::SourceChanged::Change change);
void remove_source(u64 id);

// Text input.
void arbitrate_text();
void queue_text(InputEvent event);
void erase_text_requests_of(u64 layer);
// Clears the composition, stops the backend and clears its area, when it runs.
void stop_backend();

}  // namespace lumen::input::internal
