// The host routines standing in for console-library calls: what they read
// from and write to the hardware registers, and what they hand to the
// library routines whose addresses are known.
#include <gtest/gtest.h>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// The clock-and-SRAM device on EXI channel 0, as the EXI emulation answers
// immediate transfers: the first written word after selecting it is the
// address, then bytes go to or come from the 64-byte SRAM in order.
struct SramDevice {
    // Held by reference, so the fixture has to outlive the device.
    BootFixture& fx;
    // Tests fill and inspect this array directly; the guest code reaches it only through the
    // register writes handled below.
    std::array<u8, 64> sram{};
    bool selected = false;
    // Set once the address word has been taken, and cleared when the device is selected anew, so
    // each selection starts with an address.
    bool addressed = false;
    u32 pos = 0;
    // Counts stored bytes, not transfers, and leaves out the address word. An unchanged count
    // therefore proves that a call wrote nothing back.
    u32 writes = 0;

    explicit SramDevice(BootFixture& f) : fx(f)
    {
        fx.attachRegisters();
        // The hook captures this, so the device must stay where it was built for as long as the
        // fixture can call it.
        fx.onWrite = [this](u32 addr, u32 value) {
            if (addr == 0xCC006800) {
                const bool now = value & 0x100;
                // Only the change from deselected to selected starts a new exchange. Rewriting the
                // register with bit 0x100 still set leaves the address phase and the position
                // alone.
                if (now && !selected)
                    addressed = false;
                selected = now;
            }
            // Bit 0 of the control register starts a transfer. Control writes without it, or made
            // while the device is deselected, do nothing here.
            if (addr != 0xCC00680C || !(value & 1) || !selected)
                return;
            // Bits 4 and 5 hold the byte count less one and bits 2 and 3 the direction: 0x35 gives
            // n = 4 and dir = 1, a four-byte write.
            const u32 n = ((value >> 4) & 3) + 1;
            const u32 dir = (value >> 2) & 3;
            // The address word is swallowed without being decoded, so reading and writing both
            // begin at byte 0 of the SRAM.
            if (dir == 1 && !addressed) {
                addressed = true;
                pos = 0;
                return;
            }
            u32 data = fx.regs[0xCC006810];
            u32 out = 0;
            for (u32 i = 0; i < n; ++i) {
                if (dir == 1) {
                    // Bytes travel from the top of the word down: for i = 0 the shift is 24, for i
                    // = 3 it is 0. The mask wraps the position at 64, so a longer transfer stays
                    // inside the array.
                    sram[pos++ & 63] = u8(data >> (24 - 8 * i));
                    ++writes;
                } else {
                    out |= u32(sram[pos++ & 63]) << (24 - 8 * i);
                }
            }
            // After a read the collected bytes replace the data register, where the guest code
            // picks them up. A write leaves the register as it was.
            if (dir != 1)
                fx.regs[0xCC006810] = out;
        };
    }
};

// The SRAM as the console starts with it: checksum 0x002C, inverse 0xFFD0,
// flags 0x2C, flash-id checksums 0xFF.
std::array<u8, 64> startSram()
{
    // The numbers fit a sum over four 16-bit words of which only the one ending at 0x13 is
    // nonzero. The plain sum is 0x002C, and the sum of the complements is 4 * 0xFFFF - 0x2C =
    // 0x3FFD0, kept as 0xFFD0.
    std::array<u8, 64> s{};
    s[1] = 0x2C;
    s[2] = 0xFF;
    s[3] = 0xD0;
    s[0x13] = 0x2C;
    s[0x3A] = 0xFF;
    s[0x3B] = 0xFF;
    return s;
}

}  // namespace

