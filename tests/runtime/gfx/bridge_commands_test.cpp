// The command path: BP mask and shadows, the scissor, viewport and
// projection rewrites of the box offset, array bases as host pointers and
// the index scan of draws, indexed XF loads, the merge marker and the
// debugging overrides.
#include <bit>

#include "lumen/gx/gx_state.h"

#include "tests/runtime/gfx/bridge_fixture.h"

using namespace gfxtest;

namespace {

u32 fbits(float f) { return std::bit_cast<u32>(f); }

// 0x59 value of a box offset (x, y), both even.
u32 boxOffset(int x, int y) { return u32((y + 340) / 2) << 10 | u32((x + 340) / 2); }

}  // namespace

TEST_F(BridgeTest, ABpWriteAfterAMaskChangesOnlyTheMaskedBits)
{
    bp(0x40, 0x123456);
    bp(0xFE, 0x0000FF);
    bp(0x40, 0xABCDEF);
    EXPECT_EQ(state().bp[0x40], 0x1234EFu);
    EXPECT_EQ(state().bpMask, 0xFFFFFFu);
    bp(0x40, 0xABCDEF);
    EXPECT_EQ(state().bp[0x40], 0xABCDEFu);
    // All three writes and the mask are forwarded as the guest wrote them.
    EXPECT_EQ(out(), concat({Stream().bp(0x40, 0x123456).bp(0xFE, 0xFF).bp(0x40, 0xABCDEF).bp(0x40, 0xABCDEF)}));
}

