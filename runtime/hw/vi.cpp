// Video interface registers, retrace timing and frame-buffer tracking.
#include "runtime/hw/vi.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "runtime/events.h"
#include "runtime/frame_hook.h"
#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/state.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"

namespace rt {

namespace {

// Holds the video registers as 64 half-words, tracks the frame buffers the guest programs, and
// runs the retrace that paces the host. viStartRetrace schedules the first event; viOnRetraceAt
// then raises the display interrupts, polls the pads, runs the per-frame host work and schedules
// its successor, so the chain goes on only if each retrace reaches its end. viWrite passes buffer
// addresses to noteFb, and the current and previous buffers kept there let viLocateCopy turn a
// guest address into a line number.
u16 s_vi[64];
double s_viHz = 60000.0 / 1001.0;
u64 s_viPeriod = 675675;
u64 s_viFrameStartTb = 0;
// Zero means nothing has been scheduled yet, and no lateness is recorded.
u64 s_viDueTb = 0;
u32 s_viFrames = 0;
// Smoothed lateness of the retrace in ticks, used to schedule the next one early.
double s_lateEma = 0;
u32 s_viTop[2] = {0, 0};  // on show, and shown before it
u32 s_viFlips = 0;
std::vector<u32> s_viFbs;
std::atomic<bool> s_discChosen{false};
const bool s_viLog = std::getenv("QX_VI_LOG") != nullptr;

constexpr size_t kRememberedFbs = 32;

u16& reg(u32 offset) { return s_vi[(offset >> 1) & 63]; }

double xfbScaleX()
{
    const u16 value = reg(0x4A);
    const u32 step = value & 0x1FF;
    // A step of 0x80 with the enable bit gives 256 / 128 = 2.0. A zero step falls back to 1.0,
    // which avoids dividing by zero.
    return (value & 0x1000) && step ? 256.0 / step : 1.0;
}

void updateCause()
{
    bool on = false;
    for (u32 off : {0x30u, 0x34u, 0x38u, 0x3Cu})
        on |= (reg(off) & 0x9000) == 0x9000;
    piSetIrq(kPiVi, on);
}

void noteFb(u32 upperOffset, bool top)
{
    const u32 upper = reg(upperOffset), lower = reg(upperOffset + 2);
    const u32 value = upper << 16 | lower;
    // With bit 12 of the upper half set, the value is the address divided by 32: halves 0x1000 and
    // 0x8000 give 0x00100000 once shifted and masked.
    const u32 address = (upper & 0x1000) ? (value << 5) & 0x1FFFFFE0u : value & 0x00FFFFFFu;
    if (!address)
        return;
    if (top) {
        if (s_viLog)
            logf("vi", "TFBL %08X (active lines %u)", address, viXfbLines());
        // Writing the address already on show is not a flip; counting it would also overwrite the
        // previous buffer with the current one.
        if (address != s_viTop[0]) {
            s_viTop[1] = s_viTop[0];
            s_viTop[0] = address;
            ++s_viFlips;
        }
    }
    if (std::find(s_viFbs.begin(), s_viFbs.end(), address) == s_viFbs.end()) {
        // Entries are in order of insertion, so the front one is the oldest.
        if (s_viFbs.size() == kRememberedFbs)
            s_viFbs.erase(s_viFbs.begin());
        s_viFbs.push_back(address);
        logf("vi", "frame buffer %08X", address);
    }
}

}  // namespace

void viSetRate(int rate)
{
    s_viHz = rate == 60 ? 60000.0 / 1001.0 : double(rate);
    s_viPeriod = u64(double(kTicksPerSecond) / s_viHz + 0.5);
    logf("vi", "retrace rate %.2f Hz", s_viHz);
}

double viRate() { return s_viHz; }
u64 viPeriod() { return s_viPeriod; }
u32 viRetraceCount() { return s_viFrames; }
u32 viFrontBuffer() { return s_viTop[0]; }
u32 viFlipCount() { return s_viFlips; }

u32 viXfbLines()
{
    const u32 active = (reg(0x00) >> 4) & 0x3FF;
    // Without the 0x4 bit the buffer holds two fields, so 240 active lines mean 480 buffer lines.
    return (reg(0x02) & 0x4) ? active : active * 2;
}

bool viLocateCopy(u32 address, u32 stride, u32* line, u32* lines)
{
    *lines = viXfbLines();
    if (stride == 0 || ((reg(0x00) >> 4) & 0x3FF) == 0)
        return false;
    for (u32 base : s_viTop) {
        if (base && address >= base && (address - base) % stride == 0 && (address - base) / stride < *lines) {
            *line = (address - base) / stride;
            return true;
        }
    }
    return false;
}

bool viIsFramebuffer(u32 address) { return std::find(s_viFbs.begin(), s_viFbs.end(), address) != s_viFbs.end(); }

u16 viRead(u32 offset)
{
    switch (offset & 0x7E) {
    case 0x2C: return u16(viBeamLine(tbNow()));
    case 0x2E: return 1;
    case 0x6E: return 0;
    default: return reg(offset);
    }
}

void viWrite(u32 offset, u16 value)
{
    offset &= 0x7E;
    // The value is stored first because the handlers below read it back through reg. Addresses are
    // noted on the low half, when a guest writing high then low has both in place.
    reg(offset) = value;
    if (offset >= 0x30 && offset <= 0x3F)
        updateCause();
    else if (offset == 0x4A)
        host().gfxSetXfbScaleX(xfbScaleX());
    else if (offset == 0x1E)
        noteFb(0x1C, true);
    else if (offset == 0x26)
        noteFb(0x24, false);
}

void viStartRetrace()
{
    s_viFrameStartTb = tbNow();
    s_viDueTb = s_viFrameStartTb + s_viPeriod;
    schedule(0, s_viDueTb);
}

void diDiscChosen() { s_discChosen = true; }

void viSaveState(state::Writer& w)
{
    w.put(s_vi, sizeof s_vi);
    w.value(s_viFrameStartTb);
    w.value(s_viDueTb);
    w.value(s_viFrames);
    w.value(u64(s_viFbs.size()));
    w.put(s_viFbs.data(), s_viFbs.size() * sizeof(u32));
    w.value(s_viTop[0]);
    w.value(s_viTop[1]);
}

void viLoadState(state::Reader& r)
{
    r.get(s_vi, sizeof s_vi);
    host().gfxSetXfbScaleX(xfbScaleX());
    r.value(s_viFrameStartTb);
    r.value(s_viDueTb);
    s_viFrameStartTb = r.shiftTick(s_viFrameStartTb);
    s_viDueTb = r.shiftTick(s_viDueTb);
    r.value(s_viFrames);
    // The count is checked against the cap and the bytes left before it sizes the list.
    u64 count = 0;
    if (!r.value(count)) {
        s_viFbs.clear();
    } else if (count > kRememberedFbs || count > r.remaining() / sizeof(u32)) {
        r.ok = false;  // the list stays as it is
    } else {
        s_viFbs.assign(size_t(count), 0);
        r.get(s_viFbs.data(), s_viFbs.size() * sizeof(u32));
    }
    r.value(s_viTop[0]);
    r.value(s_viTop[1]);
}

// Halfway through a period gives 131 + 1 = 132. The modulo keeps the line in range when a retrace
// is overdue.
u32 viBeamLine(u64 now) { return u32((now - s_viFrameStartTb) * 263 / s_viPeriod % 263 + 1); }

u64 viDueTb() { return s_viDueTb; }
u64 viFrameStartTb() { return s_viFrameStartTb; }

void viOnRetrace() { viOnRetraceAt(tbNow()); }

void viOnRetraceAt(u64 now)
{
    u64 late = 0;
    if (s_viDueTb && now > s_viDueTb) {
        late = now - s_viDueTb;
        g_viLateSumTb += late;
        g_viLateMaxTb = std::max(g_viLateMaxTb, late);
    }
    ++s_viFrames;
    s_viFrameStartTb = now;

    for (u32 off : {0x30u, 0x34u})
        if (reg(off) & 0x1000)
            reg(off) |= 0x8000;
    updateCause();

    siPollAll();
    cardFlush();
    host().codesFrame();
    host().codepatchRetrace();
    host().gameStateTick();
    // The exchange reads and clears in one step, so a choice made at the same moment is not lost.
    if (s_discChosen.exchange(false))
        startDiscChange();
    host().raFrame();
    viFrameHook();

    // A retrace a quarter period late or more is left out, so a single stall does not distort the
    // average.
    if (double(late) < double(s_viPeriod) / 4)
        s_lateEma = s_lateEma * 0.9 + double(late) * 0.1;
    // The next retrace is timed from this one and moved forward by the average lateness, by at
    // most an eighth of a period: 84459 ticks for a period of 675675.
    const u64 due = s_viFrameStartTb + s_viPeriod - std::min(s_viPeriod / 8, u64(s_lateEma));
    s_viDueTb = due;
    schedule(0, due);
}

}  // namespace rt
