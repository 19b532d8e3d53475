// Recompiled-function table, indirect-call dispatch and the call trace.
#include "runtime/functable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/interp.h"
#include "runtime/log.h"

namespace rt {

// Turns guest code addresses into host calls. dispatch looks an address up in the slot table that
// tableInit must have filled; without a built body there, the function's flag byte gets its
// chance, then the interpreter, and what is left ends in fatal. The bits of g_fnFlags send an
// entry through fnEntry, which records the trace, runs an override or hands the call to the
// changed-code handler. The override setters change list and flag bit together, because fnEntry
// searches the list only when the bit is set.
u8 g_trace = 0;

namespace {

// One slot per 4-byte word of a stretch of guest code, so that a lookup is a subtraction and a
// shift. A null slot means that no built function starts at that word.
struct Region {
    u32 lowest;
    u32 end;  // exclusive: the last function's address + 4
    std::vector<GuestFn> slots;
};

std::vector<Region> s_regions;
std::vector<std::pair<u32, GuestFn>> s_orig;

// The last 64 traced addresses. s_ringPos only counts up and & 63 picks the slot; 64 divides 2^32,
// so the order survives even an overflow of the counter.
u32 s_ring[64];
u32 s_ringPos = 0;

// Parallel to s_logFnLr: entry i there is the return address a call of entry i here must have, or
// 0 for any caller.
std::vector<u32> s_logFns;
std::vector<u32> s_logFnLr;

std::vector<std::pair<u32, EntryOverride>> s_overrides;
ChangedHandler s_changed = nullptr;

GuestFn slotFor(u32 addr)
{
    // Without this test the shift below would turn 80003102 into the slot of 80003100.
    if (addr & 3)
        return nullptr;
    for (const Region& r : s_regions)
        if (addr >= r.lowest && addr < r.end)
            return r.slots[(addr - r.lowest) >> 2];
    return nullptr;
}

bool interpretable(u32 addr)
{
    return (addr >= 0x7E000000u && addr <= 0x81FFFFFFu) || (addr >= 0xC0000000u && addr <= 0xC1FFFFFFu);
}

}  // namespace

void tableInit()
{
    std::vector<FuncEntry> rows;
    rows.reserve(g_funcCount);
    for (u32 i = 0; i < g_funcCount; ++i)
        if (g_funcTable[i].fn)
            rows.push_back(g_funcTable[i]);
    // The grouping below compares neighbours, so the rows must ascend.
    std::sort(rows.begin(), rows.end(), [](const FuncEntry& a, const FuncEntry& b) { return a.addr < b.addr; });

    s_regions.clear();
    size_t first = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool last = i + 1 == rows.size();
        // A gap of 1 MiB or more closes the region, so that the empty space costs no slots.
        // Functions at 80003100 and 80005000 share a region of 1985 slots; a next one at 80200000
        // opens another.
        if (!last && rows[i + 1].addr - rows[i].addr < 0x100000u)
            continue;
        Region r;
        r.lowest = rows[first].addr;
        r.end = rows[i].addr + 4;
        r.slots.assign((r.end - r.lowest) / 4, nullptr);
        for (size_t k = first; k <= i; ++k)
            r.slots[(rows[k].addr - r.lowest) / 4] = rows[k].fn;
        s_regions.push_back(std::move(r));
        first = i + 1;
    }

    s_orig.clear();
    for (const FuncEntry* row = g_origTable; row->fn; ++row)
        s_orig.emplace_back(row->addr, row->fn);
}

u32 builtFunctionCount()
{
    u32 n = 0;
    for (u32 i = 0; i < g_funcCount; ++i)
        n += g_funcTable[i].fn != nullptr;
    return n;
}

GuestFn lookupFn(u32 addr) { return slotFor(addr); }

GuestFn lookupOrig(u32 addr)
{
    for (const auto& [a, fn] : s_orig)
        if (a == addr)
            return fn;
    return nullptr;
}

void dispatch(Ctx& ctx, u32 addr)
{
    if (GuestFn fn = slotFor(addr)) [[likely]] {
        fn(ctx);
        return;
    }
    // A function without a body in this program may still be traced or stood in for.
    const int index = funcIndex(addr);
    if (index >= 0 && g_fnFlags[index] && fnEntry(ctx, addr, u32(index)))
        return;
    if (interpretable(addr)) {
        interpret(ctx, addr);
        return;
    }
    fatal("indirect call to %08X, outside memory (from %s, lr=%08X)", addr, describeAddr(ctx.curFn).c_str(), ctx.lr);
}

// Returns true when the call is done and the normal body must not run. Tracing comes first, so
// that overridden and changed functions are recorded too; an override wins over the changed-code
// handler.
bool fnEntry(Ctx& ctx, u32 addr, u32 index)
{
    const u8 flags = g_fnFlags[index];
    if (flags & kFnTrace)
        traceEnter(ctx, addr);
    if (flags & kFnOverride) {
        for (const auto& [a, fn] : s_overrides)
            if (a == addr) {
                fn(ctx, addr);
                return true;
            }
    }
    if ((flags & kFnChanged) && s_changed)
        return s_changed(ctx, addr, index);
    return false;
}

