// MusyX sound-program emulation: mails, studio command lists, output blocks.
#include "runtime/hw/musyx.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/state.h"
#include "runtime/watch.h"
#include "runtime/hw/ai.h"
#include "runtime/hw/sound_mix.h"
#include "runtime/hw/voice.h"

namespace rt {
namespace {

using sound::Buffer;

// Runs the sound program's command lists and produces the output blocks. A mail that musyxDspMail
// accepts as a list address starts runList, which works through the commands at once. Setup fills
// the buses, voices and other studios are added, and an upload hands the mix to guest memory;
// later commands start the output mix, read studios back into it and write the block. The buses
// and the output mix are shared by all commands, so their order in the list matters. Rear signals
// travel beside the guest's buffers in s_studioRears, matched by address and list number.
constexpr u32 kListDone = 0xDCD10001;
// Ends a list whose jumps form a loop; jumps count as commands too.
constexpr int kMaxCommands = 100000;
// studioUpload's last resort masks the list number with 15, so this count and that mask belong
// together.
constexpr int kStudioRecords = 16;

// A studio's rear signal as it was uploaded, for its read-back in the same
// list or its mix-in to another studio in the next.
struct StudioRearRecord {
    u32 address;
    u64 list;
    sound::Rear rear;
};

MixBuses s_buses;  // the studio being mixed
sound::Rear s_studioRear;
bool s_studioHasRear = false;
StudioRearRecord s_studioRears[kStudioRecords];

Buffer s_out[3];  // the output mix, L, R, S
// The surround as startOutput read it, kept apart because s_out gets studios added on top and
// output() needs the original to cancel it.
Buffer s_outS;
sound::Rear s_outRear;
bool s_outHasSurround = false;

sound::RearUploads s_rearUploads;
sound::OutputBlocks s_blocks;

bool s_started = false;
sound::ListMail s_mail;
u64 s_listNumber = 0;  // never reset: studio records are matched by it
bool s_listDpl2 = false;
bool s_dpl2 = false;
bool s_log = false;
bool s_loggedMode = false;
int s_unknownWarnings = 0;

bool s_surroundChecked = false;
bool s_surroundOn = false;
f64 s_surroundSums[8];
u32 s_surroundFrames = 0;

u32 be32(const u8* p) { return access::loadBE<4>(p); }
// Adds in unsigned arithmetic, so an overflowing mix wraps instead of being undefined.
s32 add32(s32 a, s64 b) { return s32(u32(a) + u32(b)); }

// Unscaled adding skips the floating-point gain, so rear samples are summed exactly; scaled ones
// are cut toward zero.
void addRear(sound::Rear& into, const sound::Rear& from, bool scaled, f32 gain)
{
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kFrameSamples; ++k) {
            into.rear[c][k] = add32(into.rear[c][k], scaled ? s64(f64(gain) * from.rear[c][k]) : from.rear[c][k]);
            into.side[c][k] += scaled ? gain * from.side[c][k] : from.side[c][k];
            into.back[c][k] += scaled ? gain * from.back[c][k] : from.back[c][k];
        }
    }
}

// Each bus has 6 bytes in the table, a 32-bit start and a signed 16-bit step per sample: start
// 1000 and step -2 give 994 at sample 3. An unreadable table gives silence. The rear is cleared
// too, so nothing leaks in from the studio before.
void setup(u32 table)
{
    const u8* p = physPtr(table & 0x1FFFFFF, 54);
    for (int b = 0; b < kBusCount; ++b) {
        const s32 start = p ? s32(be32(p + 6 * b)) : 0;
        const s32 delta = p ? s16(access::loadBE<2>(p + 6 * b + 4)) : 0;
        for (int k = 0; k < kFrameSamples; ++k)
            s_buses.bus[b][k] = s32(u32(start) + u32(delta) * u32(k));
    }
    std::memset(s_buses.auxBSide, 0, sizeof s_buses.auxBSide);
    std::memset(s_buses.auxBBack, 0, sizeof s_buses.auxBBack);
    std::memset(&s_studioRear, 0, sizeof s_studioRear);
    s_studioHasRear = false;
}

