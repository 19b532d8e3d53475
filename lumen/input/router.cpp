// Layers, routes and delivery: which layers an event is offered to, which of
// them get the release of a press, and the queue of notifications handed out
// when no callback runs.
#include "lumen/input/router.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>

#include "lumen/input/router_state.h"

namespace lumen::input {
namespace internal {

Router g_router{1, 1};

namespace {

// A stick or trigger counts as pressed only past this magnitude.
constexpr float kAxisThreshold = 0.25f;
// A drain gives up after this many passes, so callbacks that keep requesting
// changes cannot hang the frame; the rest waits for the next drain.
constexpr int kMaxDrainPasses = 32;

void deliver(const LayerList& ids, const InputEvent& event)
{
    // A copy: the list is short, and callbacks must not see it change under them.
    const LayerList layers = ids;
    for (const u64 id : layers) {
        const Layer* layer = find_layer(id);
        if (layer && layer->active())
            call_layer(*layer, event);
    }
}

// Offers the event top-down until a layer consumes it or the source is
// blocked for a layer; returns every layer that was called.
LayerList visit(const Source& source, const InputEvent& event)
{
    Router& r = g_router;
    LayerList visited;
    for (size_t i = 0; i < r.layers.size(); ++i) {
        const Layer& layer = r.layers[i];
        if (!layer.active())
            continue;
        if (source.blocked_for(layer.id))
            break;
        visited.push_back(layer.id);
        if (call_layer(layer, event))
            break;
    }
    return visited;
}

void erase_empty_routes()
{
    std::erase_if(g_router.routes, [](const Route& route) { return route.layers.empty(); });
}

void start_route(const Source& source, const InputEvent& event, RouteKind kind, u64 code, u32 buttons)
{
    LayerList layers = visit(source, event);
    if (layers.empty())
        return;
    g_router.routes.push_back(Route{source.info.id, kind, code, std::move(layers), buttons});
}

// The event is the route's release: it goes to the route's layers after the
// route itself is gone.
void finish_route(Route& route, const InputEvent& event)
{
    const LayerList layers = std::move(route.layers);
    route.layers.clear();
    erase_empty_routes();
    deliver(layers, event);
}

void route_press(const Source& source, const InputEvent& event, RouteKind kind, u64 code, bool down,
                 bool repeat)
{
    if (Route* route = find_route(source.info.id, kind, code)) {
        if (down)
            deliver(route->layers, event);
        else
            finish_route(*route, event);
        return;
    }
    if (down && !repeat)
        start_route(source, event, kind, code, 0);
}

void route_axis(Source& source, const InputEvent& event, const InputEvent::AxisChanged& axis)
{
    if (axis.axis > 5)
        return;
    const bool active = std::fabs(axis.value) > kAxisThreshold;
    const u64 bit = u64(1) << axis.axis;
    const bool wasActive = source.active_axes & bit;
    source.active_axes = active ? source.active_axes | bit : source.active_axes & ~bit;

    if (Route* route = find_route(source.info.id, RouteKind::Axis, axis.axis)) {
        if (active)
            deliver(route->layers, event);
        else
            finish_route(*route, event);
        return;
    }
    if (!active) {
        visit(source, event);  // small movements are offered like a hover
        return;
    }
    // Still deflected after its route was cancelled: silent until it returns.
    if (wasActive)
        return;
    start_route(source, event, RouteKind::Axis, axis.axis, 0);
}

// All buttons of a mouse share one route, which ends with the release of the
// last held one; every finger has its own.
void route_pointer(const Source& source, const InputEvent& event, const InputEvent::PointerChanged& pointer)
{
    using Pointer = InputEvent::PointerChanged;
    const bool mouse = source.info.kind == InputSource::Kind::Mouse;
    const u64 code = mouse ? 0 : pointer.pointer;
    const u32 bit = mouse && pointer.button >= 1 && pointer.button <= 32 ? 1u << (pointer.button - 1) : 0;
    Route* route = find_route(source.info.id, RouteKind::Pointer, code);
    switch (pointer.phase) {
    case Pointer::Down:
        if (!route) {
            start_route(source, event, RouteKind::Pointer, code, bit);
            return;
        }
        route->buttons |= bit;
        deliver(route->layers, event);
        return;
    case Pointer::Moved:
        if (route)
            deliver(route->layers, event);  // a drag goes only to the layers that saw the press
        else if (mouse)
            visit(source, event);
        return;
    case Pointer::Up:
        if (!route)
            return;
        route->buttons &= ~bit;
        if (route->buttons)
            deliver(route->layers, event);
        else
            finish_route(*route, event);
        return;
    case Pointer::Aborted:
        if (route)
            finish_route(*route, event);
        return;
    default:
        return;
    }
}

void route(Source& source, const InputEvent& event)
{
    const InputEvent::Data& data = event.data;
    if (const auto* key = data.get_if<InputEvent::KeyChanged>()) {
        if (key->scancode >= 1 && key->scancode <= 511)
            route_press(source, event, RouteKind::Key, key->scancode, key->down, key->repeat);
    } else if (const auto* button = data.get_if<InputEvent::ButtonChanged>()) {
        if (button->button <= 25)
            route_press(source, event, RouteKind::Button, button->button, button->down, false);
    } else if (const auto* axis = data.get_if<InputEvent::AxisChanged>()) {
        route_axis(source, event, *axis);
    } else if (const auto* pointer = data.get_if<InputEvent::PointerChanged>()) {
        route_pointer(source, event, *pointer);
    } else if (data.holds<InputEvent::Scroll>() || data.holds<InputEvent::SensorChanged>()) {
        visit(source, event);
    } else if (data.holds<InputEvent::TextInput>() || data.holds<InputEvent::TextEditing>()) {
        queue_text(event);  // text goes to the owner of text input only
    }
}

bool text_delivery_allowed(const Delivery& delivery, const Layer& layer)
{
    const Router& r = g_router;
    const auto it = r.text_requests.find(delivery.text_request);
    return it != r.text_requests.end() && delivery.text_request == r.text_owner &&
           it->second.state == TextInputState::Active && layer.enabled &&
           delivery.event.timestamp >= r.text_since;
}

void deliver_pending(bool allowText)
{
    Router& r = g_router;
    if (r.deliveries.empty())
        return;
    // What the callbacks queue meanwhile waits for the next pass.
    std::vector<Delivery> pending = std::move(r.deliveries);
    r.deliveries.clear();
    for (Delivery& delivery : pending) {
        const Layer* layer = find_layer(delivery.layer);
        const Source* source = find_source_record(delivery.event.source.id);
        if (!layer || !source || layer->removed)
            continue;
        if (delivery.text_request) {
            if (!allowText || !r.deferred.empty()) {
                r.deliveries.push_back(std::move(delivery));
                continue;
            }
            if (!text_delivery_allowed(delivery, *layer))
                continue;
        }
        if (delivery.gated && (!layer->enabled || !source->connected || source->blocked_for(layer->id)))
            continue;
        call_layer(*layer, delivery.event);
    }
}

void insert_layer(Layer layer)
{
    std::vector<Layer>& layers = g_router.layers;
    const auto at = std::find_if(layers.begin(), layers.end(),
                                 [&](const Layer& other) { return other.priority < layer.priority; });
    layers.insert(at, std::move(layer));
}

void remove_layer(u64 id)
{
    Router& r = g_router;
    for (const std::unique_ptr<Source>& source : r.sources) {
        strip_routes(source->info.id, id);
        source->layer_states.erase(id);
    }
    erase_text_requests_of(id);
    std::erase_if(r.layers, [&](const Layer& layer) { return layer.id == id; });
}

void set_enabled(u64 id, bool enabled)
{
    Router& r = g_router;
    Layer* layer = find_layer(id);
    if (!layer || layer->removed || layer->enabled == enabled)
        return;
    if (enabled) {
        layer->enabled = true;  // the next capture pass unblocks it
        return;
    }
    for (const std::unique_ptr<Source>& source : r.sources) {
        if (source->connected && !source->blocked_for(id))
            block(*source, id);
    }
    layer->enabled = false;
}

}  // namespace

Router::Router(u64 firstLayer, u64 firstSource) : next_layer_id(firstLayer), next_source_id(firstSource)
{
    using Kind = InputSource::Kind;
    device_id = add_source(Kind::DeviceSensors, InputSource::Origin::Platform, "Device Sensors").info.id;
    keyboard_id = add_source(Kind::Keyboard, InputSource::Origin::Platform, "Keyboard").info.id;
    mouse_id = add_source(Kind::Mouse, InputSource::Origin::Platform, "Mouse").info.id;
    touch_id = add_source(Kind::Touch, InputSource::Origin::Platform, "Touch").info.id;
}

Source& Router::add_source(InputSource::Kind kind, InputSource::Origin origin, std::string_view name)
{
    auto source = std::make_unique<Source>();
    source->info = InputSource{next_source_id++, kind, origin};
    source->name = name;
    sources.push_back(std::move(source));
    return *sources.back();
}

void run_mutation(Mutation mutation)
{
    if (busy()) {
        g_router.deferred.push_back(std::move(mutation));
        return;
    }
    mutation();
    drain();
}

void drain()
{
    Router& r = g_router;
    if (busy())
        return;
    r.draining = true;
    for (int pass = 0; pass < kMaxDrainPasses; ++pass) {
        std::vector<Mutation> mutations = std::move(r.deferred);
        r.deferred.clear();
        for (Mutation& mutation : mutations)
            mutation();
        capture_pass();
        deliver_pending(false);
        if (!r.deferred.empty())
            continue;
        arbitrate_text();
        if (r.deliveries.empty() && r.deferred.empty())
            break;
        deliver_pending(true);
    }
    r.draining = false;
}

Layer* find_layer(u64 id)
{
    for (Layer& layer : g_router.layers) {
        if (layer.id == id)
            return &layer;
    }
    return nullptr;
}

Source* find_source_record(u64 id)
{
    // Records are appended with growing ids, so the table is sorted by id.
    std::vector<std::unique_ptr<Source>>& sources = g_router.sources;
    const auto it = std::lower_bound(sources.begin(), sources.end(), id,
                                     [](const std::unique_ptr<Source>& source, u64 wanted) {
                                         return source->info.id < wanted;
                                     });
    return it != sources.end() && (*it)->info.id == id ? it->get() : nullptr;
}

Source* find_connected(u64 id)
{
    Source* source = find_source_record(id);
    return source && source->connected ? source : nullptr;
}

size_t routing_position(u64 layer)
{
    const std::vector<Layer>& layers = g_router.layers;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].id == layer)
            return i;
    }
    return layers.size();
}

