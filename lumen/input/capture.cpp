// Which layers may see a source at all: a layer that captures a source blocks
// it for every layer below; layers that lose a source lose their presses with
// a Cancelled, and layers that get it back learn where the sticks stand.
// Window focus and the mouse pointer's mode are decided here too.
#include <algorithm>
#include <array>

#include "lumen/input/router_state.h"

namespace lumen::input {
namespace internal {

namespace {

// Replayed on unblocking; the triggers are not.
constexpr std::array<u32, 4> kStickAxes = {0, 1, 2, 3};

void cancel(Source& source, u64 layer)
{
    queue(layer, notification(source, InputEvent::Cancelled{}), false);
    strip_routes(source.info.id, layer);
}

bool on_any_route(u64 source, u64 layer)
{
    return std::any_of(g_router.routes.begin(), g_router.routes.end(), [&](const Route& route) {
        return route.source == source && std::find(route.layers.begin(), route.layers.end(), layer) != route.layers.end();
    });
}

// The layer receives the deflected stick's later movements and its release.
void join_axis_route(u64 source, u32 axis, u64 layer)
{
    Route* route = find_route(source, RouteKind::Axis, axis);
    if (!route) {
        g_router.routes.push_back(Route{source, RouteKind::Axis, axis, {layer}, 0});
        return;
    }
    if (std::find(route->layers.begin(), route->layers.end(), layer) != route->layers.end())
        return;
    route->layers.push_back(layer);
    std::stable_sort(route->layers.begin(), route->layers.end(),
                     [](u64 a, u64 b) { return routing_position(a) < routing_position(b); });
}

void unblock(Source& source, u64 layer)
{
    source.layer_states[layer] = LayerState{};
    for (const u32 axis : kStickAxes) {
        const float value = source.state.axes[axis];
        if (value == 0.f)  // NaN compares unequal, so it is replayed
            continue;
        if (source.active_axes & (u64(1) << axis))
            join_axis_route(source.info.id, axis, layer);
        queue(layer, notification(source, InputEvent::AxisChanged{axis, value}), true);
    }
}

void cancel_focus_sources()
{
    Router& r = g_router;
    r.focused = false;
    for (const u64 id : {r.keyboard_id, r.mouse_id, r.touch_id}) {
        if (Source* source = find_source_record(id))
            cancel_source(*source);
    }
}

}  // namespace

void capture_pass()
{
    Router& r = g_router;
    for (size_t s = 0; s < r.sources.size(); ++s) {
        Source& source = *r.sources[s];
        if (!source.connected)
            continue;
        bool captured = false;
        for (size_t l = 0; l < r.layers.size(); ++l) {
            const Layer& layer = r.layers[l];
            if (!layer.active())
                continue;
            const bool claims = layer.captures && layer.captures(source.info, layer.user);
            const auto [it, created] = source.layer_states.try_emplace(layer.id, LayerState{captured, claims});
            if (!created) {
                const LayerState entry = it->second;
                if (captured && !entry.blocked)
                    block(source, layer.id);
                else if (!captured && entry.blocked)
                    unblock(source, layer.id);
                else if (!captured && claims && !entry.capturing && on_any_route(source.info.id, layer.id))
                    cancel(source, layer.id);  // it starts capturing: its presses in progress end
                // block and unblock rewrite the entry in place, so `it` still names it.
                it->second.capturing = claims;
            }
            captured = captured || claims;
        }
    }
}

void block(Source& source, u64 layer)
{
    cancel(source, layer);
    source.layer_states[layer] = LayerState{true, false};
}

void cancel_source(Source& source)
{
    Router& r = g_router;
    for (const Layer& layer : r.layers) {
        if (layer.active() && !source.blocked_for(layer.id))
            queue(layer.id, notification(source, InputEvent::Cancelled{}), false);
    }
    std::erase_if(r.routes, [&](const Route& route) { return route.source == source.info.id; });
    source.state = SourceState{};
    source.active_axes = 0;
}

void broadcast(Source& source, InputEvent::SourceChanged::Change change)
{
    for (const Layer& layer : g_router.layers) {
        if (layer.active())
            queue(layer.id, notification(source, InputEvent::SourceChanged{change}), false);
    }
}

}  // namespace internal

using namespace internal;

bool captured_above(u64 id, int priority)
{
    const Source* source = find_connected(id);
    if (!source)
        return false;
    const InputSource info = source->info;
    const std::vector<Layer>& layers = g_router.layers;
    for (size_t i = 0; i < layers.size() && layers[i].priority > priority; ++i) {
        const Layer& layer = layers[i];
        if (layer.active() && layer.captures && layer.captures(info, layer.user))
            return true;
    }
    return false;
}

int pointer_mode()
{
    const Source* mouse = find_source_record(g_router.mouse_id);
    const std::vector<Layer>& layers = g_router.layers;
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        if (!layer.active())
            continue;
        // The mouse is captured above: the capturing layer gets a plain pointer.
        if (mouse && mouse->blocked_for(layer.id))
            return int(PointerMode::Visible);
        if (layer.pointer_mode) {
            if (const int mode = layer.pointer_mode(layer.user))
                return mode;
        }
    }
    return int(PointerMode::Visible);
}

namespace detail {

// Releases will not come while the window is away: the keyboard, mouse and
// touch presses end now. Gamepads keep theirs.
void focus_lost()
{
    run_mutation(cancel_focus_sources);
}

void focus_gained()
{
    run_mutation([] {
        Router& r = g_router;
        r.focused = true;
        for (auto& [id, request] : r.text_requests)
            request.dirty = true;
    });
}

}  // namespace detail

}  // namespace lumen::input
