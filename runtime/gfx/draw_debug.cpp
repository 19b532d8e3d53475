// Draw skip rules and the GX stream dump: debugging switches of the command
// path that leave the game running whatever they are given.
#include "runtime/gfx/draw_debug.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/events.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt::gfx::bridge {
namespace {

// Drops chosen draws and writes chosen frames of the command stream as text. skipDraw parses its
// rules once, then tests a draw against the rules whose time range holds at that moment.
// setDumpSwitch arms the dump with a frame or start times; dumpStep, run per command, turns a due
// time into a frame, opens the file, writes the command and calls closeDump once the range has
// passed. Both only read the bridge's state and guest memory.
struct SkipState {
    bool parsed = false;
    std::vector<SkipRule> rules;
    u64 startTb = 0;
    bool started = false;
    s64 announced = -1;
};

// The source of an indexed load, kept so that closeDump can print the same memory again.
struct DumpedLoad {
    u32 address;
    u32 words;
};

// frame is -1 while no frame is chosen and atTb is 0 while no start time is waiting. file is open
// from the first dumped command until closeDump, and last is the frame whose header was written
// most recently.
struct DumpState {
    s64 frame = -1;
    u64 count = 1;
    std::vector<u64> times;  // pending start times after atTb, in ticks
    u64 atTb = 0;
    FILE* file = nullptr;
    s64 last = -1;
    std::vector<DumpedLoad> loads;
};

SkipState s_skip;
DumpState s_dump;

u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u16 be16(const u8* p) { return u16(p[0] << 8 | p[1]); }

// The digit test comes first because strtoull would also accept blanks and a sign. On failure
// neither p nor out changes.
bool readDecimal(const char*& p, u64& out)
{
    if (*p < '0' || *p > '9')
        return false;
    char* end = nullptr;
    out = std::strtoull(p, &end, 10);
    p = end;
    return true;
}

bool ruleMatches(const SkipRule& rule, const u8* cmd, u64 index)
{
    const State& s = st();
    switch (rule.kind) {
    case '*': return true;
    // The mask removes the vertex format in the low three bits, so a value of 90 matches opcodes
    // 90 to 97. A rule value with any of the masked bits set matches nothing.
    case 'p': return u32(cmd[0] & 0xB8) == rule.value;
    case 't': return (s.bp[0x94] & 0xFFFFFF) == rule.value;
    case 'v': return s.vcdLo == rule.value;
    case 'i': return index >= rule.value && index <= rule.last;
    case 'z': return (s.bp[0x40] & 0x1F) == rule.value;
    case 'b': return (s.bp[0x41] & 0xFFFF) == rule.value;
    default: return false;
    }
}

void writeHeader(FILE* f)
{
    const State& s = st();
    std::fprintf(f, "=== presented frame %llu\nBP state:", static_cast<unsigned long long>(s.frames));
    for (u32 r = 0; r < 256; ++r)
        std::fprintf(f, "%s%02X=%06X", r % 16 == 0 ? "\n  " : " ", r, s.bp[r] & 0xFFFFFF);
    std::fprintf(f, "\nCP arrays:");
    for (u32 a = 0; a < kArrayCount; ++a)
        std::fprintf(f, " %u:%08X/%u", a, s.arrays[a].base, s.arrays[a].stride);
    std::fputc('\n', f);
}

// cmd must hold at least the opcode and the two count bytes, as 3 is subtracted from len
// unchecked.
void dumpDraw(FILE* f, const u8* cmd, u32 len)
{
    const State& s = st();
    const u32 format = cmd[0] & 7;
    const u32 count = be16(cmd + 1);
    // The size comes from the command's length, not from the descriptors: a count of 4 and a len
    // of 39 give 36 / 4 = 9 bytes. A count of 0 gives 0 and avoids the division.
    const u32 vertexSize = count ? (len - 3) / count : 0;
    std::fprintf(f, "DRAW prim %02X fmt %u count %u vsize %u vcd %08X/%08X vat %08X %08X %08X:", cmd[0] & 0xB8, format,
                 count, vertexSize, s.vcdLo, s.vcdHi, s.vatA[format], s.vatB[format], s.vatC[format]);
    const u32 shown = std::min<u32>(std::min<u32>(4 * vertexSize, 64), len - 3);
    for (u32 i = 0; i < shown; ++i)
        std::fprintf(f, " %02X", cmd[3 + i]);
    std::fputc('\n', f);
    // Only 2 (8-bit index) and 3 (16-bit index) refer to the position array; for 0 and 1 there is
    // no index to look up.
    const u32 posMode = s.vcdLo >> 9 & 3;
    if (posMode < 2 || vertexSize == 0)
        return;
    // The position index follows the matrix-index bytes (VCD bits 0-8).
    const u32 offset = u32(__builtin_popcount(s.vcdLo & 0x1FF));
    const u32 indexBytes = posMode == 2 ? 1 : 2;
    const ArrayShadow& a = s.arrays[0];
    std::fprintf(f, "  POS array %08X stride %u:", a.base, a.stride);
    for (u32 v = 0; v < std::min<u32>(count, 6); ++v) {
        // With 9-byte vertices and one matrix-index byte, vertex 2 has its position index at 3 +
        // 18 + 1 = 22.
        const u32 at = 3 + v * vertexSize + offset;
        if (at + indexBytes > len)
            break;
        const u32 index = indexBytes == 1 ? cmd[at] : be16(cmd + at);
        std::fprintf(f, " [%u]", index);
        // At most 12 bytes, the size of three floats, and no more than one entry when the stride
        // is smaller. If the address cannot be resolved, only the index is printed.
        const u32 bytes = a.stride ? std::min<u32>(a.stride, 12) : 12;
        if (const u8* entry = physPtr(a.base + a.stride * index, bytes))
            for (u32 i = 0; i < bytes; ++i)
                std::fprintf(f, "%02X", entry[i]);
    }
    std::fputc('\n', f);
}

void dumpCommand(FILE* f, const u8* cmd, u32 len)
{
    const State& s = st();
    const u8 op = cmd[0];
    if (op >= 0x80 && op <= 0xBF) {
        dumpDraw(f, cmd, len);
        return;
    }
    switch (op) {
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38: {
        // The four opcodes lie 8 apart, so 0x30 gives 2: letter C and array 14.
        const u32 kind = (op - 0x20) >> 3;
        const ArrayShadow& a = s.arrays[12 + kind];
        const u32 index = be16(cmd + 1);
        // The upper four bits hold the word count less one, the lower four the top of the
        // destination. Bytes B0 20 mean 12 words at 020.
        const u32 words = (cmd[3] >> 4) + 1;
        const u32 dest = u32(cmd[3] & 0xF) << 8 | cmd[4];
        const u32 source = a.base + (a.stride ? a.stride : 4) * index;
        std::fprintf(f, "LOAD_INDX %c idx %u len %u dst %03X from %08X:", 'A' + kind, index, words, dest, source);
        if (const u8* data = physPtr(source, words * 4))
            for (u32 k = 0; k < words; ++k)
                std::fprintf(f, " %08X", be32(data + 4 * k));
        std::fputc('\n', f);
        s_dump.loads.push_back({source, words});
        return;
    }
    case 0x08: std::fprintf(f, "CP %02X = %08X\n", cmd[1], be32(cmd + 2)); return;
    // Reading starts at the register byte to get four bytes out of the five-byte command; the mask
    // then removes the register number.
    case 0x61: std::fprintf(f, "BP %02X = %06X\n", cmd[1], be32(cmd + 1) & 0xFFFFFF); return;
    case 0x10: {
        // Derived from len after the five header bytes. The line shows the full count even though
        // only the first 16 words are printed, each as hex and as a float.
        const u32 words = (len - 5) / 4;
        std::fprintf(f, "XF %04X x%u:", be16(cmd + 3), words);
        for (u32 k = 0; k < std::min<u32>(words, 16); ++k) {
            const u32 w = be32(cmd + 5 + 4 * k);
            std::fprintf(f, " %08X(%g)", w, double(std::bit_cast<f32>(w)));
        }
        std::fputc('\n', f);
        return;
    }
    default: std::fprintf(f, "OP %02X len %u\n", op, len); return;
    }
}

void closeDump()
{
    FILE* f = s_dump.file;
    // The frames are over, so the game may have rewritten this memory since. A LATER line that
    // differs from its LOAD_INDX line shows that it did.
    for (const DumpedLoad& load : s_dump.loads) {
        std::fprintf(f, "LATER %08X:", load.address);
        if (const u8* data = physPtr(load.address, load.words * 4))
            for (u32 k = 0; k < load.words; ++k)
                std::fprintf(f, " %08X", be32(data + 4 * k));
        std::fputc('\n', f);
    }
    std::fclose(f);
    s_dump.file = nullptr;
    s_dump.loads.clear();
    // Ends this range only. A start time still in atTb keeps dumpStep going and opens another file
    // later.
    s_dump.frame = -1;
    logf("gfx", "frames dumped to build/gx_frame_*.txt");
}

}  // namespace