TEST_F(BridgeTest, ScissorCornersAreSentMovedByTheBoxOffset)
{
    struct Case {
        const char* name;
        int offX, offY;
        u32 topLeft, bottomRight;  // as sent, for corners 0x154154 and 0x3D3333
    };
    const Case kCases[] = {
        {"no offset", 0, 0, 0x154154, 0x3D3333},
        {"offset", 20, 10, 0x14014A, 0x3BF329},
        {"clamped at 0", 400, 400, 0x000000, 0x2431A3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::gfx::bridgeResetForTest();
        out();
        bp(0x59, boxOffset(c.offX, c.offY));
        bp(0x20, 0x154154);
        bp(0x21, 0x3D3333);
        out();
        bp(0x20, 0x154154);  // each corner write sends both corners
        EXPECT_EQ(out(), concat({bpFull(0x20, c.topLeft), bpFull(0x21, c.bottomRight)}));
    }
}

TEST_F(BridgeTest, ABoxOffsetBeforeAnyScissorLeavesTheCornersUnsent)
{
    bp(0x59, boxOffset(20, 10));
    const Bytes sent = out();
    for (size_t i = 0; i + 1 < sent.size(); ++i)
        EXPECT_FALSE(sent[i] == 0x61 && (sent[i + 1] == 0x20 || sent[i + 1] == 0x21)) << "a corner at byte " << i;
    bp(0x20, 0x154154);
    EXPECT_EQ(out(), concat({bpFull(0x20, 0x14014A)})) << "only the corner written";
}

TEST_F(BridgeTest, TheBoxOffsetIsSentOnceAsTheNeutralValue)
{
    bp(0x20, 0x154154);
    bp(0x21, 0x3D3333);
    out();
    bp(0x59, boxOffset(0, 0));
    EXPECT_EQ(out(), concat({bpFull(0x59, 0x0D5B56), bpFull(0x20, 0x154154), bpFull(0x21, 0x3D3333)}));
    bp(0x59, boxOffset(0, 0));
    EXPECT_TRUE(out().empty());
    bp(0x59, boxOffset(8, 0));
    EXPECT_FALSE(out().empty());
}

TEST_F(BridgeTest, ViewportWritesUnderABoxOffsetAreReplacedByTheAdjustedViewport)
{
    // Half the width of the 640 x 480 frame buffer, centred.
    const u32 vp[6] = {fbits(160), fbits(-240), fbits(16777215), fbits(340 + 320), fbits(340 + 240), fbits(16777215)};
    bp(0x59, boxOffset(20, 0));
    out();
    // The six words at once: not forwarded; the renderer gets the viewport
    // with its origin moved by the offset, which still fits in the frame
    // buffer, so the projection carries nothing.
    xf(0x101A, {vp[0], vp[1], vp[2], vp[3], vp[4], vp[5]});
    const Bytes whole = out();
    ASSERT_EQ(whole.size(), 5u + 24);
    EXPECT_EQ(whole[0], 0x10);
    const u32 ox = u32(whole[17]) << 24 | u32(whole[18]) << 16 | u32(whole[19]) << 8 | whole[20];
    EXPECT_EQ(std::bit_cast<float>(ox), 340.0f + 300.0f);
    EXPECT_EQ(state().projShiftX, 0.0f);

    // A partial write is forwarded, and followed by the adjusted viewport.
    xf(0x101B, {vp[1]});
    const Bytes partial = out();
    ASSERT_EQ(partial.size(), (5u + 4) + (5 + 24));
    EXPECT_EQ(Bytes(partial.begin(), partial.begin() + 9), Stream().xf(0x101B, {vp[1]}).bytes);
}

TEST_F(BridgeTest, AViewportWiderThanTheFrameBufferLeavesTheOffsetToTheProjection)
{
    const float p[6] = {2.0f / 640, -1, -2.0f / 480, 1, 0, -0.5f};
    xf(0x1020, {fbits(p[0]), fbits(p[1]), fbits(p[2]), fbits(p[3]), fbits(p[4]), fbits(p[5]), 1});
    // 800 pixels wide: more than twice its scale does not fit in 640.
    xf(0x101A, {fbits(400), fbits(-240), fbits(16777215), fbits(340 + 320), fbits(340 + 240), fbits(16777215)});
    out();
    bp(0x59, boxOffset(20, 0));
    EXPECT_FLOAT_EQ(state().projShiftX, -20.0f / 400);
    EXPECT_EQ(state().projShiftY, 0.0f);
    const Bytes sent = out();
    // The neutral offset (no scissor corner: the guest wrote none), the
    // viewport as it was, then the orthographic projection moved by the shift.
    const Stream projection = Stream().xf(
        0x1020, {fbits(p[0]), fbits(p[1] - 20.0f / 400), fbits(p[2]), fbits(p[3]), fbits(p[4]), fbits(p[5]), 1});
    ASSERT_GE(sent.size(), projection.size());
    EXPECT_EQ(Bytes(sent.end() - projection.size(), sent.end()), projection.bytes);
    EXPECT_EQ(sent.size(), 10 + (5 + 24) + projection.size());
}

TEST_F(BridgeTest, ACompleteProjectionWithoutShiftIsForwardedAndNotSentAgain)
{
    bp(0x59, boxOffset(20, 20));
    out();
    const Stream projection = Stream().xf(0x1020, {fbits(1), 0, fbits(1), 0, fbits(-1), fbits(-2), 0});
    send(projection);
    EXPECT_EQ(out(), projection.bytes);
}

TEST_F(BridgeTest, ArrayBasesTravelAsHostPointersSizedForTheLargestIndex)
{
    const u32 base = 0x00100000;
    cp(0xA0, base);
    cp(0xB0, 12);
    EXPECT_EQ(out(), Stream().cp(0xB0, 12).bytes);  // the base is never forwarded
    // Position by 8-bit index, format 0.
    cp(0x50, 2 << 9);
    cp(0x70, 1 | 4 << 1);
    out();
    Stream draw;
    draw.draw(0x90, 0, 3).put8(0).put8(255).put8(7);
    send(draw);
    // 12 x 256 + 16 = 3088 bytes, sent as 256 doubled to 4096.
    EXPECT_EQ(out(), concat({Stream().ext(0x0010).put_pointer(host(base)).put32(4096).put8(0), draw}));
    EXPECT_EQ(state().arraySends, 1u);

    // The same base again keeps the size sent; the next draw sends nothing.
    cp(0xA0, base);
    out();
    send(draw);
    EXPECT_EQ(out(), draw.bytes);
    // A new base is sent again.
    cp(0xA0, base + 0x1000);
    send(draw);
    const Bytes again = out();
    ASSERT_GE(again.size(), 16u);
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 16),
              Stream().ext(0x0010).put_pointer(host(base + 0x1000)).put32(4096).put8(0).bytes);
}

TEST_F(BridgeTest, ArraysOutsideMainMemoryAreNotSent)
{
    cp(0xA0, 0x02000100);  // past the 32 MiB of main memory
    cp(0x50, 2 << 9);
    cp(0x70, 1 | 4 << 1);
    out();
    Stream draw;
    draw.draw(0x90, 0, 1).put8(3);
    send(draw);
    EXPECT_EQ(out(), draw.bytes);
}

