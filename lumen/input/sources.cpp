// The source table's queries, and the creation and removal of sources.
#include "lumen/input/sources.h"

#include "lumen/input/router_state.h"

namespace lumen::input {
namespace internal {

namespace {

// Removed gamepads keep their record and instance number, so the connected check is what stops a
// stale record from matching. The origin check leaves out virtual gamepads, which have no SDL
// instance.
Source* find_platform_gamepad(u32 instance)
{
    for (const std::unique_ptr<Source>& source : g_router.sources) {
        if (source->connected && source->info.kind == InputSource::Kind::Gamepad &&
            source->info.origin == InputSource::Origin::Platform && source->gamepad == instance)
            return source.get();
    }
    return nullptr;
}

InputSource info_of(u64 id)
{
    const Source* source = find_source_record(id);
    return source ? source->info : InputSource{};
}

}  // namespace

// The record stays, disconnected, so that notifications naming it can still
// be delivered and its id is never handed out again.
void remove_source(u64 id)
{
    // The change may have to wait for the next drain, so the source is looked up by id when it
    // runs. A second removal of the same id then finds nothing and ends quietly.
    run_mutation([id] {
        Source* source = find_connected(id);
        if (!source)
            return;
        // Presses are cancelled and the removal announced while the source still counts as
        // connected; after that find_connected no longer returns it.
        cancel_source(*source);
        broadcast(*source, InputEvent::SourceChanged::Change::Removed);
        source->connected = false;
        source->layer_states.clear();
    });
}

}  // namespace internal

using namespace internal;

InputSource keyboard_source()
{
    return info_of(g_router.keyboard_id);
}

InputSource mouse_source()
{
    return info_of(g_router.mouse_id);
}

InputSource touch_source()
{
    return info_of(g_router.touch_id);
}

InputSource device_source()
{
    return info_of(g_router.device_id);
}

std::vector<InputSource> sources()
{
    std::vector<InputSource> result;
    for (const std::unique_ptr<Source>& source : g_router.sources) {
        if (source->connected)
            result.push_back(source->info);
    }
    return result;
}

std::optional<InputSource> find_source(u64 id)
{
    if (const Source* source = find_connected(id))
        return source->info;
    return std::nullopt;
}

std::string source_name(u64 id)
{
    const Source* source = find_source_record(id);
    return source ? source->name : std::string();
}

u64 source_for_gamepad(u32 instance)
{
    const Source* source = find_platform_gamepad(instance);
    return source ? source->info.id : 0;
}

u32 gamepad_for_source(u64 id)
{
    const Source* source = find_connected(id);
    return source ? source->gamepad : 0;
}

// A removed source's state was cleared when it went, so it reads as released.
bool raw_button_pressed(u64 id, SDL_GamepadButton button)
{
    const Source* source = find_source_record(id);
    // The unsigned comparison rejects negative buttons as well, and keeps the shift below within
    // the 64 bits.
    if (!source || u32(button) > 25)
        return false;
    // For button 3 the mask is shifted right by three, leaving its bit lowest.
    return source->state.buttons >> u32(button) & 1;
}

float raw_axis(u64 id, SDL_GamepadAxis axis)
{
    const Source* source = find_source_record(id);
    if (!source || u32(axis) > 5)
        return 0.f;
    return source->state.axes[u32(axis)];
}

std::optional<SensorSample> raw_sensor(u64 id, SensorKind kind)
{
    // Unlike buttons and axes, samples are read from connected sources only. The result is also
    // empty until a first sample of that kind has arrived.
    const Source* source = find_connected(id);
    if (!source || u32(kind) >= kSensorKinds)
        return std::nullopt;
    return source->state.sensors[u32(kind)];
}

InputSource create_source(InputSource::Kind kind, std::string_view name)
{
    // Added directly rather than through run_mutation, so the id is valid on return even when a
    // layer callback makes the call.
    Source& source = g_router.add_source(kind, InputSource::Origin::Virtual, name);
    broadcast(source, InputEvent::SourceChanged::Change::Added);
    // Copied before drain, so the result does not depend on what the pending changes do to the
    // source.
    const InputSource info = source.info;
    drain();
    return info;
}

void destroy_source(u64 id)
{
    // Built-in sources and SDL gamepads are left alone, whoever asks.
    const Source* source = find_source_record(id);
    if (source && source->info.origin == InputSource::Origin::Virtual)
        remove_source(id);
}

namespace detail {

InputSource add_gamepad(u32 instance, std::string_view name, const SourceState& initial)
{
    // Adding a known instance again ignores the new name and state and sends no second Added.
    if (const Source* known = find_platform_gamepad(instance))
        return known->info;
    Source& source = g_router.add_source(InputSource::Kind::Gamepad, InputSource::Origin::Platform, name);
    // The instance and state are filled in before the broadcast, so a layer reacting to Added can
    // already look up the gamepad and read its buttons.
    source.gamepad = instance;
    source.state = initial;
    broadcast(source, InputEvent::SourceChanged::Change::Added);
    const InputSource info = source.info;
    drain();
    return info;
}

void remove_gamepad(u32 instance)
{
    if (const Source* source = find_platform_gamepad(instance))
        remove_source(source->info.id);
}

void remap_gamepad(u32 instance)
{
    Source* source = find_platform_gamepad(instance);
    if (!source)
        return;
    broadcast(*source, InputEvent::SourceChanged::Change::Remapped);
    drain();
}

}  // namespace detail

}  // namespace lumen::input
