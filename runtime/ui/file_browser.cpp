// The in-menu file browser and the path and link helpers of the pages.
#include "runtime/ui/file_browser.h"

#include <SDL3/SDL_error.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_misc.h>
#include <SDL3/SDL_stdinc.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "runtime/hw/disc_search.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/ui/disc_choice.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_links.h"
#include "runtime/ui/widgets.h"
#include "runtime/user_dir.h"

namespace rt::gfx {
namespace fs = std::filesystem;
namespace {

// Lets the player walk through folders to a disc image or a texture pack folder. browseBegin sets
// the mode, the places and the first folder, and browseOpen reads one folder into the shared
// s_browse values, checking and sorting its entries. pageBrowse draws those values every frame and
// opens another folder only after its last row. A disc image is handed to discPick, a texture
// folder goes into the settings, and either choice closes the browser. Paths are kept as UTF-8
// text and become fs::path only for file system work.
constexpr const char* kImageExtensions[] = {".iso", ".gcm", ".rvz", ".wia"};

// Changes ASCII letters only, so the bytes of other UTF-8 characters pass through untouched and
// the locale plays no part.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Only the last extension counts: "Game.ISO" passes, "game.iso.zip" does not.
bool isImageName(const fs::path& path)
{
    const std::string extension = lower(u8str(path.extension()));
    return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), extension) !=
           std::end(kImageExtensions);
}

// The error code form answers false for a folder that cannot be examined, where the plain form
// would throw.
bool isDirectory(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(u8path(path), ec);
}

// SDL gives null when the system has no such folder. The empty string made of it is refused by
// isDirectory, so that place is simply not listed.
std::string sdlFolder(SDL_Folder folder)
{
    const char* path = SDL_GetUserFolder(folder);
    return path ? path : "";
}

// A place is added once: the same folder reached by another path is not
// offered twice.
struct PlaceList {
    std::vector<BrowseEntry> rows;
    std::vector<fs::path> seen;

    void add(const std::string& name, const std::string& path)
    {
        if (!isDirectory(path))
            return;
        std::error_code ec;
        // Resolving links is what shows two paths to be one folder. The resolved path serves only
        // for the comparison; the row keeps the path as given, and the first name added wins.
        const fs::path canonical = fs::weakly_canonical(tidyPath(path), ec);
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end())
            return;
        seen.push_back(canonical);
        BrowseEntry row;
        row.name = name;
        row.path = u8str(tidyPath(path));
        rows.push_back(std::move(row));
    }
};

// Removable drives are mounted under /run/media/<user>/ or /run/media/.
void addDrives(PlaceList& places, const PlaceSources& sources)
{
    // The user's own folder is read first, then the one above it. With an empty user name both are
    // the same folder, and PlaceList drops the repeats.
    for (const std::string& root : {sources.mediaRoot + "/" + sources.user, sources.mediaRoot}) {
        std::error_code ec;
        fs::directory_iterator it(u8path(root), fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = u8str(it->path().filename());
            std::error_code typeError;
            // The second pass meets the user's folder itself, which holds drives and is not one,
            // so it is skipped.
            if (!it->is_directory(typeError) || name == "root" || name == sources.user)
                continue;
            places.add("SD card / drive: " + name, u8str(it->path()));
        }
    }
}

void noteTextureFolder()
{
    std::string pack;
    // 1 means the open folder is itself a pack, 2 that it holds one, whose name comes back in
    // pack.
    switch (pageLinks().textureFolderKind(s_browseDir, pack)) {
    case 1:
        s_browseNote = "This is a texture pack folder: its textures load.";
        break;
    case 2:
        s_browseNote = "Holds a texture pack: " + pack + " loads.";
        break;
    default:
        s_browseNote = "No GKVEQ9 folder here: open your pack's folder, or use this one only if the pack's files "
                       "are inside it.";
        break;
    }
}

void leave()
{
    leaveBrowser();
    s_scrollToSel = true;
}

// The folder is taken even when no texture is found in it; the status line on the MODS page then
// says so.
void useThisFolder(settings::Settings& settings)
{
    settings.textures_folder = s_browseDir;
    settings.custom_textures = true;
    s_changed = true;
    leave();
    pageLinks().setTexturesEnabled(true);
    const u64 count = pageLinks().chosenFolderTextures();
    s_modsStatus = count > 0 ? std::to_string(count) + " replacement textures loaded from " + s_browseDir
                             : "No replacement textures found in " + s_browseDir + ".";
    logf("menu", "texture folder chosen: %s (%zu textures)", s_browseDir.c_str(), size_t(count));
}

void wrapped(const std::string& text, ImU32 colour)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

void disabled(const char* text)
{
    ImGui::TextDisabled("%s", text);
}

}  // namespace

