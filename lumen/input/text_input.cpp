// Text-input requests and their arbitration: the highest layer with a request
// owns text input unless a layer above it captures the keyboard; the backend
// runs exactly while the owner is Active.
#include "lumen/input/text_input.h"

#include <SDL3/SDL_timer.h>

#include "lumen/input/router_state.h"

namespace lumen::input {
namespace internal {

namespace {

// Every change but the first (to Pending, at creation) is told to the layer.
void text_state(u64 id, TextRequest& request, TextInputState state)
{
    // Arbitration sets states again on every pass, so an unchanged one must not be reported twice.
    if (request.state == state)
        return;
    request.state = state;
    const Source* keyboard = find_source_record(g_router.keyboard_id);
    // Sent ungated, so that the layer hears of it even while disabled or blocked from the
    // keyboard.
    queue(request.layer, notification(*keyboard, InputEvent::TextInputStateChanged{id, state}), false);
}

bool same_options(const TextInputOptions& a, const TextInputOptions& b)
{
    return a.type == b.type && a.multiline == b.multiline && a.area == b.area;
}

// The newest request of the highest enabled layer that has one, unless a
// layer above it captures the keyboard; 0 for none.
u64 text_candidate()
{
    Router& r = g_router;
    // Without focus nobody is a candidate, which makes arbitrate_text stop the backend.
    if (!r.focused)
        return 0;
    const InputSource keyboard = find_source_record(r.keyboard_id)->info;
    for (size_t i = 0; i < r.layers.size(); ++i) {
        const Layer& layer = r.layers[i];
        if (!layer.active())
            continue;
        u64 newest = 0;
        // The map runs in ascending id order, so the last match is the newest: with requests 3 and
        // 7, the layer is represented by 7.
        for (const auto& [id, request] : r.text_requests) {
            if (request.layer == layer.id)
                newest = id;
        }
        // Tested before the capture question, so a layer that captures the keyboard can still own
        // text input itself.
        if (newest)
            return newest;
        if (layer.captures && layer.captures(keyboard, layer.user))
            return 0;
    }
    return 0;
}

// Leaves a layer with its newest request only. When request 7 begins, an older 3 is ended; if the
// layer was unregistered while this change waited, 7 is ended as well.
void begin_text(u64 layer, u64 newId)
{
    Router& r = g_router;
    const bool live = r.live_layers.contains(layer);
    for (auto it = r.text_requests.begin(); it != r.text_requests.end();) {
        if (it->second.layer == layer && (it->first < newId || !live)) {
            text_state(it->first, it->second, TextInputState::Ended);
            it = r.text_requests.erase(it);
        } else {
            ++it;
        }
    }
}

void update_text(u64 id, const TextInputOptions& options)
{
    // The request may have ended between the caller's check and this deferred run.
    const auto it = g_router.text_requests.find(id);
    if (it == g_router.text_requests.end())
        return;
    TextRequest& request = it->second;
    // The same options again after a failure retry the start.
    if (same_options(request.options, options) && request.state != TextInputState::Failed)
        return;
    request.options = options;
    // Makes arbitrate_text apply the options even though the owner stays the same.
    request.dirty = true;
}

void end_text(u64 id)
{
    const auto it = g_router.text_requests.find(id);
    if (it == g_router.text_requests.end())
        return;
    text_state(id, it->second, TextInputState::Ended);
    g_router.text_requests.erase(it);
}

}  // namespace

void stop_backend()
{
    Router& r = g_router;
    // The order matters: the half-typed composition is dropped before text input stops, so it is
    // not left over.
    if (r.backend_active && r.backend) {
        r.backend->clear_composition();
        r.backend->stop();
        r.backend->set_area(std::nullopt);
    }
    r.backend_active = false;
}

// Picks the owner, tells the other requests they are Inactive, then brings the backend in line
// with the owner's options. The owner ends up Active or Failed.
void arbitrate_text()
{
    Router& r = g_router;
    const u64 candidate = text_candidate();
    const bool ownerChanged = candidate != r.text_owner;
    if (ownerChanged) {
        // Text composed for the old owner must not reach the new one.
        if (candidate && r.backend_active && r.backend)
            r.backend->clear_composition();
        // Marks the handover; queue_text drops text stamped earlier than this.
        r.text_since = SDL_GetTicksNS();
        r.text_owner = candidate;
    }
    for (auto& [id, request] : r.text_requests) {
        if (id != candidate)
            text_state(id, request, TextInputState::Inactive);
    }
    if (!candidate) {
        stop_backend();
        return;
    }

    TextRequest& request = r.text_requests.at(candidate);
    // This also keeps a Failed owner from being retried on every pass; it takes an update or a new
    // backend to mark it dirty.
    if (!ownerChanged && !request.dirty)
        return;
    request.dirty = false;
    const TextInputOptions& options = request.options;
    const bool wasActive = r.backend_active;
    // A new owner with the same type and multiline setting takes over the running backend without
    // a restart; only the area is set again.
    const bool sameMode = wasActive && r.applied_options.type == options.type &&
                          r.applied_options.multiline == options.multiline;
    // No backend counts as a failed start. A backend still running for earlier options is stopped
    // too, so it does not go on under a Failed request.
    if (!sameMode && (!r.backend || !r.backend->start(options))) {
        stop_backend();
        text_state(candidate, request, TextInputState::Failed);
        return;
    }
    // Moving the area alone neither restarts text input nor resets the area.
    if (ownerChanged || !wasActive || options.area != r.applied_options.area) {
        r.backend->set_area(options.area);
        r.backend_active = true;
    }
    r.applied_options = options;
    text_state(candidate, request, TextInputState::Active);
}

void queue_text(InputEvent event)
{
    Router& r = g_router;
    // Request ids start at 1, so an owner of 0 finds no entry and the text is dropped.
    const auto it = r.text_requests.find(r.text_owner);
    if (it == r.text_requests.end())
        return;
    // Text typed before the owner changed belongs to the old owner.
    if (it->second.state != TextInputState::Active || event.timestamp < r.text_since)
        return;
    // Carries the request id besides the layer, tying the text to the request that owned the input
    // when it was queued.
    r.deliveries.push_back(Delivery{it->second.layer, std::move(event), false, r.text_owner});
}

void erase_text_requests_of(u64 layer)
{
    // Erases without queuing Ended, unlike end_text.
    std::erase_if(g_router.text_requests, [&](const auto& entry) { return entry.second.layer == layer; });
}

}  // namespace internal

using namespace internal;

u64 begin_text_input(u64 layer, const TextInputOptions& options)
{
    Router& r = g_router;
    if (!r.live_layers.contains(layer))
        return 0;
    const u64 id = r.next_text_request++;
    // The record exists before the mutation runs, so the returned id can be updated or queried at
    // once, even from inside a callback.
    r.text_requests[id] = TextRequest{layer, options, TextInputState::Pending, true};
    run_mutation([layer, id] { begin_text(layer, id); });
    return id;
}

bool update_text_input(u64 request, const TextInputOptions& options)
{
    if (!g_router.text_requests.contains(request))
        return false;
    // True means the request was known, not that the options are in effect; inside a callback they
    // wait for the next drain.
    run_mutation([request, options] { update_text(request, options); });
    return true;
}

void end_text_input(u64 request)
{
    if (request == 0)
        return;
    run_mutation([request] { end_text(request); });
}

TextInputState text_input_state(u64 request)
{
    // Ended requests are erased, so a finished id and one that never existed read the same.
    const auto it = g_router.text_requests.find(request);
    return it == g_router.text_requests.end() ? TextInputState::Ended : it->second.state;
}

namespace detail {

void set_text_input_backend(TextInputBackend* backend)
{
    run_mutation([backend] {
        Router& r = g_router;
        // The old backend must stop before the pointer is replaced, or it would be left running.
        // Marking the requests dirty then lets the owner start on the new one, even after a
        // failure.
        stop_backend();
        r.backend = backend;
        for (auto& [id, request] : r.text_requests)
            request.dirty = true;
    });
}

void text_window_destroyed()
{
    run_mutation([] {
        Router& r = g_router;
        // Needs the backend pointer, so it comes before that is cleared below.
        stop_backend();
        r.text_owner = 0;
        r.text_since = SDL_GetTicksNS();
        // Every layer with a request is told it ended and has to begin a new one to get text
        // again.
        for (auto& [id, request] : r.text_requests)
            text_state(id, request, TextInputState::Ended);
        r.text_requests.clear();
        r.backend = nullptr;
    });
}

}  // namespace detail

}  // namespace lumen::input
