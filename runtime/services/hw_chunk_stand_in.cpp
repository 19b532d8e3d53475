// FIXME: the device registers' chunk, "HW  ", holds only its tag until the
// hardware layer writes its own; delete this file when it does.
#include "runtime/state.h"

namespace rt {

void hwSaveState(state::Writer& w) { w.tag("HW  "); }
void hwLoadState(state::Reader& r) { r.tag("HW  "); }

}  // namespace rt
