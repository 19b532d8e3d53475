// The voice renderer: the polyphase table, ADPCM and PCM decoding with the
// loop and end rules of both programs, parameter updates per millisecond,
// the low-pass filter, volume ramps and the side/back split of aux B.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "runtime/hw/voice.h"
#include "tests/runtime/hw/sound_fixture.h"

namespace {

using namespace rt::voice;
using rt::SoundProgram;

std::unique_ptr<rt::MixBuses> silentBuses() { return std::make_unique<rt::MixBuses>(); }

TEST(Voice, PolyphaseTable)
{
    const rt::PolyphaseTable& poly = rt::polyphaseTable();
    for (int j = 0; j < 128; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(poly[j][0] + poly[j][1] + poly[j][2] + poly[j][3], 32767);
    }
    // The windowed sinc evaluated independently (double precision, then
    // rounded and the last tap taking the remainder).
    struct Case {
        int phase;
        s16 c[4];
    };
    const Case kCases[] = {
        {0, {0, 32767, 0, 0}},
        {1, {-178, 32763, 184, -2}},
        {32, {-3254, 28721, 8116, -816}},
        {64, {-2624, 19008, 19008, -2625}},
        {127, {-1, 184, 32763, -179}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.phase);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(poly[c.phase][k], c.c[k]);
    }
}

// At ratio 1.0 the output point sits on the second-oldest input: the input
// comes out two samples late, scaled by 32767/32768.
TEST(Voice, PolyphaseAtRatioOneDelaysTwoSamples)
{
    GuestFixture fx;
    std::vector<s16> input;
    for (int k = 0; k < 170; ++k)
        input.push_back(s16(1000 + 37 * k));
    aramPcm16(0x1000, input);
    const u32 block = fx.alloc(256);
    VoiceBlock::pcm16(0x1000, 0x1000 + 400).set(kSrcType, 0).set(9, 0x8000).write(fx, block);
    auto buses = silentBuses();
    ASSERT_TRUE(rt::processVoice(block, SoundProgram::Ax, *buses, false));
    for (int k = 0; k < rt::kFrameSamples; ++k) {
        const s32 expected = k < 2 ? 0 : (32767 * input[size_t(k - 2)]) >> 15;
        ASSERT_EQ(buses->bus[rt::kMainL][k], expected) << k;
    }
    EXPECT_EQ(readWord(fx, block, kFrac), 0u);
    EXPECT_EQ(s16(readWord(fx, block, kLastInputs + 3)), input[159]);
}

// One ADPCM frame decoded by hand: header 0x23 (coefficient pair 2, scale
// 2^3), pair 2 = (1.0, -0.5) in 11-bit fixed point, history 100, 50:
//   nibble  7: (7·8·2048 + 2048·100 − 1024·50 + 1024) >> 11 = 131
//   nibble −1: (−8·2048 + 2048·131 − 1024·100 + 1024) >> 11 = 73
//   nibble −8: (−64·2048 + 2048·73 − 1024·131 + 1024) >> 11 = −56
//   nibble −2: (−16·2048 + 2048·(−56) − 1024·73 + 1024) >> 11 = −108
TEST(Voice, DecodesAnAdpcmFrame)
{
    GuestFixture fx;
    u8* aram = rt::aramBase();
    std::memset(aram + 0x100, 0, 0x100);
    const u8 frame[8] = {0x23, 0x7F, 0x8E, 0, 0, 0, 0, 0};
    std::memcpy(aram + 0x100, frame, sizeof frame);

    const u32 block = fx.alloc(256);
    VoiceBlock v;
    v.set(kState, 1).set(kSrcType, 2).set(kFormat, kAdpcm).set(kEnvVolume, 0x8000).set(9, 0x8000);
    v.setAddr(kCurAddr, 0x200).setAddr(kEndAddr, 0x2FF).setAddr(kRatio, 0x10000);
    v.set(kCoefs + 4, 0x0800).set(kCoefs + 5, 0xFC00).set(kHist1, 100).set(kHist2, 50);
    v.write(fx, block);
    auto buses = silentBuses();
    ASSERT_TRUE(rt::processVoice(block, SoundProgram::Ax, *buses, false));
    EXPECT_EQ(buses->bus[rt::kMainL][0], 131);
    EXPECT_EQ(buses->bus[rt::kMainL][1], 73);
    EXPECT_EQ(buses->bus[rt::kMainL][2], -56);
    EXPECT_EQ(buses->bus[rt::kMainL][3], -108);
    // 160 samples: eleven frames of 14 and six more, the headers skipped.
    EXPECT_EQ(u32(readWord(fx, block, kCurAddr)) << 16 | readWord(fx, block, kCurAddr + 1), 0x2B8u);
}

// The 32nd sample is the last before the loop: what the 33rd decodes from
// shows which history the loop left. Silent nibbles with coefficient (1.0,
// 0) repeat the newest history value.
TEST(Voice, AdpcmLoopHistory)
{
    struct Case {
        const char* name;
        SoundProgram program;
        bool looping, stream;
        s32 afterLoop;
        u16 state;
        u16 loopCount;
    };
    const Case kCases[] = {
        {"AX loop reloads the history", SoundProgram::Ax, true, false, 1234, 1, 0},
        {"AX stream keeps its history", SoundProgram::Ax, true, true, 300, 1, 0},
        {"AX one-shot stops", SoundProgram::Ax, false, false, 0, 0, 0},
        {"MusyX loop reloads the history", SoundProgram::MusyX, true, false, 1234, 1, 5},
        {"MusyX stream keeps its history", SoundProgram::MusyX, true, true, 300, 1, 5},
        {"MusyX one-shot runs on, history cleared", SoundProgram::MusyX, false, false, 0, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        std::memset(rt::aramBase() + 0x200, 0, 24);  // three silent frames, header 0x00
        const u32 block = fx.alloc(256);
        VoiceBlock v;
        v.set(kState, 1).set(kSrcType, 2).set(kFormat, kAdpcm).set(kEnvVolume, 0x8000).set(9, 0x8000);
        v.setAddr(kCurAddr, 0x400).setAddr(kEndAddr, 0x425).setAddr(kLoopAddr, 0x404).setAddr(kRatio, 0x10000);
        v.set(kCoefs, 0x0800).set(kCoefs + 2, 0x0800).set(kHist1, 300);
        v.set(kLoopPredScale, 0x15).set(kLoopHist1, 1234).set(kLoopHist2, u16(-567));
        v.set(kLooping, c.looping).set(kStream, c.stream);
        const int words = c.program == SoundProgram::Ax ? kAxWords : kMusyXWords;
        v.write(fx, block, words);
        auto buses = silentBuses();
        ASSERT_TRUE(rt::processVoice(block, c.program, *buses, false));
        EXPECT_EQ(buses->bus[rt::kMainL][31], 300);
        EXPECT_EQ(buses->bus[rt::kMainL][32], c.afterLoop);
        EXPECT_EQ(readWord(fx, block, kState), c.state);
        if (c.program == SoundProgram::MusyX) {
            EXPECT_EQ(readWord(fx, block, kLowPassOn), c.loopCount);
        }
    }
}

TEST(Voice, OneShotEnd)
{
    struct Case {
        const char* name;
        SoundProgram program;
        s32 sample5, sample40;
        u16 state;
    };
    const Case kCases[] = {
        {"AX plays the end sample, then silence", SoundProgram::Ax, 0, 0, 0},
        {"MusyX continues from the loop address", SoundProgram::MusyX, 1000, 1000 * (40 % 5 + 1), 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        aramPcm16(0x3000, {1000, 2000, 3000, 4000, 5000, 6000});
        const u32 block = fx.alloc(256);
        VoiceBlock::pcm16(0x3000, 0x3004).set(9, 0x8000).write(fx, block);
        auto buses = silentBuses();
        ASSERT_TRUE(rt::processVoice(block, c.program, *buses, false));
        EXPECT_EQ(buses->bus[rt::kMainL][4], 5000);
        EXPECT_EQ(buses->bus[rt::kMainL][5], c.sample5);
        EXPECT_EQ(buses->bus[rt::kMainL][31], c.program == SoundProgram::Ax ? 0 : 2000);
        EXPECT_EQ(buses->bus[rt::kMainL][40], c.sample40);
        EXPECT_EQ(readWord(fx, block, kState), c.state);
    }
}

// Updates are applied per millisecond from one list walked through the
// frame; an index past the block is ignored.
TEST(Voice, SubFrameUpdates)
{
    for (SoundProgram program : {SoundProgram::Ax, SoundProgram::MusyX}) {
        const bool ax = program == SoundProgram::Ax;
        SCOPED_TRACE(ax ? "AX" : "MusyX");
        GuestFixture fx;
        aramPcm16(0x4000, std::vector<s16>(200, 8192));
        const int words = ax ? kAxWords : kMusyXWords;
        const u32 block = fx.alloc(256);
        const u32 updates = fx.alloc(16);
        fx.w16(updates, u32(words));  // one past the block
        fx.w16(updates + 2, 0xBEEF);
        fx.w16(updates + 4, kState);
        fx.w16(updates + 6, 1);
        VoiceBlock v = VoiceBlock::pcm16(0x4000, 0x4000 + 190).set(kState, 0).set(9, 0x8000);
        v.set(kUpdateCounts + 3, 2).setAddr(kUpdateList, updates);
        v.write(fx, block, words);
        fx.w16(block + 2 * u32(words), 0x5555);
        auto buses = silentBuses();
        ASSERT_TRUE(rt::processVoice(block, program, *buses, false));
        for (int k = 0; k < rt::kFrameSamples; ++k)
            ASSERT_EQ(buses->bus[rt::kMainL][k], k < 96 ? 0 : 8192) << k;
        EXPECT_EQ(readWord(fx, block, kDepop), 8192u);  // main L's level after sub-frame 4
        EXPECT_EQ(fx.r16(block + 2 * u32(words)), 0x5555u);
        EXPECT_EQ(readWord(fx, block, kCurAddr + 1), 0x4000u + 64);
    }
}

TEST(Voice, LowPass)
{
    GuestFixture fx;
    aramPcm16(0x5000, std::vector<s16>(200, 8192));
    const u32 block = fx.alloc(256);
    VoiceBlock::pcm16(0x5000, 0x5000 + 190)
        .set(9, 0x8000)
        .set(kLowPassOn, 1)
        .set(kLowPassA0, 0x4000)
        .set(kLowPassB0, 0x4000)
        .write(fx, block);
    auto buses = silentBuses();
    ASSERT_TRUE(rt::processVoice(block, SoundProgram::Ax, *buses, false));
    // y = (x·a0 + y1·b0) >> 15 with both at one half: halfway to the input each step.
    EXPECT_EQ(buses->bus[rt::kMainL][0], 4096);
    EXPECT_EQ(buses->bus[rt::kMainL][1], 6144);
    EXPECT_EQ(buses->bus[rt::kMainL][2], 7168);
    EXPECT_EQ(readWord(fx, block, kLowPassHist), u16(buses->bus[rt::kMainL][159]));
}

// Volumes ramp by their delta per sample; a bus with volume and delta 0 is
// left as it was; envelope and bus volumes multiply.
TEST(Voice, VolumeRamps)
{
    GuestFixture fx;
    aramPcm16(0x6000, std::vector<s16>(200, 16384));
    const u32 block = fx.alloc(256);
    VoiceBlock::pcm16(0x6000, 0x6000 + 190)
        .set(kEnvVolume, 0x4000)
        .set(9, 0x8000)    // main L at unity
        .set(11, 0x0100)   // main R ramps up
        .set(12, 1)
        .set(13, 0x0002)   // aux A L ramps down to 0 and stays there
        .set(14, u16(-1))
        .write(fx, block);
    auto buses = silentBuses();
    for (int k = 0; k < rt::kFrameSamples; ++k)
        buses->bus[rt::kAuxAR][k] = 7;
    ASSERT_TRUE(rt::processVoice(block, SoundProgram::Ax, *buses, false));
    EXPECT_EQ(buses->bus[rt::kMainL][0], 8192);  // 16384 at half envelope
    EXPECT_EQ(buses->bus[rt::kMainR][0], (0x100 * 8192) >> 15);
    EXPECT_EQ(buses->bus[rt::kMainR][159], ((0x100 + 159) * 8192) >> 15);
    EXPECT_EQ(readWord(fx, block, 11), 0x100u + 160);
    EXPECT_EQ(readWord(fx, block, 12), 1u);
    EXPECT_EQ(readWord(fx, block, 13), 0u);
    EXPECT_EQ(buses->bus[rt::kAuxAR][100], 7);
    EXPECT_EQ(readWord(fx, block, 15), 0u);
    // Depop: each bus's final volume times the last sample.
    EXPECT_EQ(readWord(fx, block, 44), u16(((0x100 + 160) * 8192) >> 15));
    EXPECT_EQ(readWord(fx, block, 42), 0u);
}

// The aux B send splits into side and back shares by how much louder the
// voice is on aux B than on main: gSide = √(1 − x), gBack = √x.
TEST(Voice, SideBackSplit)
{
    struct Case {
        const char* name;
        u16 main, auxB;
        float side, back;
    };
    const Case kCases[] = {
        {"aux B only: all back", 0, 0x4000, 0.0f, 1.0f},
        {"equal: all side", 0x4000, 0x4000, 1.0f, 0.0f},
        {"main louder: all side", 0x6000, 0x2000, 1.0f, 0.0f},
        {"aux B three times main: even", 0x1000, 0x3000, std::sqrt(0.5f), std::sqrt(0.5f)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        aramPcm16(0x7000, std::vector<s16>(200, 8192));
        const u32 block = fx.alloc(256);
        VoiceBlock::pcm16(0x7000, 0x7000 + 190)
            .set(9, c.main)
            .set(11, c.main)
            .set(17, c.auxB)
            .set(19, c.auxB)
            .write(fx, block);
        auto buses = silentBuses();
        ASSERT_TRUE(rt::processVoice(block, SoundProgram::Ax, *buses, false));
        for (int ch = 0; ch < 2; ++ch) {
            const float m = float(buses->bus[rt::kAuxBL + ch][50]);
            EXPECT_EQ(m, float((c.auxB * 8192) >> 15));
            EXPECT_FLOAT_EQ(buses->auxBSide[ch][50], c.side * m);
            EXPECT_FLOAT_EQ(buses->auxBBack[ch][50], c.back * m);
        }
    }
}

TEST(Voice, UnreadableBlockIsSkipped)
{
    GuestFixture fx;
    auto buses = silentBuses();
    EXPECT_FALSE(rt::processVoice(0x81FFFF80, SoundProgram::Ax, *buses, false));  // runs past MEM1
}

}  // namespace