// Command 1: another studio's mix (uploaded in the previous list) mixed into
// this one with three send volumes; its rear follows the main send.
void studioMixIn(u32 address, u32 vMain, u32 vAuxA, u32 vAuxB)
{
    Buffer studio[3] = {};
    sound::readBuffers(address, studio, 3, false);
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < kFrameSamples; ++k) {
            const s64 x = studio[c][k];
            // Volumes are fractions of 0x8000, which is full level. The shift rounds down: 0x4000
            // times -3 is -49152, and >> 15 makes that -2.
            s_buses.bus[kMainL + c][k] = add32(s_buses.bus[kMainL + c][k], (vMain * x) >> 15);
            s_buses.bus[kAuxAL + c][k] = add32(s_buses.bus[kAuxAL + c][k], (vAuxA * x) >> 15);
            const s32 toAuxB = s32((vAuxB * x) >> 15);
            s_buses.bus[kAuxBL + c][k] = add32(s_buses.bus[kAuxBL + c][k], toAuxB);
            // Only left and right have a side signal; the S channel (c = 2) has none.
            if (c < 2)
                s_buses.auxBSide[c][k] += f32(toAuxB);
        }
    }
    if (!vMain)
        return;
    const f32 gain = f32(vMain) / 32768;
    for (const StudioRearRecord& r : s_studioRears) {
        // Only an upload from the list directly before this one counts; an older record at the
        // same address is stale.
        if (r.address == address && r.list + 1 == s_listNumber) {
            addRear(s_studioRear, r.rear, true, gain);
            s_studioHasRear = true;
        }
    }
}

// Command 6: the studio's mix goes to the CPU; its rear is kept to follow it.
void studioUpload(u32 address)
{
    sound::writeBuffers(address, &s_buses.bus[kMainL], 3, "DSP buffer upload");
    if (!s_studioHasRear)
        return;
    StudioRearRecord* used = nullptr;
    for (StudioRearRecord& r : s_studioRears)
        if (r.address == address)
            used = &r;
    // With no record at this address, a slot too old for any mix-in is taken: in list 10 one
    // stamped 8 is free, while one stamped 9 may still be wanted. If none is free, the list number
    // picks the slot to overwrite.
    for (int i = 0; !used && i < kStudioRecords; ++i)
        if (s_studioRears[i].list + 1 < s_listNumber)
            used = &s_studioRears[i];
    if (!used)
        used = &s_studioRears[s_listNumber & 15];
    used->address = address;
    used->list = s_listNumber;
    used->rear = s_studioRear;
}

// Command 9: a studio read back from the CPU into the output mix.
void studioReadBack(u32 address)
{
    sound::readBuffers(address, s_out, 3, true);
    for (const StudioRearRecord& r : s_studioRears)
        if (r.address == address && r.list == s_listNumber)
            addRear(s_outRear, r.rear, false, 1);
}

// Command 17: the output mix starts from the frame's surround signal, which
// enters the stereo in opposite phase.
void startOutput(u32 address)
{
    const u8* p = physPtr(address & 0x1FFFFFF, sound::kSingleBytes);
    s_outHasSurround = false;
    for (int k = 0; k < kFrameSamples; ++k) {
        const s32 v = p ? s32(be32(p + 4 * k)) : 0;
        s_out[0][k] = s32(0u - u32(v));
        s_out[1][k] = v;
        s_out[2][k] = 0;
        s_outS[k] = v;
        s_outHasSurround |= v != 0;
    }
    std::memset(&s_outRear, 0, sizeof s_outRear);
}

