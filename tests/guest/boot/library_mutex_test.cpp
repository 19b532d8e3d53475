// The host routines of the OS mutex: taken and taken again by its owner, a
// contender put to sleep and woken by the last unlock.
#include <gtest/gtest.h>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

constexpr u32 kCurrentThread = 0x800000E4;
constexpr u32 kOwner = 0x80600000;
constexpr u32 kOther = 0x80610000;

}  // namespace

TEST(OsMutex, ItsOwnerLocksItAgainAndTheLastUnlockFreesIt)
{
    BootFixture fx;
    const u32 mutex = fx.alloc(24);
    for (u32 at = 0; at < 24; at += 4)
        fx.w32(mutex + at, 0xEEEEEEEE);
    fx.call(lib::OsMutexInit.body, {mutex});
    EXPECT_EQ(fx.read(mutex, 24), std::vector<u8>(24, 0));

    fx.w32(kCurrentThread, kOwner);
    fx.call(lib::OsMutexLock.body, {mutex});
    fx.call(lib::OsMutexLock.body, {mutex});
    EXPECT_EQ(fx.r32(mutex + 8), kOwner);
    EXPECT_EQ(fx.r32(mutex + 12), 2u);

    fx.w32(kCurrentThread, kOther);
    fx.call(lib::OsMutexUnlock.body, {mutex});
    EXPECT_EQ(fx.r32(mutex + 12), 2u) << "only the owner unlocks";
    fx.w32(kCurrentThread, kOwner);
    fx.call(lib::OsMutexUnlock.body, {mutex});
    EXPECT_EQ(fx.r32(mutex + 8), kOwner);
    fx.call(lib::OsMutexUnlock.body, {mutex});
    EXPECT_EQ(fx.r32(mutex + 8), 0u);
    EXPECT_EQ(fx.r32(mutex + 12), 0u);
}

TEST(OsMutex, AContenderSleepsUntilTheOwnerLetsGo)
{
    BootFixture fx;
    const u32 mutex = fx.alloc(24);
    fx.call(lib::OsMutexInit.body, {mutex});
    fx.w32(kCurrentThread, kOwner);
    fx.call(lib::OsMutexLock.body, {mutex});

    // The contender suspends itself; the OS runs the owner, which unlocks
    // and resumes it, and the contender takes the mutex.
    std::vector<std::string> steps;
    fx.fake(0x800243F8, [&](rt::Ctx& c) {  // OsThreadResume
        steps.push_back("resume " + std::to_string(c.gpr[3] == kOther));
    });
    fx.fake(0x80024680, [&](rt::Ctx& c) {  // OsThreadSuspend
        steps.push_back("suspend " + std::to_string(c.gpr[3] == kOther));
        EXPECT_EQ(fx.r32(mutex), kOther) << "waiting in the queue";
        fx.w32(kCurrentThread, kOwner);
        fx.call(lib::OsMutexUnlock.body, {mutex});
        fx.w32(kCurrentThread, kOther);
    });
    fx.w32(kCurrentThread, kOther);
    fx.call(lib::OsMutexLock.body, {mutex});
    EXPECT_EQ(steps, (std::vector<std::string>{"suspend 1", "resume 1"}));
    EXPECT_EQ(fx.r32(mutex + 8), kOther);
    EXPECT_EQ(fx.r32(mutex + 12), 1u);
    EXPECT_EQ(fx.r32(mutex), 0u);
}
