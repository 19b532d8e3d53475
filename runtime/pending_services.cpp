// FIXME: stand-ins of the layers that are not built yet (see the header).
#include "runtime/pending_services.h"

namespace rt {
namespace input {
void init(bool) {}
}
}  // namespace rt
