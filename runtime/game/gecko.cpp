// The Gecko code interpreter.
#include "runtime/game/gecko.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "runtime/game/code_engine.h"
#include "runtime/game/code_syntax.h"
#include "runtime/interp.h"
#include "runtime/log.h"
#include "runtime/threads.h"

namespace rt::mods {

namespace {

// Most lines one code may run in one pass. Repeats and backward jumps could otherwise loop without
// end and hold up the caller.
constexpr int kBudget = 100000;
// PowerPC's unconditional relative branch without link; the distance is or-ed into it.
constexpr u32 kBranch = 0x48000000;

// The branch holds a signed 26-bit byte distance, so it reaches 32 MiB either way.
bool branchReach(s64 distance) { return distance >= -0x2000000 && distance <= 0x1FFFFFF; }

// count must stay below 32, since a 32-bit shift by 32 is undefined.
u32 bits(u32 word, int low, int count) { return (word >> low) & ((1u << count) - 1); }

u32 operate(u32 op, u32 a, u32 b)
{
    switch (op) {
    case 0: return a + b;
    case 1: return a * b;
    case 2: return a | b;
    case 3: return a & b;
    case 4: return a ^ b;
    // Follows the PowerPC shift, which looks at six bits of the amount: 33 gives 0, but 64 leaves
    // the value as it is. C++ leaves shifts of 32 and more undefined, hence the test.
    case 5: return (b & 32) ? 0 : a << (b & 31);
    case 6: return (b & 32) ? 0 : a >> (b & 31);
    case 7: return std::rotl(a, int(b & 31));
    case 8: {
        // Amounts of 32 to 63 act as 31, so the result is all copies of the sign bit.
        const u32 n = b & 63;
        return u32(s32(a) >> (n > 31 ? 31 : n));
    }
    case 9: return std::bit_cast<u32>(std::bit_cast<float>(a) + std::bit_cast<float>(b));
    case 10: return std::bit_cast<u32>(std::bit_cast<float>(a) * std::bit_cast<float>(b));
    default: return a;
    }
}

// The state of one code in one pass.
struct Pass {
    // Keeps a reference only, so the lines must outlive the pass. ba, po, status and blocks start
    // afresh for each code.
    explicit Pass(const std::vector<WordPair>& lines) : words(lines) {}

    const std::vector<WordPair>& words;
    u32 ba = 0x80000000;
    u32 po = 0x80000000;
    // Bit 0 set: the current lines are skipped; each condition shifts the
    // status left, so the higher bits are the enclosing levels.
    u32 status = 0;
    struct Block {
        u32 line = 0;
        u32 count = 0;
    } blocks[16];

    bool executing() const { return (status & 1) == 0; }

    // A test inside a skipped level is not made and counts as failed.
    template <class Test>
    void condition(Test test)
    {
        // From status 0 a failed test gives 1, and another test inside it gives 3. Closing one
        // level shifts back to 1, still skipping, and closing the next gives 0.
        const bool failed = !executing() || !test();
        status = status << 1 | (failed ? 1u : 0u);
    }

    // 64, 66 and 68 act by bits 20-23: while executing, while skipping, always.
    bool flowCondition(u32 f) const
    {
        switch (bits(f, 20, 4)) {
        case 0: return executing();
        case 1: return !executing();
        case 2: return true;
        default: return false;
        }
    }

    // ba (bits 16-19 = 1) or po (2) as an addend.
    u32 baseOf(u32 f) const
    {
        const u32 which = bits(f, 16, 4);
        return which == 1 ? ba : which == 2 ? po : 0;
    }

