// FIXME: stand-ins of the layers that are not built yet (see the header).
#include "runtime/pending_services.h"

#include <cstdlib>

#include "runtime/log.h"

namespace rt {
namespace update {
const char* version()
{
    static const std::string s_version = [] {
        const char* v = std::getenv("QX_UPDATE_VERSION");
        return std::string(v ? v : "1.0.1");
    }();
    return s_version.c_str();
}
void init() {}
}  // namespace update
namespace discord {
void init() {}
}
namespace mods {
int importCommandLine(const std::string&)
{
    logf("mods", "importing from a Dolphin installation is not available in this build");
    return 1;
}
}  // namespace mods
namespace filemods {
void init() {}
}
namespace input {
void init(bool) {}
}
namespace gfx {
bool init(int, char**, std::string&, const std::string&) { return false; }
}
}  // namespace rt
