// The per-retrace cheat pass, patches and Action Replay codes.
#include "runtime/game/code_engine.h"

#include <bit>
#include <cmath>

#include "runtime/game/code_patch.h"
#include "runtime/game/code_syntax.h"
#include "runtime/game/gecko.h"
#include "runtime/game/guest_peek_poke.h"

namespace rt::mods {
namespace {

// Applies the enabled cheat codes to guest memory. codesFrame takes the lock on the code list and
// runs each enabled, runnable code by its kind: patch lines and Action Replay codes here, Gecko
// codes in their own engine. The cheatWrite functions break values down to bytes, and a changed
// byte of game code is reported to the changed-code watch. codesBoot runs the same pass with
// s_bootPass set, which the Gecko engine receives as an argument.
bool s_bootPass = false;

constexpr u32 kMainMemory = 0x80000000;

// The value of size S (0 byte, 1 halfword, 2 and 3 word) at addr.
u32 readSized(u32 addr, u32 size)
{
    return size == 0 ? cheatRead8(addr) : size == 1 ? cheatRead16(addr) : cheatRead32(addr);
}

void writeSized(u32 addr, u32 size, u32 value)
{
    if (size == 0)
        cheatWrite8(addr, value);
    else if (size == 1)
        cheatWrite16(addr, value);
    else
        cheatWrite32(addr, value);
}

// Sign-extends from the value's own size: byte FF is -1 here and so less than 1, while the
// unsigned types 5 and 6 take it as 255.
s32 signedAt(u32 v, u32 size) { return size == 0 ? s32(s8(v)) : size == 1 ? s32(s16(v)) : s32(v); }

// Size 3 compares the words as floats, where signed and unsigned types coincide; a NaN then
// satisfies only type 2. Type 7 tests bits at every size.
bool compare(u32 type, u32 size, u32 m, u32 c)
{
    if (size == 3 && type != 7) {
        const float a = std::bit_cast<float>(m);
        const float b = std::bit_cast<float>(c);
        switch (type) {
        case 1: return a == b;
        case 2: return a != b;
        case 3: case 5: return a < b;
        case 4: case 6: return a > b;
        }
        return false;
    }
    switch (type) {
    case 1: return m == c;
    case 2: return m != c;
    case 3: return signedAt(m, size) < signedAt(c, size);
    case 4: return signedAt(m, size) > signedAt(c, size);
    case 5: return m < c;
    case 6: return m > c;
    case 7: return (m & c) != 0;
    }
    return false;
}

// The state of one code during one pass. runActionReplay makes a new one each time, so a skip or
// an awaited parameter line does not carry over into the next retrace.
struct ActionReplay {
    int skip = 0;  // > 0: lines to skip; -1: up to the next 00000000 40000000; -2: the rest
    bool fillSlide = false;
    bool memoryCopy = false;
    u32 zero = 0;  // the zero code the parameter line belongs to

    // Writes a series with a step in address and value. With halfword width, f2 = 10 and v2 =
    // 02030004 the count is 3, the address step 4 * 2 = 8 and the value step 2: 10, 12 and 14
    // (hexadecimal) go to offsets 0, 8 and 16. A count of 0 writes nothing.
    void fillAndSlide(u32 f2, u32 v2)
    {
        u32 addr = kMainMemory + (zero & 0x1FFFFFF);
        const u32 width = (zero >> 25) & 3;
        u32 value = f2;
        const u32 count = (v2 >> 16) & 0xFF;
        const s32 scale = width == 0 ? 1 : width == 1 ? 2 : 4;
        // Both steps are signed, so FFFF steps the address back by one unit and a value step of FF
        // counts down; the unsigned additions wrap to the right result.
        const u32 addrStep = u32(s32(s16(v2 & 0xFFFF)) * scale);
        const u32 valueStep = u32(s32(s8(v2 >> 24)));
        for (u32 n = 0; n < count; ++n) {
            writeSized(addr, width, value);
            addr += addrStep;
            value += valueStep;
        }
    }

    void copy(u32 f2, u32 v2)
    {
        const u32 count = v2 & 0x7FFF;
        if (v2 > 0x00FFFFFF || count == 0)
            return;
        const u32 from = kMainMemory + (f2 & 0x1FFFFFF);
        const u32 to = kMainMemory + (zero & 0x1FFFFFF);
        // Bytes beyond main memory read as 0 and take no write, by the rule.
        for (u32 k = 0; k < count; ++k)
            cheatWrite8(to + k, cheatRead8(from + k));
    }

    void write(u32 a, u32 size, u32 sub, u32 v)
    {
        switch (sub) {
        case 0:
            // The bits above the value are a repeat count less one: byte code 00000312 writes 12
            // four times, halfword code 00021234 writes 1234 three times. Words are written once.
            if (size == 0)
                cheatWriteRun(a, u64(v >> 8) + 1, [v](u64) { return u8(v); });
            else if (size == 1)
                for (u32 n = 0; n <= v >> 16; ++n)
                    cheatWrite16(a + 2 * n, v);
            else
                cheatWrite32(a, v);
            return;
        // The word at a is a pointer, and the bits of v above the value are an offset in units of
        // the size: halfword code 00031234 writes 1234 at p + 6.
        case 1: {
            const u32 p = cheatRead32(a);
            if (size == 0)
                cheatWrite8(p + (v >> 8), v);
            else if (size == 1)
                cheatWrite16(p + 2 * (v >> 16), v);
            else
                cheatWrite32(p, v);
            return;
        }
        case 2:
            if (size == 0) {
                if (v & 0xFF)
                    cheatWrite8(a, cheatRead8(a) + v);
            } else if (size == 1) {
                cheatWrite16(a, cheatRead16(a) + v);
            } else if (size == 2) {
                cheatWrite32(a, cheatRead32(a) + v);
            } else {
                // v is added as an unsigned whole number, not as the bit pattern of a float: v = 2
                // adds 2.0.
                const float sum = std::bit_cast<float>(cheatRead32(a)) + float(v);
                cheatWrite32(a, std::bit_cast<u32>(sum));
            }
            return;
        }
    }