    // Each half of v that is not zero replaces a base: 0x80008000 sets both to 0x80000000, while 0
    // leaves both alone.
    void terminate(u32 v)
    {
        if (v >= 0x10000)
            ba = v & 0xFFFF0000u;
        if (v & 0xFFFF)
            po = v << 16;
    }
};

}  // namespace

GeckoEngine& geckoEngine()
{
    // One engine for all codes: run clears neither the registers in m_gr nor the slots, so both
    // carry over from code to code and from pass to pass.
    static GeckoEngine s_engine;
    return s_engine;
}

// Finds the memory for one block, keyed by the code's kind, name and line, so that the same block
// lands at the same address on every pass. A block that has grown gets a new slot, and its old
// space is not used again. Returns 0 when the area is full, which is logged only once for all
// codes.
u32 GeckoEngine::asmSlot(const Code& code, u64 line, u64 needed)
{
    const std::string key = std::to_string(code.kind) + code.name + "#" + std::to_string(line);
    const auto it = m_slots.find(key);
    if (it != m_slots.end() && it->second.size >= needed)
        return it->second.address;
    if (u64(m_next) + needed <= kSlotEnd) {
        const u32 address = m_next;
        // Slots advance in steps of 32 bytes: a block of 40 bytes takes 64.
        m_next += u32((needed + 31) & ~u64(31));
        m_slots[key] = {address, u32(needed)};
        return address;
    }
    if (!m_saidNoRoom) {
        m_saidNoRoom = true;
        logf("mods", "code '%s': no room left for its PowerPC code (6 KiB for all codes' C0 / C2 blocks)",
             code.name.c_str());
    }
    return 0;
}

// Writes the count lines after `line` into the block's slot, word by word
// through the cheat rule, so an unchanged block costs no stores.
bool GeckoEngine::placeBlock(const Code& code, const std::vector<WordPair>& words, u64 line, u32 count,
                             u32& address)
{
    address = asmSlot(code, line, 8 * u64(count));
    if (!address)
        return false;
    // The caller must have checked that count lines really follow; there is no bounds check here.
    for (u32 k = 0; k < count; ++k) {
        const WordPair& w = words[size_t(line + 1 + k)];
        cheatWrite32(address + 8 * k, w.first);
        cheatWrite32(address + 8 * k + 4, w.second);
    }
    return true;
}

// The block runs as a function on the running guest thread's context, on a
// fresh frame below its stack; the whole context is put back afterwards, so
// only the block's effects on memory remain.
void GeckoEngine::runBlock(u32 address)
{
    Ctx& ctx = *curCtx();
    const Ctx saved = ctx;
    // Aligned down to 16 bytes and then 4 KiB lower: 0x80401238 becomes 0x80400230. This keeps the
    // block's stack use away from the thread's live frames.
    ctx.gpr[1] = (ctx.gpr[1] & ~0xFu) - 0x1000;
    ctx.gpr[15] = address;
    ctx.lr = 0;
    interpretFunction(ctx, address);
    ctx = saved;
}

// Runs one code from its first line until it ends, jumps out of the list, meets an unknown type or
// uses up its budget. A code whose lines do not parse does not run at all. In the boot pass C0
// blocks are placed but not run.
void GeckoEngine::run(const Code& code, bool bootPass)
{
    bool ok = false;
    const std::vector<WordPair> words = pairs(code, ok);
    if (!ok || words.empty())
        return;
    const s64 count = s64(words.size());
    Pass pass(words);
    int budget = kBudget;

    for (s64 i = 0;;) {
        const u32 f = words[size_t(i)].first;
        const u32 v = words[size_t(i)].second;
        // The lowest bit of the top byte belongs to the address and is dropped. Below 0x40, bit
        // 0x10 only chooses po over ba, so 0x14001234 is type 04 at po + 0x1234.
        u32 type = (f >> 24) & 0xFE;
        if (f < 0x40000000u)
            type &= ~0x10u;
        // F0 ends a Gecko list; nothing above E2 runs here.
        if (type > 0xE2)
            return;
        const u32 addr = type < 0x40 ? (f & 0x1FFFFFF) + ((f & 0x10000000u) ? pass.po : pass.ba) : 0;

        // Worked out even while skipping, so that data lines are stepped over and not taken for
        // codes. A type 06 of 10 bytes takes two extra lines.
        s64 next = i + 1;
        if (type == 0xC0 || type == 0xC2)
            next += v;
        else if (type == 0x06)
            next += (s64(v) + 7) / 8;
        else if (type == 0x08)
            next += 1;

        const bool exec = pass.executing();
        const u32 n = f & 15;
        const u32 p = v & 15;
        switch (type) {
        case 0x00:
            // The upper half of v is the count less one: 0x00030012 writes the byte 0x12 four
            // times. Type 02 counts its halfwords the same way.
            if (exec)
                cheatWriteRun(addr, u64(v >> 16) + 1, [v](u64) { return u8(v); });
            break;
        case 0x02:
            if (exec)
                for (u32 k = 0; k <= v >> 16; ++k)
                    cheatWrite16(addr + 2 * k, v);
            break;
        case 0x04:
            if (exec)
                cheatWrite32(addr, v);
            break;
        case 0x06:
            if (exec && v != 0) {
                // The string's bytes follow in the next lines; past the
                // code's last line its bytes repeat.
                std::vector<u8> data;
                for (s64 line = i + 1; line <= std::min<s64>(i + (s64(v) + 7) / 8, count - 1); ++line)
                    for (u32 word : {words[size_t(line)].first, words[size_t(line)].second})
                        for (int b = 24; b >= 0; b -= 8)
                            data.push_back(u8(word >> b));
                const WordPair& last = words[size_t(count - 1)];
                const u8 tail[8] = {u8(last.first >> 24), u8(last.first >> 16), u8(last.first >> 8), u8(last.first),
                                    u8(last.second >> 24), u8(last.second >> 16), u8(last.second >> 8),
                                    u8(last.second)};
                // data holds whole lines of eight bytes, so k & 7 is also the right place within
                // the repeated last line.
                cheatWriteRun(addr, v, [&](u64 k) { return k < data.size() ? data[size_t(k)] : tail[k & 7]; });
            }
            break;
        case 0x08:
            if (exec && i + 1 < count) {
                const WordPair& w = words[size_t(i + 1)];
                // The second line packs width, count less one and address step: 0x10020004 writes
                // three halfwords 4 bytes apart. Its second word is added to the value after each
                // write.
                const u32 width = w.first >> 28;
                const u32 times = bits(w.first, 16, 12) + 1;
                u32 a = addr;
                u32 value = v;
                for (u32 k = 0; k < times; ++k) {
                    if (width == 0)
                        cheatWrite8(a, value);
                    else if (width == 1)
                        cheatWrite16(a, value);
                    else
                        cheatWrite32(a, value);
                    a += w.first & 0xFFFF;
                    value += w.second;
                }
            }
            break;
        case 0x20: case 0x22: case 0x24: case 0x26:
        case 0x28: case 0x2A: case 0x2C: case 0x2E:
            // Bit 0 of the address is this end-if flag, so the reads below clear it.
            if (f & 1)
                pass.status >>= 1;  // an end-if before the test
            pass.condition([&] {
                u32 m;
                u32 c;
                if (type < 0x28) {
                    m = cheatRead32(addr & ~1u);
                    c = v;
                } else {
                    // The upper half of v names bits to ignore: 0xFF000012 compares just the low
                    // byte with 0x12. Memory is the left side and both sides are unsigned.
                    m = cheatRead16(addr & ~1u) & ~(v >> 16) & 0xFFFF;
                    c = v & 0xFFFF;
                }
                switch (type & 0x06) {
                case 0x00: return m == c;
                case 0x02: return m != c;
                case 0x04: return m > c;
                default: return m < c;
                }
            });
            break;
        case 0x40: case 0x42: case 0x44: case 0x48: case 0x4A: case 0x4C: {
            if (!exec)
                break;
            // Types 40, 42 and 44 load, set and store ba; 48, 4A and 4C do the same for po.
            u32& target = type < 0x48 ? pass.ba : pass.po;
            const u32 a = v + pass.baseOf(f) + (bits(f, 12, 4) == 1 ? m_gr[n] : 0);
            const u32 old = bits(f, 20, 4) == 1 ? target : 0;
            if ((type & 0x06) == 0x00)
                target = cheatRead32(a) + old;
            else if ((type & 0x06) == 0x02)
                target = a + old;
            else
                cheatWrite32(a, target);
            break;
        }
        case 0x60:
            // Remembers the next line as the return point. A count of 3 lets type 62 jump back
            // three times, so the lines between run four times.
            if (exec)
                pass.blocks[p] = {u32(i + 1), f & 0xFFFF};
            break;
        case 0x62:
            if (exec && pass.blocks[p].count != 0) {
                --pass.blocks[p].count;
                next = pass.blocks[p].line;
            }
            break;
        case 0x64:
            if (pass.flowCondition(f))
                next = pass.blocks[p].line;
            break;
        case 0x66:
        case 0x68:
            if (pass.flowCondition(f)) {
                if (type == 0x68)
                    pass.blocks[p].line = u32(i + 1);
                next = i + 1 + s16(f & 0xFFFF);
            }
            break;
        case 0x80:
            if (exec)
                m_gr[n] = v + pass.baseOf(f) + (bits(f, 20, 4) == 1 ? m_gr[n] : 0);
            break;
        case 0x82:
            if (exec) {
                const u32 a = v + pass.baseOf(f);
                const u32 size = bits(f, 20, 4);
                m_gr[n] = size == 0 ? cheatRead8(a) : size == 1 ? cheatRead16(a) : cheatRead32(a);
            }
            break;
        case 0x84:
            if (exec) {
                const u32 a = v + pass.baseOf(f);
                const u32 size = bits(f, 20, 4);
                // Bits 4-15 are the count less one: 0x84100032 stores the low half of register 2
                // to four halfwords in a row.
                const u32 times = bits(f, 4, 12) + 1;
                for (u32 k = 0; k < times; ++k) {
                    if (size == 0)
                        cheatWrite8(a + k, m_gr[n]);
                    else if (size == 1)
                        cheatWrite16(a + 2 * k, m_gr[n]);
                    else
                        cheatWrite32(a + 4 * k, m_gr[n]);
                }
            }
            break;
        case 0x86:
        case 0x88:
            if (exec) {
                u32 a = m_gr[n];
                // Bits 16 and 17 make the first and second operand an address to read from; the
                // result still goes to the register, not to memory.
                if (f & 0x10000)
                    a = cheatRead32(a);
                u32 b = type == 0x86 ? v : m_gr[p];
                if (f & 0x20000)
                    b = cheatRead32(b);
                m_gr[n] = operate(bits(f, 20, 4), a, b);
            }
            break;
        case 0xC0:
        case 0xC2: {
            // A block that claims more lines than the code has is not placed, which keeps
            // placeBlock inside the list.
            if (!exec || v == 0 || i + s64(v) >= count)
                break;
            u32 block = 0;
            if (!placeBlock(code, words, u64(i), v, block))
                break;
            if (type == 0xC0) {
                if (!bootPass)
                    runBlock(block);
                break;
            }
            const u32 target = (f & 0x1FFFFFF) + pass.ba;
            // The block's last word is given up for the branch back to the instruction after the
            // target.
            const u32 last = block + 8 * v - 4;
            const s64 back = s64(s32(target + 4 - last));
            const s64 into = s64(s32(block - target));
            // Both branches are written or neither. The hook at the target comes last, so it never
            // leads into a block without its way back. A block at 0x80001800 hooked from
            // 0x80005000 lies -0x3800 away, giving 0x4BFFC800.
            if (branchReach(back) && branchReach(into)) {
                cheatWrite32(last, kBranch | (u32(back) & 0x3FFFFFC));
                cheatWrite32(target, kBranch | (u32(into) & 0x3FFFFFC));
            }
            break;
        }
        case 0xC6:
            if (exec) {
                const u32 source = (f & 0x1FFFFFF) + pass.ba;
                const s64 distance = s64(s32(v - source));
                if (branchReach(distance))
                    cheatWrite32(source, kBranch | (u32(distance) & 0x3FFFFFC));
            }
            break;
        case 0xCE:
        case 0xDE: {
            const u32 value = type == 0xCE ? pass.ba : pass.po;
            // The range includes its lower end but not its upper: 0x80008180 accepts 0x80000000 up
            // to just below 0x81800000.
            pass.condition([&] { return value >= (v & 0xFFFF0000u) && value < (v << 16); });
            break;
        }
        case 0xE0:
            // Acts even while lines are skipped and closes all levels at once.
            pass.status = 0;
            pass.terminate(v);
            break;
        case 0xE2: {
            const u32 levels = f & 0xFF;
            // Closes that many levels; 32 or more would be an undefined shift, so they simply
            // clear the status.
            pass.status = levels >= 32 ? 0 : pass.status >> levels;
            // The else flips the current level only when the level around it executes; otherwise a
            // skipped outer level would have its inner lines run.
            if (bits(f, 20, 4) == 1 && (pass.status & 2) == 0)
                pass.status ^= 1;  // else
            pass.terminate(v);
            break;
        }
        default:
            return;
        }
        // Also the normal end, when the last line has run. Jumps are checked here too, so i stays
        // inside the list.
        if (next < 0 || next >= count || --budget == 0)
            return;
        i = next;
    }
}

}  // namespace rt::mods
