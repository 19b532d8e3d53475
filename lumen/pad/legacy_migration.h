// The binding files of earlier versions (port choices, keyboard bindings and
// one file per configured controller), converted into port preferences,
// keyboard overrides and controller profiles for a configuration folder that
// has no input.json yet.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "lumen/pad/identity.h"

namespace lumen::pad {

struct LegacyMigration {
    std::array<bool, 4> keyboard_enabled{};  // each keyboard record's enabled byte
    // The controller each port had chosen, for ports that had chosen one.
    std::array<std::optional<ControllerIdentity>, 4> port_controllers;
};

namespace detail {

// Applies every old file of the folder that reads whole and appends its path
// to `converted`; a file that fails a check is left alone and not listed.
void migrate_legacy(const std::filesystem::path& folder, std::vector<std::filesystem::path>& converted,
                    LegacyMigration& out);

}  // namespace detail

}  // namespace lumen::pad
