// The chunk streams' rules: a failed read clears ok, yields zeros and makes
// every later read fail.
#include <gtest/gtest.h>

#include "runtime/state.h"

TEST(StateStreams, ReaderTakesExactlyWhatTheWriterPut)
{
    rt::state::Writer w;
    w.tag("TEST");
    w.value(u32(0x11223344));
    w.value(u64(7));
    rt::state::Reader r(w.data);
    u32 a = 0;
    u64 b = 0;
    EXPECT_TRUE(r.tag("TEST"));
    EXPECT_TRUE(r.value(a));
    EXPECT_TRUE(r.value(b));
    EXPECT_EQ(a, 0x11223344u);
    EXPECT_EQ(b, 7u);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_TRUE(r.ok);
}

TEST(StateStreams, AFailureZeroesAndSticks)
{
    rt::state::Writer w;
    w.tag("ABCD");
    w.value(u32(5));
    w.value(u16(9));

    rt::state::Reader wrongTag(w.data);
    u32 v = 99;
    EXPECT_FALSE(wrongTag.tag("ABCE"));
    EXPECT_FALSE(wrongTag.value(v));  // enough bytes, but the stream has failed
    EXPECT_EQ(v, 0u);

    rt::state::Reader shortBody(w.data.data(), w.data.size() - 1);
    u16 last = 1;
    EXPECT_TRUE(shortBody.tag("ABCD"));
    EXPECT_TRUE(shortBody.value(v));
    EXPECT_FALSE(shortBody.value(last));
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(shortBody.remaining(), 1u);  // nothing taken by the failed read

    rt::state::Reader tooShortForTag(w.data.data(), 3);
    EXPECT_FALSE(tooShortForTag.tag("ABCD"));
    EXPECT_EQ(tooShortForTag.remaining(), 3u);
}

TEST(StateStreams, SavedTicksMoveOntoTheLoadingRun)
{
    rt::state::Reader r(nullptr, 0, -100);
    EXPECT_EQ(r.shiftTick(1000), 900u);
    EXPECT_EQ(r.shiftTick(0), 0u);  // not scheduled stays so
}
