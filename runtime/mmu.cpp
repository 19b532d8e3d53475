// Guest MMU for the virtual-memory window: the page-table walk, the miss
// service with its fault delivery, tlbie, the read watch and the slot report.
#include "runtime/mmu.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "runtime/events.h"
#include "runtime/functable.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/events.h"
#include "runtime/exceptions.h"
#include "runtime/state.h"
#include "runtime/symbols.h"
#include "runtime/threads.h"
#include "runtime/vm.h"

namespace rt {

namespace {

// Translates guest addresses in the virtual-memory window through the guest's own hashed page
// table and caches the results as host pointers in g_vmRead and g_vmWrite. A miss enters at
// vmPageIn, which walks the table: a usable entry goes to mapPage, otherwise raiseFault runs the
// guest's handler and the walk is repeated. The walk depends on the segment registers and SDR1, so
// changing either drops the cached pages. vmPeek translates for host code without raising a fault.
// The read watch and the slot report are diagnostics switched on by environment variables.
constexpr u32 kSegT = 0x80000000;
constexpr u32 kSegKs = 0x40000000;
constexpr u32 kPteValid = 0x80000000;
constexpr u32 kPteR = 0x100;
constexpr u32 kPteC = 0x80;
constexpr u32 kDsisrNoTranslation = 0x40000000;
constexpr u32 kDsisrWriteBit = 0x02000000;
constexpr u32 kDsisrProtection = 0x0A000000;
constexpr int kMaxWalks = 8;
constexpr u32 kDsiVector = 0x80000300;
constexpr u32 kModuleBase = 0x7F000000;
constexpr u64 kRwatchInterval = 40'500'001;

u32 s_sr[16];
u32 s_sdr1 = 0;
u64 s_faults = 0;
bool s_log = false;

bool s_rwatchRead = false;
u32 s_rwLo = 0, s_rwHi = 0;
// lastTick is the time of the last log line for this key, not of the last read; reads counts the
// unlogged ones too.
struct Seen {
    u64 lastTick;
    u64 reads;
};
std::unordered_map<u64, Seen> s_seen;

int s_aramLog = -1;
u32 s_cur64[256];
u32 s_last64[256];

struct Walk {
    bool found;
    u32 pteAddr;  // physical address of the entry's word 0
    u32 word1;
};

// Looked up once, when syms() is first called, and fixed from then on. A zero address makes the
// code skip the path that needs it.
struct GuestSymbols {
    u32 pagerPtr = gameSym("VMDsiPagerPtr");
    u32 slotMapPtr = gameSym("VMSlotMapPtr");
    u32 slotArrayPtr = gameSym("VMSlotArrayPtr");
    u32 dsiHandler = gameSym("VMDsiHandler");
    u32 dsiVector = gameSym("VMDsiVector");
};

const GuestSymbols& syms()
{
    static const GuestSymbols s;
    return s;
}

int aramLog()
{
    // -1 means the variable has not been read yet. A negative setting becomes 0, since it would
    // otherwise look unread and be parsed again on the next call.
    if (s_aramLog < 0) {
        const char* v = std::getenv("QX_VM_SLOTS");
        s_aramLog = v ? std::atoi(v) : 0;
        if (s_aramLog < 0)
            s_aramLog = 0;
    }
    return s_aramLog;
}

u8* pteWord(u32 phys)
{
    u8* p = physPtr(phys, 8);
    if (!p)
        fatal("page table read outside MEM1 at %08X", phys);
    return p;
}

// Searches the primary group of eight entries, then the secondary group at the inverted hash. For
// 7F123456 with VSID 0 the page index is F123 and the API 3C, so the primary entry must have word
// 0 equal to 8000003C; with SDR1 = 00010000 its group starts at 000148C0. A segment with the T bit
// set has no page translation and counts as not found.
Walk walk(u32 address)
{
    const u32 segment = s_sr[address >> 28];
    if (segment & kSegT)
        return {false, 0, 0};
    const u32 vsid = segment & 0xFFFFFF;
    const u32 pageIndex = (address >> 12) & 0xFFFF;
    const u32 api = (address >> 22) & 0x3F;
    u32 hash = (vsid & 0x7FFFF) ^ pageIndex;
    for (u32 secondary = 0; secondary < 2; ++secondary) {
        if (secondary)
            hash = ~hash & 0x7FFFF;
        const u32 group = (s_sdr1 & 0xFFFF0000) | ((((hash >> 10) & s_sdr1) & 0x1FF) << 16) | ((hash & 0x3FF) << 6);
        const u32 want = kPteValid | vsid << 7 | secondary << 6 | api;
        for (u32 k = 0; k < 8; ++k) {
            const u32 at = group + 8 * k;
            const u8* entry = pteWord(at);
            if (access::loadBE<4>(entry) == want)
                return {true, at, access::loadBE<4>(entry + 4)};
        }
    }
    return {false, 0, 0};
}

// With the segment's Ks bit set, only PP 2 permits a store; with it clear, PP 0, 1 and 2 do.
bool writeAllowed(u32 address, u32 word1)
{
    const u32 pp = word1 & 3;
    return (s_sr[address >> 28] & kSegKs) ? pp == 2 : pp != 3;
}

// The upper bound is exclusive, and the default 0-0 range overlaps nothing. A watch on
// 7F000FFE-7F001002 covers both page 7F000000 and page 7F001000.
bool overlapsReadWatch(u32 page) { return s_rwLo < s_rwHi && page < s_rwHi && page + 0x1000 > s_rwLo; }

void rwatchInit()
{
    s_rwatchRead = true;
    const char* v = std::getenv("QX_RWATCH");
    if (!v)
        return;
    char* end = nullptr;
    const unsigned long lo = std::strtoul(v, &end, 16);
    unsigned long len = 4;
    if (end != v && *end == ',')
        len = std::strtoul(end + 1, &end, 16);
    // "7F001000,20" watches 7F001000-7F001020. A trailing comma without digits gives length 0 and
    // is refused, and the last test keeps lo + len from wrapping in 32 bits.
    if (end == v || *end || lo > 0xFFFFFFFFul || len == 0 || len > 0xFFFFFFFFul - lo) {
        logf("rwatch", "QX_RWATCH: \"%s\" is not an address with an optional \",length\" (hexadecimal); ignored", v);
        return;
    }
    s_rwLo = u32(lo);
    s_rwHi = u32(lo + len);
    logf("rwatch", "watching reads of %08X-%08X", s_rwLo, s_rwHi);
}

void rwatchNote(u32 address)
{
    const Ctx& ctx = *curCtx();
    const u64 key = (u64(ctx.lr) << 12) ^ ((u64(ctx.curFn) << 32) | address);
    const u64 now = tbNow();
    auto [it, fresh] = s_seen.try_emplace(key, Seen{now, 0});
    Seen& seen = it->second;
    ++seen.reads;
    // The first read for a key is logged at once. Later ones are only counted until the interval
    // has passed, so a tight loop does not flood the log.
    if (!fresh && now - seen.lastTick < kRwatchInterval)
        return;
    seen.lastTick = now;
    logf("rwatch", "read %08X in %s (lr %08X), %llu reads", address, describeAddr(ctx.curFn).c_str(), ctx.lr,
         (unsigned long long)seen.reads);
}

void reportNewSlot(const Ctx& ctx)
{
    const u32 mapPtr = syms().slotMapPtr;
    if (aramLog() <= 0 || !mapPtr || ctx.dar < kModuleBase)
        return;
    const u32 map = rd32(mapPtr);
    // The map holds one halfword per 4 KiB page from 7F000000, and FFFF marks a page without a
    // slot. A fault at 7F003010 checks entry 3, at byte offset 6. callPager calls this before the
    // pager runs, so the map is seen as it stood at the fault.
    if (!map || rd16(map + ((ctx.dar - kModuleBase) >> 12) * 2) != 0xFFFF)
        return;
    std::string trace = guestBacktrace();
    if (!trace.empty() && trace.back() == '\n')
        trace.pop_back();
    logf("vmslot", "new page %08X (%s %08X) in %s; %s", ctx.dar & ~0xFFFu,
         (ctx.dsisr & kDsisrWriteBit) ? "write" : "read", ctx.dar, describeAddr(ctx.curFn).c_str(), trace.c_str());
}

// Runs the guest's pager on the faulting thread with an exception-like frame
// below its stack, then puts every register back.
void callPager(Ctx& ctx, u32 pager)
{
    reportNewSlot(ctx);
    const Ctx saved = ctx;
    // With r1 = 80400000 the frame is 803FFD30 and the record 803FFD38. Word 0 of the frame links
    // back to the old r1, which keeps the guest's stack chain walkable.
    const u32 frame = (ctx.gpr[1] - 716) & ~7u;
    const u32 record = frame + 8;
    wr32(frame, ctx.gpr[1]);
    for (int i = 0; i < 32; ++i)
        wr32(record + 4 * u32(i), ctx.gpr[i]);
    wr32(record + 0x80, ctx.getcr());
    wr32(record + 0x84, ctx.lr);
    wr32(record + 0x88, ctx.ctr);
    wr32(record + 0x8C, ctx.getxer());
    wr32(record + 0x198, ctx.curFn);
    wr32(record + 0x19C, ctx.msr);
    ctx.srr0 = ctx.curFn;
    ctx.srr1 = ctx.msr;
    // Turns external interrupts off, and floating point, address translation and the recoverable
    // bit on, while the pager runs.
    ctx.msr = (ctx.msr & ~0xA032u) | 0x2032u;
    ctx.gpr[1] = frame;
    ctx.gpr[3] = 2;
    ctx.gpr[4] = record;
    ctx.lr = 0;
    dispatch(ctx, pager);
    // Restoring the saved copy discards whatever the pager did to the registers, including changes
    // it made to the record in guest memory. curFn alone keeps the value that dispatch left.
    const u32 curFn = ctx.curFn;
    ctx = saved;
    ctx.curFn = curFn;
}

bool libraryVectorInstalled()
{
    const GuestSymbols& s = syms();
    if (!s.dsiHandler || !s.dsiVector)
        return false;
    const u32 insn = rd32(kDsiVector);
    // Accepts only a relative branch without link. For 48003D00 the displacement is 3D00, so the
    // target is 300 + 3D00 = 4000, which matches a dsiVector of 80004000 because both sides are
    // cut to their low 25 bits.
    if ((insn >> 26) != 18 || (insn & 3) != 0)
        return false;
    const u32 displacement = u32(s32(insn << 6) >> 6) & ~3u;
    return ((displacement + 0x300) & 0x1FFFFFF) == (s.dsiVector & 0x1FFFFFF);
}

// Records the fault in DAR and DSISR, then tries three routes: the installed pager, the library's
// handler if the vector still branches to the library, and the general exception path. On return
// the page may still be unmapped, so the caller has to walk again.
void raiseFault(u32 address, bool write, bool protection)
{
    Ctx& ctx = *curCtx();
    const u32 dsisr = protection ? kDsisrProtection : write ? kDsisrNoTranslation | kDsisrWriteBit : kDsisrNoTranslation;
    ctx.dar = address;
    ctx.dsisr = dsisr;
    ++s_faults;
    if (s_log)
        logf("vm", "DSI %s %08X (dsisr %08X), fault #%llu", write ? "write" : "read", address, dsisr,
             (unsigned long long)s_faults);
    if (const u32 pagerPtr = syms().pagerPtr) {
        if (const u32 pager = rd32(pagerPtr)) {
            callPager(ctx, pager);
            return;
        }
    }
    // A protection fault does not carry the no-translation bit, so it skips this shortcut and
    // takes the general path below.
    if ((dsisr & kDsisrNoTranslation) && libraryVectorInstalled()) {
        deliverExceptionTo(ctx, kExceptionDsi, ctx.curFn, syms().dsiHandler, ctx.dar);
        return;
    }
    deliverException(ctx, kExceptionDsi, ctx.curFn);
}

u8* mapPage(u32 address, const Walk& w, bool write)
{
    // Sets the referenced bit, and for a store the changed bit, in the guest's entry itself, as
    // the hardware does, so that guest code reading the table sees them.
    const u32 wanted = kPteR | (write ? kPteC : 0);
    u32 word1 = w.word1;
    if ((word1 & wanted) != wanted) {
        word1 |= wanted;
        access::storeBE<4>(pteWord(w.pteAddr) + 4, word1);
    }
    const u32 page = address & ~0xFFFu;
    const u32 frame = word1 & 0xFFFFF000;
    u8* host = physPtr(frame, 0x1000);
    if (!host)
        fatal("VM page %08X maps to frame %08X outside MEM1", page, frame);
    const u32 index = (page - kVmBase) >> 12;
    // A watched page stays null here, so its reads keep missing and reach rwatchNote; the access
    // in progress still uses the returned pointer.
    g_vmRead[index] = overlapsReadWatch(page) ? nullptr : host;
    // A page that is still clean gets no write pointer. After a first read, the first store
    // therefore misses again and sets the changed bit before later stores go straight through.
    g_vmWrite[index] = (word1 & kPteC) && writeAllowed(address, word1) ? host : nullptr;
    return host;
}

}  // namespace

void vmSetSdr1(u32 value)
{
    s_sdr1 = value;
    // The cached pointers came from the old table and would outlive it without this.
    vmFlushAll();
    s_log = envFlag("QX_VM_LOG");
    if (s_log)
        logf("vm", "SDR1 = %08X", value);
}

void mtsr(Ctx&, u32 index, u32 value)
{
    s_sr[index & 15] = value;
    vmFlushAll();
}

u32 mfsr(Ctx&, u32 index) { return s_sr[index & 15]; }

void tlbie(Ctx&, u32 address)
{
    // The operand selects one of 64 sets by address bits 12-17, so every window page in that set
    // is dropped. For 7E005000 these are pages 5, 69, 133 and so on, 128 in total; an entry
    // dropped needlessly costs only another walk.
    for (u32 index = (address >> 12) & 63; index < kVmPages; index += 64)
        g_vmRead[index] = g_vmWrite[index] = nullptr;
}

void vmFlushAll() { vmClearPages(); }

u64 vmFaults() { return s_faults; }

u8* vmPageIn(u32 address, bool write)
{
    if (!s_rwatchRead)
        rwatchInit();
    if (!write && address >= s_rwLo && address < s_rwHi)
        rwatchNote(address);
    // An entry that was found but refused can only be a store to a protected page, which is why
    // w.found serves as the protection flag. The loop is bounded so that a handler that never maps
    // the page ends in fatal instead of hanging.
    for (int round = 1;; ++round) {
        const Walk w = walk(address);
        const bool allowed = w.found && (!write || writeAllowed(address, w.word1));
        if (allowed)
            return mapPage(address, w, write);
        raiseFault(address, write, w.found);
        if (round == kMaxWalks)
            fatal("the page fault handler did not map %08X (%s)", address, write ? "write" : "read");
    }
}

u8* vmPeek(u32 address, bool write)
{
    // As signed numbers, addresses from 80000000 up are negative, so this one compare rejects both
    // sides of the window. SDR1 = 0 means that no page table has been set up.
    if (s32(address) < s32(kVmBase) || s_sdr1 == 0)
        return nullptr;
    const u32 index = (address - kVmBase) >> 12;
    if (u8* cached = write ? g_vmWrite[index] : g_vmRead[index])
        return cached + (address & 0xFFF);
    const Walk w = walk(address);
    if (!w.found)
        return nullptr;
    // The host is about to modify the page behind the guest's back, so the entry is marked as a
    // guest store would mark it. A cached write pointer needs no such step, as mapPage stores one
    // only with the changed bit set.
    if (write && (w.word1 & (kPteR | kPteC)) != (kPteR | kPteC))
        access::storeBE<4>(pteWord(w.pteAddr) + 4, w.word1 | kPteR | kPteC);
    u8* host = physPtr(w.word1 & 0xFFFFF000, 0x1000);
    return host ? host + (address & 0xFFF) : nullptr;
}

void vmSaveState(state::Writer& w)
{
    w.put(s_sr, sizeof s_sr);
    w.value(s_sdr1);
}

// Reads in the order vmSaveState wrote. The cached host pointers are not part of the state; later
// misses rebuild them from the page table.
void vmLoadState(state::Reader& r)
{
    r.get(s_sr, sizeof s_sr);
    r.value(s_sdr1);
    vmFlushAll();
}

void vmAramReport()
{
    const u32 arrayPtr = syms().slotArrayPtr;
    if (aramLog() <= 0 || !arrayPtr)
        return;
    const u32 slots = rd32(arrayPtr);
    if (!slots)
        return;
    u32 byClass[16] = {};
    u32 byMiB[16] = {};
    std::memset(s_cur64, 0, sizeof s_cur64);
    for (u32 i = 0; i < 1536; ++i) {
        const u32 entry = slots + 12 * i;
        const u32 stateWord = rd16(entry);
        const u32 page = rd32(entry + 4);
        // The top four bits of the state word are the slot's class. A page at 7F123000 counts
        // under MiB 1, printed as 7F1, and under 64 KiB unit 12, printed as 7F12.
        ++byClass[stateWord >> 12];
        if (stateWord >= 0x1000 && page >= kModuleBase) {
            ++byMiB[(page - kModuleBase) >> 20];
            ++s_cur64[(page - kModuleBase) >> 16];
        }
    }
    std::string mib, changed;
    char piece[32];
    for (u32 i = 0; i < 16; ++i)
        if (byMiB[i]) {
            std::snprintf(piece, sizeof piece, " %X:%u", 0x7F0 + i, byMiB[i]);
            mib += piece;
        }
    // Compares with the counts of the previous report. These start at zero, so the first report
    // lists every occupied unit as a change.
    for (u32 i = 0; i < 256; ++i)
        if (s_cur64[i] != s_last64[i]) {
            std::snprintf(piece, sizeof piece, " %04X:%+d", 0x7F00 + i, int(s_cur64[i]) - int(s_last64[i]));
            changed += piece;
        }
    if (changed.empty())
        changed = " none";
    logf("vmslot", "slots: free %u, reclaimable %u/%u, held %u, written %u | by MiB:%s | changed:%s", byClass[0],
         byClass[12], byClass[8], byClass[15], byClass[4], mib.c_str(), changed.c_str());
    std::memcpy(s_last64, s_cur64, sizeof s_last64);
}

}  // namespace rt