// A path built from char8_t text is read as UTF-8 on every platform. Built from a plain
// std::string it would follow the system's narrow encoding, which on Windows need not be UTF-8.
fs::path u8path(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

// The reverse of u8path. u8string returns char8_t text, which does not convert to std::string, so
// the bytes are copied over.
std::string u8str(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Removes dot parts and the closing slash: "/a/b/../c/" becomes "/a/c/" and then "/a/c". The root
// stays "/", and empty text stays empty.
fs::path tidyPath(const std::string& text)
{
    const fs::path p = u8path(text).lexically_normal();
    if (!p.has_filename() && p != p.root_path())
        return p.parent_path();
    return p;
}

PlaceSources systemPlaces()
{
    PlaceSources sources;
    sources.home = sdlFolder(SDL_FOLDER_HOME);
    sources.downloads = sdlFolder(SDL_FOLDER_DOWNLOADS);
    sources.desktop = sdlFolder(SDL_FOLDER_DESKTOP);
    const char* user = std::getenv("USER");
    sources.user = user ? user : "";
    sources.dataFolder = mods::userDir();
    return sources;
}

// The order here is the order on the page, and it also settles repeats: a Downloads folder that
// resolves to Home is left out.
std::vector<BrowseEntry> browsePlaces(const PlaceSources& sources)
{
    PlaceList places;
    places.add("Home", sources.home);
    places.add("Downloads", sources.downloads);
    places.add("Desktop", sources.desktop);
    addDrives(places, sources);
    places.add("Quellbrook Recomp's folder", sources.dataFolder);
    return places.rows;
}

// Looking for disc 2 (lookingFor 1), the order is usable images of disc 2, usable images of disc
// 1, other images, then folders, each group by name without regard to case. Equal entries give
// false both ways, as std::sort requires.
bool browseBefore(const BrowseEntry& a, const BrowseEntry& b, int lookingFor)
{
    if (a.isImage != b.isImage)
        return a.isImage;
    if (a.isImage && a.isUsable != b.isUsable)
        return a.isUsable;
    if (a.isUsable && b.isUsable && a.disc != b.disc)
        return a.disc == lookingFor;
    return SDL_strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
}

void browseBegin(int mode, int section, const std::string& folder)
{
    s_browseMode = mode;
    s_browseSection = section;
    // Saved before browseOpen sets the section's selection to 0, or the row to return to would be
    // lost.
    s_browseReturnRow = s_rowSel[section];
    const PlaceSources sources = systemPlaces();
    s_browsePlaces = browsePlaces(sources);
    // The first folder that exists is used: the one asked for, Downloads, Home, and the root as
    // the last resort.
    std::string start = "/";
    if (isDirectory(folder))
        start = folder;
    else if (isDirectory(sources.downloads))
        start = sources.downloads;
    else if (isDirectory(sources.home))
        start = sources.home;
    s_browsing = true;
    browseOpen(start);
}

// Needs s_browseMode, s_browseSection and, for discs, s_browseDisc set beforehand. It replaces the
// whole list, so no reference into the old one may be used afterwards.
void browseOpen(const std::string& folder)
{
    const fs::path p = tidyPath(folder);
    s_browseDir = u8str(p);
    // The root has nothing below its root part, so its parent is left empty, which hides the UP
    // row and stops the clear button there. For "/home" the parent is "/".
    s_browseParent = p.has_relative_path() ? u8str(p.parent_path()) : "";
    s_browseList.clear();
    s_browseError.clear();

    std::error_code ec;
    fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = u8str(it->path().filename());
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code typeError;
        BrowseEntry row;
        row.name = name;
        row.path = u8str(it->path());
        if (it->is_directory(typeError)) {
            std::string pack;
            row.isPack = s_browseMode == kBrowseTextures && pageLinks().textureFolderKind(row.path, pack) != 0;
            s_browseList.push_back(std::move(row));
        } else if (s_browseMode == kBrowseDisc && it->is_regular_file(typeError) && isImageName(it->path())) {
            std::string what;
            int disc = -1;
            // Each image is checked once as the folder is read, not on every frame. disc stays -1
            // unless the check names a disc; the row's help text is then the problem instead of
            // the description.
            const std::string problem = discProblem(row.path, &what, &disc);
            row.isImage = true;
            row.isUsable = disc >= 0;
            row.disc = disc;
            row.detail = disc >= 0 ? what : problem;
            s_browseList.push_back(std::move(row));
        }
    }
    // An error part way through keeps the entries already read.
    if (ec)
        s_browseError = "Cannot read this folder: " + ec.message();

    const int lookingFor = s_browseDisc;
    std::sort(s_browseList.begin(), s_browseList.end(),
              [lookingFor](const BrowseEntry& a, const BrowseEntry& b) { return browseBefore(a, b, lookingFor); });
    // The old row number belonged to the previous folder's list.
    s_rowSel[s_browseSection] = 0;
    s_scrollToSel = true;
    if (s_browseMode == kBrowseTextures)
        noteTextureFolder();
}

void pageBrowse(settings::Settings& settings)
{
    const bool discMode = s_browseMode == kBrowseDisc;
    // Opened after every row is drawn: the lists never change under the rows.
    std::string pending;

    heading(!discMode ? "CHOOSE A TEXTURE PACK FOLDER" : s_browseDisc == 0 ? "FIND DISC 1" : "FIND DISC 2");
    wrapped(s_browseDir, kMidGreen);

    if (!discMode && folderRow("Use this folder", "SELECT", s_browseNote.c_str(), kAccent)) {
        useThisFolder(settings);
        // The browser has been left, so the rest of the page is not drawn.
        return;
    }
    if (!s_browseParent.empty() &&
        folderRow(".. (parent folder)", "UP", "Back up one folder (X / Backspace too).", kText))
        pending = s_browseParent;

    if (discMode) {
        heading("DISC IMAGES");
        const bool anyImage =
            std::any_of(s_browseList.begin(), s_browseList.end(), [](const BrowseEntry& e) { return e.isImage; });
        if (!anyImage)
            disabled("No .iso, .gcm, .rvz or .wia files here.");
        if (!s_discError.empty())
            wrapped(s_discError, kAccent);
        for (size_t i = 0; i < s_browseList.size(); ++i) {
            const BrowseEntry& e = s_browseList[i];
            if (!e.isImage)
                continue;
            const char* button = !e.isUsable ? "NOT THIS ONE" : e.disc == 0 ? "DISC 1" : "DISC 2";
            const ImU32 colour = !e.isUsable ? kDim : e.disc == s_browseDisc ? kAccent : kMidGreen;
            ImGui::PushID(int(i));
            const bool activated = folderRow(e.name.c_str(), button, e.detail.c_str(), colour);
            ImGui::PopID();
            // A refused image keeps the browser open, and the reason in s_discError appears above
            // the images.
            if (activated && discPick(e.path, s_browseDisc)) {
                leave();
                return;
            }
        }
    }

    heading("FOLDERS");
    const bool anyFolder =
        std::any_of(s_browseList.begin(), s_browseList.end(), [](const BrowseEntry& e) { return !e.isImage; });
    // The read error takes the place of the "no folders" text, so an unreadable folder is not
    // mistaken for an empty one.
    if (!anyFolder)
        disabled(s_browseError.empty() ? "No folders here." : s_browseError.c_str());
    for (size_t i = 0; i < s_browseList.size(); ++i) {
        const BrowseEntry& e = s_browseList[i];
        if (e.isImage)
            continue;
        // Images and folders share one list, so its index gives every row of the two sections an
        // ID of its own.
        ImGui::PushID(int(i));
        const bool activated =
            e.isPack ? folderRow(e.name.c_str(), "TEXTURE PACK",
                                 "A Quellbrook texture pack (GKVEQ9): open it, then Use this folder.", kAccent)
                     : folderRow(e.name.c_str(), "OPEN", "Open this folder.", kDim);
        ImGui::PopID();
        if (activated)
            pending = e.path;
    }

    heading("PLACES");
    for (size_t i = 0; i < s_browsePlaces.size(); ++i) {
        const BrowseEntry& place = s_browsePlaces[i];
        ImGui::PushID(int(1000 + i));
        if (folderRow(place.name.c_str(), "GO", place.path.c_str(), kDim))
            pending = place.path;
        ImGui::PopID();
    }

    // Comes after the rows, so going up wins over a row activated in the same frame.
    if (s_in.clear && !s_browseParent.empty())
        pending = s_browseParent;
    if (!pending.empty())
        browseOpen(pending);
}

std::string folderLink(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string link = "file://";
    for (char ch : path) {
        // Unsigned, because a plain char can be negative from 128 up and c >> 4 would then index
        // outside kHex.
        const unsigned char c = ch == '\\' ? '/' : static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
        if (keep) {
            link += char(c);
        } else {
            link += '%';
            link += kHex[c >> 4];
            link += kHex[c & 0xF];
        }
    }
    return link;
}

// A failure only reaches the log; the caller is not told.
void openUrl(const std::string& url)
{
    if (SDL_OpenURL(url.c_str()))
        logf("menu", "opened %s", url.c_str());
    else
        logf("menu", "cannot open %s: %s", url.c_str(), SDL_GetError());
}

void openFolder(const std::string& path)
{
    openUrl(folderLink(path));
}

// Units are powers of 1024, with one decimal from 1 GB up: 1,610,612,736 bytes give "1.5 GB" and
// 734,003,200 give "700 MB".
std::string gigabytes(u64 bytes)
{
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    constexpr double kMiB = 1024.0 * 1024.0;
    char text[32];
    if (double(bytes) >= kGiB)
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / kGiB);
    else
        std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / kMiB);
    return text;
}

}  // namespace rt::gfx
