// The per-user folder: the preference folder SDL gives the program on Linux
// ($XDG_DATA_HOME, else ~/.local/share, then the program's name), found here
// without SDL so that every layer can name it. A value of XDG_DATA_HOME that
// is empty or relative is ignored, as the XDG convention asks.
#include "runtime/user_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "runtime/log.h"

namespace rt::mods {

bool automatedRun()
{
    return envFlag("QX_BACKGROUND") || envFlag("QX_HEADLESS") || std::getenv("QX_INPUT");
}
namespace {

constexpr const char* kAppName = "Quellbrook Recomp";

// Creates each missing folder of an absolute path ending in '/', owner-only
// like the files inside; an existing folder is left as it is.
bool makeFolders(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        return false;
    }
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string findUserDir()
{
    std::string base;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.local/share";
    }
    if (base.back() != '/')
        base += '/';
    std::string dir = base + kAppName + "/";
    if (!makeFolders(dir))
        return {};
    return dir;
}

}  // namespace

std::string userDir()
{
    static std::once_flag s_once;
    static std::string s_dir;
    std::call_once(s_once, [] { s_dir = findUserDir(); });
    return s_dir;
}

bool portable() { return false; }

std::string userDirNote() { return {}; }

}  // namespace rt::mods