// Sums squares over 50 blocks, then logs the levels and starts again. The last sum takes both back
// channels together.
void noteSurroundLevels(const sound::OutputBlock& block)
{
    if (!s_surroundChecked) {
        s_surroundChecked = true;
        s_surroundOn = envFlag("QX_SURROUND_LOG");
    }
    if (!s_surroundOn)
        return;
    for (int k = 0; k < kFrameSamples; ++k) {
        const f64 v[7] = {f64(s_out[0][k]),          f64(s_out[1][k]),          f64(s_outS[k]),
                          f64(s_outRear.rear[0][k]), f64(s_outRear.rear[1][k]), f64(block.frames[k][0]),
                          f64(block.frames[k][1])};
        for (int i = 0; i < 7; ++i)
            s_surroundSums[i] += v[i] * v[i];
        const f64 bl = s_outRear.back[0][k], br = s_outRear.back[1][k];
        s_surroundSums[7] += bl * bl + br * br;
    }
    if (++s_surroundFrames < 50)
        return;
    const f64* s = s_surroundSums;
    logf("dsp", "surround: Lt %.1f Rt %.1f S %.1f rearL %.1f rearR %.1f FL %.1f FR %.1f back %.1f dB",
         sound::levelDb(s[0]), sound::levelDb(s[1]), sound::levelDb(s[2]), sound::levelDb(s[3]),
         sound::levelDb(s[4]), sound::levelDb(s[5]), sound::levelDb(s[6]), sound::levelDb(s[7]));
    std::memset(s_surroundSums, 0, sizeof s_surroundSums);
    s_surroundFrames = 0;
}

// Command 14: the frame's S channel for the CPU and the stereo block; the
// discrete front channels take the surround and rear encodings out again,
// and the mono surround is spread over the rear (-3 dB) or back and side
// (-6 dB each).
void output(u32 addressS, u32 out)
{
    sound::writeBuffers(addressS, &s_out[2], 1, nullptr);
    if (u8* p = physPtr(out & 0x1FFFFFF, sound::kStereoBytes)) {
        sound::OutputBlock& block = s_blocks.take(out);
        for (int k = 0; k < kFrameSamples; ++k) {
            const s64 s = s_outS[k];
            const s64 rearL = s_outRear.rear[0][k], rearR = s_outRear.rear[1][k];
            // 46340 / 65536 is about 0.707, so a surround of 10000 puts 7070 in each of two rear
            // channels, or 5000 in each of the four back and side channels.
            const s64 spread = (s * 46340) >> 16;
            const s64 half = s / 2;
            s16* f = block.frames[k];
            // s_out[0] began at minus the surround, so adding s restores the left: with s = 1000
            // and a studio of 5000 it holds 4000, and 1000 + 4000 gives 5000 again before rearL
            // comes off. The right has both signs reversed.
            f[0] = sound::clamp16(s + s_out[0][k] - rearL);
            f[1] = sound::clamp16(rearR - s + s_out[1][k]);
            f[2] = sound::clamp16(rearL + spread);
            f[3] = sound::clamp16(rearR + spread);
            f[4] = sound::clamp16(std::lround(s_outRear.back[0][k]) + half);
            f[5] = sound::clamp16(std::lround(s_outRear.back[1][k]) + half);
            f[6] = sound::clamp16(std::lround(s_outRear.side[0][k]) + half);
            f[7] = sound::clamp16(std::lround(s_outRear.side[1][k]) + half);
        }
        sound::writeStereo(p, s_out[0], s_out[1], block);
        noteSurroundLevels(block);
    }
    if (s_outHasSurround && !s_loggedMode) {
        s_loggedMode = true;
        logf("dsp", "MusyX: surround channel in use");
    }
    watchHost(out, sound::kStereoBytes, "DSP output");
    aiTraceEvent('M', out);
    watchHost(addressS, sound::kSingleBytes, "DSP surround");
}

