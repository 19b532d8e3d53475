// Changed-code detection: the reference image, the boot comparison, the
// per-retrace scan and the interpreted calls of changed functions.
#include "runtime/game/code_patch.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/build_files.h"
#include "runtime/cpu_ops.h"
#include "runtime/events.h"
#include "runtime/functable.h"
#include "runtime/game/guest_peek_poke.h"
#include "runtime/game/module_link.h"
#include "runtime/game/rel_linker.h"
#include "runtime/hw/disc_drive.h"
#include "runtime/interp.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/symbols.h"

namespace rt::codepatch {
namespace {

// Finds game functions whose code is not what this build recompiled and has them interpreted.
// buildImage reads the reference code from the disc into ranges, which buildChunks cuts into
// pages. compareWithBuild checks that reference against the build's hashes, while checkWords
// compares guest memory with it; both end in mark, which sets kFnChanged so that fnEntry calls
// runChanged. boot resets everything and installs the handlers, so it comes first; retrace then
// scans some chunks per call, and touched checks a reported write at once. A mark stays until the
// next boot.
constexpr u32 kPage = 0x1000;
// Bounds the work per retrace to 96 chunks of at most 4 KiB, 384 KiB in all; 3 MiB of code in full
// pages takes 8 retraces to go round.
constexpr size_t kChunksPerRetrace = 96;
constexpr u32 kFunctionLines = 100;
// About 30 seconds at the 59.94 retraces a second that report() reckons with.
constexpr u32 kReportRetraces = 1800;
constexpr u32 kLookBack = 16;
constexpr u32 kWarnFunctions = 2000;

// One stretch of reference code.
struct Range {
    u32 lo;
    u32 hi;
    std::vector<u8> bytes;
    bool inWindow;
    u32 module;  // load address of its module; 0 for the boot program
    bool live;   // in guest memory now, and compared
};

// The part of a range that lies in one 4 KiB page.
struct Chunk {
    u32 range;
    u32 lo;
    u32 hi;
    u64 hash;  // of the guest bytes when they last differed; 0 after a match
};

struct Span {
    u32 lo;
    u32 hi;
};

// In the order of g_funcTable, so that one index serves this list, g_fnFlags and s_calls.
std::vector<FuncRange> s_funcs;
std::vector<Range> s_ranges;
std::vector<Chunk> s_chunks;
std::vector<Span> s_ignore;
// Load addresses of the modules linked so far. They are kept apart from the ranges so that an
// image built later knows which of its ranges start live.
std::vector<u32> s_linked;
// Function indices in order of start address, for the binary search in markWord.
std::vector<u32> s_byLo;
// Interpreted calls of each function since the last report.
std::vector<u32> s_calls;
// Indices of the marked functions, without duplicates; boot uses them to clear exactly those
// flags.
std::vector<u32> s_changed;

u32 s_logged = 0;
u32 s_onDisc = 0;
u32 s_byMods = 0;
u64 s_retraces = 0;
u64 s_lastReport = 0;
u64 s_scanPos = 0;
u32 s_depth = 0;
// Counts the outermost interpreted calls, of which runChanged times a sample; s_ticks holds the
// time estimated from it.
u64 s_outer = 0;
u64 s_ticks = 0;

// Set before the disc is read, so that a failed read is not tried again at every retrace; boot
// clears it.
bool s_imageTried = false;
bool s_imageOk = false;
// The bss address a module really got when that is not the one the build linked it for, else 0.
u32 s_moduleBss = 0;
bool s_forced = false;
std::atomic<bool> s_watchWanted{false};
bool s_watch = false;

// One unsigned comparison tests both ends: an address below kVmBase wraps round to a large number.
bool inWindow(u32 a) { return a - kVmBase < kVmSize; }

u32 be32(const std::string& s, size_t at)
{
    // char may be signed; without the casts a byte of 80 or more would fill the bits above it with
    // ones.
    return u32(u8(s[at])) << 24 | u32(u8(s[at + 1])) << 16 | u32(u8(s[at + 2])) << 8 | u8(s[at + 3]);
}

double ticksToMs(u64 ticks) { return double(ticks) * 1000.0 / double(kTicksPerSecond); }

// Each function reaches to the start of the next one in the table; the
// last of a stretch (the next one 1 MiB or more away) is one word long.
std::vector<FuncRange> derivedRanges()
{
    std::vector<FuncRange> rows(g_funcCount);
    std::vector<u32> order(g_funcCount);
    for (u32 i = 0; i < g_funcCount; ++i) {
        // Hash 0 stands for no hash, and compareWithBuild leaves such functions out.
        rows[i] = {g_funcTable[i].addr, g_funcTable[i].addr + 4, 0};
        order[i] = i;
    }
    // Sorts indices rather than rows, because the rows must stay in table order.
    std::sort(order.begin(), order.end(), [](u32 a, u32 b) { return g_funcTable[a].addr < g_funcTable[b].addr; });
    for (size_t k = 0; k + 1 < order.size(); ++k) {
        FuncRange& r = rows[order[k]];
        const u32 next = rows[order[k + 1]].first;
        if (next - r.first < 0x100000u)
            r.end = next;
    }
    return rows;
}

const std::vector<FuncRange>& functions()
{
    // Rows that do not match the table in number cannot share its indices, so derived ones take
    // their place.
    if (s_funcs.size() != g_funcCount)
        s_funcs = derivedRanges();
    return s_funcs;
}

void buildIndex()
{
    const std::vector<FuncRange>& f = functions();
    s_byLo.resize(f.size());
    for (u32 i = 0; i < f.size(); ++i)
        s_byLo[i] = i;
    std::stable_sort(s_byLo.begin(), s_byLo.end(), [&](u32 a, u32 b) { return f[a].first < f[b].first; });
    s_calls.assign(f.size(), 0);
}

bool ignored(u32 a)
{
    for (const Span& s : s_ignore)
        if (a >= s.lo && a < s.hi)
            return true;
    return false;
}

bool isLinked(u32 module) { return std::find(s_linked.begin(), s_linked.end(), module) != s_linked.end(); }

Range* rangeAt(u32 a)
{
    for (Range& r : s_ranges)
        if (a >= r.lo && a < r.hi)
            return &r;
    return nullptr;
}

void mark(u32 index, bool byMod, u32 address)
{
    const FuncRange& f = functions()[index];
    // A function already marked is neither counted nor logged again, which lets the scans report
    // the same word repeatedly.
    if ((g_fnFlags[index] & kFnChanged) || ignored(f.first))
        return;
    g_fnFlags[index] |= kFnChanged;
    s_changed.push_back(index);
    ++(byMod ? s_byMods : s_onDisc);
    if (s_logged >= kFunctionLines)
        return;
    ++s_logged;
    const std::string where = describeAddr(f.first);
    if (byMod)
        logf("mods", "a mod changed the game's code at %08X, in %s: that function runs in the interpreter from now on",
             address, where.c_str());
    else
        logf("mods", "the disc's code differs from this build's in %s: that function runs in the interpreter",
             where.c_str());
    // The test for equality follows the increment, so this notice appears once, straight after the
    // hundredth line.
    if (s_logged == kFunctionLines)
        logf("mods", "(no more lines about single functions; the count is in the [mods] summary lines)");
}

// Marks the functions that hold a changed word: the last one starting at or
// before it and up to 15 before that, each only when its range holds the word.
void markWord(u32 word)
{
    const std::vector<FuncRange>& f = functions();
    // upper_bound finds the first start above the word, so the first step back lands on the last
    // function starting at or before it. The loop goes on after a hit, because given ranges may
    // overlap and each function holding the word has to be marked.
    auto it = std::upper_bound(s_byLo.begin(), s_byLo.end(), word, [&](u32 w, u32 idx) { return w < f[idx].first; });
    for (u32 n = 0; n < kLookBack && it != s_byLo.begin(); ++n) {
        --it;
        const FuncRange& r = f[*it];
        if (r.first <= word && word < r.end)
            mark(*it, true, word);
    }
}

// The guest bytes of a.. up to the end of its page, or null when that page
// is not in memory now.
const u8* guestBytes(u32 a) { return peekHost(a, false); }

// Compares guest memory from lo up to but not including hi with the reference, in steps that stay
// within one page and one range. The 64-bit addresses let an end at the very top of memory go
// without wrapping.
void checkWords(u64 lo, u64 hi)
{
    // Starts at the word that holds lo, since functions are looked up by word: a one-byte change
    // at 80003102 compares 80003100 to 80003102.
    u64 a = lo & ~u64(3);
    while (a < hi) {
        const u64 pageEnd = (a & ~u64(kPage - 1)) + kPage;
        const Range* r = a <= 0xFFFFFFFFu ? rangeAt(u32(a)) : nullptr;
        if (!r) {
            a = pageEnd;
            continue;
        }
        // While a module is not linked its address range may hold something else, which must not
        // count as changed code.
        if (!r->live) {
            a = r->hi;
            continue;
        }
        const u64 end = std::min({pageEnd, u64(r->hi), hi});
        if (const u8* guest = guestBytes(u32(a))) {
            const u8* ref = r->bytes.data() + (a - r->lo);
            for (u64 w = a; w < end; w += 4) {
                const size_t len = size_t(std::min<u64>(4, end - w));
                if (std::memcmp(guest + (w - a), ref + (w - a), len) != 0 && !ignored(u32(w)))
                    markWord(u32(w));
            }
        }
        a = end;
    }
}

// Chunks refer to ranges by position, so they must be rebuilt whenever ranges are added or
// removed. A range from 80003100 to 80005200 gives three, cut at 80004000 and 80005000.
void buildChunks()
{
    s_chunks.clear();
    for (u32 i = 0; i < s_ranges.size(); ++i) {
        const Range& r = s_ranges[i];
        for (u64 a = r.lo; a < r.hi;) {
            const u64 end = std::min<u64>(r.hi, (a & ~u64(kPage - 1)) + kPage);
            s_chunks.push_back({i, u32(a), u32(end), 0});
            a = end;
        }
    }
    s_scanPos = 0;
}

// Adds the code of one module to the ranges. The bytes are taken after rel::link has run, because
// guest memory holds linked code, which depends on the load and bss addresses.
bool addModule(const RelModule& row, u32 bss)
{
    std::string data, error;
    if (!discReadFileData(row.path, data, error)) {
        logf("mods", "cannot read %s to check the game's code: %s", row.path, error.c_str());
        return false;
    }
    std::vector<u8> image(data.begin(), data.end());
    rel::Linked linked;
    if (!rel::link(image, row.module, bss, linked, error, row.path)) {
        logf("mods", "cannot link %s to check the game's code: %s", row.path, error.c_str());
        return false;
    }
    for (const rel::Section& s : linked.sections) {
        // Leaves out data, sections without bytes in the file and those whose end would not fit in
        // 32 bits.
        if (!s.executable || s.fileOffset == 0 || u64(s.address) + s.size > 0xFFFFFFFFu)
            continue;
        const auto from = image.begin() + long(s.fileOffset);
        s_ranges.push_back({s.address, s.address + s.size, std::vector<u8>(from, from + long(s.size)),
                            inWindow(s.address), row.module, isLinked(row.module)});
    }
    return true;
}

bool buildImage()
{
    if (s_imageTried)
        return s_imageOk;
    s_imageTried = true;
    const u64 start = tbNow();
    s_ranges.clear();
    s_chunks.clear();

    std::string dol, error;
    const bool read = discReadDolData(dol, error);
    // The header fields read below end at offset AC, well inside the 256 bytes demanded here.
    if (!read || dol.size() < 256) {
        if (read)
            error = "the file is shorter than its header";
        logf("mods", "cannot read main.dol to check the game's code: %s", error.c_str());
        return false;
    }
    // The seven code sections of the DOL header: three tables of big-endian words with the file
    // offsets, load addresses and sizes.
    for (size_t i = 0; i < 7; ++i) {
        const u32 offset = be32(dol, 4 * i);
        const u32 address = be32(dol, 0x48 + 4 * i);
        const u32 size = be32(dol, 0x90 + 4 * i);
        // The sums are made in 64 bits, so that a huge offset or size cannot wrap round and pass
        // the test.
        if (size == 0 || u64(offset) + size > dol.size() || u64(address) + size > 0xFFFFFFFFu)
            continue;
        const auto from = dol.begin() + long(offset);
        s_ranges.push_back({address, address + size, std::vector<u8>(from, from + long(size)), false, 0, true});
    }
    for (const RelModule* row = g_relModules; row->path; ++row)
        if (!addModule(*row, s_moduleBss ? s_moduleBss : row->bss))
            return false;

    buildChunks();
    s_imageOk = true;
    size_t bytes = 0;
    for (const Range& r : s_ranges)
        bytes += r.bytes.size();
    logf("mods", "the disc's game code read for comparison: %zu ranges, %zu KiB, %.0f ms", s_ranges.size(),
         bytes / 1024, ticksToMs(tbNow() - start));
    return true;
}

// Looks only at the reference from the disc, not at guest memory, so it also covers modules that
// are not linked yet.
void compareWithBuild(bool modulesOnly)
{
    const std::vector<FuncRange>& f = functions();
    u32 differ = 0, missing = 0, compared = 0;
    for (u32 i = 0; i < f.size(); ++i) {
        if (modulesOnly && !inWindow(f[i].first))
            continue;
        if (f[i].hash == 0)
            continue;
        ++compared;
        const Range* r = rangeAt(f[i].first);
        // A function must lie wholly inside one range; one that runs past its end counts as
        // missing and is interpreted too.
        if (!r || f[i].end > r->hi) {
            ++missing;
            mark(i, false, f[i].first);
            continue;
        }
        if (fnv1a64(r->bytes.data() + (f[i].first - r->lo), f[i].end - f[i].first) != f[i].hash) {
            ++differ;
            mark(i, false, f[i].first);
        }
    }
    if (compared == 0) {
        logf("mods", "this build carries no hashes of its functions: the disc's code is only compared while mods change it");
        return;
    }
    logf("mods", "the disc's game code%s: %u of this build's functions differ, %u are not in it",
         modulesOnly ? " (modules)" : "", differ, missing);
    if (differ + missing > kWarnFunctions)
        logf("mods", "warning: that much of the game runs in the interpreter, which is much slower than the recompiled code");
}

void makeLive(u32 module)
{
    if (!isLinked(module))
        s_linked.push_back(module);
    for (Range& r : s_ranges)
        if (r.module == module)
            r.live = true;
}

void scanChunks()
{
    // With fewer chunks than the limit each is visited once per call, and with none the loop does
    // not run.
    const size_t n = std::min(kChunksPerRetrace, s_chunks.size());
    for (size_t k = 0; k < n; ++k) {
        if (s_scanPos >= s_chunks.size())
            s_scanPos = 0;
        Chunk& c = s_chunks[size_t(s_scanPos++)];
        const Range& r = s_ranges[c.range];
        if (!r.live)
            continue;
        const u8* guest = guestBytes(c.lo);
        if (!guest)
            continue;
        const size_t len = c.hi - c.lo;
        if (std::memcmp(guest, r.bytes.data() + (c.lo - r.lo), len) == 0) {
            // Forgetting the old hash makes the same change count as new if it is undone and later
            // made again.
            c.hash = 0;
            continue;
        }
        const u64 hash = fnv1a64(guest, len);
        // These very bytes were checked word by word in an earlier round and the marks persist, so
        // a page with a lasting change costs one hash per visit.
        if (hash == c.hash)
            continue;
        c.hash = hash;
        checkWords(c.lo, c.hi);
    }
}

void report()
{
    std::vector<std::pair<u32, u32>> counts;  // calls, function index
    u64 total = 0;
    for (u32 index : s_changed)
        if (s_calls[index]) {
            counts.emplace_back(s_calls[index], index);
            total += s_calls[index];
        }
    if (counts.empty())
        return;
    // Most calls first; equal counts fall back to the higher index.
    std::sort(counts.begin(), counts.end(), std::greater<>());
    std::string top;
    for (size_t k = 0; k < counts.size() && k < 4; ++k) {
        char item[32];
        std::snprintf(item, sizeof item, "%s%08X x%u", k ? ", " : "", functions()[counts[k].second].first,
                      counts[k].first);
        top += item;
    }
    const u64 elapsed = s_retraces - s_lastReport;
    logf("mods", "the interpreter ran %llu calls of changed game code in %.0f s (about %.1f ms a frame): %s",
         (unsigned long long)total, double(elapsed) / 59.94, ticksToMs(s_ticks) / double(elapsed), top.c_str());
    for (const auto& [calls, index] : counts)
        s_calls[index] = 0;
    s_ticks = 0;
}

}  // namespace

// Takes one row per function in the order of g_funcTable; with another number of rows, functions()
// puts derived ranges in their place.
void setFunctionRanges(std::vector<FuncRange> rows)
{
    s_funcs = std::move(rows);
    buildIndex();
}

void boot(bool sameDisc)
{
    // The flags must be cleared while s_changed still names them.
    for (u32 index : s_changed)
        g_fnFlags[index] &= u8(~kFnChanged);
    s_changed.clear();
    s_logged = s_onDisc = s_byMods = 0;
    s_moduleBss = 0;
    s_imageOk = s_imageTried = false;
    s_ranges.clear();
    s_chunks.clear();
    s_linked.clear();
    g_codeWatch = false;

    s_forced = envFlag("QX_CODE_SCAN");
    if (s_byLo.size() != functions().size())
        buildIndex();

    // The virtual-memory exception vectors, which the boot program copies
    // and patches at run time.
    s_ignore.clear();
    const u32 dsi = gameSym("VMDsiVector");
    const u32 isi = gameSym("VMIsiVector");
    const u32 handler = gameSym("VMDsiHandler");
    // When a symbol is missing nothing is ignored. The second vector is given the length of the
    // first, measured from its start to the handler.
    if (dsi && isi && handler > dsi) {
        s_ignore.push_back({dsi, handler});
        s_ignore.push_back({isi, isi + (handler - dsi)});
    }

    setChangedHandler(runChanged);
    setModuleLinkedHandler(moduleLinked);
    setCodeTouched(touched);

    // For the same disc the hash comparison is left out; the image is then read only if the watch
    // wants it.
    if (!sameDisc && buildImage())
        compareWithBuild(false);
    // s_imageTried keeps a read that failed just above from being repeated.
    if ((s_watchWanted || s_forced) && !s_imageTried)
        buildImage();
}

// Compares all live code in one go, where retrace spreads the work over many calls.
void checkNow()
{
    s_watch = s_watchWanted || s_forced;
    if (!s_watch)
        return;
    if (!s_imageTried)
        buildImage();
    g_codeWatch = s_imageOk;
    if (!g_codeWatch)
        return;
    for (const Range& r : s_ranges)
        if (r.live)
            checkWords(r.lo, r.hi);
}

void moduleLinked(u32 module, u32 bss)
{
    makeLive(module);
    for (const RelModule* row = g_relModules; row->path; ++row) {
        if (row->module != module)
            continue;
        // At the expected bss address the reference already fits, so there is nothing to link
        // again.
        if (bss == row->bss) {
            if (!s_imageTried || !s_imageOk)
                return;
            continue;
        }
        logf("mods",
             "the module at %08X got its bss at %08X, but this build linked it for %08X: its functions that use the "
             "bss run in the interpreter",
             module, bss, row->bss);
        // Must be set before buildImage, which links the modules with this address when it is not
        // 0.
        s_moduleBss = bss;
        if (!s_imageTried) {
            if (!buildImage())
                return;
        } else {
            // An incomplete image is never compared.
            if (!s_imageOk)
                return;
            // The old ranges were linked for another bss address and would show differences that
            // are not changes, so they go before the module is added anew.
            std::erase_if(s_ranges, [&](const Range& r) { return r.module == module; });
            if (!addModule(*row, bss)) {
                s_imageOk = false;
                g_codeWatch = false;
                return;
            }
            buildChunks();
        }
        compareWithBuild(true);
    }
}

// After a state load each module counts as linked. Clearing the hashes makes the next round check
// every differing page again, even where the bytes are the ones seen before.
void stateLoaded()
{
    for (const RelModule* row = g_relModules; row->path; ++row)
        makeLive(row->module);
    for (Chunk& c : s_chunks)
        c.hash = 0;
}

void retrace()
{
    ++s_retraces;
    const bool want = s_watchWanted || s_forced;
    if (want != s_watch) {
        s_watch = want;
        if (want)
            logf("mods", "comparing the game's code in memory with the disc's (mods may change it)");
    }
    if (s_watch) {
        if (!s_imageTried)
            buildImage();
        // With no usable image the watch stays off, and touched then returns at once.
        g_codeWatch = s_imageOk;
    } else {
        g_codeWatch = false;
    }
    if (g_codeWatch)
        scanChunks();
    if (s_retraces - s_lastReport >= kReportRetraces) {
        report();
        s_lastReport = s_retraces;
    }
}

void touched(u32 address, u32 length)
{
    if (!g_codeWatch)
        return;
    // The uncached view is the same memory as the cached one, where the
    // reference code lies.
    if (address >= 0xC0000000u && address < 0xC0000000u + kMem1Size)
        address -= 0x40000000u;
    checkWords(address, u64(address) + length);
}

// Takes effect at the next retrace, checkNow or boot, where the wish is read.
void setWatching(bool on) { s_watchWanted.exchange(on); }

// The handler fnEntry calls for a function with kFnChanged. It returns true because the
// interpreter has done the whole call and the recompiled body must not follow.
bool runChanged(Ctx& ctx, u32 address, u32 index)
{
    if (index < s_calls.size())
        ++s_calls[index];
    bool timed = false;
    u64 start = 0;
    // Only the outermost call is timed: the calls nested in it are part of its time and would be
    // counted twice.
    if (s_depth == 0) {
        // One outermost call in 16 reads the clock, and its time counts 16-fold as an estimate for
        // the others.
        timed = s_outer % 16 == 15;
        ++s_outer;
        if (timed)
            start = tbNow();
    }
    ++s_depth;
    interpretFunction(ctx, address);
    --s_depth;
    if (timed)
        s_ticks += (tbNow() - start) * 16;
    return true;
}

// Empty when nothing changed; otherwise, for example, "3 functions of the game's code changed (2
// by mods, 1 on the disc): they run in the interpreter".
std::string summary()
{
    const size_t n = s_changed.size();
    if (n == 0)
        return {};
    std::string s = std::to_string(n) + (n == 1 ? " function" : " functions") + " of the game's code changed (";
    if (s_byMods)
        s += std::to_string(s_byMods) + " by mods";
    if (s_byMods && s_onDisc)
        s += ", ";
    if (s_onDisc)
        s += std::to_string(s_onDisc) + " on the disc";
    return s + "): they run in the interpreter";
}

}  // namespace rt::codepatch
