// The boot program's pad reading: once per retrace through the cache, the
// reset of a missing channel 0, and the newly pressed buttons of channel 0.
#include <gtest/gtest.h>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// Channel 0's record as PadRead leaves it.
struct Pad {
    // Wider than the record's 16-bit field; writePad stores the low half.
    u32 buttons;
    s8 stickX, stickY;
    s8 error;
};

// Fills just the fields that the polling code is tested on. The signed values are stored as raw
// bytes, so an error of -1 becomes 0xFF at offset 10.
void writePad(BootFixture& fx, u32 rec, const Pad& p)
{
    fx.w16(rec + 0x0, p.buttons);
    fx.w8(rec + 0x2, u8(p.stickX));
    fx.w8(rec + 0x3, u8(p.stickY));
    fx.w8(rec + 0xA, u8(p.error));
}

}  // namespace

TEST(BootReadPads, ReadsTheControllersOncePerRetrace)
{
    BootFixture fx;
    // Captured by reference in the fake, so assigning to it moves the guest on to another retrace.
    u32 retrace = 7;
    u32 reads = 0;
    fx.fake(0x8002C8E8, [&](rt::Ctx& c) { c.gpr[3] = retrace; });  // ViGetRetraceCount
    auto& read = fx.fakeHost(lib::PadRead, [&](rt::Ctx& c) {
        ++reads;
        for (u32 i = 0; i < 48; ++i)
            fx.w8(c.gpr[3] + i, reads * 16 + i);
        c.gpr[3] = 0x80000000u + reads;
    });
    auto& reset = fx.fakeHost(lib::PadReset);
    const u32 first = fx.alloc(48);
    const u32 second = fx.alloc(48);

    fx.call(rt::f_80007204, {first});
    const u32 result = fx.ctx.gpr[3];
    fx.call(rt::f_80007204, {second});
    // The second call in the same retrace is answered from the cache at 0x801E9388, with the same
    // return value and the same 48 bytes.
    EXPECT_EQ(read.calls.size(), 1u);
    EXPECT_EQ(callOf(read).arg(0), 0x801E9388u);
    EXPECT_EQ(fx.ctx.gpr[3], result);
    EXPECT_EQ(result, 0x80000001u);
    EXPECT_EQ(fx.read(first, 48), fx.read(second, 48));
    EXPECT_EQ(fx.read(first, 48), fx.read(0x801E9388, 48));

    // A changed retrace count is what makes the cache stale, so this call reads the controllers
    // again.
    retrace = 8;
    fx.call(rt::f_80007204, {second});
    EXPECT_EQ(read.calls.size(), 2u);
    EXPECT_EQ(fx.ctx.gpr[3], 0x80000002u);
    EXPECT_TRUE(reset.calls.empty());
}

TEST(BootReadPads, ResetsChannelZeroEachTimeItReportsNoController)
{
    BootFixture fx;
    u32 retrace = 1;
    fx.fake(0x8002C8E8, [&](rt::Ctx& c) { c.gpr[3] = retrace; });
    fx.fakeHost(lib::PadRead, [&](rt::Ctx& c) {
        fx.w8(c.gpr[3] + 0xA, 0xFF);        // channel 0: no controller
        fx.w8(c.gpr[3] + 12 + 0xA, 0xFF);   // channel 1 as well; it is not reset
    });
    auto& reset = fx.fakeHost(lib::PadReset);
    const u32 dst = fx.alloc(48);
    // Two calls are made in each of three retraces. Three resets from six calls show that the
    // reset belongs to the real read and not to the cached answer.
    for (retrace = 1; retrace <= 3; ++retrace) {
        fx.call(rt::f_80007204, {dst});
        fx.call(rt::f_80007204, {dst});
    }
    ASSERT_EQ(reset.calls.size(), 3u);
    for (const auto& c : reset.calls)
        EXPECT_EQ(c.arg(0), 0x80000000u);
}

TEST(BootPollButtons, ReportsChannelZerosNewlyPressedButtons)
{
    struct Case {
        const char* name;
        Pad pad;
        // The caller's held-buttons word before the call; the routine replaces it with heldAfter.
        u32 heldBefore;
        u32 pressed;
        u32 heldAfter;
        bool resets;
    };
    // Pressed is what is down now and was not before: 0x0300 & ~0x0100 = 0x0200 for B while A is
    // held. The stick adds left 1, right 2, down 4 and up 8, and any nonzero value counts, so -1
    // and 1 give 0x0009. Any error empties both results, but only -1 asks for a reset.
    const Case kCases[] = {
        {"A pressed", {0x0100, 0, 0, 0}, 0x0000, 0x0100, 0x0100, false},
        {"A held", {0x0100, 0, 0, 0}, 0x0100, 0x0000, 0x0100, false},
        {"A released", {0x0000, 0, 0, 0}, 0x0100, 0x0000, 0x0000, false},
        {"stick right", {0, 40, 0, 0}, 0, 0x0002, 0x0002, false},
        {"stick left and up", {0, -1, 1, 0}, 0, 0x0009, 0x0009, false},
        {"stick down", {0, 0, -100, 0}, 0, 0x0004, 0x0004, false},
        {"left and A together", {0x0100, -5, 0, 0}, 0, 0x0101, 0x0101, false},
        {"B while A is held", {0x0300, 0, 0, 0}, 0x0100, 0x0200, 0x0300, false},
        {"no controller", {0x0100, 0, 0, -1}, 0x0100, 0x0000, 0x0000, true},
        {"other error", {0x0100, 0, 0, -3}, 0x0000, 0x0000, 0x0000, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        u32 records = 0;
        fx.fake(0x80007204, [&](rt::Ctx& ctx) {  // BootReadPads
            // The records live at an address chosen by the routine, remembered here to check that
            // the clamp gets the same one.
            records = ctx.gpr[3];
            writePad(fx, records, c.pad);
        });
        // The fake leaves the records unchanged, so the stick values of the table reach the
        // direction tests as written.
        auto& clamp = fx.fake(0x8002DE34);                                               // PADClampCircle
        auto& reset = fx.fakeHost(lib::PadReset);
        const u32 held = fx.alloc(2);
        fx.w16(held, c.heldBefore);
        fx.call(rt::f_80005CA4, {held});
        EXPECT_EQ(fx.ctx.gpr[3], c.pressed);
        EXPECT_EQ(fx.r16(held), c.heldAfter);
        EXPECT_EQ(reset.calls.size(), c.resets ? 1u : 0u);
        // The clamp runs once in every case, including those with an error.
        ASSERT_EQ(clamp.calls.size(), 1u);
        EXPECT_EQ(callOf(clamp).arg(0), records);
    }
}
