// Voice rendering shared by the AX and MusyX sound programs.
#include "runtime/hw/voice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/watch.h"
#include "runtime/hw/dsp.h"

namespace rt {
namespace {

using namespace voice;

// Renders voices from guest parameter blocks into the mix buses, one frame at a time.
// renderVoiceChain follows the linked blocks; processVoice copies each into a Voice, steps it
// through the sub-frames and writes the words back, so guest memory carries position, filter
// history and volumes into the next frame. Within a sub-frame the order is scheduled updates,
// resample, which pulls decoded input through nextInput, then low-pass, envelope and mix. The two
// sound programs share this path but differ in loop handling, bus enabling and the low-pass.
constexpr int kMaxChain = 256;

// Bus number -> volume word, delta word, depop word.
struct BusWords {
    // Indexes of 16-bit words in the parameter block, not byte offsets.
    int volume, delta, depop;
};
// Rows are looked up by bus number, so their order must follow the bus constants.
constexpr BusWords kBusWords[kBusCount] = {
    {9, 10, 41}, {11, 12, 44}, {23, 24, 47}, {13, 14, 42}, {15, 16, 45},
    {25, 26, 48}, {17, 18, 43}, {19, 20, 46}, {21, 22, 49},
};

// The mixer-control note's bus names, by volume word.
struct NamedBus {
    const char* name;
    int volume;
};
constexpr NamedBus kNamedBuses[] = {
    {"L", 9}, {"R", 11}, {"S", 23}, {"aL", 13}, {"aR", 15}, {"aS", 25}, {"bL", 17}, {"bR", 19}, {"bS", 21},
};

// Mixer-control values already logged, so that each is reported once; when the table is full, new
// values go unlogged.
u16 s_mixerCtrls[32];
int s_mixerCtrlCount = 0;
bool s_warnedTimeDelay = false;

s32 clamp16(s64 v) { return s32(std::clamp<s64>(v, -32768, 32767)); }
u16 clampVolume(s32 v) { return u16(std::clamp<s32>(v, 0, 0xFFFF)); }
// A volume of 0x8000 is unity and 0xFFFF almost doubles: a sample of 20000 becomes 39999, so
// results can exceed 16 bits.
s32 mul15(u32 volume, s32 sample) { return s32((s64(volume) * sample) >> 15); }
// Bus accumulation wraps in 32 bits, as the DSP's does.
void accumulate(s32& acc, s32 v) { acc = s32(u32(acc) + u32(v)); }

// MusyX mixes a bus only when the voice's mixer control enables it.
bool musyxBusEnabled(int bus, u16 mc)
{
    switch (bus) {
    case kMainL:
    case kMainR: return true;
    case kMainS: return mc & 0x0004;
    case kAuxAL:
    case kAuxAR: return mc & 0x0001;
    case kAuxAS: return (mc & 0x0001) && (mc & 0x0014);
    case kAuxBL:
    case kAuxBR: return mc & 0x0012;
    case kAuxBS: return (mc & 0x0012) && (mc & 0x0004);
    default: return false;
    }
}

void noteMixerCtrl(const u16* w)
{
    const u16 mc = w[kMixerCtrl];
    const u16* end = s_mixerCtrls + s_mixerCtrlCount;
    if (s_mixerCtrlCount == 32 || std::find(static_cast<const u16*>(s_mixerCtrls), end, mc) != end)
        return;
    s_mixerCtrls[s_mixerCtrlCount++] = mc;
    std::string on;
    for (const NamedBus& b : kNamedBuses) {
        // A bus with zero volume but a non-zero delta counts as on, since the ramp may raise it.
        if (w[b.volume] || w[b.volume + 1]) {
            on += ' ';
            on += b.name;
        }
    }
    logf("ax", "mixer control %04X: volume on%s", mc, on.empty() ? " none" : on.c_str());
}

struct Voice {
    u16 w[kAxWords];
    SoundProgram program;
    bool ended;  // AX: a one-shot voice passed its end in this frame
    const u8* aram;

