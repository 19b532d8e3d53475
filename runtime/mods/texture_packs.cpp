// Texture packs: which folders are packs of this game, loading them into
// the renderer's replacement layer in a fixed order (a later pack wins a
// texture both provide), and hiding them behind a priority floor.
#include "runtime/mods/texture_packs.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/user_dir.h"

namespace fs = std::filesystem;

namespace rt::mods {
namespace {

// Packs register at priority 0, so the floor alone decides whether they show: INT_MIN lies below
// every int priority and holds nothing back, while 1 holds back all of them without unregistering
// any.
constexpr int kShowAll = INT_MIN;
constexpr int kHidePacks = 1;  // above the priority every pack is registered at
constexpr u64 kDefaultBudget = 0x100000000ull;

// Fills every slot with a do-nothing function, because the code below calls through the table
// without testing for null. A folder registered here yields handle 0 and no textures.
ReplacementLayer makeNoLayer()
{
    ReplacementLayer l;
    l.registerFolder = [](const std::string&, u64& textures) {
        textures = 0;
        return u64(0);
    };
    l.unregister = [](u64) {};
    l.clearPrefetched = [] {};
    l.setPriorityFloor = [](int) {};
    l.prefetch = [](u64) {};
    l.stats = [] { return ReplacementStats{}; };
    return l;
}

ReplacementLayer s_layer = makeNoLayer();
std::vector<PackInfo> s_packs;
// Runs parallel to s_packs: load() appends to both for each folder and unload() empties both.
std::vector<u64> s_groups;
bool s_lumen = false;
bool s_packsHidden = false;
// The first three are running totals that survive a reload; s_pending is only the latest reading.
u64 s_hits = 0, s_published = 0, s_publishedBytes = 0, s_pending = 0;

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

bool sameText(const std::string& a, const std::string& b) { return lowerAscii(a) == lowerAscii(b); }

bool isMarker(const std::string& name)
{
    const std::string n = lowerAscii(name);
    return n == "gkveq9.txt" || n == "gkv.txt" || n == "all.txt";
}

// The error_code overload makes a path that cannot be examined count as no folder instead of
// throwing.
bool isDir(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

void addFolder(std::vector<std::string>& out, const fs::path& folder)
{
    const std::string text = folder.lexically_normal().string();
    for (const std::string& have : out)
        if (sameText(have, text))
            return;
    out.push_back(text);
}

void unload()
{
    for (u64 group : s_groups)
        s_layer.unregister(group);
    s_layer.clearPrefetched();
    s_groups.clear();
    s_packs.clear();
}

// Starts from nothing each time, so it can be called again while packs are loaded.
void load()
{
    unload();
    std::string root;
    // The environment variable wins outright. An automated run otherwise gets no root folder
    // unless the flag asks for it, though a folder chosen in the settings is still added below.
    if (const char* dir = std::getenv("QX_TEXTURES_DIR"))
        root = dir;
    else if (!automatedRun() || envFlag("QX_TEXTURES"))
        root = texturesDir();

    struct Candidate {
        std::string folder;
        bool chosen;
    };
    std::vector<Candidate> candidates;
    if (!root.empty())
        for (const std::string& folder : packFolders(root))
            candidates.push_back({folder, false});
    const std::string& chosen = settings::get().textures_folder;
    if (!chosen.empty()) {
        std::string folder;
        // The call also redirects folder to the pack inside it: choosing a folder that holds
        // GKVEQ9 registers the GKVEQ9 subfolder.
        if (textureFolderKind(chosen, &folder) != 0)
            candidates.push_back({folder, true});
        else
            logf("mods", "texture folder %s: not found", chosen.c_str());
    }

    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        bool seen = false;
        // The first occurrence keeps its place, so a folder both found under the root and chosen
        // is registered once, without the chosen mark.
        for (size_t j = 0; j < i && !seen; ++j)
            seen = sameText(candidates[j].folder, c.folder);
        if (seen)
            continue;
        u64 textures = 0;
        const u64 group = s_layer.registerFolder(c.folder, textures);
        logf("mods", "texture pack %s: %zu textures%s", c.folder.c_str(), size_t(textures),
             c.chosen ? " (chosen folder)" : "");
        s_groups.push_back(group);
        s_packs.push_back({c.folder, textures, c.chosen});
    }
    if (settings::get().prefetch_textures && !s_packs.empty())
        s_layer.prefetch(prefetchBudget(sysconf(_SC_PHYS_PAGES), sysconf(_SC_PAGESIZE)));
}

// The floor belongs to the layer and outlasts an unload, so flag and floor are reset together;
// otherwise freshly loaded packs could stay hidden.
void showAll()
{
    s_packsHidden = false;
    s_layer.setPriorityFloor(kShowAll);
}

}  // namespace

// Must come before any load: the handles in s_groups mean something only to the layer that issued
// them, and unload() passes them to whichever is installed.
void setReplacementLayer(const ReplacementLayer& layer) { s_layer = layer; }

std::string texturesDir()
{
    const std::string user = userDir();
    return user + "textures/";
}

std::vector<std::string> packFolders(const std::string& dir)
{
    std::vector<std::string> out;
    if (!isDir(dir))
        return out;
    // A trailing slash leaves an empty last element, so "textures/" is cut back to "textures"; a
    // bare root stays as it is.
    fs::path base = fs::path(dir).lexically_normal();
    if (!base.has_filename() && base != base.root_path())
        base = base.parent_path();
    if (isDir(base / "GKVEQ9"))
        addFolder(out, base / "GKVEQ9");
    else if (isDir(base / "GKV"))
        addFolder(out, base / "GKV");
    std::error_code ec;
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fileEc;
        if (!isMarker(it->path().filename().string()) || !it->is_regular_file(fileEc))
            continue;
        const fs::path relative = it->path().lexically_relative(base);
        // A marker needs a folder between it and base: "PackA/x/all.txt" has three elements and
        // adds PackA, while "all.txt" directly in base has one and adds nothing.
        if (std::distance(relative.begin(), relative.end()) >= 2)
            addFolder(out, base / *relative.begin());
    }
    return out;
}

