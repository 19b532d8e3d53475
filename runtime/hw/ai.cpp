// Audio interface: AI DMA block boundaries on guest time, the sample counter
// and its interrupt, and the played-twice trace.
#include "runtime/hw/ai.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/symbols.h"
#include "runtime/hw/audio_out.h"
#include "runtime/hw/ax.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/dsp.h"
#include "runtime/hw/hw.h"

namespace rt {
namespace {

// AI control bits.
constexpr u32 kPlaying = 0x01;
// Set means 48 kHz for the sample counter, while kDma32k has the opposite sense: set means 32 kHz
// for the DMA blocks.
constexpr u32 kCount48k = 0x02;
constexpr u32 kIrqMask = 0x04;
constexpr u32 kIrq = 0x08;
constexpr u32 kIrqValid = 0x10;
constexpr u32 kCountReset = 0x20;
constexpr u32 kDma32k = 0x40;

// How long a boundary may wait for the guest's next block, and the step.
constexpr u64 kMaxWait = 809'999;
// When checks fire on time, the 40th retry comes 810,000 ticks after the due time, one tick past
// kMaxWait, so the block is then played whatever the guest has done.
constexpr u64 kRetry = 20'250;
constexpr u32 kSoundBufferBytes = 2560;

// Saved as it lies in memory (12 bytes).
struct AiDma {
    // The explicit padding fixes the layout that aiSaveDma writes as a whole; a changed field size
    // or order changes the saved form.
    u8 enabled;
    u8 pad[3];
    u32 address;
    u32 length;
};

struct AiTraceEvent {
    u64 tb;
    char kind;
    u32 value;
};

AiDma s_aiDma{};
u64 s_aiDue = 0;
u32 s_ai[4];
// The counter is not ticked: this is its value at time base s_aiCountBaseTb, and count()
// extrapolates from the pair. Both must change together.
u32 s_aiCountBase = 0;
u64 s_aiCountBaseTb = 0;
u64 s_aiCountIrqTb = 0;
double s_audioSpeed = 1;
bool s_audioMute = false;

AiTraceEvent s_aiEvents[24];
u64 s_aiEventCount = 0;
// Mixes written so far per block address; s_aiMixesPlayed keeps the number seen when that address
// last started playing.
std::unordered_map<u32, u64> s_aiMixes;
std::unordered_map<u32, u64> s_aiMixesPlayed;

bool traceOn()
{
    static const bool s_on = envFlag("QX_AI_LOG");
    return s_on;
}

u32& control() { return s_ai[0]; }
u32 timing() { return s_ai[3]; }

// The mask turns the symbol's address into a physical one. An unknown symbol gives 0, which
// switches off the sound buffer tests in waitForGuest.
u32 salAIBufferBase()
{
    static const u32 s_addr = gameSym("salAIBufferBase") & 0x01FFFFFF;
    return s_addr;
}

u32 guestWord(u32 phys)
{
    const u8* p = physPtr(phys, 4);
    return p ? access::loadBE<4>(p) : 0;
}

// Joins the high and low halves and clears the low five bits, as blocks start on 32-byte
// boundaries. For example, 0x8012 and 0x3465 give 0x00123460.
u32 startRegisters() { return (u32(dspRegister(0x30)) << 16 | dspRegister(0x32)) & 0x03FFFFE0; }

u32 counterRate() { return (control() & kCount48k) ? 48'000 : 32'000; }

u32 count(u64 now)
{
    if (!(control() & kPlaying))
        return s_aiCountBase;
    // Multiplying in 64 bits before dividing keeps the fraction of a second: half a second at 48
    // kHz adds 24,000. The result wraps at 32 bits.
    return s_aiCountBase + u32(u64(counterRate()) * (now - s_aiCountBaseTb) / kTicksPerSecond);
}

void updateCause() { piSetIrq(kPiAi, (control() & (kIrqMask | kIrq)) == (kIrqMask | kIrq)); }

void scheduleCountIrq(u64 now)
{
    // Armed while both bits are set; otherwise event 9 is removed and the due time reads 0.
    if ((control() & (kPlaying | kIrqValid)) != (kPlaying | kIrqValid)) {
        s_aiCountIrqTb = 0;
        unschedule(9);
        return;
    }
    const u32 current = count(now);
    // A target already reached fires one sample from now. With target 1000 and count 400, 600
    // samples remain, or 12.5 ms at 48 kHz.
    const u32 remaining = timing() > current ? timing() - current : 1;
    s_aiCountIrqTb = now + u64(remaining) * kTicksPerSecond / counterRate();
    schedule(9, s_aiCountIrqTb);
}

// The guest may be late with its next mix: the block that just played is
// held back while its interrupt is unanswered or the start registers still
// name it, so the game's audio never skips a block for a short host stall.
bool waitForGuest(u64 now)
{
    // Waiting needs normal speed, an enabled AI interrupt, an earlier boundary to be late against,
    // and a delay within kMaxWait.
    if (s_audioSpeed != 1 || !(dspRegister(0x0A) & kDspAiMask) || !s_aiDue || now - s_aiDue > kMaxWait)
        return false;
    const u32 played = s_aiDma.address;
    const u32 base = salAIBufferBase();
    const u32 buffer = base ? guestWord(base) & 0x03FFFFE0 : 0;
    const bool inSoundBuffer = buffer && played >= buffer && played < buffer + kSoundBufferBytes;
    // Blocks from elsewhere are not held back, since the tests below say nothing about whether
    // their next block is ready.
    if (!inSoundBuffer && !axDspActive())
        return false;
    // Either the interrupt is still pending, or the handler has not yet named a new block.
    if ((dspRegister(0x0A) & kDspAiInterrupt) || startRegisters() == played)
        return true;
    return base && (guestWord(base + 8) == 1 || guestWord(base + 12) == 1);
}

void logBoundary(u64 now)
{
    if (!traceOn() || s_audioSpeed != 1)
        return;
    const double late = s_aiDue ? double(s64(now - s_aiDue)) * 1000 / kTicksPerSecond : 0;
    const u32 next = startRegisters();
    const bool unanswered = dspRegister(0x0A) & kDspAiInterrupt;
    if (!unanswered && late <= 2 && next != s_aiDma.address)
        return;
    logf("ai", "boundary %.2f ms late: interrupt %s, next %08X%s", late, unanswered ? "NOT handled" : "handled", next,
         next == s_aiDma.address ? " = the block just played" : "");
}

std::string recentEvents(u64 now)
{
    std::string text;
    const u64 n = std::min<u64>(s_aiEventCount, 24);
    for (u64 i = 0; i < n; ++i) {
        // Walks the ring backwards from the newest entry; the modulo maps the running total onto
        // the 24 slots.
        const AiTraceEvent& e = s_aiEvents[(s_aiEventCount - 1 - i) % 24];
        const double ago = double(now - e.tb) * 1000 / kTicksPerSecond;
        char item[48];
        if (e.value)
            std::snprintf(item, sizeof item, " %c:%04X@%.1f", e.kind, e.value & 0xFFFF, ago);
        else
            std::snprintf(item, sizeof item, " %c@%.1f", e.kind, ago);
        text += item;
    }
    return text;
}

// One block boundary; a DMA just started plays its first block at once.
void boundary(u64 now, bool started)
{
    if (!s_aiDma.enabled)
        return;
    if (!started) {
        if (waitForGuest(now)) {
            schedule(3, now + kRetry);
            return;
        }
        logBoundary(now);
    }

    // Address and length are latched before the interrupt is raised, so what the handler then
    // writes to the registers applies to the next block and not to this one.
    s_aiDma.address = startRegisters();
    s_aiDma.length = dspRegister(0x36) & 0x7FFF;
    aiTraceEvent('B', s_aiDma.address);
    dspRaiseAiInterrupt();  // the guest's handler programs the block after this one

    // The length counts 32-byte units of eight stereo frames, and 0 plays as one unit. Length 20
    // is 160 frames or 640 bytes, 5 ms at 32 kHz.
    const u32 frames = std::max<u32>(s_aiDma.length, 1) * 8;
    const u32 rate = (control() & kDma32k) ? 32'000 : 48'000;
    // Muting skips the host output alone; interrupts and timing go on, so the game runs as usual.
    if (!s_audioMute) {
        if (const u8* samples = physPtr(s_aiDma.address, frames * 4))
            audio::push(samples, frames, rate);
    }
    // The cadence stays on its ideal timeline unless the handler runs four
    // blocks late; then it restarts from now.
    const u64 blockTicks = u64(double(frames) * kTicksPerSecond / (double(rate) * s_audioSpeed));
    // With 5 ms blocks, a boundary 3 ms late sets the next one 2 ms from now, which keeps the
    // average rate exact. If a DMA is restarted before the old due time, the unsigned difference
    // wraps to a huge value and the cadence starts from now.
    const u64 due = s_aiDue && now - s_aiDue < 4 * blockTicks ? s_aiDue + blockTicks : now + blockTicks;
    s_aiDue = due;
    schedule(3, due);
}

}  // namespace

void setAudioSpeed(double speed, bool mute)
{
    // The lower bound keeps the division in boundary() valid, and exactly 1 is what the waiting
    // and trace code compare against as normal speed.
    s_audioSpeed = std::max(speed, 1.0);
    s_audioMute = mute;
}

bool aiTraceOn() { return traceOn(); }

void aiTraceEvent(char kind, u32 value)
{
    if (!traceOn())
        return;
    // Aligned the same way as startRegisters, so a mix and its later playback use the same map
    // key.
    if (kind == 'B' || kind == 'M')
        value &= 0x03FFFFE0;
    const u64 now = tbNow();
    s_aiEvents[s_aiEventCount % 24] = {now, kind, value};
    ++s_aiEventCount;
    if (kind == 'M')
        ++s_aiMixes[value];
    if (kind != 'B')
        return;
    const auto mixed = s_aiMixes.find(value);
    const u64 n = mixed == s_aiMixes.end() ? 0 : mixed->second;
    const auto played = s_aiMixesPlayed.find(value);
    // An unchanged count since the last start means the old samples are heard again: played at 3
    // mixes, then again at 3, is logged, while 4 is not. An address played for the first time has
    // no entry and stays quiet.
    if (played != s_aiMixesPlayed.end() && played->second == n && s_audioSpeed == 1 && !s_audioMute)
        logf("ai", "block %08X plays without a new mix; recent (ms ago):%s", value, recentEvents(now).c_str());
    s_aiMixesPlayed[value] = n;
}

void aiDmaControlWritten(u16 value)
{
    // Bit 15 runs the DMA and the low 15 bits hold the length.
    const bool on = value & 0x8000;
    if (!on) {
        s_aiDma.enabled = 0;
        unschedule(3);
        return;
    }
    if (s_aiDma.enabled)
        return;  // the new length is taken at the next boundary
    s_aiDma.enabled = 1;
    s_aiDma.address = startRegisters();
    s_aiDma.length = value & 0x7FFF;
    boundary(tbNow(), true);
}

u16 aiDmaBlocksLeft() { return s_aiDma.enabled ? u16(s_aiDma.length) : 0; }

void onAiAt(u64 now) { boundary(now, false); }

void onAi() { onAiAt(tbNow()); }

u32 aiReadAt(u32 offset, u64 now)
{
    switch (offset & 0xC) {
    case 0x08: return count(now);
    default: return s_ai[(offset >> 2) & 3];
    }
}

void aiWriteAt(u32 offset, u32 value, u64 now)
{
    switch (offset & 0xC) {
    case 0x00: {
        // Must be read before control() changes, because count() depends on the old rate and
        // playing bits.
        const u32 current = count(now);
        // Writing a 1 to the interrupt bit acknowledges it; writing 0 leaves a pending one set. A
        // guest write cannot raise it, and the reset bit is not stored.
        const u32 irq = (control() & kIrq) & ~(value & kIrq);
        control() = (value & ~(kIrq | kCountReset)) | irq;
        // Every control write re-anchors the counter, so a rate change
        // counts from here on.
        s_aiCountBase = (value & kCountReset) ? 0 : current;
        s_aiCountBaseTb = now;
        updateCause();
        scheduleCountIrq(now);
        break;
    }
    case 0x0C:
        s_ai[3] = value;
        scheduleCountIrq(now);
        break;
    default: s_ai[(offset >> 2) & 3] = value; break;
    }
}

u32 aiRead(u32 offset) { return aiReadAt(offset, tbNow()); }
void aiWrite(u32 offset, u32 value) { aiWriteAt(offset, value, tbNow()); }

void onAiCount()
{
    // One shot: the interrupt is armed again by the next control or timing write.
    s_aiCountIrqTb = 0;
    control() |= kIrq;
    updateCause();
}

u64 aiDueTb() { return s_aiDue; }

void aiSaveRegisters(state::Writer& w) { w.put(s_ai, sizeof s_ai); }
void aiLoadRegisters(state::Reader& r) { r.get(s_ai, sizeof s_ai); }

void aiSaveDma(state::Writer& w) { w.value(s_aiDma); }
void aiLoadDma(state::Reader& r) { r.value(s_aiDma); }

void aiSaveTiming(state::Writer& w)
{
    w.value(s_aiCountBaseTb);
    w.value(s_aiCountBase);
    w.value(s_aiDue);
}

void aiLoadTiming(state::Reader& r)
{
    r.value(s_aiCountBaseTb);
    r.value(s_aiCountBase);
    r.value(s_aiDue);
    // The two time-base values are moved by the reader's shift; s_aiCountBase is a number of
    // samples and stays as saved.
    s_aiCountBaseTb = r.shiftTick(s_aiCountBaseTb);
    s_aiDue = r.shiftTick(s_aiDue);
}
u64 aiCountIrqDueTb() { return s_aiCountIrqTb; }

}  // namespace rt
