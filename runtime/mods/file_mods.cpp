// The mods folder: which mods there are, which files each holds under which
// disc path, and which are switched off.
#include "runtime/mods/file_mods.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "runtime/events.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/mods/mod_list.h"
#include "runtime/user_dir.h"

namespace fs = std::filesystem;

namespace rt::filemods {
namespace {

// Keeps the list of mod folders in step with the disk and with the mods_off setting. scan rebuilds
// s_mods, walkMod fills in each mod's files, and init, refresh, list and setOn work on that list
// under s_mutex. Until gameStarted is called, a changed folder or switch discards the overlays;
// afterwards the list is no longer rescanned and a switch only sets s_changed. s_replacing runs
// parallel to s_mods, index by index.
constexpr u64 kRescanTicks = 81'000'000;  // 2 seconds of the time base

std::mutex s_mutex;
std::vector<ModFolder> s_mods;
std::vector<u64> s_replacing;
bool s_started = false;
bool s_changed = false;

// u8string gives UTF-8 on any platform, but in a character type that std::string does not accept,
// so the bytes are copied over.
std::string u8str(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::vector<std::string> offList()
{
    std::vector<std::string> names;
    const std::string& text = settings::get().mods_off;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('|', start);
        if (end == std::string::npos)
            end = text.size();
        // "A|B" gives two names; the test drops empty pieces, so an empty setting switches nothing
        // off.
        if (end > start)
            names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Every regular file below the root under its key; the walk keeps what it
// found before an error, and does not go through links to folders.
void walkMod(ModFolder& mod)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(mod.dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc))
            continue;
        // The key is the path below the mod's root with "/" between folders and ASCII letters
        // lowered, so "Audio/Track.adp" is filed as "audio/track.adp". Two files whose names
        // differ only in case share a key, and the one walked later stays.
        const std::string key = lowered(fs::relative(it->path(), mod.dir, fileEc).generic_string());
        if (fileEc || key.empty())
            continue;
        const u64 size = it->file_size(fileEc);
        mod.files[key] = it->path();
        // A file whose size cannot be read stays in the list and adds nothing to the sum.
        mod.bytes += fileEc ? 0 : size;
    }
}

bool inPriorityOrder(const ModFolder& a, const ModFolder& b)
{
    const std::string la = lowered(a.name), lb = lowered(b.name);
    // Lowered names decide first, so "alpha" comes before "Beta". The exact name settles ties such
    // as "Mod" and "mod", which keeps the order independent of how the folder happens to be
    // listed.
    return la != lb ? la < lb : a.name < b.name;
}

// The caller must hold s_mutex. The list is cleared first, so a folder that is missing or not
// configured leaves no mods.
void scan()
{
    s_mods.clear();
    std::error_code ec;
    const fs::path folder = modsDir();
    if (!folder.empty() && fs::is_directory(folder, ec)) {
        const std::vector<std::string> off = offList();
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code entryEc;
            const std::string name = u8str(it->path().filename());
            if (name.empty() || name[0] == '.' || !it->is_directory(entryEc))
                continue;
            ModFolder mod;
            mod.name = name;
            mod.on = std::find(off.begin(), off.end(), name) == off.end();
            mod.dir = it->path();
            // A mod may keep its files in a "files" subfolder. The root then moves there, so that
            // "files/" does not become part of the keys.
            if (fs::is_directory(mod.dir / "files", entryEc))
                mod.dir /= "files";
            walkMod(mod);
            s_mods.push_back(std::move(mod));
        }
        std::sort(s_mods.begin(), s_mods.end(), inPriorityOrder);
    }
    // Must follow every rebuild of s_mods, as the counts are matched to the mods by index.
    s_replacing.assign(s_mods.size(), 0);
}

// A mod "A" with 3 files of 1200 bytes in total adds "A/3/1200;". refresh compares this text from
// before and after a scan to see whether the overlays are out of date.
std::string signature()
{
    std::string text;
    for (const ModFolder& m : s_mods)
        text += m.name + "/" + std::to_string(m.files.size()) + "/" + std::to_string(m.bytes) + ";";
    return text;
}

}  // namespace

// These hand out the shared objects themselves. The mutex must be held while the lists are used,
// since a rescan clears and refills them.
std::mutex& modsMutex() { return s_mutex; }
std::vector<ModFolder>& modFolders() { return s_mods; }
std::vector<u64>& replacingCounts() { return s_replacing; }

std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string modsDir()
{
    // The variable is looked at before the check for an automated run, so such a run can still be
    // given mods. An empty value counts as unset.
    if (const char* dir = std::getenv("QX_MODS_DIR"); dir && *dir) {
        std::string value = dir;
        if (value.back() != '/' && value.back() != '\\')
            value += '/';
        return value;
    }
    // An automated run keeps away from the user's files.
    if (mods::automatedRun())
        return {};
    const std::string user = mods::userDir();
    return user.empty() ? std::string() : user + "mods/";
}

void init()
{
    std::lock_guard lock(s_mutex);
    scan();
    if (s_mods.empty())
        return;
    std::string names;
    for (const ModFolder& m : s_mods) {
        names += names.empty() ? "" : ", ";
        names += m.name + " (" + (m.on ? "on, " : "off, ") + std::to_string(m.files.size()) + " files)";
    }
    logf("mods", "file mods in %s: %s", modsDir().c_str(), names.c_str());
}

std::vector<Mod> list()
{
    std::lock_guard lock(s_mutex);
    std::vector<Mod> out;
    for (size_t i = 0; i < s_mods.size(); ++i) {
        const ModFolder& m = s_mods[i];
        out.push_back({m.name, m.on, m.files.size(), i < s_replacing.size() ? s_replacing[i] : 0, m.bytes});
    }
    return out;
}

void setOn(const std::string& name, bool on)
{
    {
        std::lock_guard lock(s_mutex);
        // The setting is rebuilt from the scanned list: with A and C off and B on it becomes
        // "A|C". Names of mods that are no longer in the folder drop out of it.
        std::string off;
        for (ModFolder& m : s_mods) {
            if (m.name == name)
                m.on = on;
            if (!m.on)
                off += (off.empty() ? "" : "|") + m.name;
        }
        settings::get().mods_off = off;
    }
    settings::save();
    logf("mods", "file mod %s switched %s%s", name.c_str(), on ? "on" : "off",
         s_started ? " (from the next start)" : "");
    // Once the game runs, its view of the disc has to stay as it is, so the change is only noted.
    // Before that, the overlays are discarded at once.
    if (s_started)
        s_changed = true;
    else
        invalidateOverlays();
}

bool changedSinceStart() { return s_changed; }

void refresh()
{
    static u64 s_last = 0;
    if (s_started)
        return;
    const u64 now = tbNow();
    // 0 means that no scan was made here yet, so the first call always goes through.
    if (s_last != 0 && now - s_last < kRescanTicks)
        return;
    s_last = now;
    std::lock_guard lock(s_mutex);
    // Has to be taken before scan, which overwrites the list it describes.
    const std::string before = signature();
    scan();
    if (signature() != before)
        invalidateOverlays();
}

// Nothing sets the flag back, so from here on refresh returns at once.
void gameStarted() { s_started = true; }

}  // namespace rt::filemods
