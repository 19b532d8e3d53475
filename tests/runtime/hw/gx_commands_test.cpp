// GX command lengths, vertex sizes from the descriptor and attribute tables,
// display lists, unknown opcodes and the statistics.
#include <gtest/gtest.h>

#include <string>

#include "runtime/hw/gx_commands.h"
#include "tests/runtime/hw/gx_test_support.h"

using namespace gxtest;

namespace {

// Builds a display list call: the opcode, then address and size as big-endian words, nine bytes in
// all. Address 0x00500000 with size 5 gives 40 00 50 00 00 00 00 00 05.
std::vector<u8> call(u32 address, u32 size)
{
    return {0x40, u8(address >> 24), u8(address >> 16), u8(address >> 8), u8(address),
            u8(size >> 24), u8(size >> 16), u8(size >> 8), u8(size)};
}

// Runs one complete command directly, without going through the FIFO, to set up the register
// tables that cmdLength consults.
void load(const std::vector<u8>& command) { rt::gx::execute(command.data(), u32(command.size()), false); }

}  // namespace

TEST(GxCommands, LengthsByOpcode)
{
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        u32 length;
    };
    // An XF load is 5 header bytes plus 4 per register, and its count field holds one less than
    // the number: 0x000F means 16 registers, 5 + 64 = 69, and 0x0100 means 257, 5 + 1028 = 1033.
    // Zero means the header is still incomplete. Fixed-length commands need just the opcode byte,
    // so the result can exceed the bytes supplied and the caller must compare the two.
    const Case kCases[] = {
        {"load CP register", {0x08}, 6},
        {"XF load of 16 registers", {0x10, 0x00, 0x0F, 0x10, 0x00}, 69},
        {"XF load of one register", {0x10, 0x00, 0x00, 0x10, 0x00}, 9},
        {"XF load of 257 registers", {0x10, 0x01, 0x00, 0x10, 0x00}, 1033},
        {"XF load: fewer than 5 bytes", {0x10, 0x00, 0x0F, 0x10}, 0},
        {"indexed XF load A", {0x20}, 5},
        {"indexed XF load B", {0x28}, 5},
        {"indexed XF load C", {0x30}, 5},
        {"indexed XF load D", {0x38}, 5},
        {"call display list", {0x40}, 9},
        {"load BP register", {0x61}, 5},
        {"no-op", {0x00}, 1},
        {"invalidate vertex cache", {0x48}, 1},
        {"unknown", {0x77}, 1},
        {"draw cut after 2 bytes", {0x98, 0x00}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rt::gx::cmdLength(c.bytes.data(), u32(c.bytes.size())), c.length);
    }
}

