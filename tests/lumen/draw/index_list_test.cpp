// Index lists of every GX primitive, as the GPU's 16-bit triangle lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lumen/draw/primitive.h"

namespace {

using namespace lumen::gx;

// Runs prepare_idx_buffer over a table of draws and compares the bytes it writes, read back as
// u16, with the expected triangle corners. A second test checks only the returned count, for the
// longest strip a u16 vertex count allows. Both take that count as a number of indices, not of
// bytes or triangles.
TEST(IndexList, EveryPrimitiveBecomesATriangleList)
{
    struct Case {
        const char* name;
        GXPrimitive primitive;
        u16 base, count;
        std::vector<u16> indices;
    };
    // Line and point rows expect the same six indices whatever base and count are, while the other
    // rows count up from base.
    const Case kCases[] = {
        {"one quad", GX_QUADS, 0, 4, {0, 1, 2, 2, 3, 0}},
        {"a fifth quad vertex is ignored", GX_QUADS, 0, 5, {0, 1, 2, 2, 3, 0}},
        {"three left over make a triangle", GX_QUADS, 0, 7, {0, 1, 2, 2, 3, 0, 4, 5, 6}},
        {"quads from a base", GX_QUADS, 12, 4, {12, 13, 14, 14, 15, 12}},
        {"strip", GX_TRIANGLESTRIP, 7, 6, {7, 8, 9, 9, 8, 10, 9, 10, 11, 11, 10, 12}},
        {"fan", GX_TRIANGLEFAN, 4, 6, {4, 5, 6, 4, 6, 7, 4, 7, 8, 4, 8, 9}},
        {"strip of two", GX_TRIANGLESTRIP, 0, 2, {}},
        {"whole triangles only", GX_TRIANGLES, 4, 4, {4, 5, 6}},
        {"lines: one quad for every instance", GX_LINES, 9, 5, {0, 1, 3, 3, 2, 0}},
        {"line strip", GX_LINESTRIP, 0, 2, {0, 1, 3, 3, 2, 0}},
        {"points", GX_POINTS, 3, 1, {0, 1, 3, 3, 2, 0}},
    };
    lumen::ByteBuffer buffer;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        buffer.clear();
        const u32 count = fifo::prepare_idx_buffer(buffer, c.primitive, c.base, c.count);
        ASSERT_EQ(count, c.indices.size());
        ASSERT_EQ(buffer.size(), 2 * c.indices.size());
        std::vector<u16> indices(count);
        // The strip of two gives no indices, and memcpy must not get the null pointers that empty
        // buffers may return.
        if (count != 0)
            std::memcpy(indices.data(), buffer.data(), buffer.size());
        EXPECT_EQ(indices, c.indices);
    }
}

TEST(IndexList, ALongStripCountsPastSixteenBits)
{
    lumen::ByteBuffer buffer;
    // 65535 vertices make 65533 triangles, so 196599 indices: too many for a u16 count, though
    // each index still fits one.
    EXPECT_EQ(fifo::prepare_idx_buffer(buffer, GX_TRIANGLESTRIP, 0, 65535), 3u * 65533);
}

}  // namespace
