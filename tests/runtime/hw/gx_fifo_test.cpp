// The write-gather pipe, the CPU FIFO and the command processor through the
// guest's stores and register accesses: bursts, wrapping, linking, the
// breakpoint, commands split across bursts, status and interrupts, the pixel
// engine's interrupt register, and the "GXFF" save-state chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/state.h"
#include "runtime/hw/devices.h"
#include "tests/runtime/hw/gx_test_support.h"

using namespace gxtest;

namespace {

// A zero byte is a complete one-byte command, so n of these add n entries to s_seen when the
// command processor runs them. The tests use them to fill a burst up to 32 bytes.
std::vector<u8> nops(size_t n) { return std::vector<u8>(n, 0); }

// The processor interface keeps its own write pointer, apart from the command processor's at
// offset 0x34. The two differ after a wrap, and whenever the link is off.
u32 piWp() { return rt::ioRead(0xCC003014, 4); }

}  // namespace

TEST(GxFifo, TheGatherPipeSendsWholeBursts)
{
    Bus bus;
    program(0);
    // Each step adds 4 to all four bytes: i = 1 gives 04050607 and i = 7 gives 1C1D1E1F. The eight
    // words are therefore the bytes 00 to 1F in order, exactly one burst.
    for (u32 i = 0; i < 8; ++i)
        rt::ioWrite(kPipe, 0x00010203 + 0x04040404 * i, 4);  // words land big-endian
    // Stores of two, one and one byte append to the same pipe, leaving 20 21 22 23 waiting, 28
    // bytes short of a burst.
    rt::ioWrite(kPipe, 0x2021, 2);
    rt::ioWrite(kPipe, 0x22, 1);
    rt::ioWrite(kPipe, 0x23, 1);
    std::vector<u8> burst(32);
    for (u32 i = 0; i < 32; ++i)
        burst[i] = u8(i);
    EXPECT_EQ(bus.fx.read(0x80000000 | kBase, 32), burst);
    EXPECT_EQ(bus.fx.read(0x80000000 | (kBase + 32), 4), nops(4));  // four bytes wait in the pipe
    EXPECT_EQ(piWp(), kBase + 32);

    testing::internal::CaptureStderr();
    rt::gxResetGatherPipe();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("gather pipe reset with 4 bytes pending: 20 21 22 23 "), std::string::npos) << log;
    // These 32 bytes fill a line on their own. Had the reset kept the four old bytes, the line
    // would start with 20 21 22 23 instead of AA.
    send(std::vector<u8>(32, 0xAA));
    EXPECT_EQ(bus.fx.read(0x80000000 | (kBase + 32), 32), std::vector<u8>(32, 0xAA));  // the four were dropped
}

TEST(GxFifo, TheLastLineWrapsToTheBaseAndTogglesBit29)
{
    Bus bus;
    // The end register holds the address of the last line, not the address after it, so the lines
    // start at kBase, kBase + 0x20 and kBase + 0x40.
    const u32 end = kBase + 0x40;  // three lines
    program(kRead | kLink, kBase, end);
    // Bit 29 flips at every wrap: set by the third burst, cleared again by the sixth. The command
    // processor's pointer wraps at the same bursts but does not carry the bit.
    const u32 kExpected[][2] = {
        // PI write pointer, CP write pointer after each burst
        {kBase + 0x20, kBase + 0x20},
        {kBase + 0x40, kBase + 0x40},
        {0x20000000 | kBase, kBase},
        {0x20000000 | (kBase + 0x20), kBase + 0x20},
        {0x20000000 | (kBase + 0x40), kBase + 0x40},
        {kBase, kBase},
    };
    for (u32 n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        // Five bytes of load and 27 no-ops make one burst and 28 commands. The load's value is n,
        // so its last byte, at offset 4 of the line, tells which burst wrote the line.
        send(bpLoad(0x41, n) + nops(27));
        EXPECT_EQ(piWp(), kExpected[n][0]);
        EXPECT_EQ(cpRead32(0x34), kExpected[n][1]);
        EXPECT_EQ(cpRead32(0x38), kExpected[n][1]);  // the CP read everything
    }
    // Burst 3 overwrote burst 0 at the base, and burst 5 overwrote burst 2 in the last line.
    EXPECT_EQ(bus.fx.read(0x80000000 | (kBase + 4), 1)[0], 3);
    EXPECT_EQ(bus.fx.read(0x80000000 | (end + 4), 1)[0], 5);
    EXPECT_EQ(s_seen.size(), 6u * 28);
}