    // 32-bit values span two words, high half first.
    u32 address(int word) const { return u32(w[word]) << 16 | w[word + 1]; }
    void setAddress(int word, u32 a)
    {
        w[word] = u16(a >> 16);
        w[word + 1] = u16(a);
    }

    s32 decodeAdpcm(u32& a)
    {
        // ADPCM addresses count nibbles, and each group of 16 opens with a header byte of
        // predictor and scale. A read at nibble 32 loads the header from byte 16 and moves a on to
        // nibble 34, which the caller sees through the reference.
        if ((a & 15) == 0) {
            w[kPredScale] = aram[(a >> 1) & 0xFFFFFF];
            a |= 2;
        }
        const u8 byte = aram[(a >> 1) & 0xFFFFFF];
        // Shifting up and back down extends the sign, so nibble 15 becomes -1.
        const s32 nibble = s32((a & 1) ? byte & 15 : byte >> 4) << 28 >> 28;
        const int pair = (w[kPredScale] >> 4) & 7, shift = w[kPredScale] & 15;
        const s64 c1 = s16(w[kCoefs + 2 * pair]), c2 = s16(w[kCoefs + 2 * pair + 1]);
        // Coefficients have 11 fraction bits and 0x400 rounds to nearest. Nibble 3 with shift 4
        // and zero coefficients gives 3 * 16 = 48.
        const s64 sum = (s64(nibble) << shift << 11) + c1 * s16(w[kHist1]) + c2 * s16(w[kHist2]) + 0x400;
        const s32 s = clamp16(sum >> 11);
        // The older sample must move before the new one is stored, or both history words would
        // hold s.
        w[kHist2] = w[kHist1];
        w[kHist1] = u16(s);
        return s;
    }

    void reloadLoopHistory()
    {
        w[kPredScale] = w[kLoopPredScale];
        if (!w[kStream]) {  // a stream keeps its running history across the loop
            w[kHist1] = w[kLoopHist1];
            w[kHist2] = w[kLoopHist2];
        }
    }

    s32 nextInput()
    {
        // Past its end a one-shot voice supplies silence for the rest of the sub-frame, without
        // reading on in sample memory.
        if (program == SoundProgram::Ax && ended)
            return 0;
        u32 a = address(kCurAddr);
        const u16 format = w[kFormat];
        s32 s = 0;
        switch (format) {
        // PCM8 addresses count bytes and the gain is applied whole, so 256 stretches a sample to
        // 16-bit range. PCM16 addresses count samples and the gain has 11 fraction bits, so 2048
        // is unity.
        case kPcm8: s = clamp16(s64(s8(aram[a & 0xFFFFFF])) * w[kGain]); break;
        case kPcm16: {
            const u32 at = (a & 0x7FFFFF) * 2;
            const s16 raw = s16(aram[at] << 8 | aram[at + 1]);
            s = clamp16((s64(raw) * w[kGain]) >> 11);
            break;
        }
        case kAdpcm: s = decodeAdpcm(a); break;
        default: break;
        }
        // The test follows the read, so the sample at the end address is still played before the
        // voice loops or stops.
        if (a != address(kEndAddr)) {
            ++a;
        } else if (program == SoundProgram::Ax) {
            if (w[kLooping]) {
                a = address(kLoopAddr);
                if (format == kAdpcm)
                    reloadLoopHistory();
            } else {
                ended = true;
                ++a;
            }
        } else {
            // MusyX voices run on from their loop address until the sound
            // library stops them.
            a = address(kLoopAddr);
            if (w[kLooping]) {
                // processVoice runs the low-pass only for AX, which leaves this word free to count
                // a MusyX voice's loops.
                ++w[kLowPassOn];
                if (format == kAdpcm)
                    reloadLoopHistory();
            } else if (format == kAdpcm) {
                // No loop history applies here, so the decoder restarts from a cleared state.
                w[kPredScale] = w[kHist1] = w[kHist2] = 0;
            }
        }
        setAddress(kCurAddr, a);
        return s;
    }

