// The junk-data generator against the plain second coding in the fixtures.
#include <gtest/gtest.h>

#include <vector>

#include "disc/junk.h"
#include "tests/disc/fixtures/junk_reference.h"

// Checks disc::JunkGenerator byte for byte against referenceJunk. Both start from the same seed;
// seed() comes first, then skip() and take() advance through one stream, so any split of a range
// has to give the same bytes. The output comes in steps of 2084 bytes and the cases sit around
// that edge: 2080 + 16 crosses it, 2084 starts on it, and 9029 is 4 * 2084 + 693.
TEST(Junk, MatchesTheReferenceFromAnyPosition)
{
    struct Case {
        const char* name;
        u32 salt;
        u32 skip;
        u32 count;
    };
    const Case kCases[] = {
        {"from the start", 1, 0, 64},
        {"across the first step", 2, 2080, 16},
        {"exactly one step in", 3, 2084, 8},
        {"four steps and 693", 4, 9029, 40},
        {"to the end of a block", 5, 0x7FF0, 0x10},
        {"a whole block at once", 6, 0, 0x8000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fixtures::JunkSeed seed = fixtures::junkSeed(c.salt);
        // The reference is generated from position 0, so the expected bytes are its tail after the
        // first c.skip bytes.
        const std::vector<u8> want = fixtures::referenceJunk(seed, c.skip + c.count);
        disc::JunkGenerator gen;
        gen.seed(seed.data());
        gen.skip(c.skip);
        std::vector<u8> got(c.count);
        gen.take(got.data(), c.count);
        EXPECT_EQ(got, std::vector<u8>(want.begin() + c.skip, want.end()));
    }
}

TEST(Junk, PiecewiseTakesEqualOneTake)
{
    const fixtures::JunkSeed seed = fixtures::junkSeed(9);
    const std::vector<u8> want = fixtures::referenceJunk(seed, 5000);
    disc::JunkGenerator gen;
    gen.seed(seed.data());
    std::vector<u8> got(5000);
    gen.take(got.data(), 2084);        // ends exactly on a step
    gen.skip(0);
    gen.take(got.data() + 2084, 1);    // the next step begins
    gen.skip(100);                     // skipped bytes are not output
    gen.take(got.data() + 2185, 5000 - 2185);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 2085, want.begin()));
    // 2084 + 1 + 100 = 2185 is where output resumes. The 100 skipped positions in got still hold
    // their initial zeros, which is why they are left out of both comparisons.
    EXPECT_TRUE(std::equal(got.begin() + 2185, got.end(), want.begin() + 2185));
}
