// Finding a Dolphin installation. Every query that fails counts as absence:
// a missing or unreadable folder only makes a candidate drop out.
#include "runtime/mods/dolphin_dirs.h"

#include <sys/stat.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace rt::mods {
namespace {

// Builds lists of possible folders and filters them by what is on disk. dolphinUserDirs takes its
// candidates from the environment and drops those that lack a known subfolder or repeat an earlier
// one. configDirOf turns each accepted folder into its configuration folder, and chooseSysFolder
// takes the first fitting entry of sysFolderCandidates. No state is kept, so each call looks at
// the environment and the disk afresh.
constexpr const char* kFlatpakSysTail = "/current/active/files/share/dolphin-emu/sys";
constexpr const char* kFlatpakId = "org.DolphinEmu.dolphin-emu";

fs::path home()
{
    const char* h = std::getenv("HOME");
    return h ? fs::path(h) : fs::path();
}

// Looks at the entry itself rather than where it leads, so a link counts even when its target is
// gone.
bool present(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool isDir(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

struct FileId {
    dev_t device;
    ino_t inode;
};

}  // namespace

fs::path xdg(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && *value)
        return value;
    const char* h = std::getenv("HOME");
    return h ? fs::path(h) / fallback : fs::path(fallback);
}

std::vector<fs::path> dolphinUserDirs()
{
    std::vector<fs::path> candidates;
    if (const char* dir = std::getenv("QX_DOLPHIN_DIR")) {
        candidates.push_back(dir);
    } else {
        candidates.push_back(xdg("XDG_DATA_HOME", ".local/share") / "dolphin-emu");
        candidates.push_back(home() / kFlatpak / "data/dolphin-emu");
        candidates.push_back(home() / ".dolphin-emu");
    }
    std::vector<fs::path> accepted;
    std::vector<FileId> seen;
    for (const fs::path& c : candidates) {
        if (c.empty() || !isDir(c) || !(present(c / "Config") || present(c / "GC") || present(c / "Load")))
            continue;
        // stat follows links, so a folder reached by two paths gives the same device and inode and
        // is listed once, under the earlier candidate. Inode numbers are unique only within one
        // device, hence the pair.
        struct stat st {};
        if (::stat(c.c_str(), &st) != 0)
            continue;
        bool duplicate = false;
        for (const FileId& id : seen)
            duplicate = duplicate || (id.device == st.st_dev && id.inode == st.st_ino);
        if (duplicate)
            continue;
        seen.push_back({st.st_dev, st.st_ino});
        accepted.push_back(c);
    }
    return accepted;
}

fs::path configDirOf(const fs::path& user)
{
    if (present(user / "Config"))
        return user / "Config";
    if (user.string().find(kFlatpak) != std::string::npos) {
        fs::path folder = user.lexically_normal();
        // A trailing slash survives normalising and would use up one parent_path step.
        // ".../org.DolphinEmu.dolphin-emu/data/dolphin-emu/" first loses the slash, then two steps
        // up leave ".../org.DolphinEmu.dolphin-emu", which gets "config/dolphin-emu".
        if (!folder.has_filename())
            folder = folder.parent_path();
        return folder.parent_path().parent_path() / "config/dolphin-emu";
    }
    return xdg("XDG_CONFIG_HOME", ".config") / "dolphin-emu";
}

std::vector<std::string> dolphinConfigDirs()
{
    std::vector<std::string> dirs;
    for (const fs::path& user : dolphinUserDirs())
        dirs.push_back(configDirOf(user).string());
    return dirs;
}

std::vector<fs::path> sysFolderCandidates()
{
    return {
        "/usr/share/dolphin-emu/sys",
        "/usr/local/share/dolphin-emu/sys",
        std::string("/var/lib/flatpak/app/") + kFlatpakId + kFlatpakSysTail,
        (home() / ".local/share/flatpak/app/").string() + kFlatpakId + kFlatpakSysTail,
    };
}

std::string chooseSysFolder(const std::vector<fs::path>& candidates)
{
    for (const fs::path& c : candidates)
        if (isDir(c / "GameSettings"))
            return c.string();
    return {};
}

}  // namespace rt::mods