Route* find_route(u64 source, RouteKind kind, u64 code)
{
    for (Route& route : g_router.routes) {
        if (route.source == source && route.kind == kind && route.code == code)
            return &route;
    }
    return nullptr;
}

void strip_routes(u64 source, u64 layer)
{
    for (Route& route : g_router.routes) {
        if (route.source == source)
            route.layers.erase(std::remove(route.layers.begin(), route.layers.end(), layer), route.layers.end());
    }
    erase_empty_routes();
}

bool call_layer(const Layer& layer, const InputEvent& event)
{
    Router& r = g_router;
    ++r.depth;
    const bool consumed = layer.on_event(event, layer.user);
    --r.depth;
    return consumed;
}

void queue(u64 layer, InputEvent event, bool gated)
{
    g_router.deliveries.push_back(Delivery{layer, std::move(event), gated, 0});
}

InputEvent notification(const Source& source, InputEvent::Data data)
{
    return InputEvent{source.info, SDL_GetTicksNS(), std::move(data)};
}

}  // namespace internal

using namespace internal;

u64 register_layer(const LayerDescriptor& descriptor)
{
    if (!descriptor.on_event)
        return 0;
    Router& r = g_router;
    const u64 id = r.next_layer_id++;
    r.live_layers.insert(id);
    Layer layer{id,
                descriptor.name ? descriptor.name : "",
                descriptor.priority,
                descriptor.on_event,
                descriptor.captures,
                descriptor.pointer_mode,
                descriptor.user,
                descriptor.enabled,
                false};
    run_mutation([layer = std::move(layer)] { insert_layer(layer); });
    return id;
}

