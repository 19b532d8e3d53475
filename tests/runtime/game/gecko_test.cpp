// The Gecko code engine on guest memory: writes, conditions and their
// nesting, base address and pointer, loops and jumps, the registers and
// their operations, and the PowerPC block slots with their hooks.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/game/code_syntax.h"
#include "runtime/game/gecko.h"
#include "tests/runtime/game/code_cases.h"
#include "tests/support/guest_fixture.h"

using rt::mods::Code;
using rt::mods::GeckoEngine;

namespace {

using codetest::Expect;
using codetest::kData;
using codetest::Poke;

// The lines are taken by value and moved on, so a table's vector is copied and stays usable while
// a temporary one is not copied again.
Code gecko(const char* name, std::vector<std::string> lines)
{
    return codetest::makeCode(rt::mods::kGecko, name, std::move(lines));
}

}  // namespace

// Each row starts from its pokes, runs once and compares bytes. The addresses in the code lines
// are offsets from a base that starts at 0x80000000, so 00400000 is kData. Most expected lists go
// on past the last byte written, or cover the place of a skipped write, to catch a write too many.
TEST(Gecko, WritesConditionsAndBases)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<Poke> before;
        std::vector<Expect> after;
    };
    // Counts are stored as one less than the number of writes: 00020077 writes 77 three times. In
    // the serial write 20020004 00000001, the leading 2 means words, 002 means three writes, 0004
    // is the step in bytes and the last word is added to the value each time, giving 10, 11, 12.
    // In the masked condition 00FF1200, the bits of 00FF are ignored, so 12FF in memory matches
    // 1200. Address 00400005 compares the word at offset 00400004; its bit 0 first closes the
    // failed condition before it.
    const Case kCases[] = {
        {"8-bit fill", {"00400001 00020077"}, {}, {{kData, {0, 0x77, 0x77, 0x77, 0}}}},
        {"16-bit fill", {"02400000 0001ABCD"}, {}, {{kData, {0xAB, 0xCD, 0xAB, 0xCD, 0}}}},
        {"32-bit write with bit 24 in the address", {"05400000 11223344"}, {}, {{kData + 0x01000000, {0x11, 0x22}}}},
        {"string", {"06400000 0000000A", "11223344 55667788", "99AABBCC DDEEFF00"}, {},
         {{kData, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0}}}},
        {"string longer than its lines repeats the last", {"06400000 0000000A", "11223344 55667788"}, {},
         {{kData, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0}}}},
        {"serial write of words", {"08400000 00000010", "20020004 00000001"}, {},
         {{kData, {0, 0, 0, 0x10, 0, 0, 0, 0x11, 0, 0, 0, 0x12, 0, 0, 0, 0}}}},
        {"serial write of bytes", {"08400000 000000FE", "00010002 00000001"}, {}, {{kData, {0xFE, 0, 0xFF, 0}}}},
        {"a holding condition", {"20400000 00000005", "04400010 00000001", "E0000000 80008000"}, {{kData, 5}},
         {{kData + 0x10, {0, 0, 0, 1}}}},
        {"a failing condition skips to E0",
         {"22400000 00000005", "04400010 00000001", "E0000000 80008000", "04400014 00000001"}, {{kData, 5}},
         {{kData + 0x10, {0, 0, 0, 0, 0, 0, 0, 1}}}},
        {"greater and less are unsigned", {"24400000 00000005", "04400010 00000001", "26400000 00000005",
                                           "04400014 00000001"},
         {{kData, 0xFFFFFFFF}}, {{kData + 0x10, {0, 0, 0, 1, 0, 0, 0, 0}}}},
        {"a set address bit 0 ends the enclosing condition first",
         {"20400000 00000001", "04400010 00000001", "20400005 00000000", "04400014 00000002"}, {},
         {{kData + 0x10, {0, 0, 0, 0, 0, 0, 0, 2}}}},
        {"masked 16-bit condition", {"28400000 00FF1200", "04400010 00000001"}, {{kData, 0x12FF0000}},
         {{kData + 0x10, {0, 0, 0, 1}}}},
        {"else in a skipped outer condition keeps skipping",
         {"20400000 00000001", "20400004 00000000", "04400010 00000001", "E2100000 00000000", "04400014 00000001",
          "E2000002 00000000", "04400018 00000001"},
         {}, {{kData + 0x10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}},
        {"else in a holding outer condition",
         {"20400000 00000001", "20400004 00000000", "04400010 00000001", "E2100000 00000000", "04400014 00000001",
          "E2000002 00000000", "04400018 00000001"},
         {{kData, 1}}, {{kData + 0x10, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}}}},
        {"42 sets the base address", {"42000000 80400000", "04000010 AABBCCDD"}, {},
         {{kData + 0x10, {0xAA, 0xBB, 0xCC, 0xDD}}}},
        {"40 loads it from memory", {"40000000 80400300", "04000020 00000011"}, {{kData + 0x300, kData}},
         {{kData + 0x20, {0, 0, 0, 0x11}}}},
        {"48 loads the pointer; bit 28 writes through it", {"48000000 80400300", "14000030 00000022"},
         {{kData + 0x300, kData}}, {{kData + 0x30, {0, 0, 0, 0x22}}}},
        {"44 stores the base address", {"42000000 80400000", "44000000 80400310"}, {}, {{kData + 0x310, {0x80, 0x40, 0, 0}}}},
        {"42 adds to the old base", {"42100000 00400000", "04000000 00000001"}, {}, {{kData, {0, 0, 0, 1}}}},
        {"E0 sets base and pointer", {"E0000000 80408040", "04000000 00000001", "14000004 00000002"}, {},
         {{kData, {0, 0, 0, 1, 0, 0, 0, 2}}}},
        {"range condition on the base", {"42000000 80400000", "CE000000 80008041", "04000010 00000001"}, {},
         {{kData + 0x10, {0, 0, 0, 1}}}},
        {"range condition failing", {"42000000 80400000", "CE000000 80418042", "04000010 00000001"}, {},
         {{kData + 0x10, {0, 0, 0, 0}}}},
        {"C6 writes a branch", {"42000000 80400000", "C6000000 80400100"}, {}, {{kData, {0x48, 0x00, 0x01, 0x00}}}},
        {"C6 out of reach writes nothing", {"C6400000 84400000"}, {}, {{kData, {0, 0, 0, 0}}}},
        {"F0 ends the code", {"04400000 00000001", "F0000000 00000000", "04400004 00000001"}, {},
         {{kData, {0, 0, 0, 1, 0, 0, 0, 0}}}},
        {"a C0 block past the last line ends the code", {"04400000 00000001", "C0000000 00000005", "04400004 00000001"},
         {}, {{kData, {0, 0, 0, 1, 0, 0, 0, 0}}}},
        {"a C0 line with no lines does nothing", {"C0000000 00000000", "04400004 00000001"}, {},
         {{kData, {0, 0, 0, 0, 0, 0, 0, 1}}}},
    };
    // Two more rows worked out: the range 80008041 covers 80000000 up to 80410000, so a base of
    // 80400000 holds, while 80418042 begins above it. The branch to 84400000 would span 64 MiB,
    // and a PowerPC branch reaches 32 MiB either way.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        // Pokes are whole big-endian words, so 0x12FF0000 puts 12FF in the halfword at the address
        // itself.
        for (const Poke& p : c.before)
            fx.w32(p.addr, p.value);
        // Registers and block slots live in the engine, so each row needs its own.
        GeckoEngine engine;
        // The second argument is true for the boot pass and false for an ordinary one.
        engine.run(gecko(c.name, c.lines), false);
        for (const Expect& e : c.after)
            EXPECT_EQ(fx.read(e.addr, e.bytes.size()), e.bytes);
    }
}

