// Address and value watches, and the fault dump.
#include "runtime/watch.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/threads.h"

namespace rt {

// Logs writes to guest memory that touch a chosen address range or store a value in a chosen
// range, and dumps memory reached through registers at a fault. watchInit takes the ranges from
// the environment and watchSet replaces the address range; watchStore then checks single stores,
// and watchHost checks blocks written by the named host code. g_watch is the shared switch:
// watchHost returns at once while it is zero, but watchStore does not test it. faultDump stands
// apart, with its own variable and no use of the ranges.
u8 g_watch = 0;

namespace {

u32 s_watchLo = 0, s_watchHi = 0;
// Half-open, and compared with whole 32-bit words only.
u32 s_watchValLo = 0, s_watchValHi = 0;
// Seconds since the first matching store, not since the program started.
double s_watchValFrom = 0;
u32 s_watchValMinAddr = 0;
bool s_valueClockStarted = false;
u64 s_valueClockStart = 0;
int s_valueReports = 0;
// Counted apart from s_valueReports, so a flood of reports from one side does not silence the
// other.
int s_hostValueReports = 0;
int s_backtraces = -1;  // QX_WATCH_BT, read on first use
StoreObserver s_observer = nullptr;

// Moves p and writes out only on success, so a failed parse leaves the caller's default in place.
// The range check matters where unsigned long has 64 bits.
bool parseHex(const char*& p, u32& out)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 16);
    if (end == p || v > 0xFFFFFFFFul)
        return false;
    out = u32(v);
    p = end;
    return true;
}

std::string curFnText() { return describeAddr(curCtx()->curFn); }

}  // namespace

void setStoreObserver(StoreObserver fn)
{
    s_observer = fn;
    // Worked out from the ranges as well, so removing the observer with null does not switch off a
    // watch that is still set.
    g_watch = fn || s_watchLo < s_watchHi || s_watchValLo < s_watchValHi;
}

void watchInit()
{
    if (const char* v = std::getenv("QX_WATCH")) {
        const char* p = v;
        // Without a length one word is watched: 80001000 covers 80001000 to 80001003. The length
        // is hexadecimal, so ",10" means 16 bytes.
        u32 lo = 0, len = 4;
        bool good = parseHex(p, lo);
        if (good && *p == ',') {
            ++p;
            good = parseHex(p, len);
        }
        if (good && !*p) {
            s_watchLo = lo;
            s_watchHi = lo + len;
            g_watch = 1;
        } else {
            logf("watch", "QX_WATCH: \"%s\" is not an address with an optional \",length\" (hexadecimal); ignored", v);
        }
    }
    if (const char* v = std::getenv("QX_WATCH_VALUE")) {
        const char* p = v;
        u32 lo = 0, hi = 0, minAddr = 0;
        double from = 0;
        bool good = parseHex(p, lo);
        // The upper end is exclusive, so a lone value matches just itself, and "5,8" matches 5, 6
        // and 7.
        hi = lo + 1;
        if (good && *p == ',') {
            ++p;
            good = parseHex(p, hi);
        }
        if (good && *p == ',') {
            ++p;
            char* end = nullptr;
            // Unlike the other fields, the seconds are not limited to hexadecimal digits and may
            // have a decimal fraction.
            from = std::strtod(p, &end);
            good = end != p;
            p = end;
        }
        if (good && *p == ',') {
            ++p;
            good = parseHex(p, minAddr);
        }
        if (good && !*p) {
            s_watchValLo = lo;
            s_watchValHi = hi;
            s_watchValFrom = from;
            s_watchValMinAddr = minAddr;
            g_watch = 1;
        } else {
            logf("watch", "QX_WATCH_VALUE: \"%s\" is not lo[,hi[,seconds[,min address]]]; ignored", v);
        }
    }
}

void watchSet(u32 lo, u32 len)
{
    s_watchLo = lo;
    s_watchHi = lo + len;
    g_watch = len != 0;
}

