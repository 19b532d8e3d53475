// What the two sound-program emulations share beside the voice renderer:
// the mix buffers they exchange with the CPU's effects, the stereo output
// blocks with the discrete 8-channel frames kept beside them, and the
// records that let a rear signal keep its side/back split through the CPU.
#pragma once

#include <string>

#include "runtime/state.h"
#include "runtime/types.h"
#include "runtime/hw/voice.h"

namespace rt::sound {

using Buffer = s32[kFrameSamples];
using FloatBuffer = f32[kFrameSamples];

constexpr u32 kLrsBytes = 3 * kFrameSamples * 4;
constexpr u32 kLrBytes = 2 * kFrameSamples * 4;
constexpr u32 kSingleBytes = kFrameSamples * 4;
constexpr u32 kStereoBytes = kFrameSamples * 4;

s16 clamp16(s64 v);

// Guest buffers of big-endian s32: 3 (L, R, S), 2 (L, R) or 1 buffers of 160.
// An unreadable address leaves everything as it was and returns false; a
// write is reported to the watchpoints under who unless who is null.
bool writeBuffers(u32 address, const Buffer* src, int count, const char* who);
bool readBuffers(u32 address, Buffer* dst, int count, bool add);

// The rear signal of a mix: rear L/R as returned, and how much of it belongs
// to the side and to the back speakers.
struct Rear {
    Buffer rear[2];
    FloatBuffer side[2];
    FloatBuffer back[2];
};

// One uploaded rear signal (aux B L/R) with the side/back split it had.
struct RearUpload {
    u32 address;
    Buffer auxB[2];
    FloatBuffer side[2];
    FloatBuffer back[2];
};

struct RearUploads {
    RearUpload record[8];
    int next;

    // Writes aux B L/R to up and remembers it; false when up is unreadable.
    bool upload(u32 up, const MixBuses& buses, const char* who);
    // Reads the rear back from the CPU: main L += r, main R -= r, and into
    // the rear. A sample the CPU returned unchanged keeps the split of its
    // voices; a changed one goes wholly to the side speakers.
    bool takeBack(u32 back, MixBuses& buses, Rear& into) const;
};

// Eight output frames: front L/R, rear L/R, back L/R, side L/R.
constexpr int kDiscreteChannels = 8;

struct OutputBlock {
    u32 address;  // 0: empty
    u8 copy[kStereoBytes];
    s16 frames[kFrameSamples][kDiscreteChannels];
};

struct OutputBlocks {
    OutputBlock slot[8];
    int next;

    OutputBlock& take(u32 address);
    // The discrete frames of the block whose stereo bytes equal block.
    const s16* find(const u8* block, u32 frames) const;
};

// Writes clamped L, R frames big-endian (L first) and keeps a copy.
void writeStereo(u8* out, const Buffer& l, const Buffer& r, OutputBlock& slot);

// How a sound program is handed its command lists: a mail 0xBABE with the
// list's size, then a mail with its address. Beside it, the counts of the
// stats line.
struct ListMail {
    bool expectList = false;
    u32 pendingSize = 0;
    u64 lists = 0;
    u64 voices = 0;

    // True when mail is a list's address (the list is counted); a size mail
    // is remembered and any other mail is refused, both returning false.
    bool take(u32 mail, bool& ignored);
    // "N lists, M voice frames" since the last call.
    std::string takeStats();
    void save(state::Writer& w, const char (&tag)[5]) const;
    void load(state::Reader& r, const char (&tag)[5]);
};

// 10·log10 of a mean square over 50 frames of 160 samples, full scale 0 dB.
double levelDb(double sumOfSquares);

}  // namespace rt::sound
