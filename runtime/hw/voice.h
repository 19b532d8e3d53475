// The voice renderer of the DSP sound programs: a voice is a parameter block
// in guest memory that the game's sound library fills in; once per 5 ms
// frame each running voice is decoded from ARAM, resampled, enveloped and
// mixed into nine 32-bit buses, and its block is written back with the new
// position, volumes and filter state.
#pragma once

#include "runtime/types.h"

namespace rt {

constexpr int kFrameSamples = 160;  // 5 ms at 32 kHz
constexpr int kSubFrames = 5;
constexpr int kSubFrameSamples = 32;

enum class SoundProgram { Ax, MusyX };

// Bus numbers: main, aux A and aux B, each L, R, S. Each group of three is
// contiguous, as the buffers exchanged with the CPU are.
enum : int { kMainL, kMainR, kMainS, kAuxAL, kAuxAR, kAuxAS, kAuxBL, kAuxBR, kAuxBS, kBusCount };

struct MixBuses {
    s32 bus[kBusCount][kFrameSamples];
    // The aux B L/R sends split into side and back shares for 7.1 output.
    f32 auxBSide[2][kFrameSamples];
    f32 auxBBack[2][kFrameSamples];

    s32 (*main())[kFrameSamples] { return &bus[kMainL]; }
    s32 (*auxA())[kFrameSamples] { return &bus[kAuxAL]; }
    s32 (*auxB())[kFrameSamples] { return &bus[kAuxBL]; }
};

// Four-tap polyphase coefficients, 128 phases; each phase sums to 32767.
using PolyphaseTable = s16[128][4];
const PolyphaseTable& polyphaseTable();

// Parameter-block words the programs and tests name.
namespace voice {
constexpr int kAxWords = 122;
constexpr int kMusyXWords = 94;
constexpr int kSrcType = 4;
constexpr int kMixerCtrl = 6;
constexpr int kState = 7;
constexpr int kStream = 8;
constexpr int kTimeDelay = 27;
constexpr int kUpdateCounts = 34;
constexpr int kUpdateList = 39;
constexpr int kDepop = 41;
constexpr int kEnvVolume = 50;
constexpr int kEnvDelta = 51;
constexpr int kLooping = 55;
constexpr int kFormat = 56;
constexpr int kLoopAddr = 57;
constexpr int kEndAddr = 59;
constexpr int kCurAddr = 61;
constexpr int kCoefs = 63;
constexpr int kGain = 79;
constexpr int kPredScale = 80;
constexpr int kHist1 = 81;
constexpr int kHist2 = 82;
constexpr int kRatio = 83;
constexpr int kFrac = 85;
constexpr int kLastInputs = 86;
constexpr int kLoopPredScale = 90;
constexpr int kLoopHist1 = 91;
constexpr int kLoopHist2 = 92;
constexpr int kLowPassOn = 93;  // MusyX: the loop counter
constexpr int kLowPassHist = 94;
constexpr int kLowPassA0 = 95;
constexpr int kLowPassB0 = 96;

constexpr u16 kAdpcm = 0x00;
constexpr u16 kPcm16 = 0x0A;
constexpr u16 kPcm8 = 0x19;
}  // namespace voice

// Renders one block for the current frame into the buses; false when the
// block could not be read (it is then not written back).
bool processVoice(u32 block, SoundProgram program, MixBuses& buses, bool logVoice);

// Renders the chain of blocks starting at first (at most 256); returns the
// number of blocks read.
u64 renderVoiceChain(u32 first, SoundProgram program, MixBuses& buses, bool logVoices);

}  // namespace rt