// Reached only through command 15; a list that breaks off earlier leaves the reported mode alone.
void endOfList()
{
    if (s_listDpl2 == s_dpl2)
        return;
    s_dpl2 = s_listDpl2;
    logf("dsp", "MusyX: Pro Logic II mixing %s (rear channels encoded into the stereo)", s_dpl2 ? "on" : "off");
}

// A command is a 16-bit id followed by its operands, and each case must set the full length or the
// next id is read from the wrong place. An unknown id therefore ends the list.
void runList(u32 address)
{
    for (int n = 0; n < kMaxCommands; ++n) {
        const u8* c = physPtr(address & 0x1FFFFFF, 16);
        if (!c)
            return;
        const u16 id = u16(access::loadBE<2>(c));
        if (s_log && s_mail.lists <= 3)
            logf("dsp", "cmd %u at %08X", id, address);
        u32 length = 0;
        switch (id) {
        case 0: setup(be32(c + 2)); length = 6; break;
        case 1:
            studioMixIn(be32(c + 2), access::loadBE<2>(c + 6), access::loadBE<2>(c + 8), access::loadBE<2>(c + 10));
            length = 12;
            break;
        case 2: {
            if (const u32 first = be32(c + 2))
                s_mail.voices += renderVoiceChain(first, SoundProgram::MusyX, s_buses, false);
            // A 3 here would be read next as command 3, which does nothing, so it is swallowed
            // along with this command.
            length = access::loadBE<2>(c + 6) == 3 ? 8 : 6;
            break;
        }
        case 3: length = 2; break;
        case 4:
        case 5:
            // The aux bus goes out for the CPU's effects, and a second buffer comes back into the
            // main bus.
            sound::writeBuffers(be32(c + 2), &s_buses.bus[id == 4 ? kAuxAL : kAuxBL], 3, "DSP buffer upload");
            sound::readBuffers(be32(c + 6), &s_buses.bus[kMainL], 3, true);
            length = 10;
            break;
        case 6: studioUpload(be32(c + 2)); length = 6; break;
        case 9: studioReadBack(be32(c + 2)); length = 6; break;
        case 13: address = be32(c + 2); continue;
        case 14: output(be32(c + 2), be32(c + 6)); length = 10; break;
        case 15: endOfList(); return;
        case 16:
            // Has to precede the studio's command 6, which stores a rear only if s_studioHasRear
            // is already set.
            s_rearUploads.upload(be32(c + 2), s_buses, "DSP aux B L/R upload");
            if (s_rearUploads.takeBack(be32(c + 6), s_buses, s_studioRear))
                s_studioHasRear = true;
            s_listDpl2 = true;
            length = 10;
            break;
        case 17: startOutput(be32(c + 2)); length = 6; break;
        case 18: length = 10; break;
        default:
            if (s_unknownWarnings < 8) {
                ++s_unknownWarnings;
                logf("dsp", "MusyX: unknown command %u at %08X", id, address);
            }
            return;
        }
        address += length;
    }
}

}  // namespace

// Returns true, with reply set, only when the mail started a list; otherwise reply is untouched.
bool musyxDspMail(u32 mail, u32& reply)
{
    if (!s_started) {
        s_started = true;
        polyphaseTable();
        s_log = envFlag("QX_DSP_LOG");
    }
    bool ignored = false;
    if (!s_mail.take(mail, ignored)) {
        if (ignored && s_log)
            logf("dsp", "MusyX: mail %08X ignored", mail);
        return false;
    }
    // Counted up before the list runs, so its uploads carry the new number.
    ++s_listNumber;
    s_listDpl2 = false;
    runList(mail);
    reply = kListDone;
    return true;
}

const s16* musyxDiscreteBlock(const u8* block, u32 frames) { return s_blocks.find(block, frames); }

std::string musyxDspStats() { return s_mail.takeStats(); }

void musyxSaveState(state::Writer& w) { s_mail.save(w, "MUSY"); }

void musyxLoadState(state::Reader& r) { s_mail.load(r, "MUSY"); }

}  // namespace rt
