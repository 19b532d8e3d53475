// Address and value watches and the fault dump.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/mem.h"
#include "runtime/watch.h"
#include "tests/support/guest_fixture.h"

namespace {

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(Watch, AddressWatchSeesStoresThatReachIntoTheRange)
{
    GuestFixture fx;
    // A hexadecimal address without a length watches four bytes, 80001000 to 80001003.
    setenv("QX_WATCH", "80001000", 1);
    rt::watchInit();
    // The switch is read in watchInit(), so it can go at once and does not reach later tests.
    unsetenv("QX_WATCH");
    testing::internal::CaptureStderr();
    rt::wr16(0x80000FFF, 0xABCD);  // its second byte is watched
    // Covers 80000FFE and 80000FFF and so ends just before the range; the two byte stores below
    // hit its last byte and the first one after it.
    rt::wr16(0x80000FFE, 0x1111);
    rt::wr8(0x80001003, 0x22);
    rt::wr8(0x80001004, 0x33);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "store16 80000FFF = 0000ABCD in 00000000 (lr 80003100)"), 1u) << log;
    EXPECT_EQ(count(log, "80000FFE"), 0u);
    EXPECT_EQ(count(log, "store8 80001003 = 00000022"), 1u);
    EXPECT_EQ(count(log, "80001004"), 0u);

    // The watch is global state and would go on reporting in other tests. A length of 0 turns it
    // off, which the silent store below confirms.
    rt::watchSet(0, 0);
    testing::internal::CaptureStderr();
    rt::wr32(0x80001000, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rt::g_watch, 0);
}

TEST(Watch, ValueWatchReportsWordStoresOfValuesInRangeUpTo200)
{
    GuestFixture fx;
    setenv("QX_WATCH_VALUE", "81000000,81100000", 1);
    rt::watchInit();
    unsetenv("QX_WATCH_VALUE");
    testing::internal::CaptureStderr();
    rt::wr16(0x80002000, 0x8100);      // 2-byte stores never count
    rt::wr32(0x80002000, 0x81100000);  // the end is outside
    // The values run from 81000000 to 810000F9, all in range, so only the limit can hold the count
    // at 200.
    for (int i = 0; i < 250; ++i)
        rt::wr32(0x80002000, 0x81000000 + u32(i));
    const std::string log = testing::internal::GetCapturedStderr();
    // The space before the line end tells the two kinds apart: 20 lines have it, with the empty
    // call stack after it, and the other 180 do not.
    EXPECT_EQ(count(log, "value store 80002000 = 81"), 200u);
    // A call stack (empty here: no guest thread runs) follows the first 20 only.
    EXPECT_EQ(count(log, "(lr 80003100) \n"), 20u) << log.substr(0, 400);
    EXPECT_EQ(count(log, "(lr 80003100)\n"), 180u);
    rt::watchSet(0, 0);
}

TEST(Watch, MalformedSwitchesAreReportedAndIgnored)
{
    GuestFixture fx;
    // The first part is a good address, but the bad second part makes the whole switch void:
    // g_watch stays 0.
    setenv("QX_WATCH", "80001000,zz", 1);
    setenv("QX_WATCH_VALUE", "nothex", 1);
    testing::internal::CaptureStderr();
    rt::watchInit();
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("QX_WATCH");
    unsetenv("QX_WATCH_VALUE");
    EXPECT_EQ(rt::g_watch, 0);
    EXPECT_NE(log.find("QX_WATCH: \"80001000,zz\" is not an address"), std::string::npos) << log;
    EXPECT_NE(log.find("QX_WATCH_VALUE: \"nothex\""), std::string::npos) << log;
}

TEST(Watch, HostWritesAreReportedWithTheirWriter)
{
    GuestFixture fx;
    rt::watchSet(0x80003000, 4);
    // Stored before the capture starts, since this store hits the watch itself and would be
    // logged.
    rt::wr32(0x80003000, 0xFEEDFACE);
    testing::internal::CaptureStderr();
    // Host writes give addresses without the leading 8. 2FF0 + 20 (hex) ends at 300F and so covers
    // the watched word at 3000; the write at 4000 misses it.
    rt::watchHost(0x00002FF0, 0x20, "dvd");
    rt::watchHost(0x00004000, 0x20, "aram");
    const std::string log = testing::internal::GetCapturedStderr();
    rt::watchSet(0, 0);
    EXPECT_EQ(log.find("aram"), std::string::npos);
    EXPECT_NE(log.find("dvd writes 00002FF0+20; watched word now FEEDFACE (in 00000000)"), std::string::npos) << log;
}

TEST(Watch, FaultDumpFollowsPointersAndRefusesWhatIsNotInMem1)
{
    GuestFixture fx;
    fx.ctx.gpr[1] = 0x80010000;
    fx.ctx.gpr[3] = 0x80020000;
    fx.w32(0x80010008, 0x80030000);
    fx.w32(0x80030000, 0x01020304);

    // The first item takes r1 + 8 = 80010008, follows the pointer stored there to 80030000 and
    // dumps 0x20 bytes, which is two lines of 16.
    setenv("QX_FAULT_DUMP", "r1+8*:20;r3", 1);
    testing::internal::CaptureStderr();
    rt::faultDump(fx.ctx);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "] 80030000: 01020304 00000000 00000000 00000000"), 1u) << log;
    EXPECT_EQ(count(log, "] 80030010: "), 1u);
    EXPECT_EQ(count(log, "] 80030020: "), 0u);  // 0x20 bytes
    EXPECT_EQ(count(log, "] 80020000: "), 1u);
    EXPECT_EQ(count(log, "] 80020030: "), 1u);  // 64 bytes by default
    EXPECT_EQ(count(log, "] 80020040: "), 0u);

    // Now r1 + 8 is 00007008, which is refused, and the dump still goes on to the next item. Its
    // length of 10 is hexadecimal too: 16 bytes, one line.
    fx.ctx.gpr[1] = 0x7000;
    setenv("QX_FAULT_DUMP", "r1+8*:20;r3:10", 1);
    testing::internal::CaptureStderr();
    rt::faultDump(fx.ctx);
    log = testing::internal::GetCapturedStderr();
    unsetenv("QX_FAULT_DUMP");
    EXPECT_EQ(count(log, "dump: 00007008 not readable"), 1u) << log;
    EXPECT_EQ(count(log, "] 80020000: "), 1u);
    EXPECT_EQ(count(log, "] 80020010: "), 0u);
}