TEST_F(BridgeTest, IndexedXfLoadsAreShadowedAndTheirArraySent)
{
    const u32 base = 0x00200000;
    for (u32 i = 0; i < 12; ++i)
        fx.w32(0x80000000 | (base + 48 + 4 * i), 0x3F800000 + i);
    cp(0xAC, base);
    cp(0xBC, 48);
    out();
    const Stream load = Stream().indexed_xf(0x20, 1, 12, 0x0000);
    send(load);
    EXPECT_EQ(state().xfMem[0], 0x3F800000u);
    EXPECT_EQ(state().xfMtx[11], 0x3F80000Bu);
    EXPECT_EQ(state().xfBlock[0], 12u);
    EXPECT_EQ(out(), concat({Stream().ext(0x001C).put_pointer(host(base)).put32(256).put8(0), load}));
}

TEST_F(BridgeTest, WithoutMergingEveryDrawIsMarkedUnlessAMaskIsPending)
{
    ScopedEnv env("QX_NO_MERGE", "1");
    cp(0x50, 1 << 9);
    cp(0x70, 0);  // two u8 position components
    out();
    Stream draw;
    draw.draw(0x90, 0, 1).put8(1).put8(2);
    send(draw);
    EXPECT_EQ(out(), concat({Stream().bp(0x65, 0x0003FF), draw}));
    bp(0xFE, 0xFF);
    out();
    send(draw);
    EXPECT_EQ(out(), draw.bytes);
}

TEST_F(BridgeTest, OverrideWordsForceTheirRegisters)
{
    struct Case {
        const char* words;
        u8 reg;
        u32 value, sent;
    };
    const Case kCases[] = {
        {"nocull", 0x00, 0x00C010, 0x00C010},  // both cull bits: left
        {"nocull", 0x00, 0x004010, 0x000010},
        {"x,nofog", 0xF1, 0xE00123, 0x000123},
        {"zalways", 0x40, 0x000011, 0x00001F},
        {"aalways", 0xF3, 0x12ABCD, 0x3FABCD},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.words);
        ScopedEnv env("QX_GX_OVERRIDE", c.words);
        out();
        bp(c.reg, c.value);
        EXPECT_EQ(out(), bpFull(c.reg, c.sent).bytes);
        bp(0x41, 0x18);  // other registers pass as written
        EXPECT_EQ(out(), Stream().bp(0x41, 0x18).bytes);
    }
}

TEST_F(BridgeTest, OverlayMarkersSetTheirWindowsAndAreNotForwarded)
{
    bp(0x7E, 0x5C5231);
    EXPECT_TRUE(state().dropWindow);
    bp(0x7E, 0x5C5221);
    EXPECT_TRUE(state().screenSpaceAllWindow);
    bp(0x7E, 0x5C5230);
    EXPECT_FALSE(state().dropWindow);
    EXPECT_TRUE(out().empty());
    bp(0x7E, 0x000001);
    EXPECT_EQ(out(), Stream().bp(0x7E, 1).bytes);
}

// Decoded by the renderer: the bridge's own BP writes are whole even when
// the guest left a mask pending, and leave no mask behind.
TEST_F(BridgeTest, TheRendererSeesTheBridgesBpWritesWhole)
{
    lumen::gx::g_gxState = lumen::gx::GXState();
    bp(0x20, 0x154154);
    bp(0xFE, 0x0000FF);
    bp(0x21, 0x3D3333);  // rewritten: both corners go out with a full mask
    bp(0x41, 0x123456);
    lumen::gx::fifo::drain();
    // The renderer keeps each register with its number in the top byte.
    const auto reg = [](u32 r) { return lumen::gx::g_gxState.bpRegs[r] & 0xFFFFFF; };
    EXPECT_EQ(reg(0x20), 0x154154u);
    EXPECT_EQ(reg(0x21), 0x000033u) << "the guest's mask applied to its own write, as in the shadow";
    EXPECT_EQ(reg(0x21), state().bp[0x21]);
    EXPECT_EQ(reg(0x41), 0x123456u) << "no mask was left pending";
    EXPECT_EQ(reg(0xFE), 0xFFFFFFu);
}