// When the result is 0, out is left untouched; it may also be null when only the kind matters.
int textureFolderKind(const std::string& folder, std::string* out)
{
    if (folder.empty() || !isDir(folder))
        return 0;
    fs::path p = fs::path(folder).lexically_normal();
    if (!p.has_filename() && p != p.root_path())
        p = p.parent_path();
    const std::string last = lowerAscii(p.filename().string());
    std::string found = p.string();
    int kind = 3;
    // The folder's own name is tested before its subfolders, so a pack that contains another GKV
    // folder is still taken as itself.
    if (last == "gkveq9" || last == "gkv") {
        kind = 1;
    } else if (isDir(p / "GKVEQ9")) {
        found = (p / "GKVEQ9").string();
        kind = 2;
    } else if (isDir(p / "GKV")) {
        found = (p / "GKV").string();
        kind = 2;
    }
    if (out)
        *out = found;
    return kind;
}

void texturesInit()
{
    s_lumen = true;
    if (settings::get().custom_textures)
        load();
}

void setTexturesEnabled(bool on)
{
    if (!s_lumen)
        return;
    showAll();
    if (on)
        load();
    else
        unload();
}

// Leaves the floor alone, so packs hidden by the hotkey stay hidden after the reload.
void reloadTextures()
{
    if (s_lumen && settings::get().custom_textures)
        load();
}

// With the setting off, a press turns it on, saves it and loads, even if no pack turns up. Later
// presses only move the floor, so the packs stay registered and the saved setting stays on.
std::string toggleTexturesShown()
{
    if (!s_lumen)
        return "TEXTURE PACKS: NOT AVAILABLE";
    settings::Settings& s = settings::get();
    if (!s.custom_textures) {
        s.custom_textures = true;
        settings::save();
        showAll();
        load();
        logf("mods", "texture packs: turned on by the hotkey");
        return s_packs.empty() ? "NO TEXTURE PACK FOUND" : "TEXTURE PACKS ON";
    }
    if (s_packs.empty())
        return "NO TEXTURE PACK FOUND";
    s_packsHidden = !s_packsHidden;
    s_layer.setPriorityFloor(s_packsHidden ? kHidePacks : kShowAll);
    logf("mods", "texture packs %s by the hotkey", s_packsHidden ? "hidden" : "shown");
    return s_packsHidden ? "TEXTURE PACKS OFF" : "TEXTURE PACKS ON";
}

bool texturesHidden() { return s_packsHidden; }

const std::vector<PackInfo>& loadedPacks() { return s_packs; }

u64 loadedTextureCount()
{
    u64 total = 0;
    for (const PackInfo& p : s_packs)
        total += p.textures;
    return total;
}

// Searches the packs in load order and returns an empty string when none has the file; a folder
// walk that fails just moves on to the next pack.
std::string findPackFile(const std::string& name)
{
    const std::string wanted = lowerAscii(name);
    for (const PackInfo& pack : s_packs) {
        std::error_code ec;
        fs::recursive_directory_iterator it(pack.folder, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code fileEc;
            if (lowerAscii(it->path().filename().string()) == wanted && it->is_regular_file(fileEc))
                return it->path().string();
        }
    }
    return {};
}

void textureFrame(bool afterEnd)
{
    if (s_packs.empty())
        return;
    const ReplacementStats stats = s_layer.stats();
    if (!afterEnd) {
        s_hits += stats.boundThisFrame;
        return;
    }
    // Loads are added up frame by frame, but the number still loading is a level, so it is
    // replaced.
    s_published += stats.publishedThisFrame;
    s_publishedBytes += stats.publishedBytesThisFrame;
    s_pending = stats.loading;
}

std::string textureStats()
{
    // Four counters at their longest need 120 characters with the text, so the line fits. The size
    // is rounded down: 1572864 bytes print as 1 MiB.
    char line[160];
    std::snprintf(line, sizeof line, "replacements: %llu bound, %llu loaded (%llu MiB), %llu loading",
                  (unsigned long long)s_hits, (unsigned long long)s_published,
                  (unsigned long long)(s_publishedBytes / 1048576), (unsigned long long)s_pending);
    return line;
}

u64 prefetchBudget(long pages, long pageSize)
{
    // sysconf returns -1 when it cannot tell. Otherwise the product is taken in 64 bits: 4194304
    // pages of 4096 bytes are 16 GiB, giving 8 GiB.
    if (pages < 1 || pageSize < 1)
        return kDefaultBudget;
    return u64(pages) * u64(pageSize) / 2;
}

}  // namespace rt::mods
