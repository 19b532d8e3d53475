// Texture packs: folders of replacement textures with "tex1_" file names,
// found in the user folder's "textures/" and in one folder chosen in the
// settings, registered with the renderer's replacement layer, hidden and
// shown by a hotkey, and counted for the performance line.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::mods {

struct PackInfo {
    std::string folder;
    u64 textures = 0;
    bool chosen = false;  // the folder chosen in the settings
};

// What the packs need of the renderer's replacement layer; the renderer
// installs it. Until then nothing is registered and packs count no textures.
struct ReplacementStats {
    u64 boundThisFrame = 0;
    u64 publishedThisFrame = 0;
    u64 publishedBytesThisFrame = 0;
    u64 loading = 0;
};
struct ReplacementLayer {
    // Registers every replacement file of the folder at priority 0; returns
    // a handle of the registrations (for unregister) and their number.
    u64 (*registerFolder)(const std::string& folder, u64& textures);
    void (*unregister)(u64 group);
    void (*clearPrefetched)();
    void (*setPriorityFloor)(int floor);
    void (*prefetch)(u64 budgetBytes);
    ReplacementStats (*stats)();
};
void setReplacementLayer(const ReplacementLayer& layer);

std::string texturesDir();
// The disc-ID (or game-code) folder of dir, then every top-level folder of
// dir that holds a marker file ("GKVEQ9.txt", "GKV.txt", "all.txt") at any depth.
std::vector<std::string> packFolders(const std::string& dir);
// 0: no folder; 1: a pack of this game by its name; 2: a folder holding one
// (out: that pack); 3: any other folder (out: the folder itself).
int textureFolderKind(const std::string& folder, std::string* out);

// Once the renderer exists.
void texturesInit();
void setTexturesEnabled(bool on);
void reloadTextures();
// The hotkey: hides or shows the packs (or turns them on); the toast's text.
std::string toggleTexturesShown();
bool texturesHidden();
const std::vector<PackInfo>& loadedPacks();
u64 loadedTextureCount();
// The first file of that name (letter case ignored) in the loaded packs.
std::string findPackFile(const std::string& name);
// Around the renderer's end of a frame: false just before, true just after.
void textureFrame(bool afterEnd);
std::string textureStats();

// Half the physical memory, or 4 GiB when the system does not say.
u64 prefetchBudget(long pages, long pageSize);

}  // namespace rt::mods
