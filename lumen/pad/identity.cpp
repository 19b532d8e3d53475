/*
 * Builds a controller's identity from what SDL reports and scores a stored identity against a live
 * one. Identities are cached per source in the shared g_store, and an entry is dropped when its
 * source is looked up without a gamepad. The port is left unset here, although match compares it
 * for adapters.
 */
#include "lumen/pad/identity.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_guid.h>

#include <algorithm>

#include "lumen/input/sources.h"
#include "lumen/pad/profile_store.h"

namespace lumen::pad {

namespace detail {

namespace {

constexpr u16 kGameCubeAdapterVendor = 0x057E;
constexpr u16 kGameCubeAdapterProduct = 0x0337;

}  // namespace

std::string normalize_serial(std::string serial)
{
    std::erase_if(serial, [](char c) { return c == '-' || c == ':'; });
    for (char& c : serial) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return serial;
}

bool is_gamecube_adapter(const ControllerIdentity& identity)
{
    return identity.vid == kGameCubeAdapterVendor && identity.pid == kGameCubeAdapterProduct;
}

int match(const ControllerIdentity& stored, const ControllerIdentity& live)
{
    if (stored.guid.empty())
        return 0;
    // The adapter's four ports are one device to SDL: only the port tells them apart.
    if (is_gamecube_adapter(stored) && (stored.port || live.port) && stored.port != live.port)
        return 0;
    // Two missing serials must not count as equal, or different devices with the same vendor and
    // product would score 1 below.
    const bool serialsEqual =
        !stored.serial.empty() && normalize_serial(stored.serial) == normalize_serial(live.serial);
    if (stored.guid == live.guid)
        return serialsEqual || stored.serial.empty() ? 2 : 0;
    return serialsEqual && stored.vid == live.vid && stored.pid == live.pid ? 1 : 0;
}

}  // namespace detail

std::optional<ControllerIdentity> controller_identity(u64 source)
{
    detail::Store& s = detail::g_store;
    const u32 instance = input::gamepad_for_source(source);
    // Forgetting the player index together with the identity lets a later gamepad on this source
    // start afresh.
    if (instance == 0) {
        s.identities.erase(source);
        s.playerIndices.erase(source);
        return std::nullopt;
    }
    if (const auto it = s.identities.find(source); it != s.identities.end())
        return it->second;
    SDL_Gamepad* gamepad = SDL_GetGamepadFromID(instance);
    // This failure is not cached, so the next call asks SDL again.
    if (!gamepad)
        return std::nullopt;

    ControllerIdentity identity;
    // 32 hex digits and the terminating null.
    char guid[33];
    SDL_GUIDToString(SDL_GetJoystickGUID(SDL_GetGamepadJoystick(gamepad)), guid, sizeof guid);
    identity.guid = guid;
    const char* serial = SDL_GetGamepadSerial(gamepad);
    identity.serial = detail::normalize_serial(serial ? serial : "");
    identity.vid = SDL_GetGamepadVendor(gamepad);
    identity.pid = SDL_GetGamepadProduct(gamepad);
    const char* name = SDL_GetGamepadName(gamepad);
    identity.name = name ? name : "Controller";
    s.identities.emplace(source, identity);
    return identity;
}

}  // namespace lumen::pad
