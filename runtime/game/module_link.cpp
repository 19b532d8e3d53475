// OSLink replaced: the guest links the module, the host watches.
#include "runtime/game/module_link.h"

#include "guest/functions.h"
#include "runtime/build_files.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/symbols.h"

namespace rt {
namespace {
ModuleLinkedHandler s_linked = nullptr;
}

void setModuleLinkedHandler(ModuleLinkedHandler handler) { s_linked = handler; }

// r3: the module's header in guest memory, r4: the bss the boot program
// allocated for it; the result is what the guest's OSLink returns.
void hle_OSLink(Ctx& ctx)
{
    static const GuestFn orig = hookedBody("OSLink");
    const u32 module = ctx.gpr[3];
    const u32 bss = ctx.gpr[4];
    const u32 id = rd32(module);
    logf("boot", "OSLink: module %u at %08X, bss %08X (%u bytes)", id, module, bss, rd32(module + 0x20));
    bool known = false;
    for (const RelModule* row = g_relModules; row->path; ++row)
        known = known || row->module == module;
    // Calls into a module linked elsewhere find no recompiled function and
    // go to the interpreter through the dispatch.
    if (!known)
        logf("boot", "module %u at %08X is not recompiled: it runs in the interpreter", id, module);
    orig(ctx);
    if (s_linked)
        s_linked(module, bss);
}

}  // namespace rt

void rt::f_8002148C(rt::Ctx& ctx) { rt::toHook(ctx, 0x8002148C, idx::f_8002148C, rt::hle_OSLink); }