void watchStore(u32 addr, u32 value, int size)
{
    // The observer sees each store passed in, before any range is tested.
    if (s_observer)
        s_observer(addr, value, size);
    const Ctx& ctx = *curCtx();
    if (size == 4 && value >= s_watchValLo && value < s_watchValHi && addr <= 0xCBFFFFFFu &&
        addr >= s_watchValMinAddr) {
        // The first match starts the clock even when it is not logged. With a delay of 10 seconds
        // it only sets time zero, and matches are logged from 10 seconds after it.
        if (!s_valueClockStarted) {
            s_valueClockStarted = true;
            s_valueClockStart = tbNow();
        }
        const double since = double(tbNow() - s_valueClockStart) / double(kTicksPerSecond);
        if (s_valueReports < 200 && since >= s_watchValFrom) {
            // The first 20 reports carry a backtrace, and reporting ends after 200, which bounds
            // the log for a common value.
            const bool withStack = s_valueReports < 20;
            const std::string stack = withStack ? guestBacktrace() : std::string();
            logf("watch", "value store %08X = %08X in %s (lr %08X)%s%s", addr, value, curFnText().c_str(), ctx.lr,
                 withStack ? " " : "", stack.c_str());
            ++s_valueReports;
        }
    }
    // An overlap test, so a store that begins before the range still counts: four bytes at
    // 80000FFE reach a watch at 80001000.
    if (addr + u32(size) > s_watchLo && addr < s_watchHi) {
        logf("watch", "store%d %08X = %08X in %s (lr %08X)", size * 8, addr, value, curFnText().c_str(), ctx.lr);
        if (s_backtraces < 0) {
            const char* bt = std::getenv("QX_WATCH_BT");
            s_backtraces = bt ? std::atoi(bt) : 0;
        }
        if (s_backtraces > 0) {
            // The setting is a budget: each hit that prints a backtrace uses one up, and later
            // hits log the store line alone.
            --s_backtraces;
            logf("watch", "  r1 %08X %s", ctx.gpr[1], guestBacktrace().c_str());
        }
    }
}

void watchHost(u32 addr, u32 len, const char* who)
{
    if (!g_watch)
        return;
    if (s_watchValLo < s_watchValHi && len >= 4) {
        // Aligns the start down to a word and drops the top address bits. The words are read back
        // from memory, so a value is found only once it has been written.
        const u32 phys = addr & 0x1FFFFFFC;
        if (const u8* p = physPtr(phys, len)) {
            for (u32 off = 0; off + 4 <= len && s_hostValueReports < 50; off += 4) {
                const u32 word = access::loadBE<4>(p + off);
                const u32 at = (phys + off) | 0x80000000u;
                if (word >= s_watchValLo && word < s_watchValHi && at >= s_watchValMinAddr) {
                    logf("watch", "%s wrote %08X at %08X (in %s)", who, word, phys + off, curFnText().c_str());
                    ++s_hostValueReports;
                }
            }
        }
    }
    if (s_watchLo < s_watchHi) {
        // Both sides are reduced to physical addresses, so a watch on 80001000 also catches a
        // write given as C0001000.
        const u32 lo = s_watchLo & 0x1FFFFFFF, hi = lo + (s_watchHi - s_watchLo);
        const u32 start = addr & 0x1FFFFFFF;
        if (start < hi && start + len > lo) {
            const u8* w = physPtr(lo, 4);
            const u32 word = w ? access::loadBE<4>(w) : 0;
            logf("watch", "%s writes %08X+%X; watched word now %08X (in %s)", who, start, len, word,
                 curFnText().c_str());
        }
    }
}

void faultDump(const Ctx& ctx)
{
    const char* spec = std::getenv("QX_FAULT_DUMP");
    if (!spec)
        return;
    const char* p = spec;
    // Entries are separated by ';'. With r3 = 80001000, "r3+10*+4:20" adds 10 hex, loads the word
    // at 80001010, adds 4 and dumps 20 hex bytes from there, which is two rows.
    while (*p == 'r') {
        ++p;
        char* end = nullptr;
        const long reg = std::strtol(p, &end, 10);
        p = end;
        // An unknown register number gives 0, which the range check below reports as not readable.
        u32 value = reg >= 0 && reg < 32 ? ctx.gpr[reg] : 0;
        bool failed = false;
        for (;;) {
            if (*p == '+') {
                ++p;
                u32 add = 0;
                parseHex(p, add);
                value += add;
            } else if (*p == '*') {
                ++p;
                // Only addresses from 80000000 to 81FFFFFF are followed. After a failure the rest
                // of the entry is still parsed, so the next one starts at the right place.
                if (value >= 0x80000000u && value <= 0x81FFFFFFu)
                    value = peekGuest32(value);
                else
                    failed = true;
            } else {
                break;
            }
        }
        u32 length = 64;
        if (*p == ':') {
            ++p;
            parseHex(p, length);
        }
        while (*p && *p != ';')
            ++p;
        if (*p == ';')
            ++p;
        if (failed || value < 0x80000000u || value > 0x81FFFFFFu) {
            logf("fault", "dump: %08X not readable", value);
            continue;
        }
        // Rows are always 16 bytes, so a length of 14 hex prints two. A row that would pass the
        // end of the range is left out.
        for (u32 shown = 0; shown < length && value + shown + 15 < 0x82000000u; shown += 16) {
            const u32 row = value + shown;
            const u8* b = physPtr(row, 16);
            if (!b)
                break;
            logf("fault", "%08X: %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X", row, b[0],
                 b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        }
    }
}

}  // namespace rt
