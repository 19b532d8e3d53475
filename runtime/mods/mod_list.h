// The mod list shared by the mods folder scan and the disc overlay, private
// to this folder. Everything here is guarded by modsMutex().
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::filemods {

struct ModFolder {
    std::string name;
    std::filesystem::path dir;  // the mod's root: its folder or its "files" subfolder
    bool on = true;
    std::map<std::string, std::filesystem::path> files;  // lowered disc path: host file
    u64 bytes = 0;
};

std::mutex& modsMutex();
// In priority order: the disc's file goes to the first mod that holds it.
std::vector<ModFolder>& modFolders();
// Per mod, how many of its files the last overlay built replaced.
std::vector<u64>& replacingCounts();
// Both discs' overlays are built again at their next read.
void invalidateOverlays();

// ASCII letters lowered, every other byte kept: the form of disc paths in
// which mods and the disc's file table are matched.
std::string lowered(std::string text);

}  // namespace rt::filemods