TEST(Gecko, RegistersLoopsAndJumps)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<Poke> before;
        // Checked in each row, so rows about memory also have to state what the register ends
        // with.
        u32 gr1;
        std::vector<Expect> after;
    };
    // In 80100001 the 1 after the 80 adds the old value, so 5 becomes 8, and in 80010001 the next
    // digit adds the base. In 86 lines that same first place picks the operation; the 3 after it
    // in 86330001 reads both operands from memory, giving FF00 and 0F0F, so 0F00. The float rows
    // are 1.5 + 2 = 3.5 and 1.5 * 2 = 3. An arithmetic shift by 40 counts as 31 and fills the word
    // with the sign.
    const Case kCases[] = {
        {"set, plus the old value", {"80000001 00000005", "80100001 00000003"}, {}, 8, {}},
        {"set, plus the base address", {"42000000 80400000", "80010001 00000003"}, {}, 0x80400003, {}},
        {"load a halfword", {"82100001 80400000"}, {{kData, 0xABCD1234}}, 0xABCD, {}},
        {"store bytes", {"80000001 000000EE", "84000021 80400000"}, {}, 0xEE, {{kData, {0xEE, 0xEE, 0xEE, 0}}}},
        {"store words", {"80000001 01020304", "84200011 80400000"}, {}, 0x01020304, {{kData, {1, 2, 3, 4, 1, 2, 3, 4}}}},
        {"add", {"80000001 00000005", "86000001 00000003"}, {}, 8, {}},
        {"multiply", {"80000001 00000005", "86100001 00000003"}, {}, 15, {}},
        {"or, and, xor", {"80000001 0000000C", "86200001 00000003", "86300001 0000000E", "86400001 00000001"}, {}, 0xF, {}},
        {"shift left by 32 gives 0", {"80000001 00000001", "86500001 00000020"}, {}, 0, {}},
        {"shift left", {"80000001 00000001", "86500001 00000004"}, {}, 0x10, {}},
        {"shift right by 32 gives 0", {"80000001 80000000", "86600001 00000020"}, {}, 0, {}},
        {"rotate by 32 leaves it", {"80000001 80000001", "86700001 00000020"}, {}, 0x80000001, {}},
        {"rotate", {"80000001 80000001", "86700001 00000001"}, {}, 3, {}},
        {"arithmetic shift at most 31", {"80000001 80000000", "86800001 00000028"}, {}, 0xFFFFFFFF, {}},
        {"float add", {"80000001 3FC00000", "86900001 40000000"}, {}, 0x40600000, {}},
        {"float multiply", {"80000001 3FC00000", "86A00001 40000000"}, {}, 0x40400000, {}},
        {"op 11 leaves it", {"80000001 00000007", "86B00001 00000003"}, {}, 7, {}},
        {"operands read from memory", {"80000001 80400000", "86330001 80400004"},
         {{kData, 0x0000FF00}, {kData + 4, 0x00000F0F}}, 0x0F00, {}},
        {"register and register", {"80000001 00000006", "80000002 00000007", "88100001 00000002"}, {}, 42, {}},
        {"60 and 62 with a count of 2 run the lines three times",
         {"80000001 00000000", "60000002 00000000", "86000001 00000001", "62000000 00000000"}, {}, 3, {}},
        {"66 jumps forward", {"66000001 00000000", "80000001 00000009", "80100001 00000001"}, {}, 1, {}},
        {"66 only while executing", {"20400000 00000001", "66000001 00000000", "E0000000 80008000",
                                     "80000001 00000009"},
         {}, 9, {}},
        {"66 with bits 20-23 = 2 always jumps", {"20400000 00000001", "66200001 00000000", "E0000000 80008000",
                                                 "80000001 00000009"},
         {}, 0, {}},
        {"68 calls and 64 returns",
         {"68000002 00000000", "80100001 00000100", "66000002 00000000", "80100001 00000001", "64000000 00000000",
          "80100001 00010000"},
         {}, 0x10101, {}},
        {"a loop without end stops after 100000 lines", {"86000001 00000001", "6600FFFE 00000000"}, {}, 50000, {}},
    };
    // The call row visits its adds out of order: 68 skips two lines and adds 1, 64 returns to the
    // line after the call and adds 100, then 66 skips the called part and 10000 is added, all in
    // hex. The forced jump with 662 passes over the E0 line, so the failed condition stays in
    // force and the 9 is never set. The endless loop has two lines, so 100000 lines are 50000
    // additions.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        for (const Poke& p : c.before)
            fx.w32(p.addr, p.value);
        // The registers of a new engine are 0, which the rows that add without setting first
        // depend on.
        GeckoEngine engine;
        const Code code = gecko(c.name, c.lines);
        // A refused code would leave the register at 0, which several rows expect, so they could
        // pass without having run.
        ASSERT_TRUE(code.runnable) << code.reason;
        engine.run(code, false);
        EXPECT_EQ(engine.reg(1), c.gr1);
        for (const Expect& e : c.after)
            EXPECT_EQ(fx.read(e.addr, e.bytes.size()), e.bytes);
    }
}

