// DVD interface registers, drive commands with their timing, and the disc
// change's cover sequence.
#include "runtime/hw/dvd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/events.h"
#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/watch.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/disc_drive.h"
#include "runtime/hw/hw.h"

namespace rt {
namespace {

// Register writes turn into timed drive commands. A control write with bit 0 set copies the
// command registers into s_diOp and schedules one event; when that event reaches onDi, a read's
// data is copied, the registers take their finished state and the interrupt line is worked out
// again. A disc change is a second chain of events: startDiscChange arms the first, and onDiCover
// opens the cover, swaps the image and arms itself once more to close it.
constexpr int kDiSlot = 2;
constexpr int kCoverSlot = 10;
constexpr u64 kCommandTicks = 20'250;       // 0.5 ms
constexpr u64 kCoverOpenTicks = 10'125'000;  // 0.25 s until the cover is open
constexpr u64 kCoverCloseTicks = 20'250'000; // 0.5 s until it closes again
constexpr double kDriveMiBps = 3.0;
constexpr double kFastMiBps = 200.0;

enum Reg : u32 { kStatus, kCover, kCmd0, kCmd1, kCmd2, kDmaAddr, kLength, kControl, kImmediate };

// The command being executed; the drive runs one at a time. Saved as it
// lies in memory (20 bytes).
struct DiOp {
    u8 active;
    u8 pad[3];
    u32 cmd0, cmd1, length, dmaAddr;
};

u32 s_di[16];
DiOp s_diOp;
u32 s_diPendingErr = 0;
double s_dvdBoost = 1.0;
int s_diWant = -1;
u32 s_coverStep = 0;
bool s_missingTold = false;
const bool s_dvdLog = envFlag("QX_DVD_LOG");

// Files the game streams while it plays: they keep the drive's own speed so
// that movies, music and voices are paced as on the console.
constexpr const char* kStreamedNames[] = {"demo.dat", "movie.dat", "vox.dat", "/stream/"};

// The enable bit and its flag sit side by side: 0x02 with 0x04, 0x08 with 0x10, 0x20 with 0x40,
// and 0x02 with 0x04 in the cover register. The line is on while some pair has both bits set, so
// it has to be worked out again after a flag or an enable bit changes.
void updateCause()
{
    const u32 st = s_di[kStatus], cover = s_di[kCover];
    const bool on = (st & 0x06) == 0x06 || (st & 0x18) == 0x18 || (st & 0x60) == 0x60 || (cover & 0x6) == 0x6;
    piSetIrq(kPiDvd, on);
}

// Bits 7-6 of the command word equal to 01 select the disc ID, as in A8000040. Such a read ignores
// cmd1 and starts at offset 0.
bool isDiscIdRead(u32 cmd0) { return (cmd0 & 0xC0) == 0x40; }

// cmd1 counts 4-byte words, so 0x100 means byte 0x400. Widening to 64 bits first keeps the product
// from overflowing when cmd1 is 0x40000000 or more.
u64 readOffset(const DiOp& op) { return isDiscIdRead(op.cmd0) ? 0 : u64(op.cmd1) * 4; }

// Gives the speed in MiB/s and also fills in the name of the file at that offset, even when the
// speed is forced. A positive QX_DVD_SPEED wins over the fast-loading setting, which in turn wins
// over the drive's own speed. The variable is read once, at the first call.
double readSpeed(u64 discOffset, std::string& file)
{
    static const double s_forced = [] {
        const char* v = std::getenv("QX_DVD_SPEED");
        return v ? std::atof(v) : 0.0;
    }();
    double speed = kDriveMiBps;
    file = discFileAt(discOffset);
    if (host().fastDisc()) {
        static bool s_told = false;
        if (!s_told) {
            s_told = true;
            logf("dvd", "fast loading: full speed, except cutscenes, movies, music and voices: they stream at the "
                        "drive's 3 MB/s");
        }
        // Paths have no leading "/"; one in front lets "/stream/" match a top-level folder too.
        const std::string path = "/" + file;
        const bool streamed = std::any_of(std::begin(kStreamedNames), std::end(kStreamedNames),
                                          [&](const char* name) { return path.find(name) != std::string::npos; });
        speed = streamed ? kDriveMiBps : kFastMiBps;
    }
    return s_forced > 0 ? s_forced : speed;
}

// At 40.5 million ticks a second, which is what 20,250 ticks for 0.5 ms implies, 1 MiB at 3 MiB/s
// takes 13,500,000 ticks, or 13,520,250 with the command overhead. A boost of 2 halves the whole
// sum, overhead included, to 6,760,125.
u64 readTicks(u32 length, double speed)
{
    const u64 ticks = u64(double(length) * double(kTicksPerSecond) / (speed * 1048576.0));
    return u64(double(ticks + kCommandTicks) / s_dvdBoost);
}

void diStart()
{
    // The command works from this copy, so a register written before completion does not redirect
    // a transfer already under way.
    s_diOp = {1, {0, 0, 0}, s_di[kCmd0], s_di[kCmd1], s_di[kLength], s_di[kDmaAddr]};
    u64 duration = kCommandTicks;
    switch (s_diOp.cmd0 >> 24) {
    case 0xA8: {
        // A disc ID read is 32 bytes long whatever the length register says; both the timing here
        // and the copy in onDi use this value.
        if (isDiscIdRead(s_diOp.cmd0))
            s_diOp.length = 32;
        const u64 offset = readOffset(s_diOp);
        std::string file;
        const double speed = readSpeed(offset, file);
        duration = readTicks(s_diOp.length, speed);
        if (s_dvdLog)
            logf("dvd", "read %08llX len %X -> %08X at %g MB/s  %s%s", static_cast<unsigned long long>(offset),
                 s_diOp.length, s_diOp.dmaAddr, speed, isDiscIdRead(s_diOp.cmd0) ? "(disc ID) " : "", file.c_str());
        schedule(kDiSlot, tbNow() + duration);
        return;
    }
    case 0x12: {
        static const u8 kInquiry[32] = {0x00, 0x00, 0x00, 0x02, 0x20, 0x01, 0x06, 0x08, 0x61};
        // The reply is in memory at once and only the completion is delayed, because onDi copies
        // data for reads alone. An address outside memory skips the copy, and the command still
        // completes.
        if (u8* dst = physPtr(s_diOp.dmaAddr, sizeof kInquiry))
            std::memcpy(dst, kInquiry, sizeof kInquiry);
        break;
    }
    case 0xAB:  // seek
    case 0xE3:  // stop motor
        break;
    case 0xE0: s_di[kImmediate] = s_diPendingErr; break;
    case 0xE1:
    case 0xE2:
    case 0xE4: s_di[kImmediate] = 0; break;  // audio streaming: never used, always idle
    default: logf("dvd", "unknown command %08X %08X %08X", s_di[kCmd0], s_di[kCmd1], s_di[kCmd2]); break;
    }
    if (s_dvdLog)
        logf("dvd", "command %08X %08X %08X", s_di[kCmd0], s_di[kCmd1], s_di[kCmd2]);
    // Unknown commands arrive here too, so a guest waiting for the completion interrupt still gets
    // one after 0.5 ms.
    schedule(kDiSlot, tbNow() + duration);
}

}  // namespace

u32 diRead(u32 offset) { return s_di[(offset >> 2) & 0xF]; }

void diWrite(u32 offset, u32 value)
{
    const u32 index = (offset >> 2) & 0xF;
    switch (index) {
    case kStatus: {
        const u32 old = s_di[kStatus];
        // Bits 1, 3 and 5 take the written value, bits 2, 4 and 6 are flags that a written 1
        // clears, and the other bits keep their old value. With 0x1A in the register, writing 0x1A
        // acknowledges the completion flag 0x10 and leaves 0x0A.
        s_di[kStatus] = ((old & ~0x2Au) | (value & 0x2A)) & ~(value & 0x54);
        updateCause();
        break;
    }
    case kCover: {
        const u32 old = s_di[kCover];
        if (s_dvdLog)
            logf("dvd", "cover register written %X (was %X)", value, old);
        // The guest can set the enable bit and clear the change flag, but bit 0, the open cover,
        // keeps its old value here: onDiCover moves it.
        u32 next = (old & ~2u) | (value & 2);
        if (value & 4)
            next &= ~4u;
        s_di[kCover] = next;
        updateCause();
        break;
    }
    case kControl:
        s_di[kControl] = value;
        if (value & 1)
            diStart();
        break;
    default: s_di[index] = value; break;
    }
}

void diWriteNarrow(u32 offset, u32 value, int size)
{
    u32& r = s_di[(offset >> 2) & 0xF];
    // Registers are big-endian, so the lowest address holds the highest bits: a halfword at offset
    // 2 has shift 0, and a byte at offset 1 has shift 16.
    const u32 shift = size == 2 ? ((offset & 2) ? 0 : 16) : 24 - 8 * (offset & 3);
    const u32 mask = (size == 2 ? 0xFFFFu : 0xFFu) << shift;
    r = (r & ~mask) | (value << shift & mask);
}

// Completes the pending command. A read's data reaches memory only now, before the status flag and
// the interrupt tell the guest to look at it. A bad address or a read past the end of the disc
// stops the program through fatal.
void onDi()
{
    if (!s_diOp.active)
        return;
    if (s_diOp.cmd0 >> 24 == 0xA8) {
        const u64 offset = readOffset(s_diOp);
        u8* dst = physPtr(s_diOp.dmaAddr, s_diOp.length);
        if (!dst)
            fatal("DVD read to bad address %08X len %X", s_diOp.dmaAddr, s_diOp.length);
        if (!discRead(offset, dst, s_diOp.length))
            fatal("DVD read past the disc: %llX + %X", static_cast<unsigned long long>(offset), s_diOp.length);
        watchHost(s_diOp.dmaAddr, s_diOp.length, "DVD read");
        // The visible address register ends up just past the data, as the length register below
        // ends up at zero.
        s_di[kDmaAddr] += s_diOp.length;
    }
    s_diOp.active = 0;
    s_di[kLength] = 0;
    s_di[kControl] &= ~1u;
    s_di[kStatus] |= 0x10;  // transfer complete
    updateCause();
}

void diSetCoverClosed()
{
    s_di[kCover] = 0;
    updateCause();
}

void setDvdBoost(double factor) { s_dvdBoost = std::max(factor, 1.0); }

u64 diReadTicks(u64 discOffset, u32 length)
{
    std::string file;
    return readTicks(length, readSpeed(discOffset, file));
}

void diWantDisc(int disc)
{
    logf("disc", "the game asks for disc %d (disc %d in the drive)", disc + 1, discNumber() + 1);
    if (disc != 0 && disc != 1)
        return;
    s_diWant = disc;
    // Each new request may log a missing image once more; startDiscChange then logs it once per
    // request, while the on-screen message appears at every attempt.
    s_missingTold = false;
    startDiscChange();
}

// Can be called repeatedly: it does nothing while a sequence is running or no disc is wanted. When
// the image is missing, s_diWant stays set, so a later call can start the change once a path is
// known.
void startDiscChange()
{
    if (s_coverStep != 0 || s_diWant < 0)
        return;
    if (s_diWant != discNumber() && discPath(s_diWant).empty()) {
        if (!s_missingTold) {
            s_missingTold = true;
            logf("disc", "the game asks for disc %d, which was not found: choose it on the disc page (F1, DISPLAY, "
                         "Game discs)", s_diWant + 1);
        }
        char text[80];
        std::snprintf(text, sizeof text, "DISC %d NOT FOUND: CHOOSE IT IN THE MENU (F1, GAME DISCS)", s_diWant + 1);
        host().toast(text, 2.5);
        return;
    }
    s_coverStep = 1;
    schedule(kCoverSlot, tbNow() + kCoverOpenTicks);
}

void onDiCover()
{
    if (s_coverStep == 1) {
        s_di[kCover] |= 1;
        // The change flag is latched only while its enable bit is set, so a cover movement with
        // the interrupt disabled leaves no flag behind. The closing step follows the same rule.
        if (s_di[kCover] & 2)
            s_di[kCover] |= 4;
        updateCause();
        if (s_diWant >= 0 && s_diWant != discNumber()) {
            // A failed insert is only logged. The sequence still goes on to close the cover, so
            // the guest does not wait on an open drive.
            if (discInsert(s_diWant))
                logf("disc", "disc %d in the drive: %s", s_diWant + 1, discPath(s_diWant).c_str());
            else
                logf("disc", "error: cannot open disc %d's image %s", s_diWant + 1, discPath(s_diWant).c_str());
        }
        s_coverStep = 2;
        schedule(kCoverSlot, tbNow() + kCoverCloseTicks);
        return;
    }
    if (s_coverStep == 2) {
        s_di[kCover] &= ~1u;
        if (s_di[kCover] & 2)
            s_di[kCover] |= 4;
        updateCause();
        s_coverStep = 0;
        s_diWant = -1;
    }
}

// The order and width of these fields are the saved format, so diLoadState must read them in
// exactly this order.
void diSaveState(state::Writer& w)
{
    w.put(s_di, sizeof s_di);
    w.value(s_diPendingErr);
    w.value(s_diOp);
    w.value(u32(discNumber()));
    w.value(s32(s_diWant));
    w.value(s_coverStep);
}

void diLoadState(state::Reader& r)
{
    r.get(s_di, sizeof s_di);
    r.value(s_diPendingErr);
    r.value(s_diOp);
    u32 disc = 0;
    s32 want = 0;
    r.value(disc);
    r.value(want);
    r.value(s_coverStep);
    s_diWant = want;
    // The image is swapped directly, without the cover sequence, because the registers just loaded
    // already hold the saved cover state. After a failed read the disc number means nothing, so
    // the drive is left alone.
    if (!r.ok || int(disc) == discNumber())
        return;
    // The game goes on with the disc in the drive, which may not be the one it expects.
    if (!discInsert(int(disc))) {
        logf("disc", "error: this state was saved with disc %u in the drive, and its image is not found", disc + 1);
        char text[64];
        std::snprintf(text, sizeof text, "DISC %u NOT FOUND: THE GAME MAY STOP", disc + 1);
        host().toast(text, 2.5);
    }
}

}  // namespace rt
