/*
 * Works out which connected gamepad sits on each of the four ports and passes the result to SDL as
 * player indices. The preferences in g_store are the input and its assigned array is the result.
 * assign collects the gamepads, serves the pinned ports, then the automatic ones, and moves the
 * generation only when the outcome differs. The public setters change a preference, run assign and
 * move the generation themselves, and port_controller runs the pass before it answers, so a device
 * that came or went is taken into account.
 */
#include "lumen/pad/port_assignment.h"

#include <SDL3/SDL_gamepad.h>

#include <algorithm>
#include <vector>

#include "lumen/input/sources.h"
#include "lumen/pad/profile_store.h"

namespace lumen::pad {

namespace detail {

namespace {

using State = PortPreference::State;

// Connected gamepads SDL knows, by ascending source id: every tie-break of
// the pass goes by this order.
std::vector<u64> candidates()
{
    std::vector<u64> ids;
    for (const input::InputSource& source : input::sources()) {
        if (source.kind == input::InputSource::Kind::Gamepad && controller_identity(source.id))
            ids.push_back(source.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The index last given to each source is cached, so a steady assignment makes no SDL calls. With
// assigned {7, 0, 9, 0}, source 9 gets index 2 and an unassigned source 12 gets -1. A gamepad that
// SDL doesn't return stays out of the cache, so the next pass tries it again.
void apply_player_indices(const std::vector<u64>& ids)
{
    Store& s = g_store;
    for (const u64 id : ids) {
        const auto port = std::find(s.assigned.begin(), s.assigned.end(), id);
        const int wanted = port == s.assigned.end() ? -1 : int(port - s.assigned.begin());
        if (const auto it = s.playerIndices.find(id); it != s.playerIndices.end() && it->second == wanted)
            continue;
        SDL_Gamepad* gamepad = SDL_GetGamepadFromID(input::gamepad_for_source(id));
        if (!gamepad)
            continue;
        if (SDL_GetGamepadPlayerIndex(gamepad) != wanted)
            SDL_SetGamepadPlayerIndex(gamepad, wanted);
        s.playerIndices[id] = wanted;
    }
}

}  // namespace

void assign()
{
    Store& s = g_store;
    const std::vector<u64> ids = candidates();
    std::array<u64, 4> chosen{};
    std::vector<u64> taken;
    const auto is_taken = [&](u64 id) { return std::find(taken.begin(), taken.end(), id) != taken.end(); };

    // Pinned ports first, whatever their number, so an automatic port never
    // takes a controller that a pinned port wants.
    for (u32 port = 0; port < 4; ++port) {
        if (s.preferences[port].state != State::Controller)
            continue;
        int best = 0;
        for (const u64 id : ids) {
            // candidates() kept only sources with an identity, so the dereference holds. An
            // adapter is given the number of the port being tried, because its stored identity
            // carries one too.
            ControllerIdentity live = *controller_identity(id);
            if (is_gamecube_adapter(live))
                live.port = port;
            const int score = match(s.preferences[port].identity, live);
            // Only a better score replaces the best, so among equals the lowest id stays, unless
            // the port already has another of them. With ids 5 and 9 scoring alike and 9 assigned,
            // 9 is kept, so identical gamepads don't trade ports.
            if (score > 0 && !is_taken(id) && (score > best || (score == best && id == s.assigned[port]))) {
                chosen[port] = id;
                best = score;
            }
        }
        if (chosen[port] != 0)
            taken.push_back(chosen[port]);
    }

    // An automatic port keeps its gamepad while it stays connected and free.
    for (u32 port = 0; port < 4 && !ids.empty(); ++port) {
        if (s.preferences[port].state != State::Auto)
            continue;
        const u64 current = s.assigned[port];
        if (current != 0 && std::find(ids.begin(), ids.end(), current) != ids.end() && !is_taken(current)) {
            chosen[port] = current;
        } else {
            const auto free = std::find_if(ids.begin(), ids.end(), [&](u64 id) { return !is_taken(id); });
            chosen[port] = free == ids.end() ? 0 : *free;
        }
        if (chosen[port] != 0)
            taken.push_back(chosen[port]);
    }

    if (chosen != s.assigned) {
        s.assigned = chosen;
        ++s.generation;
    }
    apply_player_indices(ids);
}

// The port indexes the array unchecked, so the caller must pass 0 to 3.
void set_legacy_preference(u32 port, PortPreference preference)
{
    g_store.preferences[port] = std::move(preference);
    ++g_store.generation;
}

}  // namespace detail

using namespace detail;

PortPreference port_preference(u32 port)
{
    initialize_profiles();
    if (port > 3)
        return PortPreference{};
    return g_store.preferences[port];
}

u64 port_controller(u32 port)
{
    initialize_profiles();
    assign();
    return port > 3 ? 0 : g_store.assigned[port];
}

bool set_port_controller(u32 port, u64 source)
{
    initialize_profiles();
    assign();
    std::optional<ControllerIdentity> live = controller_identity(source);
    if (port > 3 || !live)
        return false;
    if (is_gamecube_adapter(*live))
        live->port = port;
    Store& s = g_store;
    for (u32 other = 0; other < 4; ++other) {
        // The port that loses the gamepad falls to None rather than Auto, so the pass doesn't hand
        // it another one.
        if (other != port && s.assigned[other] == source)
            s.preferences[other] = PortPreference{};
    }
    s.preferences[port] = PortPreference{PortPreference::State::Controller, std::move(*live)};
    // Set before the pass so that a tie between equally matching gamepads goes to the one just
    // picked.
    s.assigned[port] = source;
    assign();
    // The pass may find assigned already right and leave the generation alone, yet the preference
    // has changed.
    ++s.generation;
    return true;
}

void set_port_auto(u32 port)
{
    initialize_profiles();
    if (port > 3)
        return;
    g_store.preferences[port] = PortPreference{PortPreference::State::Auto, {}};
    assign();
    ++g_store.generation;
}

void clear_port(u32 port)
{
    initialize_profiles();
    if (port > 3)
        return;
    g_store.preferences[port] = PortPreference{};
    assign();
    ++g_store.generation;
}

}  // namespace lumen::pad