void traceEnter(Ctx& ctx, u32 addr)
{
    ctx.curFn = addr;
    s_ring[s_ringPos & 63] = addr;
    ++s_ringPos;
    for (size_t i = 0; i < s_logFns.size(); ++i) {
        // The first matching entry logs and ends the loop, so a function listed twice gives one
        // line per call.
        if (s_logFns[i] != addr || (s_logFnLr[i] != 0 && s_logFnLr[i] != ctx.lr))
            continue;
        logf("call", "%s(r3=%08X r4=%08X r5=%08X r6=%08X r7=%08X f1=%g f2=%g f3=%g) lr=%08X r1=%08X r2=%08X r13=%08X",
             describeAddr(addr).c_str(), ctx.gpr[3], ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.gpr[7], ctx.ps0[1],
             ctx.ps0[2], ctx.ps0[3], ctx.lr, ctx.gpr[1], ctx.gpr[2], ctx.gpr[13]);
        break;
    }
}

void traceFlagsApply()
{
    if (!g_trace)
        return;
    for (u32 i = 0; i < g_funcCount; ++i)
        g_fnFlags[i] |= kFnTrace;
}

void printTraceRing(FILE* out, int n)
{
    for (int k = 0; k < n; ++k) {
        // Oldest first: with s_ringPos 70 and n 4, positions 66 to 69 give slots 2 to 5. Slots not
        // filled yet hold 0 and are passed over. An n above 64 would come round to the same slots
        // again.
        const u32 addr = s_ring[(s_ringPos - u32(n) + u32(k)) & 63];
        if (!addr)
            continue;
        const char* name = symName(addr);
        std::fprintf(out, "  %08X %s\n", addr, name ? name : "");
    }
}

std::string traceRing(int n)
{
    std::string text;
    for (int k = 0; k < n; ++k) {
        const u32 addr = s_ring[(s_ringPos - u32(n) + u32(k)) & 63];
        if (!addr)
            continue;
        if (!text.empty())
            text += " > ";
        text += describeAddr(addr);
    }
    return text;
}

// Replaces the whole list. In "80012340,80015000@80004560" the second function is logged only when
// called with that return address. A bad token is reported and dropped, and the others still
// count.
void setLoggedFunctions(const char* list)
{
    s_logFns.clear();
    s_logFnLr.clear();
    const char* p = list;
    while (*p) {
        while (*p == ' ' || *p == ',')
            ++p;
        if (!*p)
            break;
        const char* start = p;
        while (*p && *p != ' ' && *p != ',')
            ++p;
        const std::string token(start, p);
        char* end = nullptr;
        const unsigned long addr = std::strtoul(token.c_str(), &end, 16);
        unsigned long lr = 0;
        // end still at the start means that no digit was read; the upper limit matters where
        // unsigned long has 64 bits.
        bool good = end != token.c_str() && addr <= 0xFFFFFFFFul;
        if (good && *end == '@') {
            const char* lrText = end + 1;
            lr = std::strtoul(lrText, &end, 16);
            good = end != lrText && lr <= 0xFFFFFFFFul;
        }
        if (!good || *end) {
            logf("call", "QX_LOGFN: \"%s\" is not a hexadecimal address or address@return-address; ignored",
                 token.c_str());
            continue;
        }
        s_logFns.push_back(u32(addr));
        s_logFnLr.push_back(u32(lr));
    }
    // The log lines come from traceEnter, which fnEntry calls only for functions with the trace
    // flag, so a list needs tracing switched on.
    if (!s_logFns.empty())
        g_trace = 1;
}

void traceSwitchesInit(bool traceArgument)
{
    if (traceArgument || envFlag("QX_TRACE"))
        g_trace = 1;
    if (const char* list = std::getenv("QX_LOGFN"))
        setLoggedFunctions(list);
}

int funcIndex(u32 addr)
{
    // The binary search needs g_funcTable in ascending address order. Rows with a null fn are
    // found as well, which lets functions without a body carry flags.
    const FuncEntry* end = g_funcTable + g_funcCount;
    const FuncEntry* it =
        std::lower_bound(g_funcTable, end, addr, [](const FuncEntry& e, u32 a) { return e.addr < a; });
    return it != end && it->addr == addr ? int(it - g_funcTable) : -1;
}

void setEntryOverride(u32 addr, EntryOverride fn)
{
    const int index = funcIndex(addr);
    if (index < 0)
        fatal("no guest function at %08X to override", addr);
    // Dropping the old entry first keeps one entry per address, so a second call replaces the
    // routine.
    std::erase_if(s_overrides, [addr](const auto& o) { return o.first == addr; });
    if (fn) {
        s_overrides.emplace_back(addr, fn);
        g_fnFlags[index] |= kFnOverride;
    } else {
        g_fnFlags[index] &= u8(~kFnOverride);
    }
}

void setChangedHandler(ChangedHandler handler) { s_changed = handler; }

void clearEntryOverrides()
{
    // funcIndex cannot give -1 here, since setEntryOverride admits only addresses it finds. The
    // flags go first because the list names them.
    for (const auto& [addr, fn] : s_overrides)
        g_fnFlags[funcIndex(addr)] &= u8(~kFnOverride);
    s_overrides.clear();
}

void unbuiltCall(Ctx& ctx, u32 addr, u32 index)
{
    if (g_fnFlags[index] && fnEntry(ctx, addr, index))
        return;
    unbuiltBody(ctx, addr);
}

void unbuiltBody(Ctx& ctx, u32 addr)
{
    // The interpreter needs the guest's own instructions in memory; with neither a body nor those,
    // the call cannot go on.
    if (interpretable(addr) && guestCodeAt(addr)) {
        interpret(ctx, addr);
        return;
    }
    fatal("guest function %08X is not built and no guest code is loaded to run it (from %s, lr=%08X)", addr,
          describeAddr(ctx.curFn).c_str(), ctx.lr);
}

}  // namespace rt
