// DSP mailboxes, the boot ROM's handshake, the control register's interrupt
// bits, and ARAM DMA with its wrap, rounding and completion time, all
// through the guest's register accesses.
#include <gtest/gtest.h>

#include "runtime/events.h"
#include "runtime/hw/ai.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/dsp.h"
#include "runtime/hw/hw.h"
#include "tests/runtime/hw/sound_fixture.h"

namespace {

constexpr u32 kControl = 0x0A;

void resetDsp()
{
    dspWrite16(kControl, 0x0005);
    dspWrite16(kControl, 0x00A8);  // clear every interrupt flag, halt released
    readMailFromDsp();
    dspWrite16(kControl, 0x0005);
}

void aramDma(u32 mainAddr, u32 aramAddr, u32 count, bool toMain)
{
    dspWrite16(0x20, mainAddr >> 16);
    dspWrite16(0x22, mainAddr & 0xFFFF);
    dspWrite16(0x24, aramAddr >> 16);
    dspWrite16(0x26, aramAddr & 0xFFFF);
    dspWrite16(0x28, (count >> 16) | (toMain ? 0x8000 : 0));
    dspWrite16(0x2A, count & 0xFFFF);
}

TEST(Dsp, ResetAndHaltReleasePostTheReadyMail)
{
    GuestFixture fx;
    SoundBus bus;
    resetDsp();
    EXPECT_EQ(rt::dspState(), rt::DspState::Halted);
    sendMailToDsp(0x80F3A001);  // ignored while halted
    EXPECT_EQ(dspRead16(0x04) & 0x8000, 0);

    dspWrite16(kControl, 0x0000);
    EXPECT_EQ(rt::dspState(), rt::DspState::BootRom);
    EXPECT_EQ(dspRead16(0x04), 0x8071);  // bit 15: a mail is on show
    EXPECT_EQ(dspRead16(0x06), 0xFEED);
    EXPECT_EQ(dspRead16(0x04), 0x0071);  // reading the low half took it
    EXPECT_EQ(dspRead16(kControl) & 0x0080, 0);  // posted without an interrupt
}

TEST(Dsp, UploadHandshakeStartsTheProgram)
{
    GuestFixture fx;
    SoundBus bus;
    rt::ioWrite(0xCC003004, rt::kPiDsp, 4);
    resetDsp();
    dspWrite16(kControl, 0x0100);  // halt released, DSP interrupt unmasked
    readMailFromDsp();
    const u32 kMails[] = {0x80F3A001, 0x01234560, 0x80F3C002, 0, 0x80F3A002, 0x1FE0, 0x80F3B002, 0, 0x80F3D001, 0x10};
    testing::internal::CaptureStderr();
    for (u32 mail : kMails) {
        EXPECT_EQ(rt::dspState(), rt::DspState::BootRom);
        sendMailToDsp(mail);
        EXPECT_EQ(dspRead16(0x00) & 0x8000, 0);  // every mail is taken at once
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rt::dspState(), rt::DspState::Running);
    EXPECT_NE(log.find("ucode boot: iram mmem=01234560 len=1FE0 dsp=0000, start 0010"), std::string::npos) << log;
    EXPECT_EQ(dspRead16(kControl) & 0x0080, 0x0080);
    EXPECT_EQ(rt::piCause() & rt::kPiDsp, rt::kPiDsp);
    EXPECT_EQ(readMailFromDsp(), 0xDCD10000u | 0x80000000u);
    dspWrite16(kControl, 0x0080);
    EXPECT_EQ(rt::piCause() & rt::kPiDsp, 0u);
    rt::ioWrite(0xCC003004, 0, 4);
}

TEST(Dsp, RepliesQueueInOrder)
{
    GuestFixture fx;
    SoundBus bus;
    resetDsp();
    rt::dspPostMail(0x11112222, false);
    rt::dspPostMail(0x33334444, false);
    rt::dspPostMail(0x55556666, false);
    EXPECT_EQ(dspRead16(0x04), 0x9111);
    EXPECT_EQ(dspRead16(0x04), 0x9111);  // the high half alone does not take it
    EXPECT_EQ(dspRead16(0x06), 0x2222);
    EXPECT_EQ(readMailFromDsp(), 0xB3334444u);
    EXPECT_EQ(readMailFromDsp(), 0xD5556666u);
    EXPECT_EQ(dspRead16(0x04) & 0x8000, 0);
}

TEST(Dsp, ControlRegisterInterruptBits)
{
    GuestFixture fx;
    SoundBus bus;
    resetDsp();
    const u32 buffer = fx.alloc(64, 32);
    aramDma(buffer, 0, 32, false);
    rt::onAram();                    // ARAM interrupt
    aramDma(buffer, 0, 32, false);  // busy again
    rt::dspPostMail(1, true);        // DSP interrupt
    rt::dspRaiseAiInterrupt();       // AI DMA interrupt
    // Read raw: a guest read would complete the short DMA once it is due.
    EXPECT_EQ(rt::dspRegister(kControl) & 0x02A8, 0x02A8);
    dspWrite16(kControl, 0x02A9);  // busy and reset cannot be written
    EXPECT_EQ(rt::dspRegister(kControl), 0x0200);
    dspWrite16(kControl, 0x0054);  // the masks and halt are plain bits
    EXPECT_EQ(rt::dspRegister(kControl), 0x0254);
    rt::unschedule(4);
    rt::onAram();

    // The cause bit follows each flag with its mask.
    struct Case {
        const char* name;
        void (*raise)();
        u16 mask;
    };
    const Case kCases[] = {
        {"AI DMA", [] { rt::dspRaiseAiInterrupt(); }, 0x0010},
        {"ARAM", [] { rt::onAram(); }, 0x0040},
        {"DSP", [] { rt::dspPostMail(2, true); }, 0x0100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        dspWrite16(kControl, 0x00A8);
        c.raise();
        EXPECT_EQ(rt::piCause() & rt::kPiDsp, 0u);
        dspWrite16(kControl, c.mask);
        EXPECT_EQ(rt::piCause() & rt::kPiDsp, rt::kPiDsp);
        dspWrite16(kControl, c.mask | 0x00A8);
        EXPECT_EQ(rt::piCause() & rt::kPiDsp, 0u);
    }
    dspWrite16(kControl, 0);
}

TEST(Dsp, AramDmaCopiesAndWraps)
{
    struct Case {
        const char* name;
        u32 aramReg, count, firstAram;
        u32 length;
    };
    const Case kCases[] = {
        {"plain", 0x00012340, 0x40, 0x012340, 0x40},
        {"address 16 MiB reaches byte 0", 0x01000000, 0x40, 0x000000, 0x40},
        {"count rounds down to 32 bytes", 0x00002000, 0x5F, 0x002000, 0x40},
        {"wraps inside the transfer", 0x00FFFFE0, 0x40, 0xFFFFE0, 0x40},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        SoundBus bus;
        resetDsp();
        u8* aram = rt::aramBase();
        const u32 from = fx.alloc(0x80, 32), to = fx.alloc(0x80, 32);
        for (u32 i = 0; i < 0x80; ++i)
            fx.w8(from + i, 0x40 + i);
        std::memset(aram, 0xEE, 0x100);
        std::memset(aram + 0xFFFF00, 0xEE, 0x100);
        std::memset(aram + 0x012300, 0xEE, 0x100);
        std::memset(aram + 0x002000, 0xEE, 0x100);

        aramDma(from, c.aramReg, c.count, false);
        for (u32 i = 0; i < 0x80; ++i) {
            const u8 expected = i < c.length ? u8(0x40 + i) : 0xEE;
            ASSERT_EQ(aram[(c.firstAram + i) & 0xFFFFFF], expected) << i;
        }
        aramDma(to, c.aramReg, c.count, true);
        for (u32 i = 0; i < 0x80; ++i)
            ASSERT_EQ(fx.r8(to + i), i < c.length ? 0x40 + i : 0u) << i;
        rt::unschedule(4);
        rt::onAram();
    }
}

// 2^31 bytes a second plus 50 ticks: a 32 KiB transfer is done 617 + 50
// ticks later. A guest polling the control register sees it then.
TEST(Dsp, AramDmaCompletesOnTime)
{
    GuestFixture fx;
    SoundBus bus;
    resetDsp();
    const u32 buffer = fx.alloc(0x8000, 32);
    const u64 before = rt::tbNow();
    aramDma(buffer, 0, 0x8000, false);
    const u64 after = rt::tbNow();
    const u64 due = rt::aramDoneTb();
    EXPECT_GE(due, before + 667);
    EXPECT_LE(due, after + 667);
    EXPECT_TRUE(rt::scheduled(4));
    // Read before the clock: a read made before the due time sees it busy.
    const u16 busy = dspRead16(kControl);
    if (rt::tbNow() < due) {
        EXPECT_EQ(busy & 0x0220, 0x0200);
    }
    while (rt::tbNow() < due) {
    }
    EXPECT_EQ(dspRead16(kControl) & 0x0220, 0x0020);
    EXPECT_EQ(rt::aramDoneTb(), 0u);
    EXPECT_FALSE(rt::scheduled(4));
}

TEST(Dsp, AramDmaOutsideMainMemoryIsFatal)
{
    GuestFixture fx;
    SoundBus bus;
    EXPECT_EXIT(aramDma(0x81FFFFE0, 0, 0x40, false), testing::ExitedWithCode(1),
                "ARAM DMA with bad main memory address 01FFFFE0 len 40");
}

TEST(Dsp, AramModeReadsReady)
{
    GuestFixture fx;
    SoundBus bus;
    dspWrite16(0x16, 0x0000);
    EXPECT_EQ(dspRead16(0x16), 0x0001);
}

}  // namespace
