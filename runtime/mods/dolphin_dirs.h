// Where a Dolphin emulator installation of this user keeps its files on
// Linux: its user folders (memory cards, texture packs, game settings), the
// configuration folder of each, and the Sys folder it ships. Only looked at:
// nothing here creates or changes a file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rt::mods {

// The Flatpak application folder, relative to the home folder.
inline constexpr const char* kFlatpak = ".var/app/org.DolphinEmu.dolphin-emu";

// The XDG base folder of the variable, else HOME joined with the fallback.
std::filesystem::path xdg(const char* variable, const char* fallback);
// QX_DOLPHIN_DIR alone when it is set (even empty); else the XDG data
// folder's, the Flatpak's and the old single-folder layout's, each kept when
// it is a folder holding "Config", "GC" or "Load" and not one seen before.
std::vector<std::filesystem::path> dolphinUserDirs();
std::filesystem::path configDirOf(const std::filesystem::path& user);
// For each user folder, in the same order, its configuration folder.
std::vector<std::string> dolphinConfigDirs();

// The places a Dolphin package puts its Sys folder, in the order they are tried.
std::vector<std::filesystem::path> sysFolderCandidates();
// The first candidate with a "GameSettings" folder; empty when none.
std::string chooseSysFolder(const std::vector<std::filesystem::path>& candidates);

}  // namespace rt::mods