TEST(GxFifo, WithoutTheLinkNothingRunsUntilTheGuestMovesTheWritePointer)
{
    Bus bus;
    program(kRead);
    // Six loads of five bytes and two no-ops are 32 bytes and eight commands, so the two sends
    // below hold 16 commands.
    const std::vector<u8> commands = bpLoad(0x41, 1) + bpLoad(0x42, 2) + bpLoad(0x43, 3) + bpLoad(0x44, 4) +
                                     bpLoad(0x49, 5) + bpLoad(0x4A, 6) + nops(2);
    send(commands);
    send(commands);
    EXPECT_EQ(bus.fx.read(0x80000000 | kBase, 32), commands);
    // The bursts reached memory, but with the link off they do not move the command processor's
    // write pointer. It still equals the read pointer, so there is nothing to fetch although
    // reading is enabled.
    EXPECT_EQ(cpRead32(0x34), kBase);
    EXPECT_TRUE(s_seen.empty());

    rt::ioWrite(kCp + 0x34, (kBase + 64) & 0xFFFF, 2);
    EXPECT_TRUE(s_seen.empty());  // the low half alone does not run the CP
    // The high half completes the pointer and starts the fetch. cpWrite32 stores the low half
    // first for the same reason; the other order would run the processor on a half-updated
    // address.
    rt::ioWrite(kCp + 0x36, (kBase + 64) >> 16, 2);
    ASSERT_EQ(s_seen.size(), 16u);
    EXPECT_EQ(s_seen[0], bpLoad(0x41, 1));
    EXPECT_EQ(s_seen[5], bpLoad(0x4A, 6));
    EXPECT_EQ(s_seen[6], nops(1));
    EXPECT_EQ(cpRead32(0x38), kBase + 64);
}

TEST(GxFifo, ACommandSplitAcrossBurstsRunsOnceWhenComplete)
{
    Bus bus;
    program(kRead | kLink);
    // Position only, three 32-bit float components: 12 bytes a vertex.
    const std::vector<u8> setup = cpLoad(0x50, 0x00000200) + cpLoad(0x70, 0x00000009);
    // The header is an opcode and a 16-bit count of 3, followed by 3 * 12 = 36 bytes of vertices:
    // 39 bytes in all.
    std::vector<u8> draw = {0x90, 0x00, 0x03};
    for (u8 i = 0; i < 36; ++i)
        draw.push_back(i);
    const rt::GxStats before = rt::gxStats();
    // The setup takes 12 bytes, so 20 bytes of the draw complete the burst. The two loads run at
    // once and the 20 bytes stay staged.
    send(setup + std::vector<u8>(draw.begin(), draw.begin() + 20));
    EXPECT_EQ(s_seen.size(), 2u);
    // The 19 bytes left of the draw and 13 no-ops fill the second burst. The draw must arrive at
    // the receiver as one piece of 39 bytes, not as two.
    send(std::vector<u8>(draw.begin() + 20, draw.end()) + nops(13));
    ASSERT_EQ(s_seen.size(), 2u + 1 + 13);
    EXPECT_EQ(s_seen[2], draw);
    EXPECT_EQ(rt::gxStats().draws, before.draws + 1);
    EXPECT_EQ(rt::gxStats().verts, before.verts + 3);

    // The guest moving the read pointer voids a partial command.
    send(std::vector<u8>(draw.begin(), draw.begin() + 3) + nops(29));
    s_seen.clear();
    // The value written is where the read pointer already stands, so it is the write itself that
    // drops the staged bytes. Without it the 32 staged bytes would take the next seven to complete
    // the draw, swallowing the load that follows.
    cpWrite32(0x38, cpRead32(0x34));
    send(bpLoad(0x41, 7) + nops(27));
    ASSERT_FALSE(s_seen.empty());
    EXPECT_EQ(s_seen[0], bpLoad(0x41, 7));
    EXPECT_EQ(s_seen.size(), 28u);
}

TEST(GxFifo, TheBreakpointStopsTheFetchUntilItMoves)
{
    Bus bus;
    program(0);
    cpWrite32(0x3C, kBase + 0x40);
    // The breakpoint is moved while control is still 0 and enabled only here, so the fetch starts
    // with the right address in place.
    setControl(kRead | kLink | kBpEnable | kBpIrq);
    // Three lines are written but only two are read: the fetch stops before the line at the
    // breakpoint address, which leaves 32 no-ops for later.
    send(nops(96));
    EXPECT_EQ(s_seen.size(), 64u);
    EXPECT_EQ(cpRead32(0x38), kBase + 0x40);
    EXPECT_EQ(rt::ioRead(kCp, 2) & 0x10, 0x10u);
    EXPECT_EQ(rt::piCause() & rt::kPiCp, rt::kPiCp);

    cpWrite32(0x3C, kBase + 0x800);  // moved on: the hit clears and the rest runs
    EXPECT_EQ(rt::ioRead(kCp, 2) & 0x10, 0u);
    EXPECT_EQ(rt::piCause() & rt::kPiCp, 0u);
    EXPECT_EQ(s_seen.size(), 96u);

    cpWrite32(0x3C, kBase + 0x60);  // the read pointer is there: hit at the next fetch
    // The line is written but not fetched, so the count stays at 96 until the breakpoint is
    // switched off, which then runs these 32 commands.
    send(nops(32));
    EXPECT_EQ(s_seen.size(), 96u);
    EXPECT_EQ(rt::ioRead(kCp, 2) & 0x10, 0x10u);
    setControl(kRead | kLink);  // switching the breakpoint off clears the hit
    EXPECT_EQ(rt::ioRead(kCp, 2) & 0x10, 0u);
    EXPECT_EQ(s_seen.size(), 128u);
}

