// The AX sound program: the list mails through the DSP mailboxes, command
// lengths, voices to the stereo output block with its discrete frames, the
// rear's side/back split through the CPU, and the save-state chunk of both
// sound programs taken between the two mails of a list.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/state.h"
#include "runtime/hw/ax.h"
#include "runtime/hw/musyx.h"
#include "tests/runtime/hw/sound_fixture.h"

namespace {

// The command log is read once, at the program's first mail.
const bool s_commandLog = (setenv("QX_AX_LOG", "1", 1), true);

constexpr u32 kListDone = 0xDCD10001;

u32 runList(u32 list)
{
    u32 reply = 0;
    EXPECT_FALSE(rt::axDspMail(0xBABE0040, reply));
    EXPECT_TRUE(rt::axDspMail(list, reply));
    return reply;
}

// A PCM16 voice of constant samples in ARAM, mixed with the given volumes.
u32 constantVoice(GuestFixture& fx, s16 sample, u16 mainVol, u16 auxBVol)
{
    aramPcm16(0x8000, std::vector<s16>(200, sample));
    const u32 block = fx.alloc(256, 32);
    VoiceBlock::pcm16(0x8000, 0x8000 + 190)
        .set(9, mainVol)
        .set(11, mainVol)
        .set(17, auxBVol)
        .set(19, auxBVol)
        .write(fx, block);
    return block;
}

// Nine {s32 start, s16 delta} bus presets.
u32 setupTable(GuestFixture& fx, std::initializer_list<std::pair<s32, s16>> presets)
{
    const u32 table = fx.alloc(54, 4);
    int b = 0;
    for (const auto& [start, delta] : presets) {
        fx.w32(table + 6 * u32(b), u32(start));
        fx.w16(table + 6 * u32(b) + 4, u16(delta));
        ++b;
    }
    return table;
}

TEST(Ax, ListMailsThroughTheMailboxes)
{
    GuestFixture fx;
    SoundBus bus;
    bootDsp();
    const u32 list = fx.alloc(0x1000, 32);
    for (u32 i = 2; i < 0x1000; i += 4)
        fx.w32(list + i - 2, 0xA5A50000 | i);
    CommandList().h(15).write(fx, list);
    const std::vector<u8> before = fx.read(list, 0x1000);

    sendMailToDsp(0xBABE0002);
    EXPECT_EQ(dspRead16(0x04) & 0x8000, 0);  // the announcement has no reply
    sendMailToDsp(list);
    EXPECT_EQ(dspRead16(0x0A) & 0x0080, 0x0080);
    EXPECT_EQ(readMailFromDsp(), kListDone);
    EXPECT_EQ(fx.read(list, 0x1000), before);
    dspWrite16(0x0A, 0x0080);
}

TEST(Ax, TwoAnnouncementsInARow)
{
    GuestFixture fx;
    CommandList().h(15).write(fx, 0x80BE1230);
    u32 reply = 0;
    EXPECT_FALSE(rt::axDspMail(0xBABE0000, reply));
    EXPECT_TRUE(rt::axDspMail(0xBABE1230, reply));  // taken as the list's address
    EXPECT_EQ(reply, kListDone);
    EXPECT_FALSE(rt::axDspMail(0xBABE0000, reply));
    EXPECT_TRUE(rt::axDspMail(0x80BE1230, reply));
}

TEST(Ax, CommandLengths)
{
    ASSERT_TRUE(s_commandLog);
    struct Case {
        const char* name;
        CommandList list;
        std::vector<std::string> logged, notLogged;
    };
    const Case kCases[] = {
        {"voice list followed by 3 is one step", CommandList().h(2).w(0).h(3).h(15), {"cmd 2 at +0", "cmd 15 at +8"},
         {"cmd 3 at"}},
        {"3 alone is a 2-byte no-op", CommandList().h(3).h(15), {"cmd 3 at +0", "cmd 15 at +2"}, {}},
        {"18 is 10 bytes", CommandList().h(18).w(0).w(0).h(15), {"cmd 18 at +0", "cmd 15 at +10"}, {}},
        {"an unknown command ends the list", CommandList().h(99).h(15), {"unknown command 99 at +0"},
         {"cmd 15 at"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        const u32 list = fx.alloc(64, 32);
        c.list.write(fx, list);
        rt::axDspStats();  // the first lists after it are logged
        testing::internal::CaptureStderr();
        EXPECT_EQ(runList(list), kListDone);
        const std::string log = testing::internal::GetCapturedStderr();
        auto at = [list](const std::string& line) {
            const size_t plus = line.find('+');
            if (plus == std::string::npos)
                return line;
            char addr[16];
            std::snprintf(addr, sizeof addr, "%08X", list + u32(std::stoul(line.substr(plus + 1))));
            return line.substr(0, plus) + addr;
        };
        for (const std::string& line : c.logged)
            EXPECT_NE(log.find(at(line)), std::string::npos) << at(line) << "\n" << log;
        for (const std::string& line : c.notLogged)
            EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// Without a rear command the discrete frames carry the stereo signal in
// front and nothing elsewhere.
TEST(Ax, VoicesReachTheOutputBlock)
{
    GuestFixture fx;
    const u32 voice = constantVoice(fx, 4000, 0, 0);
    fx.w16(voice + 2 * 9, 0x8000);  // main L at unity
    fx.w16(voice + 2 * 11, 0x4000);
    const u32 table = setupTable(fx, {{20000, 100}, {-50, 0}, {7, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
    const u32 surround = fx.alloc(640, 32), out = fx.alloc(640, 32), list = fx.alloc(64, 32);
    CommandList().h(0).w(table).h(2).w(voice).h(14).w(surround).w(out).h(15).write(fx, list);
    rt::axDspStats();
    EXPECT_EQ(runList(list), kListDone);
    EXPECT_EQ(rt::axDspStats(), "1 lists, 1 voice frames");

    const std::vector<u8> stereo = fx.read(out, 640);
    const s16* frames = rt::axDiscreteBlock(stereo.data(), 160);
    ASSERT_NE(frames, nullptr);
    for (u32 k = 0; k < 160; ++k) {
        SCOPED_TRACE(k);
        const s16 l = s16(std::min(24000 + 100 * int(k), 32767));
        ASSERT_EQ(readS16(fx, out + 4 * k), l);
        ASSERT_EQ(readS16(fx, out + 4 * k + 2), -50 + 2000);
        ASSERT_EQ(readS32(fx, surround + 4 * k), 7);
        const s16* f = frames + 8 * k;
        ASSERT_EQ(f[0], l);
        ASSERT_EQ(f[1], -50 + 2000);
        for (int ch = 2; ch < 8; ++ch)
            ASSERT_EQ(f[ch], 0);
    }
    EXPECT_EQ(rt::axDiscreteBlock(stereo.data(), 159), nullptr);
    std::vector<u8> other = stereo;
    other[100] ^= 1;
    EXPECT_EQ(rt::axDiscreteBlock(other.data(), 160), nullptr);
}

// Pro Logic II: aux B L/R carry the rear, encoded into the stereo and
// returned by the CPU's effect. Unchanged samples keep the side/back split
// of their voices; samples from a buffer never uploaded go to the side.
// (Each row mixes a different stereo block: discrete frames are found by
// the block's bytes.)
TEST(Ax, RearSplitsThroughTheCpu)
{
    struct Case {
        const char* name;
        s16 sample;
        u16 mainVol, auxBVol;
        bool sameBuffer;
        s16 front, rear, back, side;
        s16 stereoL, stereoR;
    };
    const Case kCases[] = {
        {"aux B only, returned unchanged: back", 4000, 0, 0x8000, true, 0, 4000, 4000, 0, 4000, -4000},
        {"returned from another buffer: side", 3000, 0, 0x8000, false, 0, 3000, 0, 3000, 3000, -3000},
        {"aux B three times main: even split", 4000, 0x1000, 0x3000, true, 500, 1500, 1061, 1061, 2000, -1000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        const u32 voice = constantVoice(fx, c.sample, c.mainVol, c.auxBVol);
        const u32 up = fx.alloc(1280, 32), elsewhere = fx.alloc(1280, 32);
        const s32 auxB = (c.auxBVol * c.sample) >> 15;
        for (u32 i = 0; i < 320; ++i)
            fx.w32(elsewhere + 4 * i, u32(auxB));
        const u32 surround = fx.alloc(640, 32), out = fx.alloc(640, 32), list = fx.alloc(64, 32);
        CommandList()
            .h(0)
            .w(setupTable(fx, {}))
            .h(2)
            .w(voice)
            .h(16)
            .w(up)
            .w(c.sameBuffer ? up : elsewhere)
            .h(14)
            .w(surround)
            .w(out)
            .h(15)
            .write(fx, list);
        EXPECT_EQ(runList(list), kListDone);
        EXPECT_EQ(readS32(fx, up), auxB);  // the upload of aux B L
        const std::vector<u8> stereo = fx.read(out, 640);
        const s16* f = rt::axDiscreteBlock(stereo.data(), 160);
        ASSERT_NE(f, nullptr);
        const s16 expected[8] = {c.front, c.front, c.rear, c.rear, c.back, c.back, c.side, c.side};
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_EQ(f[8 * 77 + ch], expected[ch]) << ch;
        EXPECT_EQ(readS16(fx, out + 4 * 77), c.stereoL);
        EXPECT_EQ(readS16(fx, out + 4 * 77 + 2), c.stereoR);
    }
}

TEST(Ax, ProLogicIIChangesAreLogged)
{
    GuestFixture fx;
    const u32 buffer = fx.alloc(1280, 32);
    const u32 plain = fx.alloc(16, 32), rear = fx.alloc(32, 32);
    CommandList().h(15).write(fx, plain);
    CommandList().h(16).w(buffer).w(buffer).h(15).write(fx, rear);
    runList(plain);
    testing::internal::CaptureStderr();
    runList(rear);
    runList(rear);
    runList(plain);
    const std::string log = testing::internal::GetCapturedStderr();
    const size_t on = log.find("Pro Logic II mixing on (the game's SOUND option): the rear is encoded into the stereo");
    const size_t off = log.find("Pro Logic II mixing off (the game's SOUND option): the rear is gone");
    const char* kOn = "Pro Logic II mixing on";
    ASSERT_NE(on, std::string::npos) << log;
    ASSERT_NE(off, std::string::npos) << log;
    EXPECT_LT(on, off);
    EXPECT_EQ(log.find(kOn, on + 1), std::string::npos);  // once per change
}

// Only the mail exchange is saved: a state taken between the announcing
// mail and the list's address resumes with the address.
TEST(SoundPrograms, SaveStateBetweenTheMails)
{
    struct Program {
        const char* tag;
        bool (*mail)(u32, u32&);
        void (*save)(rt::state::Writer&);
        void (*load)(rt::state::Reader&);
    };
    const Program kPrograms[] = {
        {"AX  ", rt::axDspMail, rt::axSaveState, rt::axLoadState},
        {"MUSY", rt::musyxDspMail, rt::musyxSaveState, rt::musyxLoadState},
    };
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.tag);
        GuestFixture fx;
        const u32 list = fx.alloc(16, 32);
        CommandList().h(15).write(fx, list);
        u32 reply = 0;
        EXPECT_FALSE(p.mail(0xBABE0123, reply));
        rt::state::Writer w;
        p.save(w);
        const std::vector<u8> kChunk = {u8(p.tag[0]), u8(p.tag[1]), u8(p.tag[2]), u8(p.tag[3]), 0x23, 0x01, 0, 0, 1};
        EXPECT_EQ(w.data, kChunk);
        EXPECT_TRUE(p.mail(list, reply));

        struct Load {
            const char* name;
            std::vector<u8> bytes;
            bool ok, expectList;
        };
        std::vector<u8> wrongTag = kChunk;
        wrongTag[0] = 'X';
        const Load kLoads[] = {
            {"whole chunk", kChunk, true, true},
            {"wrong tag", wrongTag, false, false},
            {"flag byte missing", std::vector<u8>(kChunk.begin(), kChunk.end() - 1), false, false},
            {"size cut short", std::vector<u8>(kChunk.begin(), kChunk.begin() + 6), false, false},
        };
        for (const Load& l : kLoads) {
            SCOPED_TRACE(l.name);
            rt::state::Reader r(l.bytes);
            p.load(r);
            EXPECT_EQ(r.ok, l.ok);
            EXPECT_EQ(p.mail(list, reply), l.expectList);
        }
    }
}

}  // namespace
