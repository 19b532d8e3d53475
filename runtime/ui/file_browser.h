// A folder browser drawn inside the menu and worked with the controller or
// the keyboard, for machines without a usable system file dialog: in disc
// mode it finds disc images of the game, in texture-folder mode it chooses
// the folder of replacement textures. While open it replaces the rows of
// the page that opened it. Also the path and link helpers the pages share.
// Main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::settings {
struct Settings;
}

namespace rt::gfx {

enum BrowseMode : int { kBrowseTextures = 0, kBrowseDisc = 1 };

struct BrowseEntry {
    std::string name;
    std::string path;
    bool isPack = false;    // a folder that is or holds a texture pack of this game
    bool isImage = false;   // a disc-image file
    bool isUsable = false;  // a usable disc of the game
    int disc = -1;          // 0 disc 1, 1 disc 2, -1 none
    std::string detail;     // the check's description, or why the image is not usable
};

inline int s_browseMode = kBrowseDisc;
inline std::string s_browseDir;
inline std::string s_browseParent;
inline std::vector<BrowseEntry> s_browseList;
inline std::vector<BrowseEntry> s_browsePlaces;
inline std::string s_browseNote;
inline std::string s_browseError;

void browseBegin(int mode, int section, const std::string& folder);
void browseOpen(const std::string& folder);
void pageBrowse(rt::settings::Settings& settings);

// Where the quick places come from; the defaults are the system's.
struct PlaceSources {
    std::string home, downloads, desktop;
    std::string user;                    // the login name, for its mount root
    std::string dataFolder;              // the program's user folder
    std::string mediaRoot = "/run/media";
};
PlaceSources systemPlaces();
std::vector<BrowseEntry> browsePlaces(const PlaceSources& sources);
// The rows' order: usable images first, the disc looked for first among
// them, then other images, then folders; by name without case.
bool browseBefore(const BrowseEntry& a, const BrowseEntry& b, int lookingFor);

std::filesystem::path u8path(const std::string& text);
std::string u8str(const std::filesystem::path& path);
// Normalised, without a trailing separator (the root stays the root).
std::filesystem::path tidyPath(const std::string& text);
// The percent-encoded "file://" link of a folder.
std::string folderLink(const std::string& path);
void openFolder(const std::string& path);
void openUrl(const std::string& url);
// "%.1f GB" from 2^30 bytes up, else "%.0f MB".
std::string gigabytes(u64 bytes);

}  // namespace rt::gfx