TEST(GxFifo, StatusDistanceAndWatermarkInterrupts)
{
    Bus bus;
    struct Case {
        const char* name;
        u32 end, wp, rp;
        u16 control;
        u16 status;
        u32 distance;
        bool irq;
    };
    const u32 span = kEnd - kBase + 32;
    // The watermarks from program() are 0xFE0 - 0x400 = 0xBE0 and 0x200. In the expected status,
    // 0x01 means above the high one, 0x02 below the low one, and 0x04 appears only where the
    // pointers are equal. An interrupt also needs the control bit for its condition, so the middle
    // case has both enabled and raises none. In the last case the distance register still reads
    // 0x400, while the status reports an underflow.
    const Case kCases[] = {
        {"empty", kEnd, kBase, kBase, kUnderflowIrq, 0x0E, 0, true},
        {"over the high watermark", kEnd, kBase + 0xC00, kBase, kOverflowIrq, 0x09, 0xC00, true},
        {"between the watermarks", kEnd, kBase + 0x400, kBase, kOverflowIrq | kUnderflowIrq, 0x08, 0x400, false},
        {"wrapped", kEnd, kBase + 0x20, kBase + 0x40, kOverflowIrq, 0x09, span - 0x20, true},
        {"no FIFO: distance 0", 0, kBase + 0x400, kBase, kOverflowIrq | kUnderflowIrq, 0x0A, 0x400, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        program(0);
        // Only the end, the pointers and the control change after program(), so the watermarks are
        // the same in every case. Reading stays off, which keeps the pointers where they are put.
        cpWrite32(0x24, c.end);
        cpWrite32(0x34, c.wp);
        cpWrite32(0x38, c.rp);
        setControl(c.control);
        EXPECT_EQ(rt::ioRead(kCp, 2), c.status);
        EXPECT_EQ(cpRead32(0x30), c.distance);
        EXPECT_EQ((rt::piCause() & rt::kPiCp) != 0, c.irq);
    }
}

TEST(GxFifo, BurstsWithoutACpuFifoAreLost)
{
    Bus bus;
    program(kRead | kLink);
    // A zero end address alone makes the FIFO count as absent, although base and write pointer
    // stay set. The burst is dropped before the link can pass it on, so neither pointer nor
    // receiver sees it.
    rt::ioWrite(0xCC003010, 0, 4);
    testing::internal::CaptureStderr();
    send(nops(32));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("gather pipe burst lost: no CPU FIFO (base 00300000 end 00000000 wp 00300000)"),
              std::string::npos)
        << log;
    EXPECT_TRUE(s_seen.empty());
    EXPECT_EQ(piWp(), kBase);
}

TEST(GxFifo, PixelEngineInterrupts)
{
    Bus bus;
    program(kRead | kLink);
    constexpr u32 kPeInt = 0xCC00100A, kPeToken = 0xCC00100E;
    // Bits 0 and 1 enable the token and finish interrupts. Bits 2 and 3 read as pending, and
    // writing 1 to them acknowledges.
    rt::ioWrite(kPeInt, 0x000F, 2);  // both enabled, nothing to acknowledge
    // The token register keeps the low 16 bits, so AB1234 reads back as 1234. The load of 0x45
    // with value 1 raises no finish interrupt; value 2, in the next burst, does.
    send(bpLoad(0x47, 0xAB1234) + bpLoad(0x45, 0x000001) + nops(22));
    EXPECT_EQ(rt::ioRead(kPeToken, 2), 0x1234u);
    EXPECT_EQ(rt::ioRead(kPeInt, 2), 0x0007u);
    EXPECT_EQ(rt::piCause() & (rt::kPiPeToken | rt::kPiPeFinish), rt::kPiPeToken);

    send(bpLoad(0x48, 0x005678) + bpLoad(0x45, 0x000002) + nops(22));
    EXPECT_EQ(rt::ioRead(kPeToken, 2), 0x5678u);
    EXPECT_EQ(rt::ioRead(kPeInt, 2), 0x000Fu);
    EXPECT_EQ(rt::piCause() & (rt::kPiPeToken | rt::kPiPeFinish), rt::kPiPeToken | rt::kPiPeFinish);

    rt::ioWrite(kPeInt, 0x000C, 2);  // both acknowledged, both enables off
    EXPECT_EQ(rt::ioRead(kPeInt, 2), 0u);
    EXPECT_EQ(rt::piCause() & (rt::kPiPeToken | rt::kPiPeFinish), 0u);
    // With its enable off, a token still sets its pending bit, giving 0x0004, but the processor
    // interface's cause stays down.
    send(bpLoad(0x47, 1) + nops(27));
    EXPECT_EQ(rt::ioRead(kPeInt, 2), 0x0004u);
    EXPECT_EQ(rt::piCause() & rt::kPiPeToken, 0u);
    rt::ioWrite(kPeInt, 0x0004, 2);
}

