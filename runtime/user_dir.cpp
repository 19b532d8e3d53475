// The user folder: the desktop's per-user data folder for "Quellbrook Recomp".
#include "runtime/user_dir.h"

#include <sys/stat.h>

#include <cstdlib>

namespace rt::mods {

std::string userDir()
{
    static const std::string s_dir = [] {
        std::string base;
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
            base = xdg;
        else if (const char* home = std::getenv("HOME"); home && *home)
            base = std::string(home) + "/.local/share";
        else
            return std::string();
        // Create each level, as a preference-path lookup does.
        for (size_t at = 1; at <= base.size(); ++at)
            if (at == base.size() || base[at] == '/')
                mkdir(base.substr(0, at).c_str(), 0700);
        const std::string dir = base + "/Quellbrook Recomp/";
        mkdir(dir.c_str(), 0700);
        struct stat st {};
        return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
    }();
    return s_dir;
}

}  // namespace rt::mods