    // False: the code ends for this pass.
    bool line(u32 f, u32 v)
    {
        // Skipping is tested before everything else, so that a skipped line neither writes nor
        // arms a fill or copy.
        if (skip > 0) {
            --skip;
            return true;
        }
        if (skip == -2)
            return false;
        if (skip == -1) {
            if (f == 0 && v == 0x40000000)
                skip = 0;
            return true;
        }
        // The line after an armed zero code is pure parameters and must be taken before it is
        // decoded, even when its first word is 0.
        if (fillSlide) {
            fillSlide = false;
            fillAndSlide(f, v);
            return true;
        }
        if (memoryCopy) {
            memoryCopy = false;
            copy(f, v);
            return true;
        }
        if (f == 0) {
            // The top three bits decide: 80000000 to 9FFFFFFF arms the next line as parameters,
            // 40000000 to 5FFFFFFF is passed over, and the others, 0 included, end the code.
            switch (v >> 29) {
            case 4:
                (((v >> 25) & 3) == 3 ? memoryCopy : fillSlide) = true;
                zero = v;
                return true;
            case 2:
                return true;
            default:
                return false;
            }
        }
        // 0A001234 splits into address 80001234, size 1, type 1 and sub 0: compare the halfword
        // there for equality and skip one line when it differs.
        const u32 a = kMainMemory + (f & 0x1FFFFFF);
        const u32 size = (f >> 25) & 3;
        const u32 type = (f >> 27) & 7;
        const u32 sub = f >> 30;
        if (type == 0) {
            write(a, size, sub, v);
            return true;
        }
        // readSized gives a zero-extended value, so stray upper bits in v would spoil an equality
        // test.
        const u32 c = size == 0 ? v & 0xFF : size == 1 ? v & 0xFFFF : v;
        if (!compare(type, size, readSized(a, size), c)) {
            constexpr int kSkips[4] = {1, 2, -1, -2};
            skip = kSkips[sub];
        }
        return true;
    }
};

}  // namespace

u32 cheatRead8(u32 addr) { return peek8(addr); }
u32 cheatRead16(u32 addr) { return peek16(addr); }
u32 cheatRead32(u32 addr) { return peek32(addr); }

void cheatChanged(u32 addr)
{
    if (inGuestCode(addr))
        codepatch::touched(addr, 1);
}

void cheatWrite8(u32 addr, u32 value)
{
    if (poke8(addr, u8(value)))
        cheatChanged(addr);
}

void cheatWrite16(u32 addr, u32 value)
{
    // High byte first gives big-endian order whatever the host's is, and single bytes let a value
    // lie unaligned or across two pages.
    cheatWrite8(addr, value >> 8);
    cheatWrite8(addr + 1, value);
}

void cheatWrite32(u32 addr, u32 value)
{
    cheatWrite16(addr, value >> 16);
    cheatWrite16(addr + 2, value);
}

// Each line stands alone: one that does not parse, or whose expected value is not in memory, is
// passed over and the next still runs.
void runPatch(const Code& code)
{
    for (const std::string& line : code.lines) {
        Patch p;
        if (!parsePatch(line, p))
            continue;
        const u32 now = p.width == 1 ? cheatRead8(p.address) : p.width == 2 ? cheatRead16(p.address)
                                                                             : cheatRead32(p.address);
        if (p.hasExpected && now != p.expected)
            continue;
        if (p.width == 1)
            cheatWrite8(p.address, p.value);
        else if (p.width == 2)
            cheatWrite16(p.address, p.value);
        else
            cheatWrite32(p.address, p.value);
    }
}

void runActionReplay(const Code& code)
{
    bool ok = false;
    const std::vector<WordPair> words = pairs(code, ok);
    // A code whose lines do not all convert is not run at all, rather than in part.
    if (!ok)
        return;
    ActionReplay ar;
    for (const WordPair& w : words)
        if (!ar.line(w.first, w.second))
            return;
}

bool bootPass() { return s_bootPass; }

void codesFrame()
{
    static bool inside = false;
    // A nested call must leave before try_to_lock, which a thread may not use on an ordinary mutex
    // it already holds. The flag is a plain bool, so passes belong on one thread.
    if (inside)
        return;
    // While another thread holds the list this pass is dropped, so the game does not wait for it.
    std::unique_lock lock(codesMutex(), std::try_to_lock);
    if (!lock.owns_lock())
        return;
    inside = true;
    const std::vector<Code>& codes = codesLocked();
    bool any = false;
    for (const Code& c : codes)
        any = any || (c.enabled && c.runnable);
    // This only stores a wish, which the code watch picks up at its next retrace, check or boot.
    codepatch::setWatching(any);
    for (const Code& c : codes) {
        if (!c.enabled || !c.runnable)
            continue;
        switch (c.kind) {
        case kPatch: runPatch(c); break;
        case kActionReplay: runActionReplay(c); break;
        case kGecko: geckoEngine().run(c, s_bootPass); break;
        default: break;
        }
    }
    inside = false;
}

void codesBoot()
{
    s_bootPass = true;
    codesFrame();
    s_bootPass = false;
}

}  // namespace rt::mods