TEST(GxCommands, VertexSizesFollowTheDescriptorAndAttributeTables)
{
    GuestFixture fx;
    struct Case {
        const char* name;
        int format;
        u32 vcdLo, vcdHi, vatA, vatB, vatC;
        u32 vertexSize;
    };
    // Two descriptor bits choose how an attribute is stored: 1 is direct, 2 an 8-bit index and 3 a
    // 16-bit index. An index has a fixed size whatever the format says; direct data takes its size
    // from the attribute table. For the 16-byte case, 0x2200 makes position and colour 0 direct,
    // and 0x14009 selects three floats (12 bytes) and colour format 5 (4 bytes).
    const Case kCases[] = {
        {"position by 16-bit index", 0, 0x600, 0, 0, 0, 0, 2},
        {"position by 16-bit index, another format", 5, 0x600, 0, 0, 0, 0, 2},
        {"position xyz float and colour 0 RGBA8", 0, 0x2200, 0, 0x00014009, 0, 0, 16},
        {"position xy bytes", 2, 0x200, 0, 0, 0, 0, 2},
        {"nine matrix indices", 0, 0x1FF, 0, 0, 0, 0, 9},
        {"normal of three shorts", 0, 0x800, 0, 0xC00, 0, 0, 6},
        {"normal, binormal, tangent of shorts", 0, 0x800, 0, 0xE00, 0, 0, 18},
        {"normal, binormal, tangent by three 8-bit indices", 0, 0x1000, 0, 0x80000200, 0, 0, 3},
        {"normal, binormal, tangent by one 16-bit index", 0, 0x1800, 0, 0x200, 0, 0, 2},
        {"colour 0 RGBA4", 0, 0x2000, 0, 3u << 14, 0, 0, 2},
        {"colour 1 RGB8", 0, 0x8000, 0, 1u << 18, 0, 0, 3},
        {"colour 1 by 8-bit index", 0, 0x10000, 0, 0, 0, 0, 1},
        {"texture 0: two floats", 1, 0, 0x1, 0x01200000, 0, 0, 8},
        {"texture 1: one byte", 0, 0, 0x4, 0, 0, 0, 1},
        {"texture 2: two shorts", 0, 0, 0x10, 0, (3u << 10) | (1u << 9), 0, 4},
        {"texture 3 by 16-bit index", 0, 0, 0xC0, 0, 0, 0, 2},
        {"texture 4: two u16", 0, 0, 0x100, 0, (2u << 28) | (1u << 27), 0, 4},
        {"texture 5: two floats", 0, 0, 0x400, 0, 0, (4u << 6) | (1u << 5), 8},
        {"texture 6: one float", 0, 0, 0x1000, 0, 0, 4u << 15, 4},
        {"texture 7: one short", 7, 0, 0x4000, 0, 0, 3u << 24, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        load(cpLoad(0x50, c.vcdLo));
        load(cpLoad(0x60, c.vcdHi));
        // The seven other formats are zeroed each time, which removes the previous case's values
        // and makes a lookup in the wrong row give a different size for most direct attributes.
        for (int f = 0; f < 8; ++f) {
            load(cpLoad(u8(0x70 + f), f == c.format ? c.vatA : 0));
            load(cpLoad(u8(0x80 + f), f == c.format ? c.vatB : 0));
            load(cpLoad(u8(0x90 + f), f == c.format ? c.vatC : 0));
        }
        // The low three bits of the opcode pick the format and the next two bytes hold the vertex
        // count, 3 here. A 16-byte vertex therefore gives 3 + 3 * 16 = 51.
        const u8 draw[3] = {u8(0x98 | c.format), 0x00, 0x03};
        EXPECT_EQ(rt::gx::cmdLength(draw, 3), 3 + 3 * c.vertexSize);
    }

    // With an empty descriptor a vertex has no bytes, so a draw is its 3-byte header whatever its
    // count. The warning appears for 4 vertices but not for 0, where a size of zero does no harm.
    load(cpLoad(0x50, 0));
    load(cpLoad(0x60, 0));
    testing::internal::CaptureStderr();
    const u8 empty[3] = {0x80, 0x00, 0x04};
    EXPECT_EQ(rt::gx::cmdLength(empty, 3), 3u);
    const u8 none[3] = {0x80, 0x00, 0x00};
    EXPECT_EQ(rt::gx::cmdLength(none, 3), 3u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("draw 80 with 4 vertices of size 0: VCD 00000000/00000000"), std::string::npos) << log;
    EXPECT_EQ(log.find("with 0 vertices"), std::string::npos) << log;
}

TEST(GxCommands, DisplayListsRunTheirCommandsButNoNestedList)
{
    Bus bus;
    program(kRead | kLink);
    constexpr u32 kInner = 0x80500000, kOuter = 0x80510000;
    const std::vector<u8> inner = bpLoad(0x41, 0x99);
    const std::vector<u8> draw = {0x98, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02};  // two 16-bit position indices
    // The list is 27 bytes: 5 for the BP load, 7 for the draw, 9 for the nested call, 1 for the
    // cache command and 5 for the last BP load. Commands after the nested call prove that it is
    // skipped by its full length and does not end the list.
    const std::vector<u8> outer =
        bpLoad(0x41, 1) + draw + call(kInner & 0x01FFFFFF, u32(inner.size())) + std::vector<u8>{0x48} + bpLoad(0x48, 0x22);
    bus.fx.write(kInner, inner.data(), inner.size());
    bus.fx.write(kOuter, outer.data(), outer.size());
    const rt::GxStats before = rt::gxStats();

    // The 17 zero bytes are no-ops that fill the 6-byte and 9-byte commands up to 32, the size of
    // a FIFO burst. Each no-op is recorded as a command of its own. Neither call appears in
    // s_seen, leaving the CP load, four commands from the list and 17 no-ops.
    send(cpLoad(0x50, 0x600) + call(kOuter & 0x01FFFFFF, u32(outer.size())) + std::vector<u8>(17, 0));
    ASSERT_EQ(s_seen.size(), 1u + 4 + 17);
    EXPECT_EQ(s_seen[1], bpLoad(0x41, 1));
    EXPECT_EQ(s_seen[2], draw);
    EXPECT_EQ(s_seen[3], std::vector<u8>{0x48});
    EXPECT_EQ(s_seen[4], bpLoad(0x48, 0x22));
    EXPECT_EQ(rt::ioRead(0xCC00100E, 2), 0x22u);  // the list's BP load reached the pixel engine
    const rt::GxStats after = rt::gxStats();
    EXPECT_EQ(after.dl, before.dl + 2);  // the outer call and the nested one, not followed
    EXPECT_EQ(after.draws, before.draws + 1);
    EXPECT_EQ(after.verts, before.verts + 2);
    // Had the nested list run, its own BP load would have made this three.
    EXPECT_EQ(after.bp, before.bp + 2);

    // A list ends at a command that does not fit; one outside memory does not run.
    s_seen.clear();
    testing::internal::CaptureStderr();
    // The first call offers 8 bytes of the list: a whole 5-byte BP load, then the 3-byte header of
    // a draw that needs 7 with its two indices. The draw is dropped and reading resumes after the
    // call. Padding again brings the total to 32 bytes.
    send(call(kOuter & 0x01FFFFFF, 8) + call(0x03000000, 0x20) + std::vector<u8>(14, 0));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("display list outside memory: 03000000 size 20"), std::string::npos) << log;
    ASSERT_EQ(s_seen.size(), 1u + 14);
    EXPECT_EQ(s_seen[0], bpLoad(0x41, 1));
}

TEST(GxCommands, UnknownOpcodesAreOneByteAndShowTheCommandsBefore)
{
    Bus bus;
    program(kRead | kLink);
    // The statistics accumulate over the whole process, so the test compares a difference.
    const u64 unknownBefore = rt::gxStats().unknown;
    testing::internal::CaptureStderr();
    // The second BP load arrives intact only if the unknown opcode takes exactly one byte; any
    // other length would misalign what follows. The opcode itself is missing from s_seen, which
    // holds the two loads and the 21 padding no-ops.
    send(bpLoad(0x41, 5) + std::vector<u8>{0x77} + bpLoad(0x42, 6) + std::vector<u8>(21, 0));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unknown FIFO opcode 77 (FIFO); last commands, oldest first:"), std::string::npos) << log;
    EXPECT_NE(log.find("  FIFO len     5: 61 41 00 00 05 \n"), std::string::npos) << log;
    ASSERT_EQ(s_seen.size(), 2u + 21);
    EXPECT_EQ(s_seen[0], bpLoad(0x41, 5));
    EXPECT_EQ(s_seen[1], bpLoad(0x42, 6));
    EXPECT_EQ(rt::gxStats().unknown, unknownBefore + 1);
}
