// What the menu pages call in the layers beside them: the self-update, the
// Discord presence, the renderer's colour correction and the texture packs.
// Tests put their own in place.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt::gfx {

// A copy of the update service's state.
struct UpdateStatus {
    int state = 0;  // 3 newer known, 4 downloading, 5 installing, 6 installed, 7 failed, 8 updated
    std::string newVersion;
    std::string fromVersion;
    std::string releaseUrl;
    std::string error;
    u64 bytesDone = 0;
    u64 bytesTotal = 0;
    bool canReplace = false;  // this copy of the program can replace itself
};

struct PageLinks {
    UpdateStatus (*updateStatus)();
    void (*updateInstall)();
    void (*updateCheck)();
    std::string (*discordStatusText)();
    void (*setColorCorrection)(float strength);
    // Texture packs: 1 when the folder is a pack of this game, 2 when it
    // holds one (its folder name into packName), else 0; the packs switched
    // on or off; the textures loaded from the chosen folder.
    int (*textureFolderKind)(const std::string& folder, std::string& packName);
    void (*setTexturesEnabled)(bool on);
    u64 (*chosenFolderTextures)();
};

PageLinks& pageLinks();

}  // namespace rt::gfx
