/*
 * Checks how ByteReader steps through big-endian bytes and how ByteBuffer grows its storage. A
 * failed read is final for the reader: it jumps to the end, and later reads give zero or null
 * data.
 */
#include "lumen/gx/byte_reader.h"

#include <gtest/gtest.h>

#include "tests/lumen/log_capture.h"

namespace {

using lumen::ByteBuffer;
using lumen::ByteReader;

TEST(ByteReader, ReadsBigEndianValues)
{
    const u8 bytes[] = {0x12, 0x34, 0x56, 0x78, 0x3F, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE,
                        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x02, 'h', 'i'};
    ByteReader r(bytes, sizeof(bytes));
    EXPECT_EQ(r.read<u16>(), 0x1234);
    EXPECT_EQ(r.read<u8>(), 0x56);
    EXPECT_EQ(r.read<u8>(), 0x78);
    EXPECT_EQ(r.read<f32>(), 1.0f);
    EXPECT_EQ(r.read<s32>(), -2);
    EXPECT_EQ(r.read<u64>(), 0x0102030405060708u);
    // A string is a 16-bit length, here 2, and then that many characters.
    EXPECT_EQ(r.read_string(), "hi");
    EXPECT_EQ(r.position(), sizeof(bytes));
    EXPECT_TRUE(r.ok());
}

TEST(ByteReader, OverrunLogsOnceAndFailsAtTheEnd)
{
    lumen::test::LogCapture log;
    const u8 bytes[] = {0x00, 0x05, 'a', 'b'};
    ByteReader r(bytes, sizeof(bytes));
    EXPECT_EQ(r.read_string(), "");  // length read, text missing
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.position(), r.size());
    EXPECT_EQ(r.read<u32>(), 0u);
    EXPECT_EQ(r.take(1).data(), nullptr);
    // Three reads failed but one line is logged. Its offset is 2 because the length bytes had
    // already been taken.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].module, "lumen::reader");
    EXPECT_EQ(log.lines()[0].message, "Reader overrun: need 5 bytes at offset 2, have 2");

    ByteReader empty(bytes, 0);
    // Taking nothing at the very end is not an overrun.
    EXPECT_EQ(empty.take(0).size(), 0u);
    EXPECT_TRUE(empty.ok());
}

TEST(ByteBuffer, GrowsToTwiceOrWhatIsNeeded)
{
    ByteBuffer b;
    const u8 data[100] = {};
    b.append(data, 10);
    EXPECT_EQ(b.capacity(), 10u);
    b.append(data, 1);
    EXPECT_EQ(b.capacity(), 20u);
    b.append(data, 100);
    // Twice 20 is 40, short of the 11 + 100 bytes needed, so the capacity becomes exactly 111.
    EXPECT_EQ(b.capacity(), 111u);
    EXPECT_EQ(b.size(), 111u);
    b.clear();
    EXPECT_EQ(b.capacity(), 111u);
}

TEST(ByteBufferDeathTest, BorrowedStorageCannotGrow)
{
    u8 storage[4];
    const u8 data[8] = {};
    // The first append fills the four bytes exactly; the fifth byte is what has to abort.
    EXPECT_DEATH(
        {
            ByteBuffer b(storage, sizeof(storage));
            b.append(data, 4);
            b.append(data, 1);
        },
        "cannot grow");
}

}  // namespace
