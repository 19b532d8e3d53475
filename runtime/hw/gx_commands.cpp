// GX command lengths, execution, display lists and the command statistics.
#include "runtime/hw/gx_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/hw/gx_fifo.h"
#include "runtime/hw/pixel_engine.h"

namespace rt {
namespace {

// Measures graphics commands in a byte stream, executes them and passes them on. A caller gets the
// length from cmdLength and, once the whole command is there, hands it to execute, which counts
// it, applies its register loads and gives the bytes to the installed sink; runDisplayList drives
// the same pair over a list in guest memory. Register loads change how long later draws are, so
// each command must be executed before the next one is measured.
constexpr u8 kComponentSize[8] = {1, 1, 2, 2, 4, 0, 0, 0};
// Bytes of a colour stored directly in the vertex, by format code; codes 6 and 7 count as 0.
constexpr u8 kColourSize[8] = {2, 3, 4, 2, 3, 4, 0, 0};

struct RecentCommand {
    u32 length;
    u8 fromDisplayList;
    u8 bytes[12];
};

gx::VertexState s_vtx;
u32 s_vertexSize[8];
// False after a change to s_vtx. The next draw then computes the sizes of all eight formats again.
bool s_vertexSizeValid = false;
GxStats s_stats;
RecentCommand s_recent[48];
u32 s_recentPos = 0;
GxSink s_sink = nullptr;
int s_cmdLog = 0;
bool s_gxLog = false;
// These two counters cap the log, so a damaged stream cannot flood it.
u32 s_emptyVertexLogs = 0;
u32 s_unknownLogs = 0;

u32 be16(const u8* p) { return u32(p[0]) << 8 | p[1]; }
u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

u32 field(u32 word, int lo, int bits) { return (word >> lo) & ((1u << bits) - 1); }

// Bytes of an attribute given its descriptor field and its direct size.
u32 attributeSize(u32 mode, u32 direct) { return mode == 0 ? 0 : mode == 1 ? direct : mode - 1; }

// Adds up the bytes of one vertex in format f. With vcdLo 0x6200 and vatA 0x9, the position is
// direct with three 4-byte components, 12 bytes, and the first colour is a 2-byte index, which
// makes 14.
u32 computeVertexSize(int f)
{
    const u32 lo = s_vtx.vcdLo, hi = s_vtx.vcdHi;
    const u32 a = s_vtx.vatA[f], b = s_vtx.vatB[f], c = s_vtx.vatC[f];
    u32 size = u32(__builtin_popcount(lo & 0x1FF));  // matrix indices
    // Mode 0 is absent, 1 is data in place, and 2 and 3 are indices of 1 and 2 bytes.
    size += attributeSize(field(lo, 9, 2), kComponentSize[field(a, 1, 3)] * (field(a, 0, 1) ? 3 : 2));
    const u32 normalMode = field(lo, 11, 2);
    // Direct normals have 3 components, or 9 with bit 9 set. Indexed ones take a single index
    // unless bits 9 and 31 are both set, when there are three: 2-byte indices then take 6 bytes.
    if (normalMode == 1)
        size += kComponentSize[field(a, 10, 3)] * (field(a, 9, 1) ? 9 : 3);
    else if (normalMode >= 2)
        size += (normalMode - 1) * ((field(a, 9, 1) && field(a, 31, 1)) ? 3 : 1);
    size += attributeSize(field(lo, 13, 2), kColourSize[field(a, 14, 3)]);
    size += attributeSize(field(lo, 15, 2), kColourSize[field(a, 18, 3)]);
    struct TexFormat {
        u32 word;
        int formatBit, countBit;
    };
    // Where each texture coordinate keeps its 3-bit component format and its count bit. They are
    // spread over the three words, so coordinate 4, for example, uses bits 28-30 and 27 of the
    // second.
    const TexFormat tex[8] = {{a, 22, 21}, {b, 1, 0},   {b, 10, 9},  {b, 19, 18},
                              {b, 28, 27}, {c, 6, 5},   {c, 15, 14}, {c, 24, 23}};
    for (int t = 0; t < 8; ++t) {
        const u32 direct = kComponentSize[field(tex[t].word, tex[t].formatBit, 3)] * (field(tex[t].word, tex[t].countBit, 1) ? 2 : 1);
        size += attributeSize(field(hi, 2 * t, 2), direct);
    }
    return size;
}

u32 vertexSize(int format)
{
    if (!s_vertexSizeValid) {
        for (int f = 0; f < 8; ++f)
            s_vertexSize[f] = computeVertexSize(f);
        s_vertexSizeValid = true;
    }
    return s_vertexSize[format];
}

std::string hexBytes(const u8* bytes, u32 n)
{
    std::string out;
    char hex[4];
    for (u32 i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        out += hex;
    }
    return out;
}

// Command logging waits until the guest has set the FIFO base twice, which keeps the earliest
// commands out of the log.
bool commandLogOn() { return s_cmdLog > 1 && gxFifoBaseSets() >= 2; }

// Keeps only the registers that decide the vertex size; others return early and leave the cached
// sizes valid.
void loadCp(u32 reg, u32 value)
{
    if (reg == 0x50)
        s_vtx.vcdLo = value;
    else if (reg == 0x60)
        s_vtx.vcdHi = value;
    else if (reg >= 0x70 && reg <= 0x77)
        s_vtx.vatA[reg & 7] = value;
    else if (reg >= 0x80 && reg <= 0x87)
        s_vtx.vatB[reg & 7] = value;
    else if (reg >= 0x90 && reg <= 0x97)
        s_vtx.vatC[reg & 7] = value;
    else
        return;
    s_vertexSizeValid = false;
}

void loadBp(const u8* bytes, bool fromDisplayList)
{
    const u32 reg = bytes[1];
    const u32 value = u32(bytes[2]) << 16 | u32(bytes[3]) << 8 | bytes[4];
    if (s_gxLog && (reg == 0x45 || reg == 0x47 || reg == 0x48 || reg == 0x52))
        logf("gx", "BP %02X = %06X%s", reg, value, fromDisplayList ? " (display list)" : "");
    if (reg == 0x45 && (value & 2))
        peFinish();
    else if (reg == 0x47)
        peToken(u16(value), true);
    else if (reg == 0x48)
        peToken(u16(value), false);
}

void dumpRecent(u8 opcode, bool fromDisplayList)
{
    logf("gx", "unknown FIFO opcode %02X (%s); last commands, oldest first:", opcode,
         fromDisplayList ? "display list" : "FIFO");
    const u32 n = std::min<u32>(s_recentPos, 48);
    for (u32 i = 0; i < n; ++i) {
        // s_recentPos counts on without wrapping here, and the remainder finds the slot. After 50
        // commands, the oldest kept one is (50 - 48) % 48 = slot 2.
        const RecentCommand& r = s_recent[(s_recentPos - n + i) % 48];
        logf("gx", "  %s len %5u: %s", r.fromDisplayList ? "DL  " : "FIFO", r.length,
             hexBytes(r.bytes, std::min<u32>(r.length, 12)).c_str());
    }
}

// Keeps the full length but at most 12 bytes. It runs after the command has been handled, so a
// dump for an unknown opcode shows what came before it.
void remember(const u8* bytes, u32 length, bool fromDisplayList)
{
    RecentCommand& r = s_recent[s_recentPos++ % 48];
    r.length = length;
    r.fromDisplayList = fromDisplayList;
    std::memcpy(r.bytes, bytes, std::min<u32>(length, 12));
}

}  // namespace

void gxSetSink(GxSink sink) { s_sink = sink; }

GxStats gxStats()
{
    GxStats s = s_stats;
    s.fifoBytes = gxFifoBytes();
    return s;
}

namespace gx {

// Reads only the header, and relies on the vertex formats being up to date for a draw. At least
// one byte must be available.
u32 cmdLength(const u8* bytes, u32 available)
{
    const u8 op = bytes[0];
    if (op >= 0x80 && op <= 0xBF) {
        if (available < 3)
            return 0;
        const u32 count = be16(bytes + 1);
        // The low three bits of the opcode select the format: 3 vertices of 14 bytes make 3 + 42 =
        // 45 bytes.
        const u32 size = vertexSize(op & 7);
        if (size == 0 && count != 0) {
            if (s_emptyVertexLogs < 8) {
                ++s_emptyVertexLogs;
                logf("gx", "draw %02X with %u vertices of size 0: VCD %08X/%08X VAT %08X %08X %08X", op, count,
                     s_vtx.vcdLo, s_vtx.vcdHi, s_vtx.vatA[op & 7], s_vtx.vatB[op & 7], s_vtx.vatC[op & 7]);
            }
            // Without a vertex size only the header is skipped, so that parsing can go on.
            return 3;
        }
        return 3 + count * size;
    }
    switch (op) {
    case 0x08: return 6;
    // The two bytes form a count of 32-bit words less one, after a 5-byte header: bytes 00 03 mean
    // 4 words, 9 + 12 = 21 bytes in all.
    case 0x10: return available < 5 ? 0 : 9 + 1024 * u32(bytes[1]) + 4 * u32(bytes[2]);
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38: return 5;
    case 0x40: return 9;
    case 0x61: return 5;
    // An unknown opcode must still have a length, or the callers would take it as incomplete and
    // wait for more bytes.
    default: return 1;  // no-op, vertex-cache invalidation, unknown
    }
}

// Needs the whole command at bytes, as measured by cmdLength; it does not check length before
// reading the fields. The sink runs last, after register loads have taken effect here.
void execute(const u8* bytes, u32 length, bool fromDisplayList)
{
    const u8 op = bytes[0];
    if (op != 0 && commandLogOn())
        logf("cmd", "%s%s(len %u)", fromDisplayList ? "DL " : "", hexBytes(bytes, std::min<u32>(length, 16)).c_str(),
             length);
    bool passOn = true;
    if (op >= 0x80 && op <= 0xBF) {
        ++s_stats.draws;
        s_stats.verts += be16(bytes + 1);
    } else {
        switch (op) {
        case 0x00:
        case 0x48: break;
        case 0x08:
            ++s_stats.cp;
            loadCp(bytes[1], be32(bytes + 2));
            break;
        case 0x10:
        case 0x20:
        case 0x28:
        case 0x30:
        case 0x38: ++s_stats.xf; break;
        case 0x40: {
            ++s_stats.dl;
            passOn = false;
            const u32 address = be32(bytes + 1), size = be32(bytes + 5);
            if (commandLogOn())
                logf("gx", "call display list %08X size %X", address, size);
            // Nested calls are not followed, as the hardware does not follow them.
            if (!fromDisplayList)
                runDisplayList(address, size);
            break;
        }
        case 0x61:
            ++s_stats.bp;
            loadBp(bytes, fromDisplayList);
            break;
        default:
            ++s_stats.unknown;
            passOn = false;
            if (s_unknownLogs < 16) {
                ++s_unknownLogs;
                dumpRecent(op, fromDisplayList);
            }
            break;
        }
    }
    remember(bytes, length, fromDisplayList);
    if (passOn && s_sink)
        s_sink(bytes, length);
}

void runDisplayList(u32 address, u32 size)
{
    const u8* list = physPtr(address, size);
    if (!list) {
        logf("gx", "display list outside memory: %08X size %X", address, size);
        return;
    }
    for (u32 at = 0; at < size;) {
        const u32 length = cmdLength(list + at, size - at);
        // A command cut off by the end of the list is dropped. Nothing is kept for a later call,
        // unlike in the FIFO, where the rest may still arrive.
        if (length == 0 || length > size - at)
            break;
        execute(list + at, length, true);
        at += length;
    }
}

VertexState& vertexState() { return s_vtx; }
void vertexStateChanged() { s_vertexSizeValid = false; }

void setCommandLog(int level, bool gxLog)
{
    s_cmdLog = level;
    s_gxLog = gxLog;
}

}  // namespace gx
}  // namespace rt
