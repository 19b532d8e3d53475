// Guest symbol lookup and the hook convention shared by every replacement.
#include <cstring>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/symbols.h"

namespace rt {

// Scans linearly up to the row with a null name; the first match wins. Callers treat 0 as "no such
// symbol".
u32 gameSym(const char* name)
{
    for (const SymName* row = g_symNames; row->name; ++row)
        if (std::strcmp(row->name, name) == 0)
            return row->addr;
    return 0;
}

GuestFn hookedBody(const char* guestName)
{
    const u32 addr = gameSym(guestName);
    // A zero address skips lookupOrig, so an unknown name and an unhooked address end in the same
    // fatal message, and callers can use the result without a null check.
    GuestFn body = addr ? lookupOrig(addr) : nullptr;
    if (!body)
        fatal("hle_%s: %s is not hooked at its symbols.txt address", guestName, guestName);
    return body;
}

u32 rd16s(u32 addr) { return rd16(addr); }

// Writes the same tag that hleLoadState reads; change both together.
void hleSaveState(state::Writer& w) { w.tag("HLE "); }

void hleLoadState(state::Reader& r) { r.tag("HLE "); }

void hleAfterLoad() {}

namespace unlocks {
const char* name(int) { return ""; }
const char* help(int) { return ""; }
int state(int) { return -1; }
void set(int, bool) {}
}  // namespace unlocks

}  // namespace rt