void unregister_layer(u64 id)
{
    g_router.live_layers.erase(id);
    // From now on nothing reaches it, although its record stays until the drain.
    if (Layer* layer = find_layer(id))
        layer->removed = true;
    run_mutation([id] { remove_layer(id); });
}

void set_layer_enabled(u64 id, bool enabled)
{
    run_mutation([id, enabled] { set_enabled(id, enabled); });
}

void reconcile()
{
    if (g_router.depth == 0)
        drain();
}

void inject(InputEvent event)
{
    const Source* source = find_source_record(event.source.id);
    if (!source || source->info.origin != InputSource::Origin::Virtual)
        return;
    detail::dispatch(std::move(event), nullptr);
}

namespace detail {

void dispatch(InputEvent event, const SDL_Event* sdlEvent)
{
    Router& r = g_router;
    Source* source = find_connected(event.source.id);
    if (!source)
        return;
    const InputEvent::Data& data = event.data;
    // Only the router makes these.
    if (data.holds<InputEvent::Cancelled>() || data.holds<InputEvent::SourceChanged>() ||
        data.holds<InputEvent::TextInputStateChanged>())
        return;
    event.source = source->info;
    if (event.timestamp == 0)
        event.timestamp = SDL_GetTicksNS();

    // From inside a callback: only text from the platform is kept, for the
    // owner of text input; anything else would arrive out of order.
    if (busy()) {
        const bool text = data.holds<InputEvent::TextInput>() || data.holds<InputEvent::TextEditing>();
        if (text && sdlEvent)
            queue_text(std::move(event));
        return;
    }

    drain();
    // A removal that was waiting may have just run.
    if (!source->connected)
        return;
    source->state.apply(event);
    r.sdl_event = sdlEvent;
    route(*source, event);
    deliver_pending(true);
    r.sdl_event = nullptr;
    drain();
}

const SDL_Event* current_sdl_event()
{
    return g_router.sdl_event;
}

void reset()
{
    stop_backend();
    const u64 nextText = g_router.next_text_request;
    g_router = Router(g_router.next_layer_id, g_router.next_source_id);
    g_router.next_text_request = nextText;
}

}  // namespace detail

}  // namespace lumen::input