// An entry is an optional s, a range, a colon, a kind letter and a value. s10-20:p90 drops
// primitive 90 from second 10 to 20, and 5:* drops every draw at retrace 5. The first entry that
// fails to parse ends the list and the rules before it stay. An unknown kind letter is accepted
// here but matches no draw.
std::vector<SkipRule> parseSkipRules(const std::string& text)
{
    std::vector<SkipRule> rules;
    size_t at = 0;
    while (at < text.size()) {
        // Without a further semicolon, find returns npos and the minimum turns it into the end of
        // the text; at then passes the end and the loop stops.
        const size_t end = std::min(text.find(';', at), text.size());
        const std::string entry = text.substr(at, end - at);
        at = end + 1;
        const char* p = entry.c_str();
        SkipRule r;
        if (*p == 's') {
            r.seconds = true;
            ++p;
        }
        if (!readDecimal(p, r.from))
            break;
        r.to = r.from;
        if (*p == '-') {
            ++p;
            if (!readDecimal(p, r.to))
                break;
        }
        if (*p != ':' || p[1] == 0)
            break;
        r.kind = p[1];
        p += 2;
        if (r.kind == 'i') {
            u64 first = 0, last = 0;
            if (!readDecimal(p, first))
                break;
            last = first;
            if (*p == '-') {
                ++p;
                if (!readDecimal(p, last))
                    break;
            }
            r.value = u32(first);
            r.last = u32(last);
        } else if (r.kind != '*') {
            // These values are hexadecimal, unlike the ranges and the draw indices of kind i,
            // which are decimal.
            r.value = u32(std::strtoul(p, nullptr, 16));
        }
        logf("gfx", "skip rule: vblanks %llu-%llu drop %c%X", static_cast<unsigned long long>(r.from),
             static_cast<unsigned long long>(r.to), r.kind, r.value);
        rules.push_back(r);
    }
    return rules;
}

