// File mods: folders inside the mods folder whose files take the place of
// the disc's files of the same path. The list of mods with each one's on/off
// switch (kept in the setting mods_off), and the overlay that lays the files
// of the mods that are on over every read of the disc in the drive.
#pragma once

#include <string>
#include <vector>

#include "disc/image.h"
#include "runtime/types.h"

namespace rt::filemods {

// One mod as the menu shows it.
struct Mod {
    std::string name;
    bool on = true;
    u64 files = 0;
    u64 replacing = 0;  // of its files, how many replace a disc file (last overlay built)
    u64 bytes = 0;
};

// QX_MODS_DIR (with a trailing "/"), else the user folder's "mods/"; empty
// when there is no user folder, and in an automated run.
std::string modsDir();
void init();
std::vector<Mod> list();
void setOn(const std::string& name, bool on);
bool changedSinceStart();
// Rescans the mods folder, at most once every 2 seconds, until the game starts.
void refresh();
void gameStarted();

// The disc as the game is to see it: the disc's bytes, with the file table's
// entries of replaced files pointing into a region from 0x60000000 that
// holds the mods' files. Called with the drive's image mutex held.
bool read(disc::Image& image, int disc, u64 offset, void* dst, u32 length);
// The whole replacement of a disc file ("/Audio/Track.adp" and
// "audio/track.adp" name the same one); false when the disc's overlay is not
// built or does not replace it.
bool replacement(int disc, const std::string& path, std::string& out);

// The first byte of the region that holds replaced files.
constexpr u64 kVirtualBase = 0x60000000;

}  // namespace rt::filemods