TEST(GxFifo, SaveStateRoundTrip)
{
    Bus bus;
    program(kRead | kLink);
    cpWrite32(0x3C, kBase + 0x600);
    // Five loads of six bytes and the two bytes of the XF load make 32, so exactly one burst is
    // sent and two bytes stay staged.
    send(cpLoad(0x50, 0x00000600) + cpLoad(0x60, 0x0000000F) + cpLoad(0x72, 0x11223344) + cpLoad(0x85, 0x55667788) +
         cpLoad(0x97, 0x99AABBCC) + std::vector<u8>{0x10, 0x00});  // an XF load cut short
    send({0x61, 0x42, 0x00});  // waiting in the pipe

    rt::state::Writer w;
    rt::gxFifoSaveState(w);
    const std::vector<u8>& chunk = w.data;
    // The staged bytes are stored at their actual length, here two. Every field behind them moves
    // with that length, so the offsets from 184 on hold only for this chunk.
    ASSERT_EQ(chunk.size(), 359u + 2);
    auto at32 = [&](size_t offset) {
        u32 v;
        std::memcpy(&v, chunk.data() + offset, 4);
        return v;
    };
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "GXFF");
    EXPECT_EQ(at32(4), kBase);                                 // CPU FIFO base
    EXPECT_EQ(at32(12), kBase + 32);                           // CPU FIFO write pointer
    EXPECT_EQ(at32(160 + 8), kBase + 0x600);                   // breakpoint
    EXPECT_EQ(chunk[172], kRead | kLink);                      // CP control
    EXPECT_EQ(at32(174), 2u);                                  // staged length
    EXPECT_EQ(chunk[182], 0x10);                               // the staged bytes
    EXPECT_EQ(at32(184), 0x00000600u);                         // descriptor low
    EXPECT_EQ(at32(192 + 4 * 2), 0x11223344u);                 // VAT A of format 2
    EXPECT_EQ(at32(192 + 32 + 4 * 5), 0x55667788u);            // VAT B of format 5
    EXPECT_EQ(at32(192 + 64 + 4 * 7), 0x99AABBCCu);            // VAT C of format 7
    EXPECT_EQ(at32(289 + 64), 3u);                             // gather-pipe length
    EXPECT_EQ(std::vector<u8>(chunk.begin() + 289, chunk.begin() + 292), (std::vector<u8>{0x61, 0x42, 0x00}));

    // Different addresses and control 0 make sure the comparison below passes only if the load
    // restores them.
    program(0, kBase + 0x2000, kBase + 0x2FE0);  // another machine
    rt::state::Reader r(chunk);
    rt::gxFifoLoadState(r);
    EXPECT_TRUE(r.ok);
    rt::state::Writer again;
    rt::gxFifoSaveState(again);
    EXPECT_EQ(again.data, chunk);

    // A cut chunk keeps what it holds and zeroes the rest.
    rt::state::Reader cut(chunk.data(), 100);
    rt::gxFifoLoadState(cut);
    EXPECT_FALSE(cut.ok);
    rt::state::Writer zeroed;
    rt::gxFifoSaveState(zeroed);
    // The tag and the words up to the CPU FIFO write pointer at offset 12 survive. The staged
    // length at 174 lies past the cut and becomes zero, so the new chunk is 359 bytes, without the
    // two staged ones.
    std::vector<u8> expected(chunk.begin(), chunk.begin() + 16);
    expected.resize(359, 0);
    EXPECT_EQ(zeroed.data, expected);

    rt::state::Reader wrongTag(std::vector<u8>(361, 'x'));
    rt::gxFifoLoadState(wrongTag);
    EXPECT_FALSE(wrongTag.ok);
}