bool skipDraw(const u8* cmd, u32 len, u64 index)
{
    (void)len;
    if (!s_skip.parsed) {
        s_skip.parsed = true;
        if (const char* v = std::getenv("QX_GX_SKIP"))
            s_skip.rules = parseSkipRules(v);
    }
    if (s_skip.rules.empty())
        return false;
    const State& s = st();
    const u64 now = tbNow();
    // Second ranges count from the first draw tested with rules present, not from program start.
    if (!s_skip.started) {
        s_skip.started = true;
        s_skip.startTb = now;
    }
    for (size_t i = 0; i < s_skip.rules.size(); ++i) {
        const SkipRule& rule = s_skip.rules[i];
        const u64 counter = rule.seconds ? (now - s_skip.startTb) / kTicksPerSecond : s.vblanks;
        if (counter < rule.from || counter > rule.to)
            continue;
        // Logged when the rule in force changes and before the draw is compared, so the line means
        // that the range is active, not that a draw was dropped.
        if (s64(i) != s_skip.announced) {
            logf("gfx", "skip rule %zu active (vblank %llu, frame %llu)", i, static_cast<unsigned long long>(s.vblanks),
                 static_cast<unsigned long long>(s.frames));
            s_skip.announced = s64(i);
        }
        if (ruleMatches(rule, cmd, index))
            return true;
    }
    return false;
}

