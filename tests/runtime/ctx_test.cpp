/*
 * Checks how rt::Ctx splits the XER and condition registers into fields and joins them again.
 */
#include <gtest/gtest.h>

#include "runtime/ctx.h"

TEST(Ctx, XerKeepsOnlyItsFields)
{
    rt::Ctx c{};
    c.setxer(0xFFFFFFFF);
    // What remains is the three flags in the top bits and the seven-bit count.
    EXPECT_EQ(c.getxer(), 0xE000007Fu);
    c.setxer(0x20000005);
    EXPECT_EQ(c.xerSo, 0u);
    EXPECT_EQ(c.xerOv, 0u);
    EXPECT_EQ(c.xerCa, 1u);
    EXPECT_EQ(c.xerCount, 5u);
}

TEST(Ctx, CrFieldsMoveByMask)
{
    rt::Ctx c{};
    for (int k = 0; k < 8; ++k)
        c.cr[k] = u8(9 - k);
    c.mtcrf(0, 0x12345678);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(c.cr[k], 9 - k);

    c.mtcrf(0xFF, 0x12345678);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(c.cr[k], k + 1);
    EXPECT_EQ(c.getcr(), 0x12345678u);

    c.mtcrf(0x81, 0xA000000B);  // CR0 and CR7 only
    // Mask bit 0x80 stands for CR0 and 0x01 for CR7, so just the first and last digits change.
    EXPECT_EQ(c.getcr(), 0xA234567Bu);

    c.cr[3] = 0xF9;  // bits above the nibble are not part of CR
    EXPECT_EQ(c.getcr(), 0xA239567Bu);
}
