// What a Dolphin installation holds of this game: its saves (in GCI folders
// and raw card images), its cheat codes (game-settings files) and its
// texture packs (load folders). Only reads; never fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/game/codes.h"
#include "runtime/types.h"

namespace rt::mods {

struct DolphinSave {
    std::string cardLabel;  // "Dolphin's card A", or "Dolphin's card A (MemoryCardA.USA.raw)"
    std::string savedAt;    // UTC, "%Y-%m-%d %H:%M"
    std::string path;       // the GCI file or card image it came from
    std::vector<u8> gci;
    u32 modTime = 0;  // seconds since 2000-01-01 00:00:00 UTC
};

struct DolphinPack {
    std::string folder;
    std::string name;  // also its folder's name under the textures folder
    u64 fileCount = 0;
    u64 byteCount = 0;
    bool installed = false;  // every file is already in the textures folder with the same size
};

struct DolphinScan {
    bool found = false;
    std::string userFolder;
    std::string sysFolder;
    std::vector<DolphinSave> saves;  // newest first
    std::vector<DolphinPack> packs;
    std::vector<Code> codes;
};

DolphinScan scanDolphin();

// A card image's path, and the same name with ".USA" before its extension
// unless it holds ".usa" already (Dolphin names region-specific cards so).
std::vector<std::filesystem::path> rawCardNames(const std::filesystem::path& p);

// A pack's files: regular files below the folder; a link counts only when it
// leads to a file inside the pack. The walk keeps what it found before an error.
struct PackFile {
    std::filesystem::path path;
    std::filesystem::path relative;
    u64 size;
};
std::vector<PackFile> packFiles(const std::filesystem::path& folder);
// A pack's name must name one folder inside the textures folder.
bool plainFolderName(const std::string& name);

// Reads a regular file of at most 64 MiB whole; false leaves out untouched.
bool readFile(const std::filesystem::path& path, std::vector<u8>& out);

}  // namespace rt::mods