// Replaces the earlier request but leaves an open file to dumpStep. The text t10;t20,2 puts 10
// seconds in atTb, keeps 20 in times and dumps two frames at each.
void setDumpSwitch(const char* text)
{
    s_dump.frame = -1;
    s_dump.count = 1;
    s_dump.times.clear();
    s_dump.atTb = 0;
    if (!text || !*text)
        return;
    const std::string all = text;
    const size_t comma = all.find(',');
    if (comma != std::string::npos) {
        const long count = std::strtol(all.c_str() + comma + 1, nullptr, 10);
        if (count > 0)
            s_dump.count = u64(count);
    }
    const std::string when = all.substr(0, comma);
    if (when.empty() || when[0] != 't') {
        s_dump.frame = std::strtoll(when.c_str(), nullptr, 10);
        return;
    }
    size_t at = 0;
    while (at < when.size()) {
        const size_t end = std::min(when.find_first_of(";+", at), when.size());
        if (when[at] == 't')
            s_dump.times.push_back(u64(std::strtod(when.c_str() + at + 1, nullptr) * double(kTicksPerSecond)));
        at = end + 1;
    }
    if (s_dump.times.empty())
        return;
    // Times are taken in the order written, without sorting.
    s_dump.atTb = s_dump.times.front();
    s_dump.times.erase(s_dump.times.begin());
}

void dumpStep(const u8* cmd, u32 len)
{
    if (s_dump.frame < 0 && s_dump.atTb == 0 && !s_dump.file)
        return;
    const s64 frame = s64(st().frames);
    // A time that comes due while a file is open waits until it is closed. The dump starts with
    // the next frame, so that it holds that frame from its first command.
    if (s_dump.atTb != 0 && !s_dump.file && tbNow() >= s_dump.atTb) {
        s_dump.frame = frame + 1;
        s_dump.atTb = 0;
        if (!s_dump.times.empty()) {
            s_dump.atTb = s_dump.times.front();
            s_dump.times.erase(s_dump.times.begin());
        }
    }
    // Frame 100 with a count of 2 covers 100 and 101 in one file named after the first; the first
    // command of 102 falls through to closeDump.
    if (s_dump.frame >= 0 && frame >= s_dump.frame && u64(frame - s_dump.frame) < s_dump.count) {
        if (!s_dump.file) {
            char path[64];
            std::snprintf(path, sizeof path, "build/gx_frame_%lld.txt", static_cast<long long>(frame));
            s_dump.file = std::fopen(path, "w");
            if (!s_dump.file)
                return;
        }
        if (s_dump.last != frame) {
            s_dump.last = frame;
            writeHeader(s_dump.file);
        }
        dumpCommand(s_dump.file, cmd, len);
        return;
    }
    if (s_dump.file)
        closeDump();
}

// The file is closed before the state is overwritten, or its handle would be lost. No LATER lines
// are written, and the next skipDraw reads the environment again.
void drawDebugResetForTest()
{
    if (s_dump.file)
        std::fclose(s_dump.file);
    s_skip = SkipState();
    s_dump = DumpState();
}

}  // namespace rt::gfx::bridge
