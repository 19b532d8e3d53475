// The MusyX sound program: a studio's rear signal following its mix from
// upload to the next list's mix-in, the surround channel spread over the
// discrete channels, and lists that never end.
#include <gtest/gtest.h>

#include "runtime/hw/musyx.h"
#include "tests/runtime/hw/sound_fixture.h"

namespace {

constexpr u32 kListDone = 0xDCD10001;

u32 runList(u32 list)
{
    u32 reply = 0;
    EXPECT_FALSE(rt::musyxDspMail(0xBABE0040, reply));
    EXPECT_TRUE(rt::musyxDspMail(list, reply));
    return reply;
}

const s16* discrete(const GuestFixture& fx, u32 out)
{
    const std::vector<u8> stereo = fx.read(out, 640);
    return rt::musyxDiscreteBlock(stereo.data(), 160);
}

// A studio uploaded in one list and mixed into another in the next brings
// its rear along, scaled by the main send; a list later it no longer does.
TEST(MusyX, StudioRearFollowsItsMix)
{
    GuestFixture fx;
    aramPcm16(0x9000, std::vector<s16>(200, 4000));
    const u32 voice = fx.alloc(256, 32);
    VoiceBlock::pcm16(0x9000, 0x9000 + 190)
        .set(rt::voice::kMixerCtrl, 0x0002)  // aux B on
        .set(17, 0x8000)
        .set(19, 0x8000)
        .write(fx, voice, rt::voice::kMusyXWords);
    const u32 table = fx.alloc(64, 32), rear = fx.alloc(1280, 32);
    const u32 studioA = fx.alloc(1920, 32), studioB = fx.alloc(1920, 32);
    const u32 silence = fx.alloc(640, 32), surround = fx.alloc(640, 32), out = fx.alloc(640, 32);

    // List n: the voice's rear comes back from the CPU unchanged and the
    // studio is uploaded.
    const u32 first = fx.alloc(64, 32);
    CommandList().h(0).w(table).h(2).w(voice).h(16).w(rear).w(rear).h(6).w(studioA).h(15).write(fx, first);
    EXPECT_EQ(runList(first), kListDone);

    // List n+1 and n+2: studio A mixed in, uploaded as studio B, read back
    // into the output mix. (The sends differ so that the two output blocks
    // differ: discrete frames are found by the stereo block's bytes.)
    struct Case {
        const char* name;
        u16 vMain, vAuxB;
        s16 rear, back;
    };
    const Case kCases[] = {
        {"the next list: half the rear", 0x4000, 0, 2000, 2000},
        {"two lists later: nothing", 0x2000, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const u32 list = fx.alloc(64, 32);
        CommandList()
            .h(0).w(table)
            .h(1).w(studioA).h(c.vMain).h(0).h(c.vAuxB)
            .h(6).w(studioB)
            .h(17).w(silence)
            .h(9).w(studioB)
            .h(14).w(surround).w(out)
            .h(15)
            .write(fx, list);
        EXPECT_EQ(runList(list), kListDone);
        const s16* f = discrete(fx, out);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f[8 * 10 + 2], c.rear);
        EXPECT_EQ(f[8 * 10 + 3], c.rear);
        EXPECT_EQ(f[8 * 10 + 4], c.back);
        EXPECT_EQ(f[8 * 10 + 6], 0);  // unchanged samples keep their split: no side share
    }
}

TEST(MusyX, NoMainSendNoRear)
{
    GuestFixture fx;
    aramPcm16(0x9000, std::vector<s16>(200, 4000));
    const u32 voice = fx.alloc(256, 32);
    VoiceBlock::pcm16(0x9000, 0x9000 + 190)
        .set(rt::voice::kMixerCtrl, 0x0002)
        .set(17, 0x8000)
        .set(19, 0x8000)
        .write(fx, voice, rt::voice::kMusyXWords);
    const u32 table = fx.alloc(64, 32), rear = fx.alloc(1280, 32), studioA = fx.alloc(1920, 32);
    const u32 studioB = fx.alloc(1920, 32), silence = fx.alloc(640, 32), surround = fx.alloc(640, 32);
    const u32 out = fx.alloc(640, 32), first = fx.alloc(64, 32), second = fx.alloc(64, 32);
    CommandList().h(0).w(table).h(2).w(voice).h(16).w(rear).w(rear).h(6).w(studioA).h(15).write(fx, first);
    CommandList()
        .h(0).w(table)
        .h(1).w(studioA).h(0).h(0x4000).h(0x4000)
        .h(6).w(studioB)
        .h(17).w(silence)
        .h(9).w(studioB)
        .h(14).w(surround).w(out)
        .h(15)
        .write(fx, second);
    runList(first);
    runList(second);
    const s16* f = discrete(fx, out);
    ASSERT_NE(f, nullptr);
    for (int ch = 2; ch < 8; ++ch)
        EXPECT_EQ(f[8 * 20 + ch], 0) << ch;
}

// The mono surround enters the stereo in opposite phase and is spread at
// -3 dB over the rear pair and -6 dB over each back and side channel.
TEST(MusyX, SurroundChannel)
{
    struct Case {
        const char* name;
        bool readable;
        s32 s;
        s16 stereoL, stereoR, front, rear, half;
    };
    const Case kCases[] = {
        {"S = -1 rounds toward minus infinity and toward zero", true, -1, 1, -1, 0, -1, 0},
        {"S = 1000", true, 1000, -1000, 1000, 0, 707, 500},
        {"unreadable: silence", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        const u32 s = fx.alloc(640, 32), sOut = fx.alloc(640, 32), out = fx.alloc(640, 32), list = fx.alloc(64, 32);
        writeS32s(fx, s, std::vector<s32>(160, c.s));
        fx.w32(sOut, 0x12345678);
        CommandList().h(17).w(c.readable ? s : 0x81FFFF00).h(14).w(sOut).w(out).h(15).write(fx, list);
        EXPECT_EQ(runList(list), kListDone);
        EXPECT_EQ(readS16(fx, out + 4 * 9), c.stereoL);
        EXPECT_EQ(readS16(fx, out + 4 * 9 + 2), c.stereoR);
        EXPECT_EQ(readS32(fx, sOut), 0);  // the output mix's S, cleared by command 17
        const s16* f = discrete(fx, out);
        ASSERT_NE(f, nullptr);
        const s16 expected[8] = {c.front, c.front, c.rear, c.rear, c.half, c.half, c.half, c.half};
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_EQ(f[8 * 9 + ch], expected[ch]) << ch;
    }
}

TEST(MusyX, EndlessJumpsStillReply)
{
    GuestFixture fx;
    const u32 list = fx.alloc(16, 32);
    CommandList().h(13).w(list).write(fx, list);
    EXPECT_EQ(runList(list), kListDone);
}

}  // namespace
