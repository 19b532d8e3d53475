// FIXME: the PowerPC interpreter; until it exists a call into guest code
// without a recompiled function ends the program with its address.
#include "runtime/interp.h"

#include "runtime/log.h"

namespace rt {
namespace {
bool s_codeLoaded = false;
}

void interpret(Ctx& ctx, u32 addr)
{
    fatal("no interpreter for guest code at %08X (from %s, lr=%08X)", addr, describeAddr(ctx.curFn).c_str(), ctx.lr);
}

bool guestCodeLoaded() { return s_codeLoaded; }
void setGuestCodeLoaded(bool loaded) { s_codeLoaded = loaded; }

}  // namespace rt
