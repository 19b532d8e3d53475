// The hook of the console library's OSLink: it logs where the game module
// landed, lets the guest's own OSLink link it, and tells whoever watches the
// game's code where the module and its bss are.
#pragma once

#include "runtime/ctx.h"

namespace rt {

// Called after every link with the module's header address and its bss.
using ModuleLinkedHandler = void (*)(u32 module, u32 bss);
void setModuleLinkedHandler(ModuleLinkedHandler handler);

}  // namespace rt
