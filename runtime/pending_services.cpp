// FIXME: stand-ins of the layers that are not built yet (see the header).
#include "runtime/pending_services.h"

#include "runtime/log.h"

namespace rt {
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
namespace gfx {
bool init(int, char**, std::string&, const std::string&) { return false; }
}
}  // namespace rt