TEST(Gecko, RegistersLastFromPassToPassAndCodeToCode)
{
    GuestFixture fx;
    GeckoEngine engine;
    // Adds 1 to register 3 without setting it first, so two runs reach 2 only if the register
    // outlasts the run.
    const Code count = gecko("count", {"86000003 00000001"});
    const Code store = gecko("store", {"84200003 80400000"});
    engine.run(count, false);
    engine.run(count, false);
    // A different code reads the register, which shows that it belongs to the engine and not to
    // the code that changed it.
    engine.run(store, false);
    EXPECT_EQ(fx.r32(kData), 2u);
}

TEST(Gecko, C2BlocksGetSlotsInOrderAndBranchBothWays)
{
    GuestFixture fx;
    GeckoEngine engine;
    // The last word of a block is a placeholder that the engine replaces with the branch back to
    // the instruction after the hook.
    const Code first = gecko("first", {"C2003100 00000002", "38600001 60000000", "60000000 00000000"});
    const Code second = gecko("second", {"C2003200 00000001", "38600002 00000000"});
    engine.run(first, false);
    engine.run(second, false);
    engine.run(first, true);  // a later pass reuses its slot

    // The block takes two lines, 16 bytes, so its last word lies at 8000180C. From there to
    // 80003104 is 18F8, which makes the branch 480018F8. The hook goes the other way, from
    // 80003100 back by 1900, which gives 4BFFE700. Each branch depends on where the slot lies, so
    // a change to the placement changes all these words.
    EXPECT_EQ(fx.read(0x80001800, 16), (std::vector<u8>{0x38, 0x60, 0x00, 0x01, 0x60, 0, 0, 0, 0x60, 0, 0, 0,
                                                        0x48, 0x00, 0x18, 0xF8}))
        << "the block, its last word a branch back to 80003104";
    EXPECT_EQ(fx.r32(0x80003100), 0x4BFFE700u) << "b 80001800";
    EXPECT_EQ(fx.r32(0x80001820), 0x38600002u) << "the second block, 32 bytes on";
    EXPECT_EQ(fx.r32(0x80001824), 0x480019E0u) << "b 80003204";
    EXPECT_EQ(fx.r32(0x80003200), 0x4BFFE620u) << "b 80001820";
    // Had the repeated run taken a new slot, the area after the second block would no longer be
    // empty.
    EXPECT_EQ(fx.r32(0x80001830), 0u) << "nothing placed a third time";
}

