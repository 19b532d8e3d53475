// The core semaphores: the table set up at first use, ids handed out once,
// slots reused, and waits and signals reaching the slot's OS semaphore.
#include <gtest/gtest.h>

#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

constexpr u32 kSlots = 0x801EC2B4;
constexpr u32 kSlotSize = 20;

u32 slot(u32 n) { return kSlots + kSlotSize * n; }

// CoreSemCreate of a description with the given second word and count.
u32 create(BootFixture& fx, u32 count, u32 second = 1)
{
    const u32 description = fx.alloc(12);
    fx.w32(description, 0xDEAD);  // not read
    fx.w32(description + 4, second);
    fx.w32(description + 8, count);
    fx.call(rt::f_8000D660, {description});
    return fx.ctx.gpr[3];
}

// The OS's semaphore calls, counting in the semaphore's first word; a wait
// on a zero count is noted instead of sleeping.
struct SemFakes {
    GuestFixture::Fake& init;
    GuestFixture::Fake& wait;
    GuestFixture::Fake& signal;
    int sleeps = 0;

    explicit SemFakes(BootFixture& fx)
        : init(fx.fake(0x800234B0, [&fx](rt::Ctx& c) { fx.w32(c.gpr[3], c.gpr[4]); })),
          wait(fx.fake(0x80023508, [this, &fx](rt::Ctx& c) {
              const u32 count = fx.r32(c.gpr[3]);
              if (count == 0)
                  ++sleeps;
              else
                  fx.w32(c.gpr[3], count - 1);
          })),
          signal(fx.fake(0x80023578, [&fx](rt::Ctx& c) { fx.w32(c.gpr[3], fx.r32(c.gpr[3]) + 1); }))
    {
    }
};

}  // namespace

TEST(CoreSemCreate, SetsUpTheTableAtFirstUseAndStopsAtTen)
{
    BootFixture fx;
    SemFakes os(fx);
    for (u32 n = 0; n < 10; ++n)
        fx.w32(slot(n) + 12, 0x1234);  // whatever the data held before the first use
    EXPECT_EQ(create(fx, 3, 0x10001), 1u);
    EXPECT_EQ(fx.r32(0x801EC384), 1u) << "initialised";
    EXPECT_EQ(fx.r32(slot(0) + 12), 1u);
    EXPECT_EQ(fx.r16(slot(0) + 16), 3u);
    EXPECT_EQ(fx.r16(slot(0) + 18), 1u) << "the low half of the second word";
    EXPECT_EQ(argsOf(callOf(os.init), 2), (std::vector<u32>{slot(0), 3}));
    for (u32 n = 1; n < 10; ++n)
        EXPECT_EQ(fx.r32(slot(n) + 12), 0xFFFFFFFFu) << n;

    for (u32 id = 2; id <= 10; ++id)
        EXPECT_EQ(create(fx, 0), id);
    EXPECT_EQ(create(fx, 0), 0u) << "an eleventh";
    EXPECT_EQ(os.init.calls.size(), 10u);
    EXPECT_EQ(fx.r32(0x801EC380), 10u);
}

TEST(CoreSemDestroy, FreesTheSlotForTheNextCreationUnderANewId)
{
    BootFixture fx;
    SemFakes os(fx);
    EXPECT_EQ(create(fx, 1), 1u);
    EXPECT_EQ(create(fx, 1), 2u);
    fx.call(rt::f_8000D6C0, {1});  // CoreSemDestroy
    EXPECT_EQ(create(fx, 1), 3u);
    EXPECT_EQ(fx.r32(slot(0) + 12), 3u) << "the lowest free slot";
    fx.call(rt::f_8000D550, {1});  // CoreSemFind
    EXPECT_EQ(fx.ctx.gpr[3], 0u) << "the old id no longer resolves";
    fx.call(rt::f_8000D550, {2});
    EXPECT_EQ(fx.ctx.gpr[3], slot(1));

    // Destroying an id that names nothing touches no slot.
    fx.recordStores();
    fx.call(rt::f_8000D6C0, {7});
    fx.expectWritesOnly({{GuestFixture::kStackTop - 0x40, 0x48}});
}

TEST(CoreSemWait, ReturnsAtOnceOnACountAndSleepsWithout)
{
    BootFixture fx;
    SemFakes os(fx);
    const u32 id = create(fx, 1);
    fx.call(rt::f_8000D754, {id});  // CoreSemWait
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
    EXPECT_EQ(os.sleeps, 0);
    fx.call(rt::f_8000D754, {id});
    EXPECT_EQ(os.sleeps, 1) << "the second wait sleeps";
    fx.call(rt::f_8000D704, {id});  // CoreSemSignal
    EXPECT_EQ(fx.r32(slot(0)), 1u);
    EXPECT_EQ(callOf(os.wait).arg(0), slot(0));
    EXPECT_EQ(callOf(os.signal).arg(0), slot(0));

    fx.call(rt::f_8000D754, {42});
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
    fx.call(rt::f_8000D704, {42});
    EXPECT_EQ(os.wait.calls.size(), 2u) << "an unknown id is not waited on";
    EXPECT_EQ(os.signal.calls.size(), 1u);
}
