// The write-gather pipe, the CPU FIFO registers, the command processor's
// registers and fetch, and the "GXFF" save-state chunk.
#include "runtime/hw/gx_fifo.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/functable.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/gx_commands.h"
#include "runtime/hw/hw.h"

namespace rt {
namespace {

// Carries graphics commands from the CPU's writes through a ring in guest memory to their
// execution. gxFifoWrite gathers bytes until there are 32, and burst stores them at the CPU's
// write pointer; if the two sides are linked, it also advances the command processor's write
// pointer and calls cpRun, which fetches up to that pointer and executes each whole command. All
// this happens before the guest's write returns. The CPU side (s_pi) and the command processor
// side (s_cp) keep separate pointers, so the guest must set both to the same ring for linked use.
constexpr u32 kBurst = 32;
// Flips each time the CPU's write pointer wraps; it shares the register with the address and is
// masked off before memory is touched.
constexpr u32 kWrapBit = 0x20000000;
// Ends the fetch loop when the write pointer lies outside the ring, where the read pointer would
// circle without ever meeting it.
constexpr u32 kMaxFetchPasses = 1'000'000;

// Control bits.
constexpr u16 kReadEnable = 1 << 0, kBpEnable = 1 << 1, kOverflowIrq = 1 << 2, kUnderflowIrq = 1 << 3;
constexpr u16 kLink = 1 << 4, kBpIrq = 1 << 5;

// Larger than a burst because a 4-byte write onto 31 pending bytes reaches 35 before the burst is
// taken out.
u8 s_gp[64];
u32 s_gpLen = 0;
u64 s_fifoBytes = 0;

u32 s_piBase = 0, s_piEnd = 0, s_piWp = 0;

// Halfwords as the guest last wrote them. The variables below hold the values joined from them,
// and the pointers among those move on while the halfwords stay.
u16 s_cpReg[64];
u32 s_cpBase = 0, s_cpEnd = 0, s_cpHi = 0, s_cpLo = 0, s_cpWp = 0, s_cpRp = 0, s_cpBp = 0;
u16 s_cpCr = 0;
bool s_bpHit = false;
u32 s_gpFifoSets = 0;
// Fetched bytes that do not yet make a whole command.
std::vector<u8> s_cmd;

GxSyncHook s_syncHook = nullptr;
bool s_log = false;
int s_cmdLog = 0;
bool s_fifoLog = false;
u32 s_lostBursts = 0;
u32 s_resetLogs = 0;

u16 reg(u32 offset) { return s_cpReg[(offset >> 1) & 63]; }
// Joins two halfwords into a 26-bit address aligned to 32 bytes: low 1234 with high 0012 gives
// 00121220. Watermarks, below, keep their low bits.
u32 pair(u32 lowOffset) { return u32(reg(lowOffset + 2) & 0x3FF) << 16 | (reg(lowOffset) & 0xFFE0); }
u32 watermark(u32 lowOffset) { return u32(reg(lowOffset + 2) & 0x3FF) << 16 | reg(lowOffset); }

bool usable() { return s_cpEnd != 0 && s_cpBase < s_cpEnd; }

// Bytes waiting between the read and write pointers. s_cpEnd is the address of the last burst, not
// the byte after it, so the ring is 32 bytes longer than end - base. With base 1000, end 10E0,
// read 10C0 and write 1040, the result is 80 in hexadecimal; the unsigned subtraction wraps and
// the added ring size brings it back.
u32 distance()
{
    u32 d = s_cpWp - s_cpRp;
    if (s_cpWp < s_cpRp)
        d += s_cpEnd - s_cpBase + kBurst;
    return d;
}

u32 usableDistance() { return usable() ? distance() : 0; }

// Works out the interrupt line from the breakpoint and the two watermarks, each with its own
// enable bit. A FIFO that is not set up counts as empty for the low watermark and never as above
// the high one.
void cpUpdateIrq()
{
    const bool on = (s_bpHit && (s_cpCr & kBpIrq)) || ((s_cpCr & kOverflowIrq) && usable() && distance() > s_cpHi) ||
                    ((s_cpCr & kUnderflowIrq) && usableDistance() < s_cpLo);
    // Most bursts change nothing here; the line update is an atomic operation.
    if (on != ((piCause() & kPiCp) != 0))
        piSetIrq(kPiCp, on);
}

// Executes the whole commands at the front of bytes; returns the bytes used.
u32 executeCommands(const u8* bytes, u32 n)
{
    u32 at = 0;
    while (at < n) {
        const u32 length = gx::cmdLength(bytes + at, n - at);
        // Zero means that even the length is not known yet, and a larger length that the end is
        // missing. Either way, the rest stays with the caller.
        if (length == 0 || length > n - at)
            break;
        gx::execute(bytes + at, length, false);
        at += length;
    }
    return at;
}

// Fetched bytes run where they lie when nothing is staged; only a command
// cut by the end of a fetch is copied, to wait for the rest.
void consume(const u8* bytes, u32 n)
{
    if (s_cmd.empty()) {
        const u32 used = executeCommands(bytes, n);
        s_cmd.assign(bytes + used, bytes + n);
        return;
    }
    s_cmd.insert(s_cmd.end(), bytes, bytes + n);
    const u32 used = executeCommands(s_cmd.data(), u32(s_cmd.size()));
    // Only the executed commands leave; an incomplete tail moves to the front and waits for the
    // next fetch.
    s_cmd.erase(s_cmd.begin(), s_cmd.begin() + used);
}

// Fetches and executes until the read pointer meets the write pointer or the breakpoint. Each pass
// takes one contiguous stretch of memory, so data that wraps around the ring needs two.
void cpRun()
{
    if (!(s_cpCr & kReadEnable) || !usable())
        return;
    for (u32 pass = 0; s_cpRp != s_cpWp && pass < kMaxFetchPasses; ++pass) {
        const bool bpOn = s_cpCr & kBpEnable;
        if (bpOn && s_cpRp == s_cpBp) {
            if (!s_bpHit) {
                s_bpHit = true;
                cpUpdateIrq();
            }
            break;
        }
        // With the write pointer behind, the stretch runs through the last burst to the top of the
        // ring, and the next pass continues from the base.
        u32 end = s_cpRp < s_cpWp ? s_cpWp : s_cpEnd + kBurst;
        // Shortens the stretch so that the read pointer lands exactly on the breakpoint, which the
        // test above catches on the next pass.
        if (bpOn && s_cpRp < s_cpBp && s_cpBp < end)
            end = s_cpBp;
        const u8* bytes = end > s_cpRp ? physPtr(s_cpRp, end - s_cpRp) : nullptr;
        if (!bytes) {
            logf("gx", "CP FIFO outside memory: rp %08X wp %08X", s_cpRp, s_cpWp);
            // Gives up the unreadable data, so that later bursts do not stumble over the same
            // range again.
            s_cpRp = s_cpWp;
            break;
        }
        const u32 n = end - s_cpRp;
        // The pointer moves before the commands run, so whatever they trigger sees it already past
        // this stretch.
        s_cpRp = end == s_cpEnd + kBurst ? s_cpBase : end;
        consume(bytes, n);
    }
    cpUpdateIrq();
}

void burst(const u8* bytes)
{
    const u32 wp = s_piWp & 0x03FFFFE0u;
    u8* dst = s_piEnd ? physPtr(wp, kBurst) : nullptr;
    if (!dst) {
        if (s_lostBursts < 8) {
            ++s_lostBursts;
            logf("gx", "gather pipe burst lost: no CPU FIFO (base %08X end %08X wp %08X)", s_piBase, s_piEnd, s_piWp);
        }
        return;
    }
    std::memcpy(dst, bytes, kBurst);
    // s_piEnd is the last burst's address as well, so a burst stored there sends the pointer back
    // to the base and flips the wrap bit.
    if (wp >= s_piEnd)
        s_piWp = ((s_piWp & kWrapBit) ^ kWrapBit) | s_piBase;
    else
        s_piWp = (s_piWp & kWrapBit) + wp + kBurst;
    // Unlinked bursts only land in memory, and nothing is executed; a guest can record a display
    // list this way.
    if (!(s_cpCr & kLink))
        return;
    // The linked write pointer advances by itself and is not copied from s_piWp, so the two stay
    // in step only if they started together.
    s_cpWp += kBurst;
    if (s_cpWp == s_cpEnd + kBurst)
        s_cpWp = s_cpBase;
    cpRun();
}

std::string pendingText()
{
    std::string out;
    char hex[4];
    for (u32 i = 0; i < s_gpLen && i < kBurst; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", s_gp[i]);
        out += hex;
    }
    return out;
}

}  // namespace

// Appends the low size bytes of value in big-endian order. Filling the pipe can run commands
// before this returns, through burst and cpRun.
void gxFifoWrite(u32 value, int size)
{
    s_fifoBytes += u32(size);
    u8* at = s_gp + s_gpLen;
    switch (size) {
    case 4:
        at[0] = u8(value >> 24);
        at[1] = u8(value >> 16);
        at[2] = u8(value >> 8);
        at[3] = u8(value);
        break;
    case 2:
        at[0] = u8(value >> 8);
        at[1] = u8(value);
        break;
    default: at[0] = u8(value); break;
    }
    s_gpLen += u32(size);
    if (s_gpLen < kBurst)
        return;
    burst(s_gp);
    s_gpLen -= kBurst;
    std::memcpy(s_gp, s_gp + kBurst, 4);  // at most 3 bytes spill over
}

// Throws the pending bytes away, whereas gxFlushGatherPipe pads them and sends them on.
void gxResetGatherPipe()
{
    if (s_gpLen && s_resetLogs < 16) {
        ++s_resetLogs;
        logf("gx", "gather pipe reset with %u bytes pending: %s", s_gpLen, pendingText().c_str());
    }
    s_gpLen = 0;
}

void gxFlushGatherPipe()
{
    if (!s_gpLen)
        return;
    // The padding is opcode 0, a one-byte no-op, when it falls between commands.
    std::memset(s_gp + s_gpLen, 0, kBurst - s_gpLen);
    s_gpLen = 0;
    burst(s_gp);
}

u32 gxPiRead(u32 offset)
{
    switch (offset) {
    case 0x0C: return s_piBase;
    case 0x10: return s_piEnd;
    case 0x14: return s_piWp;
    default: return 0;
    }
}

void gxPiWrite(u32 offset, u32 value)
{
    if (s_fifoLog)
        logf("fifo", "PI %02X = %08X (gp pending %u)", offset, value, s_gpLen);
    switch (offset) {
    case 0x0C: s_piBase = value & 0x03FFFFE0u; break;
    case 0x10: s_piEnd = value & 0x07FFFFE0u; break;
    case 0x14: s_piWp = value & 0x23FFFFE0u; break;
    case 0x18:
        // A reset returns the write pointer to the base and clears the wrap bit with it.
        if (value & 1)
            s_piWp = s_piBase;
        break;
    default: break;
    }
}

u16 cpRead(u32 offset)
{
    if (s_syncHook)
        s_syncHook();
    switch (offset & 0x7E) {
    case 0x00: {
        // Status is worked out at each read: bits 0 and 1 are the watermarks, bit 2 is set when
        // all data has been fetched, bit 3 when fetching is off or has nothing left, and bit 4 at
        // a breakpoint.
        const u32 d = usableDistance();
        u16 status = 0;
        status |= d > s_cpHi ? 1 : 0;
        status |= d < s_cpLo ? 2 : 0;
        status |= s_cpRp == s_cpWp ? 4 : 0;
        status |= !((s_cpCr & kReadEnable) && s_cpRp != s_cpWp) ? 8 : 0;
        status |= s_bpHit ? 16 : 0;
        return status;
    }
    case 0x02: return s_cpCr;
    case 0x30: return u16(distance());
    case 0x32: return u16(distance() >> 16);
    case 0x34: return u16(s_cpWp);
    case 0x36: return u16(s_cpWp >> 16);
    case 0x38: return u16(s_cpRp);
    case 0x3A: return u16(s_cpRp >> 16);
    default: return reg(offset);
    }
}

void cpWrite(u32 offset, u16 value)
{
    offset &= 0x7E;
    if (s_fifoLog && offset != 0) {
        logf("fifo", "CP %02X = %04X (rp %08X wp %08X pi wp %08X)", offset, value, s_cpRp, s_cpWp, s_piWp);
        if (s_cmdLog > 2 && (offset == 0x02 || offset == 0x20 || offset == 0x3C))
            logf("fifo", "  from %s", traceRing(10).c_str());
    }
    // Stored first because pair and watermark read both halves back from here.
    s_cpReg[offset >> 1] = value;
    switch (offset) {
    case 0x02:
        if (s_log && value != s_cpCr)
            logf("gx", "CP_CR %04X (read %d, link %d)", value, value & 1, (value >> 4) & 1);
        s_cpCr = value;
        // Switching breakpoints off releases the hit before the line is updated and fetching
        // resumes.
        if (!(value & kBpEnable))
            s_bpHit = false;
        cpUpdateIrq();
        cpRun();
        break;
    case 0x04: cpUpdateIrq(); break;
    case 0x20:
    case 0x22:
        s_cpBase = pair(0x20);
        // Counting the low half alone makes one count of a base address written in two halves.
        if (offset == 0x20)
            ++s_gpFifoSets;
        break;
    case 0x24:
    case 0x26: s_cpEnd = pair(0x24); break;
    case 0x28:
    case 0x2A: s_cpHi = watermark(0x28); break;
    case 0x2C:
    case 0x2E: s_cpLo = watermark(0x2C); break;
    case 0x34:
    case 0x36:
        s_cpWp = pair(0x34);
        // Fetching starts on the high half only, so the low half should be written first; a
        // pointer with just one new half is then not followed.
        if (offset == 0x36)
            cpRun();
        break;
    case 0x38:
    case 0x3A:
        s_cpRp = pair(0x38);
        s_cmd.clear();  // the guest moved the read pointer: a staged partial command is void
        break;
    case 0x3C:
    case 0x3E:
        s_cpBp = pair(0x3C);
        // Moving the breakpoint off the read pointer releases the hit, and the call to cpRun below
        // can then go on.
        if (s_bpHit && s_cpBp != s_cpRp) {
            s_bpHit = false;
            cpUpdateIrq();
        }
        if (offset == 0x3E)
            cpRun();
        break;
    default: break;
    }
}

void gxSetSyncHook(GxSyncHook hook) { s_syncHook = hook; }

void gxInit()
{
    s_log = envFlag("QX_GX_LOG");
    const char* level = std::getenv("QX_FIFO_LOG");
    // QX_FIFO_LOG is a switch and a level in one: above 1 it also logs single commands, and above
    // 2 it adds a call trace for a few register writes.
    s_cmdLog = level ? std::atoi(level) : 0;
    s_fifoLog = envFlag("QX_FIFO_LOG");
    gx::setCommandLog(s_cmdLog, s_log);
    host().gxStats = gxStats;
}

bool fifoLog() { return s_fifoLog; }
u32 gxFifoBaseSets() { return s_gpFifoSets; }
u64 gxFifoBytes() { return s_fifoBytes; }

// The order of the fields is the format that gxFifoLoadState reads. The staged partial command and
// the pending pipe bytes are part of it, because the stream could not be resumed in mid-command
// without them.
void gxFifoSaveState(state::Writer& w)
{
    w.tag("GXFF");
    w.value(s_piBase);
    w.value(s_piEnd);
    w.value(s_piWp);
    w.put(s_cpReg, sizeof s_cpReg);
    w.value(s_cpBase);
    w.value(s_cpEnd);
    w.value(s_cpWp);
    w.value(s_cpRp);
    w.value(s_cpHi);
    w.value(s_cpLo);
    w.value(s_cpBp);
    w.value(s_cpCr);
    w.value(u64(s_cmd.size()));
    w.put(s_cmd.data(), s_cmd.size());
    const gx::VertexState& v = gx::vertexState();
    w.value(v.vcdLo);
    w.value(v.vcdHi);
    w.put(v.vatA, sizeof v.vatA);
    w.put(v.vatB, sizeof v.vatB);
    w.put(v.vatC, sizeof v.vatC);
    w.value(u8(s_bpHit ? 1 : 0));
    w.put(s_gp, sizeof s_gp);
    w.value(s_gpLen);
    w.value(s_gpFifoSets);
}

void gxFifoLoadState(state::Reader& r)
{
    r.tag("GXFF");
    r.value(s_piBase);
    r.value(s_piEnd);
    r.value(s_piWp);
    r.get(s_cpReg, sizeof s_cpReg);
    r.value(s_cpBase);
    r.value(s_cpEnd);
    r.value(s_cpWp);
    r.value(s_cpRp);
    r.value(s_cpHi);
    r.value(s_cpLo);
    r.value(s_cpBp);
    r.value(s_cpCr);
    u64 staged = 0;
    r.value(staged);
    // Checked before the buffer is allocated, so a damaged count cannot request a huge one.
    if (staged > r.remaining())
        r.ok = false;
    s_cmd.assign(r.ok ? staged : 0, 0);
    r.get(s_cmd.data(), s_cmd.size());
    gx::VertexState& v = gx::vertexState();
    r.value(v.vcdLo);
    r.value(v.vcdHi);
    r.get(v.vatA, sizeof v.vatA);
    r.get(v.vatB, sizeof v.vatB);
    r.get(v.vatC, sizeof v.vatC);
    u8 hit = 0;
    r.value(hit);
    s_bpHit = hit != 0;
    r.get(s_gp, sizeof s_gp);
    r.value(s_gpLen);
    r.value(s_gpFifoSets);
    if (s_gpLen >= kBurst) {  // never a whole burst pending: the state is damaged
        r.ok = false;
        s_gpLen = 0;
    }
    // The cached vertex sizes and the interrupt line still belong to the state before the load, so
    // both are renewed from the loaded values.
    gx::vertexStateChanged();
    cpUpdateIrq();
}

}  // namespace rt
