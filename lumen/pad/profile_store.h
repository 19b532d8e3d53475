// The profiles' state and the steps their units share; private to lumen/pad.
// Everything here belongs to the main thread.
#pragma once

#include <array>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles.h"

namespace lumen::pad::detail {

using EffectiveMap = std::map<std::string, std::vector<Binding>>;

struct Store {
    std::array<Profile, 4> keyboards;
    std::list<Profile> controllers;  // most recently used first
    std::array<PortPreference, 4> preferences{PortPreference{PortPreference::State::Auto, {}}};
    std::array<u64, 4> assigned{};  // gamepad source on each port, 0 for none
    u64 generation = 1;
    std::array<std::vector<Binding>, 4> keyboardDefaults;
    std::vector<Binding> controllerDefaults;
    std::map<u64, ControllerIdentity> identities;  // by source
    std::map<u64, int> playerIndices;              // by source: the SDL player index last given
    std::filesystem::path directory;               // of input.json; empty: never load or save
    std::optional<LegacyMigration> migration;
    // The last load found an input.json it could not read: the next save
    // keeps a copy of it before replacing it.
    bool keepUnreadable = false;
    bool loaded = false;
};

extern Store g_store;

// Without the one-time initialisation; the callers run it.
Profile* find_profile(const ProfileTarget& target);
// The defaults of the target grouped by control name, overrides applied.
EffectiveMap effective(const ProfileTarget& target, const Profile& profile);
// Input kind fitting the target, codes in range, finite values in range.
bool valid_binding(const ProfileTarget& target, const Binding& binding);

}  // namespace lumen::pad::detail