TEST(Gecko, NoRoomForBlocksIsLoggedOnceWithTheCodesName)
{
    GuestFixture fx;
    GeckoEngine engine;
    // The count in the first line is in lines of 8 bytes, so 0x301 lines are 6152 bytes against an
    // area of 6144.
    std::vector<std::string> big = {"C2003100 00000301"};  // 6152 bytes: more than the whole area
    for (int i = 0; i < 0x301; ++i)
        big.push_back("60000000 60000000");
    // 0x2F0 lines are 6016 bytes, which leaves 128 free. One such code fits and a second does not.
    std::vector<std::string> fits = {"C2003200 000002F0"};
    for (int i = 0; i < 0x2F0; ++i)
        fits.push_back("60000000 60000000");

    testing::internal::CaptureStderr();
    // The order matters. The oversized code comes first to show that a refusal uses up no room, as
    // the next code still gets the start of the area. The third code finds the area nearly full,
    // and the first is then tried again. That makes three refusals by two codes, and the message
    // may appear once for all of them.
    engine.run(gecko("too big", big), true);
    engine.run(gecko("fits", fits), true);
    engine.run(gecko("fits too", fits), true);
    engine.run(gecko("too big", big), true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("code 'too big': no room left for its PowerPC code (6 KiB for all codes' C0 / C2 blocks)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("no room"), log.rfind("no room")) << "once: " << log;
    EXPECT_EQ(fx.r32(0x80003100), 0u) << "no hook without a block";
    // The third code names the same hook address, so this also shows that its refusal left the
    // earlier branch in place.
    EXPECT_EQ(fx.r32(0x80003200), 0x4BFFE600u) << "the code that fits got 80001800";
}

TEST(Gecko, C0BlocksRunInTheInterpreterOnAFreshFrameAndLeaveTheContext)
{
    GuestFixture fx;
    GeckoEngine engine;
    // lis r4,0x8040; li r3,1; stw r3,0(r4); stw r15,4(r4); stw r1,8(r4); blr
    const Code code = gecko("block", {"C0000000 00000003", "3C808040 38600001", "90640000 91E40004",
                                      "90240008 4E800020"});
    // A full copy, as the block changes r3 and r4 and runs with its own r1 and r15.
    const rt::Ctx before = fx.ctx;
    // The boot pass places C2 blocks, as the tests above show, but it must not run a C0 block,
    // whose effect belongs to ordinary passes.
    engine.run(code, true);
    EXPECT_EQ(fx.r32(kData), 0u) << "the boot pass does not run it";
    engine.run(code, false);
    EXPECT_EQ(fx.r32(kData), 1u);
    // The block stores r15 and r1 itself, because both are gone from the context once the engine
    // has put it back. The value shows that a C0 block is run from the same area as the C2 slots.
    EXPECT_EQ(fx.r32(kData + 4), GeckoEngine::kSlotBase) << "r15: the block's address";
    // The stack pointer is first rounded down to 16 bytes and then lowered by 0x1000, so what the
    // block pushes lands below the frames in use.
    EXPECT_EQ(fx.r32(kData + 8), (GuestFixture::kStackTop & ~0xFu) - 0x1000) << "a frame 4 KiB below the stack";
    // Comparing the raw bytes covers the whole context, so a field added later is checked without
    // a change here.
    EXPECT_EQ(std::memcmp(&fx.ctx, &before, sizeof before), 0) << "the whole context is put back";
}
