// The build's own disc files.
#include "runtime/build_files.h"

namespace rt {

// FIXME: the two hashes of the build's own disc are not known here yet; until
// they are filled in, every disc counts as differing from the build.
RelModule g_relModules[] = {
    {0x7F008000, 0x8054A180, "shared/vtro.rel", 0},
    {0, 0, nullptr, 0},
};

u64 g_dolHash = 0;

}  // namespace rt
