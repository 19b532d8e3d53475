// AX sound-program emulation: mails, command lists, output blocks.
#include "runtime/hw/ax.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/symbols.h"
#include "runtime/watch.h"
#include "runtime/hw/ai.h"
#include "runtime/hw/sound_mix.h"
#include "runtime/hw/voice.h"

namespace rt {
namespace {

using sound::Buffer;
using sound::FloatBuffer;

// Interprets the command lists that the game mails to the sound program. axDspMail passes each
// mail to s_mail; when that yields a list address, runList walks the big-endian commands and
// runCommand applies each one to the shared buses in s_buses, so their order in the list decides
// the sound. A list normally starts with command 0, which refills the buses, and ends with command
// 15. Command 14 stores the finished block in s_blocks, where axDiscreteBlock later finds it by
// address. The list is finished before kListDone is handed back as the reply.
constexpr u32 kListDone = 0xDCD10001;
// Bounds the walk through a list that never reaches an end command.
constexpr int kMaxCommands = 4096;
constexpr int kStepParts = 5;
constexpr const char* kPartNames[kStepParts] = {"depop", "S fold", "voices", "aux returns", "output"};

// Running sums for one part: edge adds the jump from last, the previous frame's final sample, to
// the new first sample; inside adds the mean step between neighbouring samples.
struct StepStats {
    s32 last;
    f64 edge;
    f64 inside;
};

MixBuses s_buses;
sound::Rear s_out;  // the rear, side and back output accumulators
sound::RearUploads s_rearUploads;
sound::OutputBlocks s_blocks;

bool s_started = false;
sound::ListMail s_mail;
// Set by command 16 in the list being run; s_dpl2 holds the state last logged.
bool s_listDpl2 = false;
bool s_dpl2 = false;
bool s_log = false;
int s_unknownWarnings = 0;

bool s_voiceLog = false;
bool s_stepsOn = false;
s32 s_partNow[kStepParts][kFrameSamples];
StepStats s_parts[kStepParts];
u32 s_stepFrames = 0;

bool s_surroundChecked = false;
bool s_surroundOn = false;
f64 s_surroundSums[6];
u32 s_surroundFrames = 0;

u32 be32(const u8* p) { return access::loadBE<4>(p); }

void start()
{
    s_started = true;
    polyphaseTable();
    s_log = envFlag("QX_AX_LOG");
    s_voiceLog = envFlag("QX_AX_VOICES");
    logf("ax", "AX ucode run at the command-list level");
}

// Without this, a list that has no command 16 would play the rear of an earlier list again.
void clearOutputRear()
{
    std::memset(s_buses.auxBSide, 0, sizeof s_buses.auxBSide);
    std::memset(s_buses.auxBBack, 0, sizeof s_buses.auxBBack);
    std::memset(&s_out, 0, sizeof s_out);
}

// Command 0: each bus starts from the depop ramp the library computed.
void setup(u32 table)
{
    // The mask turns an address such as 0x80001000 into the physical 0x1000. The 54 bytes are nine
    // entries of a 32-bit start and a signed 16-bit step.
    const u8* p = physPtr(table & 0x1FFFFFF, 54);
    for (int b = 0; b < kBusCount; ++b) {
        const s32 start = p ? s32(be32(p + 6 * b)) : 0;
        const s32 delta = p ? s16(access::loadBE<2>(p + 6 * b + 4)) : 0;
        // Unsigned arithmetic wraps where signed overflow would be undefined: start 100 and delta
        // -3 give 100, 97, 94. With no table the bus is simply zeroed.
        for (int k = 0; k < kFrameSamples; ++k)
            s_buses.bus[b][k] = s32(u32(start) + u32(delta) * u32(k));
    }
    clearOutputRear();
}

// Commands 7 and 17: the surround signal folded into main L/R.
void surroundFold(u32 address, bool opposite)
{
    const u8* p = physPtr(address & 0x1FFFFFF, sound::kSingleBytes);
    if (!p)
        return;
    // With left and right at 100 and a surround sample of 30, command 7 gives 130 and 130, command
    // 17 gives 70 and 130.
    for (int k = 0; k < kFrameSamples; ++k) {
        const u32 v = be32(p + 4 * k);
        s32& l = s_buses.bus[kMainL][k];
        l = opposite ? s32(u32(l) - v) : s32(u32(l) + v);
        s_buses.bus[kMainR][k] = s32(u32(s_buses.bus[kMainR][k]) + v);
    }
}

// Sends three adjacent buses from firstBus to the CPU, but reads the returns into the main buses,
// not the ones they came from.
void auxExchange(u32 up, u32 back, int firstBus)
{
    sound::writeBuffers(up, &s_buses.bus[firstBus], 3, "DSP aux upload");
    sound::readBuffers(back, &s_buses.bus[kMainL], 3, true);
}

// Command 19: aux A with the rear of the aux B S channel, and four returns.
void auxAWithRear(const u8* c)
{
    sound::writeBuffers(be32(c + 2), &s_buses.bus[kAuxAL], 3, "DSP aux upload");
    sound::writeBuffers(be32(c + 6), &s_buses.bus[kAuxBS], 1, "DSP aux A rear upload");
    constexpr int kTargets[4] = {kMainL, kMainR, kAuxBL, kAuxBR};
    // The return addresses follow the two upload addresses at offsets 10, 14, 18 and 22, which
    // makes the command 26 bytes long. A return without memory is skipped and the others still
    // count.
    for (int i = 0; i < 4; ++i) {
        const u8* p = physPtr(be32(c + 10 + 4 * i) & 0x1FFFFFF, sound::kSingleBytes);
        if (!p)
            continue;
        for (int k = 0; k < kFrameSamples; ++k) {
            const u32 v = be32(p + 4 * k);
            s32& acc = s_buses.bus[kTargets[i]][k];
            acc = s32(u32(acc) + v);
            if (i >= 2)
                s_buses.auxBSide[i - 2][k] += f32(s32(v));
        }
    }
}

void noteSurroundLevels(const sound::OutputBlock& block)
{
    if (!s_surroundChecked) {
        s_surroundChecked = true;
        s_surroundOn = envFlag("QX_SURROUND_LOG");
    }
    if (!s_surroundOn)
        return;
    for (int k = 0; k < kFrameSamples; ++k) {
        const f64 values[6] = {f64(s_buses.bus[kMainL][k]), f64(s_buses.bus[kMainR][k]), f64(s_out.rear[0][k]),
                               f64(s_out.rear[1][k]), f64(block.frames[k][0]), f64(block.frames[k][1])};
        for (int i = 0; i < 6; ++i)
            s_surroundSums[i] += values[i] * values[i];
    }
    // Sums of squares are gathered over 50 blocks for each report, then cleared so that reports
    // don't overlap.
    if (++s_surroundFrames < 50)
        return;
    const f64* s = s_surroundSums;
    logf("ax", "surround: Lt %.1f Rt %.1f rearL %.1f rearR %.1f FL %.1f FR %.1f dB", sound::levelDb(s[0]),
         sound::levelDb(s[1]), sound::levelDb(s[2]), sound::levelDb(s[3]), sound::levelDb(s[4]), sound::levelDb(s[5]));
    std::memset(s_surroundSums, 0, sizeof s_surroundSums);
    s_surroundFrames = 0;
}

// Command 14: the S channel for the CPU, then the stereo block the audio
// interface plays, with its discrete frames kept beside it.
void output(u32 addressS, u32 out)
{
    sound::writeBuffers(addressS, &s_buses.bus[kMainS], 1, nullptr);
    if (u8* p = physPtr(out & 0x1FFFFFF, sound::kStereoBytes)) {
        sound::OutputBlock& block = s_blocks.take(out);
        const Buffer& l = s_buses.bus[kMainL];
        const Buffer& r = s_buses.bus[kMainR];
        for (int k = 0; k < kFrameSamples; ++k) {
            // Undo the rear encoding of command 16 for the front pair.
            s16* f = block.frames[k];
            // With l and r at 1000 and both rears at 200, the front pair becomes 800 and 1200.
            // Widening to s64 keeps the sum from overflowing before it is clamped.
            f[0] = sound::clamp16(s64(l[k]) - s_out.rear[0][k]);
            f[1] = sound::clamp16(s64(r[k]) + s_out.rear[1][k]);
            f[2] = sound::clamp16(s_out.rear[0][k]);
            f[3] = sound::clamp16(s_out.rear[1][k]);
            f[4] = sound::clamp16(std::lround(s_out.back[0][k]));
            f[5] = sound::clamp16(std::lround(s_out.back[1][k]));
            f[6] = sound::clamp16(std::lround(s_out.side[0][k]));
            f[7] = sound::clamp16(std::lround(s_out.side[1][k]));
        }
        sound::writeStereo(p, l, r, block);
        noteSurroundLevels(block);
    }
    watchHost(out, sound::kStereoBytes, "DSP output");
    aiTraceEvent('M', out);
}

void endOfList()
{
    // Logs only on a change, so a game that never uses command 16 logs nothing here.
    if (s_listDpl2 == s_dpl2)
        return;
    s_dpl2 = s_listDpl2;
    if (s_dpl2)
        logf("ax", "Pro Logic II mixing on (the game's SOUND option): the rear is encoded into the stereo, and played "
                   "on rear speakers with 5.1 / 7.1 output");
    else
        logf("ax", "Pro Logic II mixing off (the game's SOUND option): the rear is gone");
}

// Click measurement: which commands put steps into the left main bus.
int stepPart(u16 id)
{
    switch (id) {
    case 0: return 0;
    case 7:
    case 17: return 1;
    case 2:
    case 3: return 2;
    case 4:
    case 5:
    case 16:
    case 19: return 3;
    default: return -1;
    }
}

// A click shows as an edge far above the inside value: a frame ending at 100 followed by one
// starting at 900 adds 800 to edge, however smooth both frames are.
void measureFrameSteps()
{
    for (int p = 0; p < kStepParts; ++p) {
        const s32* x = p == 4 ? s_buses.bus[kMainL] : s_partNow[p];
        StepStats& st = s_parts[p];
        st.edge += std::fabs(f64(x[0]) - st.last);
        f64 inside = 0;
        for (int k = 1; k < kFrameSamples; ++k)
            inside += std::fabs(f64(x[k]) - f64(x[k - 1]));
        // 160 samples have 159 steps between them.
        st.inside += inside / 159;
        st.last = x[kFrameSamples - 1];
    }
    if (++s_stepFrames % 200)
        return;
    std::string text;
    for (int p = 0; p < kStepParts; ++p) {
        char item[80];
        std::snprintf(item, sizeof item, "%s%s %.0f/%.0f", p ? ", " : "", kPartNames[p], s_parts[p].edge / 200,
                      s_parts[p].inside / 200);
        text += item;
        // last is kept, so the next frame's edge is still measured against this one.
        s_parts[p].edge = s_parts[p].inside = 0;
    }
    logf("ax", "frame-edge step / step inside frames (left, mean): %s", text.c_str());
}

// Runs one command; returns its length, or 0 when the list ends.
u32 runCommand(u16 id, const u8* c, u32 at)
{
    switch (id) {
    case 0: setup(be32(c + 2)); return 6;
    case 2: {
        const u32 first = be32(c + 2);
        if (first)
            s_mail.voices +=
                renderVoiceChain(first, SoundProgram::Ax, s_buses, s_voiceLog && s_mail.lists % 200 == 1);
        // Command 2 itself takes 6 bytes. If the next word is command 3, which does nothing, its 2
        // bytes are skipped along with it.
        return access::loadBE<2>(c + 6) == 3 ? 8 : 6;
    }
    case 3: return 2;
    case 4: auxExchange(be32(c + 2), be32(c + 6), kAuxAL); return 10;
    case 5: auxExchange(be32(c + 2), be32(c + 6), kAuxBL); return 10;
    case 7: surroundFold(be32(c + 2), false); return 6;
    case 14: output(be32(c + 2), be32(c + 6)); return 10;
    case 15: endOfList(); return 0;
    case 16:
        // takeBack fills s_out, which command 14 reads, so this command has to come before the
        // output.
        s_rearUploads.upload(be32(c + 2), s_buses, "DSP rear upload");
        s_rearUploads.takeBack(be32(c + 6), s_buses, s_out);
        s_listDpl2 = true;
        return 10;
    case 17: surroundFold(be32(c + 2), true); return 6;
    // Nothing is done, but the length must be right or the next command would be read from the
    // wrong place.
    case 18: return 10;
    case 19: auxAWithRear(c); return 26;
    default:
        if (s_unknownWarnings < 8) {
            ++s_unknownWarnings;
            logf("ax", "unknown command %u at %08X", id, at);
        }
        // The length of an unknown command can't be known, so the rest of the list is dropped.
        return 0;
    }
}

void runList(u32 address)
{
    if (s_stepsOn)
        std::memset(s_partNow, 0, sizeof s_partNow);
    for (int n = 0; n < kMaxCommands; ++n) {
        // 32 bytes cover the longest command, 26 bytes.
        const u8* c = physPtr(address & 0x1FFFFFF, 32);
        if (!c)
            return;
        const u16 id = u16(access::loadBE<2>(c));
        if (s_log && s_mail.lists <= 3)
            logf("ax", "cmd %u at %08X", id, address);
        const int part = s_stepsOn ? stepPart(id) : -1;
        Buffer before;
        // Other parts are measured as a difference, which needs the bus as it was before. Command
        // 0 overwrites the bus, so its whole content counts as depop.
        if (part > 0)
            std::memcpy(before, s_buses.bus[kMainL], sizeof before);
        // Has to run before command 15 ends the walk.
        if (s_stepsOn && id == 15)
            measureFrameSteps();
        const u32 length = runCommand(id, c, address);
        if (part >= 0) {
            for (int k = 0; k < kFrameSamples; ++k)
                s_partNow[part][k] =
                    s32(u32(s_partNow[part][k]) + u32(s_buses.bus[kMainL][k]) - u32(part > 0 ? before[k] : 0));
        }
        if (!length)
            return;
        address += length;
    }
}

}  // namespace

bool axDspActive()
{
    // Looked up once, so the first call must come after the game's symbols are loaded.
    static const bool s_active = gameSym("AXInit") != 0;
    return s_active;
}

bool axDspMail(u32 mail, u32& reply)
{
    if (!s_started)
        start();
    bool ignored = false;
    if (!s_mail.take(mail, ignored)) {
        if (ignored && s_log)
            logf("ax", "mail %08X ignored", mail);
        return false;
    }
    static bool s_stepsRead = false;
    if (!s_stepsRead) {
        s_stepsRead = true;
        s_stepsOn = envFlag("QX_AX_STEPS");
    }
    // Cleared for each list, so that endOfList can tell when command 16 is no longer sent.
    s_listDpl2 = false;
    runList(mail);
    reply = kListDone;
    return true;
}

const s16* axDiscreteBlock(const u8* block, u32 frames) { return s_blocks.find(block, frames); }

std::string axDspStats() { return s_mail.takeStats(); }

// Only the mail state is saved; the buses are refilled by command 0. Saving and loading must use
// the same tag.
void axSaveState(state::Writer& w) { s_mail.save(w, "AX  "); }

void axLoadState(state::Reader& r) { s_mail.load(r, "AX  "); }

}  // namespace rt
