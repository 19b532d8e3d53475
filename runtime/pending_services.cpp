// FIXME: stand-ins of the layers that are not built yet (see the header).
#include "runtime/pending_services.h"

namespace rt {
namespace input {
void init(bool) {}
}
namespace gfx {
bool init(int, char**, std::string&, const std::string&) { return false; }
}
}  // namespace rt