    void resample(s32* out)
    {
        const PolyphaseTable& poly = polyphaseTable();
        // The ratio is 16.16 fixed point: from a zero fraction, 0x00018000 consumes one input,
        // then two, then one again. The sum is kept in 64 bits because a large ratio plus the
        // fraction can pass 32.
        const u64 ratio = w[kSrcType] == 2 ? 0x10000 : address(kRatio);
        u64 frac = w[kFrac];
        s32 h[4];
        for (int i = 0; i < 4; ++i)
            h[i] = s16(w[kLastInputs + i]);
        for (int k = 0; k < kSubFrameSamples; ++k) {
            frac += ratio;
            for (; frac >= 0x10000; frac -= 0x10000) {
                h[0] = h[1];
                h[1] = h[2];
                h[2] = h[3];
                h[3] = nextInput();
            }
            switch (w[kSrcType]) {
            case 0: {
                // The top seven fraction bits pick one of 128 rows. The output lies between h[1]
                // and h[2], so 0x8000 picks row 64, midway.
                const s16* c = poly[frac >> 9];
                out[k] = clamp16((s64(c[0]) * h[0] + s64(c[1]) * h[1] + s64(c[2]) * h[2] + s64(c[3]) * h[3]) >> 15);
                break;
            }
            case 1: out[k] = s32(h[1] + ((s64(frac) * (h[2] - h[1])) >> 16)); break;
            default: out[k] = h[3]; break;
            }
        }
        // The inner loop leaves frac below 0x10000, so the cast loses nothing. The fraction and
        // the last four inputs let the next sub-frame continue seamlessly.
        w[kFrac] = u16(frac);
        for (int i = 0; i < 4; ++i)
            w[kLastInputs + i] = u16(h[i]);
    }

    void lowPass(s32* s)
    {
        const s64 a0 = w[kLowPassA0], b0 = w[kLowPassB0];
        s64 y1 = s16(w[kLowPassHist]);
        for (int k = 0; k < kSubFrameSamples; ++k) {
            // Each output mixes the input with the previous output. With both coefficients 0x4000
            // and a cleared history, a steady input of 1000 gives 500, then 750.
            y1 = clamp16((s[k] * a0 + y1 * b0) >> 15);
            s[k] = s32(y1);
        }
        w[kLowPassHist] = u16(y1);
    }

    // Applies the volume before stepping it, so the first sample uses the stored value. The
    // returned peak is measured after scaling, because mix chooses its arithmetic by it.
    s32 envelope(s32* s)
    {
        s32 vol = w[kEnvVolume];
        const s32 d = s16(w[kEnvDelta]);
        s32 peak = 0;
        for (int k = 0; k < kSubFrameSamples; ++k) {
            s[k] = mul15(u32(vol), s[k]);
            peak = std::max(peak, std::abs(s[k]));
            vol = clampVolume(vol + d);
        }
        w[kEnvVolume] = u16(vol);
        return peak;
    }

    bool busEnabled(int b) const { return program == SoundProgram::Ax || musyxBusEnabled(b, w[kMixerCtrl]); }

    // The volumes of one bus over a sub-frame: the ramp moves by its delta
    // each sample and clamps at 0 and 0xFFFF. Returns the volume after it.
    static s32 rampVolumes(s32 vol, s32 d, s32* out)
    {
        // A linear ramp never turns back, so if its start and end are in range every step between
        // is too.
        const s32 last = vol + kSubFrameSamples * d;
        if (last >= 0 && last <= 0xFFFF) {  // the common case: no step clamps
            for (int k = 0; k < kSubFrameSamples; ++k)
                out[k] = vol + k * d;
            return last;
        }
        for (int k = 0; k < kSubFrameSamples; ++k) {
            out[k] = vol;
            vol = clampVolume(vol + d);
        }
        return vol;
    }