TEST(ProgressiveMode, ReadsAndWritesTheSettingsFlagWithItsChecksum)
{
    BootFixture fx;
    SramDevice dev(fx);
    dev.sram = startSram();
    fx.regs[0xCC006800] = 0x405;  // the card's interrupt masks stay as they are

    fx.call(lib::OsGetProgressiveMode.body);
    EXPECT_EQ(fx.ctx.gpr[3], 0u);

    // The setting is bit 0x80 of the flags byte: 0x2C becomes 0xAC. Both checksums move by the
    // same 0x80, to 0x00AC and 0xFF50.
    fx.call(lib::OsSetProgressiveMode.body, {1});
    EXPECT_EQ(dev.sram[0x13], 0xACu);
    EXPECT_EQ(dev.sram[0], 0x00u);
    EXPECT_EQ(dev.sram[1], 0xACu);
    EXPECT_EQ(dev.sram[2], 0xFFu);
    EXPECT_EQ(dev.sram[3], 0x50u);
    fx.call(lib::OsGetProgressiveMode.body);
    EXPECT_EQ(fx.ctx.gpr[3], 1u);

    // Clearing it again gives back the console's own start bytes.
    fx.call(lib::OsSetProgressiveMode.body, {0});
    EXPECT_EQ(dev.sram, startSram());
    // The channel register must end with its starting value, which also means that the device is
    // deselected again, as 0x405 lacks bit 0x100.
    EXPECT_EQ(fx.regs[0xCC006800], 0x405u);

    // Setting the value that is already stored must not write any SRAM byte.
    const u32 writes = dev.writes;
    fx.call(lib::OsSetProgressiveMode.body, {0});
    EXPECT_EQ(dev.writes, writes);
}

TEST(PadRead, DecodesThePolledChannels)
{
    BootFixture fx;
    fx.attachRegisters();
    // Bit 0x80 stands for channel 0, 0x40 for channel 1 and so on down, so channels 2 and 3 are
    // not polled.
    fx.regs[0xCC006430] = 0xC0;                   // channels 0 and 1 polled
    // Each channel has one status byte, channel 0 in the top one. There 0x20 marks new data and
    // 0x08 marks no response.
    fx.regs[0xCC006438] = 0x20000000 | 0x080000;  // channel 0 new data, channel 1 no response
    // The upper half holds the buttons: 0x1180 without the always-set 0x0080 is 0x1100. Stick
    // bytes are centred on 0x80, so 0x8A - 0x80 = 10 and 0x70 - 0x80 = -16, stored as 0xF0.
    fx.regs[0xCC006404] = 0x11808A70;             // START, A, the always-set bit; stick +10, -16
    // The C-stick is centred in the same way, 0x7F giving -1 and 0x81 giving 1, while the triggers
    // are passed on unchanged.
    fx.regs[0xCC006408] = 0x7F8120FF;             // C-stick -1, +1; triggers 0x20, 0xFF
    const u32 records = fx.alloc(48);
    // The filler makes a byte that the routine leaves unwritten differ from the expected zeros.
    for (u32 i = 0; i < 48; ++i)
        fx.w8(records + i, 0xEE);
    fx.call(lib::PadRead.body, {records});
    EXPECT_EQ(fx.ctx.gpr[3], 0x80000000u);
    EXPECT_EQ(fx.read(records, 12), (std::vector<u8>{0x11, 0x00, 10, 0xF0, 0xFF, 0x01, 0x20, 0xFF, 0, 0, 0, 0}));
    // A channel that does not respond and one that is not polled end up with the same record: all
    // zero except for the error byte at offset 10, which is -1.
    EXPECT_EQ(fx.read(records + 12, 12), (std::vector<u8>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}));
    EXPECT_EQ(fx.read(records + 24, 12), (std::vector<u8>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}));
}

TEST(PadReset, PollsTheChannelsFromNowOnWithTheirErrorsCleared)
{
    BootFixture fx;
    fx.attachRegisters();
    fx.regs[0xCC006430] = 0x40;
    // The mask counts channels from the top bit, so 0xA0000000 names channels 0 and 2. Shifted
    // down by 24 it is 0xA0, and joined with the 0x40 already polled it gives 0xE0.
    fx.call(lib::PadReset.body, {0xA0000000});
    ASSERT_EQ(fx.ioWrites.size(), 2u);
    // The errors are cleared before polling is switched on. The 0x0F in the first and third bytes
    // belongs to channels 0 and 2; channel 1 is left alone.
    EXPECT_EQ(fx.ioWrites[0].addr, 0xCC006438u);
    EXPECT_EQ(fx.ioWrites[0].value, 0x0F000F00u);  // no bit 31: no rumble command is sent
    EXPECT_EQ(fx.ioWrites[1].addr, 0xCC006430u);
    EXPECT_EQ(fx.ioWrites[1].value, 0xE0u);
}

