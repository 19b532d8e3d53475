/*
 * Checks the transform calls of the GX API twice over: the exact command bytes they write, and the
 * GX state the decoder builds from those bytes. A test makes its calls, compares written() with a
 * hand-built GxStream, then runs decode() and reads state(). written() leaves the bytes in place,
 * so they add up over several calls until decode() or drop() empties the stream. Checks on the
 * bytes therefore have to come before the decode.
 */
#include <string>

#include "lumen/gx/api/gx_data.h"
#include "tests/lumen/gx/api/api_fixture.h"

namespace {

using lumen::test::GxStream;
using lumen::webgpu::Viewport;
using namespace lumen::gx;

class ApiTransform : public lumen::test::GxApiTest {};

// Largest 24-bit depth value, 2^24 - 1; a viewport far value of 1 is sent as this.
constexpr f32 kDepthMax = 16777215.0f;

TEST_F(ApiTransform, ViewportWordsDecode)
{
    GXSetViewport(0, 0, 640, 480, 0, 1);
    // The words are half width, negated half height, depth range, then the centre and the far
    // depth. The centre carries a bias of 340: 320 + 340 = 660 and 240 + 340 = 580.
    EXPECT_EQ(written(), GxStream().xf_floats(0x101A, {320, -240, kDepthMax, 660, 580, kDepthMax}).bytes);
    GXSetViewportJitter(0, 0, 640, 480, 0, 1, 0);  // the odd field
    // Nothing was decoded in between, so the first viewport still stands in front. Field 0 moves
    // the centre up half a line, 580 to 579.5, which decodes as a top of -0.5 below.
    EXPECT_EQ(written(), GxStream()
                             .xf_floats(0x101A, {320, -240, kDepthMax, 660, 580, kDepthMax})
                             .xf_floats(0x101A, {320, -240, kDepthMax, 660, 579.5f, kDepthMax})
                             .bytes);
    drop();

    struct Case {
        const char* name;
        f32 x, y, width, height, near, far;
        u32 field;
        Viewport logical;
    };
    const Case kCases[] = {
        {"full frame", 0, 0, 640, 480, 0, 1, 1, {0, 0, 640, 480, 0, 1}},
        {"odd field", 0, 0, 640, 480, 0, 1, 0, {0, -0.5f, 640, 480, 0, 1}},
        {"inner with a depth range", 10, 20, 300, 200, 0.25f, 0.75f, 1, {10, 20, 300, 200, 0.25f, 0.75f}},
        {"depth beyond 1 clamps", 0, 0, 320, 240, 0.5f, 2, 1, {0, 0, 320, 240, 0.5f, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetViewportJitter(c.x, c.y, c.width, c.height, c.near, c.far, c.field);
        decode();
        const Viewport& v = state().logicalViewport;
        EXPECT_FLOAT_EQ(v.left, c.logical.left);
        EXPECT_FLOAT_EQ(v.top, c.logical.top);
        EXPECT_FLOAT_EQ(v.width, c.logical.width);
        EXPECT_FLOAT_EQ(v.height, c.logical.height);
        // Near is not sent itself. It comes back as far minus range, both scaled to 24 bits, hence
        // a tolerance.
        EXPECT_NEAR(v.near, c.logical.near, 1e-6);
        EXPECT_NEAR(v.far, c.logical.far, 1e-6);
    }
}

TEST_F(ApiTransform, DepthScaleAndOffsetResendTheViewport)
{
    GXSetViewport(0, 0, 640, 480, 0, 1);
    drop();
    // The neutral setting: the stored scale is 2^24, one above kDepthMax, yet the viewport is sent
    // again with kDepthMax in its words.
    GXSetZScaleOffset(1, 0);
    EXPECT_EQ(__gx->zScale, 16777216.0f);
    EXPECT_EQ(written(), GxStream().xf_floats(0x101A, {320, -240, kDepthMax, 660, 580, kDepthMax}).bytes);

    // Depth 0..1 lands on 0.25..0.75.
    GXSetZScaleOffset(0.5f, 0.25f);
    // No viewport call is needed here: the last near and far are mapped by depth * 0.5 + 0.25 and
    // sent again.
    decode();
    EXPECT_NEAR(state().logicalViewport.near, 0.25, 1e-6);
    EXPECT_NEAR(state().logicalViewport.far, 0.75, 1e-6);
    EXPECT_FLOAT_EQ(state().logicalViewport.width, 640);
}

TEST_F(ApiTransform, ProjectionsDecode)
{
    struct Case {
        const char* name;
        f32 m[4][4];
        GXProjectionType type;
        // The six entries that are sent: [0][0], [0][2], [1][1], [1][2], [2][2] and [2][3] for
        // perspective. Orthographic takes [0][3] and [1][3] in place of [0][2] and [1][2].
        f32 params[6];
    };
    const Case kCases[] = {
        {"perspective",
         {{1.5f, 0, 0.1f, 0}, {0, 2, -0.2f, 0}, {0, 0, -1.01f, -2.01f}, {0, 0, -1, 0}},
         GX_PERSPECTIVE,
         {1.5f, 0.1f, 2, -0.2f, -1.01f, -2.01f}},
        {"orthographic",
         {{0.003125f, 0, 0, -1}, {0, -0.004f, 0, 1}, {0, 0, -1, -0.5f}, {0, 0, 0, 1}},
         GX_ORTHOGRAPHIC,
         {0.003125f, -1, -0.004f, 1, -1, -0.5f}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GXSetProjection(c.m, c.type);
        const auto& p = c.params;
        EXPECT_EQ(written(), GxStream().xf(0x1020, {f2u(p[0]), f2u(p[1]), f2u(p[2]), f2u(p[3]), f2u(p[4]),
                                                    f2u(p[5]), c.type})
                                 .bytes);
        decode();
        EXPECT_EQ(state().projectionType, u32(c.type));
        // All sixteen entries must come back although six were sent, so the decoder has to fill in
        // the last row from the type: 0, 0, -1, 0 or 0, 0, 0, 1.
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(state().projection[row][column], c.m[row][column]) << row << ", " << column;
        }
    }

    // The vector form has the type first, 1 being orthographic, then the six parameters in sent
    // order, so v[2] lands in [0][3] and v[5] in [2][2].
    const f32 v[7] = {1, 0.5f, -1, 0.25f, 1, -2, 0};
    GXSetProjectionv(v);
    decode();
    EXPECT_EQ(state().projectionType, u32(GX_ORTHOGRAPHIC));
    EXPECT_EQ(state().projection[0][3], -1.0f);
    EXPECT_EQ(state().projection[2][2], -2.0f);
}

TEST_F(ApiTransform, MatrixLoadsDecode)
{
    f32 m[3][4];
    for (int i = 0; i < 12; ++i)
        m[i / 4][i % 4] = static_cast<f32>(i + 1);
    // Matrix ids count rows, three to a matrix, so an offset of 3 is matrix 1 in each table and
    // the id 6 set below is matrix 2.
    GXLoadPosMtxImm(m, 3);
    GXLoadNrmMtxImm(m, 3);
    GXLoadTexMtxImm(m, GX_TEXMTX0 + 3, GX_MTX2x4);
    GXLoadTexMtxImm(m, GX_PTTEXMTX0 + 3, GX_MTX3x4);
    GXSetCurrentMtx(6);
    decode();

    const GXState& s = state();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            SCOPED_TRACE(testing::Message() << row << ", " << column);
            EXPECT_EQ(s.pnMatrices[1].pos[row][column], m[row][column]);
            // A normal matrix is 3 x 3 and GX_MTX2x4 sends two rows, so the fourth column here and
            // the third row below stay zero.
            EXPECT_EQ(s.pnMatrices[1].nrm[row][column], column < 3 ? m[row][column] : 0.0f);
            EXPECT_EQ(s.texMatrices[1][row][column], row < 2 ? m[row][column] : 0.0f);
            EXPECT_EQ(s.postMatrices[1][row][column], m[row][column]);
        }
    }
    EXPECT_EQ(s.currentPnMtx, 2u);
    EXPECT_EQ(s.cpRegs[0x30] & 0x3F, 6u);
}

TEST_F(ApiTransform, IndexedMatrixLoadsReadTheArrays)
{
    // Two big-endian 3 x 4 matrices, 48 bytes apart.
    GxStream array;
    for (int i = 0; i < 24; ++i)
        array.putf(static_cast<f32>(100 + i));
    // The matrices are read through this address while decode() runs, so the array has to live
    // until then.
    GXSetArray(GX_POS_MTX_ARRAY, array.data(), array.size(), 48, 0);
    GXSetArray(GX_NRM_MTX_ARRAY, array.data(), array.size(), 48, 0);
    // The array commands stay in written(), so their length is noted to compare just the two
    // loads.
    const size_t arrayBytes = written().size();
    GXLoadPosMtxIndx(1, 6);
    GXLoadNrmMtxIndx3x3(0, 3);
    const std::vector<u8> all = written();
    const std::vector<u8> loads(all.begin() + static_cast<std::ptrdiff_t>(arrayBytes), all.end());
    // A load is an opcode, a 16-bit array index and a word with the count minus one in its top
    // four bits and the XF address below. 0xB018 is 12 floats to 0x018 (6 * 4); 0x8409 is 9 floats
    // to 0x409 (0x400 + 3 * 3).
    EXPECT_EQ(loads, GxStream().put8(0x20).put16(1).put16(0xB018).put8(0x28).put16(0).put16(0x8409).bytes);
    decode();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(state().pnMatrices[2].pos[i / 4][i % 4], 112.0f + i);
    // The nine floats are taken in one run, 100 to 108, not three from each row of four.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(state().pnMatrices[1].nrm[i / 3][i % 3], 100.0f + i);
}

TEST_F(ApiTransform, ProjectPointsToTheScreen)
{
    const f32 identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const f32 moved[3][4] = {{1, 0, 0, 10}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // Perspective with near 1 and far 100; orthographic over the 640 x 480 screen.
    const f32 perspective[7] = {0, 1, 0, 1, 0, -1.0f / 99, -100.0f / 99};
    const f32 orthographic[7] = {1, 2.0f / 640, -1, -2.0f / 480, 1, 1, 0};
    const f32 viewport[6] = {0, 0, 640, 480, 0, 1};
    struct Case {
        const char* name;
        const f32 (*m)[4];
        const f32* projection;
        f32 x, y, z;
        f32 sx, sy, sz;
    };
    // Off centre, w is 2, so x and y become 0.5: 320 + 160 = 480 and 240 - 120 = 120. Depth is
    // (2/99 - 100/99) / 2 = -49/99, and adding 1 gives 50/99.
    const Case kCases[] = {
        {"centre at the near plane", identity, perspective, 0, 0, -1, 320, 240, 0},
        {"centre at the far plane", identity, perspective, 0, 0, -100, 320, 240, 1},
        {"off centre", identity, perspective, 1, 1, -2, 480, 120, 50.0f / 99},
        {"orthographic", identity, orthographic, 160, 120, -0.5f, 160, 120, 0.5f},
        {"moved by the model matrix", moved, orthographic, 150, 120, -0.5f, 160, 120, 0.5f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        f32 sx, sy, sz;
        GXProject(c.x, c.y, c.z, c.m, c.projection, viewport, &sx, &sy, &sz);
        EXPECT_NEAR(sx, c.sx, 1e-3);
        EXPECT_NEAR(sy, c.sy, 1e-3);
        EXPECT_NEAR(sz, c.sz, 1e-5);
    }
    // GXProject works out its result on the CPU and leaves the stream alone.
    EXPECT_TRUE(written().empty());
}

TEST_F(ApiTransform, DebugLabelsReachTheSink)
{
    GXPushDebugGroup("frame");
    GXInsertDebugMarker("mark");
    GXPopDebugGroup();
    // Text goes out as a 16-bit length and the characters, with no terminating zero.
    EXPECT_EQ(written(), GxStream()
                             .ext(0x0020)
                             .put16(5)
                             .append({'f', 'r', 'a', 'm', 'e'})
                             .ext(0x0022)
                             .put16(4)
                             .append({'m', 'a', 'r', 'k'})
                             .ext(0x0021)
                             .bytes);
    decode();
    EXPECT_EQ(calls(), (std::vector<std::string>{"push frame", "marker mark", "pop"}));

    const std::string tooLong(70000, 'a');
    GXInsertDebugMarker(tooLong.c_str());
    decode();
    EXPECT_TRUE(log.contains("Debug marker size over u16 max, truncating"));
    // calls() keeps the three entries from the first decode, so the cut marker is the fourth.
    ASSERT_EQ(calls().size(), 4u);
    EXPECT_EQ(calls()[3], "marker " + std::string(65535, 'a'));
}

}  // namespace