    // peak is the largest |s|: up to 32768 the products fit in 32 bits,
    // which keeps the loops vectorisable (sound_bench).
    void mix(const s32* s, s32 peak, int offset, MixBuses& buses)
    {
        // A voice louder on aux B than on main leans to the back speakers.
        const f32 front = f32(w[9]) + f32(w[11]), rear = f32(w[17]) + f32(w[19]), total = front + rear;
        // With front volumes summing to 0x4000 and rear ones to 0xC000, x is 0.5 and both shares
        // are about 0.707. The roots make the squares of the shares add up to 1, so the split
        // keeps the signal's power.
        const f32 x = total > 0 ? std::clamp((rear - front) / total, 0.0f, 1.0f) : 0.0f;
        const f32 side = std::sqrt(1 - x), back = std::sqrt(x);
        // The largest narrow product is 65535 * 32768 = 2147450880, just under the signed 32-bit
        // limit.
        const bool narrow = peak <= 32768;
        for (int b = 0; b < kBusCount; ++b) {
            if (!busEnabled(b))
                continue;
            const BusWords& words = kBusWords[b];
            const s32 vol = w[words.volume];
            const s32 d = s16(w[words.delta]);
            // A silent bus without a ramp adds nothing, and its volume word cannot change.
            if (vol == 0 && d == 0)
                continue;
            s32 vols[kSubFrameSamples], m[kSubFrameSamples];
            // Storing the ramp's end lets the next sub-frame carry on from it and gives
            // processVoice the final volume for the depop words.
            w[words.volume] = u16(rampVolumes(vol, d, vols));
            if (narrow) {
                for (int k = 0; k < kSubFrameSamples; ++k)
                    m[k] = (vols[k] * s[k]) >> 15;
            } else {
                for (int k = 0; k < kSubFrameSamples; ++k)
                    m[k] = mul15(u32(vols[k]), s[k]);
            }
            s32* bus = buses.bus[b] + offset;
            for (int k = 0; k < kSubFrameSamples; ++k)
                accumulate(bus[k], m[k]);
            // Only aux B left and right carry a side/back split. The index into the pair needs
            // kAuxBR to follow kAuxBL directly.
            if (b == kAuxBL || b == kAuxBR) {
                f32* toSide = buses.auxBSide[b - kAuxBL] + offset;
                f32* toBack = buses.auxBBack[b - kAuxBL] + offset;
                for (int k = 0; k < kSubFrameSamples; ++k) {
                    toSide[k] += side * f32(m[k]);
                    toBack[k] += back * f32(m[k]);
                }
            }
        }
    }
};

void logVoiceLine(u32 block, const u16* w, s32 peak)
{
    const char* kind = !w[kLooping] ? "once" : !w[kStream] ? "loop" : "stream";
    auto addr = [w](int word) { return u32(w[word]) << 16 | w[word + 1]; };
    logf("ax",
         "voice %08X fmt %02X %s cur %08X end %08X loop %08X ratio %04X%04X src %u ve %04X%+d | L %04X R %04X S %04X "
         "aL %04X aR %04X aS %04X bL %04X bR %04X bS %04X mc %04X lpf %u | peak %d",
         block, w[kFormat], kind, addr(kCurAddr), addr(kEndAddr), addr(kLoopAddr), w[kRatio], w[kRatio + 1],
         w[kSrcType], w[kEnvVolume], s16(w[kEnvDelta]), w[9], w[11], w[23], w[13], w[15], w[25], w[17], w[19], w[21],
         w[kMixerCtrl], w[kLowPassOn], peak);
}

PolyphaseTable s_poly;

void buildPolyphase()
{
    constexpr double kPi = 3.14159265358979323846;
    // Row j serves a fraction of j / 128. Row 0 comes out as 0, 32767, 0, 0 and so passes h[1]
    // almost unchanged.
    for (int j = 0; j < 128; ++j) {
        const double h = j / 128.0;
        double tap[4];
        for (int k = 0; k < 4; ++k) {
            const double x = (k - 1) - h;
            const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            // The cosine window falls to zero at a distance of 2, where the four taps end.
            const double window = std::fabs(x) < 2 ? std::cos(kPi * x / 4) : 0.0;
            tap[k] = sinc * window;
        }
        const double sum = tap[0] + tap[1] + tap[2] + tap[3];
        s32 c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = s32(std::lround(tap[k] / sum * 32767));
        s_poly[j][0] = s16(c[0]);
        s_poly[j][1] = s16(c[1]);
        s_poly[j][2] = s16(c[2]);
        // The last tap takes the rounding remainder, so each row sums to exactly 32767 and the
        // gain does not vary with the fraction.
        s_poly[j][3] = s16(32767 - (c[0] + c[1] + c[2]));
    }
}

}  // namespace

const PolyphaseTable& polyphaseTable()
{
    // A local static is initialised once, on the first call, even if several threads arrive
    // together.
    static const bool s_built = (buildPolyphase(), true);
    (void)s_built;
    return s_poly;
}

bool processVoice(u32 block, SoundProgram program, MixBuses& buses, bool logVoice)
{
    const bool ax = program == SoundProgram::Ax;
    const int words = ax ? kAxWords : kMusyXWords;
    const u32 bytes = u32(words) * 2;
    u8* p = physPtr(block & 0x1FFFFFF, bytes);
    if (!p)
        return false;
    Voice v;
    v.program = program;
    v.ended = false;
    v.aram = aramBase();
    for (int i = 0; i < words; ++i)
        v.w[i] = u16(access::loadBE<2>(p + 2 * i));
    u16* w = v.w;

    s32 peak = 0, last = 0;
    bool ran = false, noted = false;
    // This pointer runs on through the whole frame: each count says how many 4-byte index and
    // value pairs its sub-frame takes. With counts 2, 0 and 1, the third sub-frame reads the pair
    // at byte 8.
    u32 update = v.address(kUpdateList);
    for (int m = 0; m < kSubFrames; ++m) {
        // Parameter changes the library scheduled for this millisecond.
        for (u32 n = w[kUpdateCounts + m]; n; --n) {
            const u8* entry = physPtr(update & 0x1FFFFFF, 4);
            update += 4;
            if (!entry)
                break;
            const u16 index = u16(access::loadBE<2>(entry));
            // The bound keeps an update from writing outside the words loaded for this program.
            if (index < words)
                w[index] = u16(access::loadBE<2>(entry + 2));
        }
        // Tested after the updates, so one of them can start or stop the voice partway through the
        // frame.
        if (w[kState] != 1)
            continue;
        if (ax && !noted) {
            noted = true;
            noteMixerCtrl(w);
            if (w[kTimeDelay] && !s_warnedTimeDelay) {
                s_warnedTimeDelay = true;
                logf("ax", "a voice uses the initial time delay (surround panning): not applied");
            }
        }
        s32 s[kSubFrameSamples];
        v.resample(s);
        if (ax && w[kLowPassOn])
            v.lowPass(s);
        const s32 subPeak = v.envelope(s);
        peak = std::max(peak, subPeak);
        v.mix(s, subPeak, m * kSubFrameSamples, buses);
        ran = true;
        last = s[kSubFrameSamples - 1];
        // Switched off only after mixing, so the final samples before the end are still heard.
        if (ax && v.ended)
            w[kState] = 0;
    }
    if (ax && ran && logVoice)
        logVoiceLine(block, w, peak);

    // Depop: the level each bus was left at, for the program to fade out.
    for (int b = 0; b < kBusCount; ++b) {
        const BusWords& bw = kBusWords[b];
        // Uses the volume where the ramp stopped and the last enveloped sample: volume 0x4000 and
        // sample 1000 leave 500. If no sub-frame ran, last is 0 and so is the level.
        w[bw.depop] = v.busEnabled(b) ? u16(clamp16((s64(w[bw.volume]) * last) >> 15)) : 0;
    }
    for (int i = 0; i < words; ++i)
        access::storeBE<2>(p + 2 * i, w[i]);
    watchHost(block, bytes, "DSP PB write-back");
    return true;
}

u64 renderVoiceChain(u32 first, SoundProgram program, MixBuses& buses, bool logVoices)
{
    u64 rendered = 0;
    u32 block = first;
    // The limit ends a chain that links back to itself.
    for (int i = 0; block && i < kMaxChain; ++i) {
        const u8* head = physPtr(block & 0x1FFFFFF, 4);
        if (!head)
            break;
        const u32 next = access::loadBE<4>(head);  // before the block is written back
        // A stopped voice counts as well, since processVoice returns false only when the block
        // cannot be reached.
        if (processVoice(block, program, buses, logVoices))
            ++rendered;
        block = next;
    }
    return rendered;
}

}  // namespace rt