TEST(ArStartDma, ProgramsTheDspsDmaRegisters)
{
    struct Case {
        const char* name;
        u32 direction, main, aram, length;
        std::vector<u32> values;  // 0x20, 0x22, 0x24, 0x26, 0x28, 0x2A
    };
    // Each 32-bit value is split into a high and a low half, and a direction of 1 becomes bit 15
    // of the length's high half. The long transfer has a length that needs both halves: 0x12340
    // gives 0x0001 and 0x2340.
    const Case kCases[] = {
        {"page in", 1, 0x80123460, 0x00584000, 0x1000, {0x8012, 0x3460, 0x0058, 0x4000, 0x8000, 0x1000}},
        {"page out", 0, 0x80FFF000, 0x00FFF000, 0x1000, {0x80FF, 0xF000, 0x00FF, 0xF000, 0x0000, 0x1000}},
        {"long transfer", 0, 0x80000000, 0x4000, 0x12340, {0x8000, 0x0000, 0x0000, 0x4000, 0x0001, 0x2340}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        fx.attachRegisters();
        fx.call(lib::ArStartDma.body, {c.direction, c.main, c.aram, c.length});
        // Exactly six 16-bit writes in rising address order are expected, so the low half of the
        // length comes last.
        ASSERT_EQ(fx.ioWrites.size(), 6u);
        for (u32 i = 0; i < 6; ++i) {
            EXPECT_EQ(fx.ioWrites[i].addr, 0xCC005020u + 2 * i);
            EXPECT_EQ(fx.ioWrites[i].size, 2);
            EXPECT_EQ(fx.ioWrites[i].value, c.values[i]);
        }
    }
}

TEST(ArInterrupt, ReadsAndClearsOnlyTheAramFlag)
{
    BootFixture fx;
    fx.attachRegisters();
    // Together this is 0x03F8. Clearing must write back 0x03F8 & ~0x0088 = 0x0370: the ARAM flag
    // 0x20 stays set in the written value, while the flags 0x08 and 0x80 are written as 0.
    fx.regs[0xCC00500A] = 0x02A8 | 0x0150;  // all three flags, their masks, busy
    fx.call(lib::ArGetInterrupt.body);
    EXPECT_NE(fx.ctx.gpr[3], 0u);
    fx.call(lib::ArGetDmaStatus.body);
    EXPECT_NE(fx.ctx.gpr[3], 0u);
    fx.call(lib::ArClearInterrupt.body);
    ASSERT_EQ(fx.ioWrites.size(), 1u);
    // Written as 1 a flag clears: only the ARAM flag is, the masks are kept.
    EXPECT_EQ(fx.ioWrites[0].value, 0x0370u);
    // With just the mask bits left, neither the interrupt nor the busy query may report anything.
    fx.regs[0xCC00500A] = 0x0150;
    fx.call(lib::ArGetInterrupt.body);
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
    fx.call(lib::ArGetDmaStatus.body);
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
    fx.call(lib::ArGetBaseAddress.body);
    EXPECT_EQ(fx.ctx.gpr[3], 0x4000u);
}

TEST(HostRegisters, ResetSwitchComponentCableAndGraphicsStatus)
{
    BootFixture fx;
    fx.attachRegisters();
    // Bit 16 is set while the button is up, so the result is its inverse. The 0x100 in the second
    // value checks that another bit does not count as the switch.
    fx.regs[0xCC003000] = 0x00010000;
    fx.call(lib::OsGetResetButton.body);
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
    fx.regs[0xCC003000] = 0x00000100;
    fx.call(lib::OsGetResetButton.body);
    EXPECT_EQ(fx.ctx.gpr[3], 1u);

    fx.call(lib::ViGetDtvStatus.body);
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
    fx.regs[0xCC00206E] = 1;
    fx.call(lib::ViGetDtvStatus.body);
    EXPECT_EQ(fx.ctx.gpr[3], 1u);

    // Bits 0 to 4 go to the five pointers in turn: 0x14 is 0x10 + 0x04, which sets the third and
    // the fifth byte. The 0xEE filler shows that clear bits are stored as 0 too.
    fx.regs[0xCC000000] = 0x14;  // read idle, breakpoint
    const u32 flags = fx.alloc(5);
    for (u32 i = 0; i < 5; ++i)
        fx.w8(flags + i, 0xEE);
    fx.call(lib::GfxGetGpStatus.body, {flags, flags + 1, flags + 2, flags + 3, flags + 4});
    EXPECT_EQ(fx.read(flags, 5), (std::vector<u8>{0, 0, 1, 0, 1}));
}

TEST(TplInitTexObj, SetsUpTheObjectFromTheImageHeader)
{
    BootFixture fx;
    const u32 file = fx.alloc(0x100, 32);
    const u32 table = file + 0x20;
    const u32 header = file + 0x40;
    // The file holds the table's address at offset 8. Table entries are 8 bytes, with the image
    // header's address first, so index 3 lies at table + 24.
    fx.w32(file + 8, table);
    fx.w32(table + 8 * 3, header);
    // The header has the height before the width, while the object routine takes the width first.
    // Unequal sizes make a mix-up visible.
    fx.w16(header + 0x00, 448);
    fx.w16(header + 0x02, 512);
    fx.w32(header + 0x04, 6);
    fx.w32(header + 0x08, 0x80500000);
    fx.w32(header + 0x0C, 1);
    fx.w32(header + 0x10, 2);
    fx.w32(header + 0x14, 5);
    fx.w32(header + 0x18, 1);
    fx.wf(header + 0x1C, -0.5f);
    fx.w8(header + 0x20, 1);
    fx.w8(header + 0x21, 0);
    fx.w8(header + 0x22, 3);
    // This fake really does the lookup, because the routine under test goes on with the entry
    // address it returns.
    fx.fake(0x800479D0, [&](rt::Ctx& c) { c.gpr[3] = fx.r32(c.gpr[3] + 8) + 8 * c.gpr[4]; });  // TplGetDescriptor
    auto& init = fx.fake(0x8004439C);
    auto& lod = fx.fake(0x80044630);
    const u32 object = fx.alloc(32);
    fx.call(lib::TplInitTexObj.body, {file, object, 3});

    ASSERT_EQ(init.calls.size(), 1u);
    EXPECT_EQ(callOf(init).r, (std::array<u32, 8>{object, 0x80500000, 512, 448, 6, 1, 2, 1}));
    ASSERT_EQ(lod.calls.size(), 1u);
    const auto& l = callOf(lod);
    // The header's level bytes 0 and 3 and the bias do not appear among these integer arguments.
    // They are passed as floats, in registers numbered separately, and are checked below.
    EXPECT_EQ((std::array<u32, 6>{l.arg(0), l.arg(1), l.arg(2), l.arg(3), l.arg(4), l.arg(5)}),
              (std::array<u32, 6>{object, 5, 1, 0, 1, 0}));
    EXPECT_EQ(l.f[0], 0.0);
    EXPECT_EQ(l.f[1], 3.0);
    EXPECT_EQ(l.f[2], -0.5);
}

TEST(DvdReadPrio, IsTheLibrarysPriorityRead)
{
    BootFixture fx;
    auto& read = fx.fake(0x80027A8C, returning(0x2000));
    fx.call(lib::DvdReadPrio.body, {0x80401000, 0x80500000, 0x2000, 0, 2});
    ASSERT_EQ(read.calls.size(), 1u);
    // The five arguments go through in the same registers, and the unused ones stay zero.
    EXPECT_EQ(callOf(read).r, (std::array<u32, 8>{0x80401000, 0x80500000, 0x2000, 0, 2, 0, 0, 0}));
    EXPECT_EQ(fx.ctx.gpr[3], 0x2000u);
}

TEST(OsFatalDeathTest, EndsTheProgramWithTheGamesText)
{
    // In this style the child process starts the test binary afresh instead of carrying on from a
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fixture is built inside the statement, so it exists just in the child that the call
    // ends.
    EXPECT_EXIT(
        {
            BootFixture fx;
            fx.call(lib::OsFatal.body, {0, 0, fx.text("module too large")});
        },
        ::testing::ExitedWithCode(1), "fatal-error screen: module too large");
}
