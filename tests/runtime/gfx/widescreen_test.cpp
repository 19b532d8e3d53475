// The wide-screen helpers of the command path: the overlay recognisers and
// their rewrites, screen-space 2D and the fill shift, the tile repeats of
// menu backgrounds, the mirrored wing and the card fill.
#include <bit>

#include "runtime/gfx/widescreen.h"
#include "runtime/input/settings.h"

#include "tests/runtime/gfx/bridge_fixture.h"

using namespace gfxtest;
using rt::settings::Aspect;

namespace {

// The tests write registers and draws as the guest would, then take the bytes passed on to the
// renderer with out() and compare them whole or count a draw within them. Calling out() before the
// draw under test throws away the bytes of the setup. Writes to BP register 0x7E mark the overlay
// windows: the low bit set opens one, clear closes it. Aspect and tiling decide how many extra
// copies are drawn, and tests that loop over cases on the overlay ring or the menu tiles reset the
// bridge each time, since it remembers earlier draws.
u32 fbits(float f) { return std::bit_cast<u32>(f); }

struct Corner {
    s16 x, y;
    u8 alpha;
};

class Widescreen : public BridgeTest {
protected:
    // The settings belong to the whole process and tests change the aspect in place, so it is
    // saved here and put back in TearDown, even after a failed test.
    void SetUp() override
    {
        BridgeTest::SetUp();
        m_aspect = rt::settings::get().aspect;
    }
    void TearDown() override
    {
        rt::settings::get().aspect = m_aspect;
        BridgeTest::TearDown();
    }

    void orthographic(float p0 = 2.0f / 640)
    {
        // The default scales map 640 x 480 to the screen: x = 640 gives 640 * 2 / 640 - 1 = 1, and
        // y = 0 gives the top, 1. The last word is the projection type, 1 for orthographic.
        xf(0x1020, {fbits(p0), fbits(-1), fbits(-2.0f / 480), fbits(1), 0, fbits(-0.5f), 1});
    }
    // With unit scales and division by -z, a point at z = -1 keeps its x and y as screen
    // coordinates.
    void perspective() { xf(0x1020, {fbits(1), 0, fbits(1), 0, fbits(-1), fbits(-0.1f), 0}); }
    void identityMatrix() { xf(0x0000, {fbits(1), 0, 0, 0, 0, fbits(1), 0, 0, 0, 0, fbits(1), 0}); }

    // The overlay's vertex layout: s16 x, y, RGBA colour, texture coordinate.
    void overlayFormat()
    {
        cp(0x50, 0x2200);
        cp(0x60, 1);
        cp(0x70, 6 | 5 << 14);
    }
    // The colour goes out as one RGBA word, so writing only the alpha puts it in the lowest byte
    // and leaves the colour black.
    static Stream overlayQuad(const Corner (&v)[4])
    {
        Stream s = Stream().draw(0x80, 0, 4);
        for (const Corner& c : v)
            s.put16(u16(c.x)).put16(u16(c.y)).put32(c.alpha).put32(0);
        return s;
    }

    // How many times the draw's bytes occur in what the renderer got.
    static size_t occurrences(const Bytes& hay, const Bytes& needle)
    {
        size_t n = 0;
        // After a hit the search moves on by one byte, not by the needle's length, so overlapping
        // matches count as well.
        for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it)
            ++n;
        return n;
    }

    Aspect m_aspect{};
};

// Two corners are fully transparent and the two opposite ones have alpha 0xA0, so the quad is a
// gradient from clear to dark, unlike the evenly opaque mask in the next test.
const Corner kRing[4] = {{100, 100, 0x00}, {200, 100, 0x00}, {200, 200, 0xA0}, {100, 200, 0xA0}};

TEST_F(Widescreen, RingQuadsAreLeftOutOfTheDropWindowAndOneLayerInTheOther)
{
    overlayFormat();
    orthographic();
    const Bytes quad = overlayQuad(kRing).bytes;
    struct Case {
        const char* name;
        u32 marker;
        bool drawn;
    };
    const Case kCases[] = {{"drop window", 0x5C5230, false}, {"screen-space-all window", 0x5C5220, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The ring's time stamp and the screen-space state from the first case would carry over
        // into the second. The vertex layout and projection are therefore sent again afterwards.
        rt::gfx::bridgeResetForTest();
        overlayFormat();
        orthographic();
        // The frame count is set to a recognisable 40, the value the ring's time stamp must show
        // later.
        state().vblanks = 40;
        bp(0x7E, c.marker | 1);
        out();
        for (int i = 0; i < 16; ++i)
            send(overlayQuad(kRing));
        const Bytes sent = out();
        EXPECT_EQ(occurrences(sent, quad), c.drawn ? 16u : 0u);
        // Drawn as screen-space 2D: the state goes on once.
        EXPECT_EQ(occurrences(sent, Stream().ext(0x003D).put8(1).bytes), c.drawn ? 1u : 0u);
        EXPECT_EQ(rt::gfx::shadeRingSeenAt(), 0u) << "until the window closes";
        // The same marker without its low bit closes the window, and only then is the ring
        // recorded. This holds in both cases, so the draws count towards the ring even where they
        // are left out of the output.
        bp(0x7E, c.marker);
        EXPECT_EQ(rt::gfx::shadeRingSeenAt(), 40u) << "sixteen ring draws are the crawl view's ring";
    }
}

TEST_F(Widescreen, AnOpaqueMaskBeyondTheScreenIsDrawnWithItsOuterCornersMovedOut)
{
    overlayFormat();
    orthographic();
    bp(0x7E, 0x5C5221);
    out();
    // Worked for the first corner: x is 4096 + 3 * (-4096 - 4096) = -20480, and y is 3584 + 3 *
    // (-4096 - 3584) = -19456.
    const Corner mask[4] = {{-4096, -4096, 0xFF}, {12288, -4096, 0xFF}, {12288, 11264, 0xFF}, {4000, 3000, 0xFF}};
    send(overlayQuad(mask));
    // Three times as far from (4096, 3584); the inner corner stays.
    const Corner moved[4] = {{-20480, -19456, 0xFF}, {28672, -19456, 0xFF}, {28672, 26624, 0xFF}, {4000, 3000, 0xFF}};
    const Bytes sent = out();
    EXPECT_EQ(occurrences(sent, overlayQuad(moved).bytes), 1u);
    EXPECT_EQ(occurrences(sent, overlayQuad(mask).bytes), 0u);
    EXPECT_EQ(occurrences(sent, Stream().ext(0x003D).put8(2).bytes), 1u) << "a scope draw keeps the 2D state";
}

TEST_F(Widescreen, OutsideAnOverlayWindowTheSameQuadIsAnOrdinaryDraw)
{
    overlayFormat();
    orthographic();
    out();
    send(overlayQuad(kRing));
    const Bytes sent = out();
    EXPECT_EQ(occurrences(sent, overlayQuad(kRing).bytes), 1u);
    // The needle stops before the value byte, so the state command would be found whatever value
    // it carried.
    EXPECT_EQ(occurrences(sent, Bytes{0x50, 0x00, 0x3D}), 0u);
}

TEST_F(Widescreen, TheScreenSpaceWindowAndTheFillShiftAreSentWhenTheyChange)
{
    orthographic(0.5f);
    out();
    // The marker alone sends nothing; the state goes out ahead of the first draw, and the second
    // draw doesn't repeat it. Draws of no vertices are enough to trigger it.
    bp(0x7E, 0x5C5201);
    send(Stream().draw(0x80, 0, 0));
    send(Stream().draw(0x80, 0, 0));
    EXPECT_EQ(out(), concat({Stream().ext(0x003D).put8(1), Stream().draw(0x80, 0, 0), Stream().draw(0x80, 0, 0)}));
    // No draw comes between closing this window and opening the next, so both changes wait and go
    // out together before the following draw.
    bp(0x7E, 0x5C5200);
    state().projShiftX = 0.25f;
    bp(0x7E, 0x5C5211);
    send(Stream().draw(0x80, 0, 0));
    EXPECT_EQ(out(), concat({Stream().ext(0x003D).put8(0), Stream().ext(0x003E).put8(1).putf(0.25f).putf(0),
                             Stream().draw(0x80, 0, 0)}));
    bp(0x7E, 0x5C5210);
    send(Stream().draw(0x80, 0, 0));
    EXPECT_EQ(out(), concat({Stream().ext(0x003E).put8(0).putf(0).putf(0), Stream().draw(0x80, 0, 0)}));
}

TEST_F(Widescreen, TileRepeatsFollowTheDisplayAspect)
{
    struct Case {
        const char* name;
        Aspect aspect;
        u32 count;
    };
    const Case kCases[] = {
        {"4:3", Aspect::Original4x3, 0},
        {"16:9", Aspect::Wide16x9, 1},
        {"32:9", Aspect::SuperUltrawide32x9, 1},
        {"48:9", Aspect::TripleScreen48x9, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::settings::get().aspect = c.aspect;
        // The count is for one side: the next test sees the ninth tile 1 + 2 * count times, which
        // is 3 at 16:9 and 5 at 48:9.
        EXPECT_EQ(rt::gfx::bridge::tileCopies().count, c.count);
    }
}

TEST_F(Widescreen, MenuTilesAreRepeatedSidewaysOnceTheirRunIsConfirmed)
{
    struct Case {
        const char* name;
        Aspect aspect;
        size_t copiesOfTheNinth;
    };
    const Case kCases[] = {{"4:3", Aspect::Original4x3, 1}, {"16:9", Aspect::Wide16x9, 3},
                           {"48:9", Aspect::TripleScreen48x9, 5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::gfx::bridgeResetForTest();
        rt::settings::get().aspect = c.aspect;
        rt::gfx::setMenuTiling(true);
        orthographic();
        cp(0x60, 1);       // texture coordinate 0 direct
        bp(0x00, 0x000001);  // one texture coordinate generator
        bp(0x88, 0x0F | 0x0F << 10 | 14 << 20);  // 16 x 16 CMPR
        size_t lastCopies = 0;
        for (u32 tile = 0; tile < 9; ++tile) {
            // A 16 x 16 CMPR texture takes 128 bytes, so a step of 0x80 lays the tiles end to end
            // in memory. The register holds the address in units of 32 bytes, hence the shift.
            bp(0x94, (0x00200000 + tile * 0x80) >> 5);
            out();
            // The tile number is the vertex data, so each draw has its own bytes and only copies
            // of this tile are counted.
            const Stream draw = Stream().draw(0x80, 0, 1).put32(tile);
            send(draw);
            lastCopies = occurrences(out(), draw.bytes);
            // The first seven tiles must go out once at any aspect, as the run is not confirmed
            // yet. The ninth is checked after the loop.
            if (tile < 7) {
                EXPECT_EQ(lastCopies, 1u) << "tile " << tile;
            }
        }
        EXPECT_EQ(lastCopies, c.copiesOfTheNinth);
    }
}

TEST_F(Widescreen, TheMenuWingIsDrawnAgainMirroredOnceItsPartnerGaveTheDistance)
{
    rt::settings::get().aspect = Aspect::Wide16x9;
    rt::gfx::setMenuTiling(true);
    const float p0 = 1.0f / 128;
    xf(0x1020, {fbits(p0), fbits(-1), fbits(-1.0f / 128), fbits(1), 0, fbits(-0.5f), 1});
    identityMatrix();
    cp(0x30, 0);
    cp(0x50, 1 << 9);  // position direct, no matrix index
    cp(0x70, 3 << 1);  // XY in s16
    bp(0x00, 0x004000);  // culling one face
    auto element = [](s16 x0, s16 x1) {
        Stream s = Stream().draw(0x80, 0, 4);
        for (s16 x : {x0, x1, x1, x0})
            s.put16(u16(x)).put16(0);
        return s;
    };
    const Stream wing = element(0, 64);         // on screen -1 .. -0.5
    const Stream partner = element(192, 256);  // 0.5 .. 1
    // The texture size is set on each call because the partner's draw replaces it, and out() drops
    // that write so that only the wing's own output is returned.
    auto drawWing = [&] {
        bp(0x88, 0x27E2F | 14 << 20);  // 560 x 160 CMPR
        out();
        send(wing);
        return out();
    };
    EXPECT_EQ(drawWing(), wing.bytes) << "no distance known yet";
    bp(0x88, 0x3FCDF | 14 << 20);  // 224 x 256 CMPR
    send(partner);
    rt::gfx::bridge::endFrame();
    // Mirrored about the partner's centre, 0.75, with the other face culled.
    const Bytes second = drawWing();
    // Mirroring about 0.75 turns x into 1.5 - x, so the scale changes sign and the offset -1
    // becomes 2.5; the wing's -1 .. -0.5 lands on 2.5 .. 2. A mirror reverses the winding, so the
    // other face must be culled. Projection and culling are then put back for later draws.
    EXPECT_EQ(second, concat({wing, bpFull(0x00, 0x008000),
                              Stream().xf(0x1020, {fbits(-p0), fbits(2.5f), fbits(-1.0f / 128), fbits(1), 0,
                                                   fbits(-0.5f), 1}),
                              wing,
                              Stream().xf(0x1020, {fbits(p0), fbits(-1), fbits(-1.0f / 128), fbits(1), 0,
                                                   fbits(-0.5f), 1}),
                              bpFull(0x00, 0x004000)}));
    rt::settings::get().aspect = Aspect::Original4x3;
    EXPECT_EQ(drawWing(), wing.bytes) << "at 4:3 nothing is mirrored";
}

class CardFill : public Widescreen {
protected:
    // Perspective and identity matrix together make the x and y of a vertex at z = -1 its screen
    // position, so the quads below can be read as screen coordinates.
    void SetUp() override
    {
        Widescreen::SetUp();
        perspective();
        identityMatrix();
        cp(0x30, 0);
        cp(0x50, 1 << 9);    // position direct
        cp(0x70, 1 | 4 << 1);  // XYZ in f32
    }
    static Stream quad(const float (&v)[4][2])
    {
        Stream s = Stream().draw(0x80, 0, 4);
        for (const auto& p : v)
            s.putf(p[0]).putf(p[1]).putf(-1);
        return s;
    }
};

TEST_F(CardFill, AFullScreenCardGetsFourCopiesBeyondItsEdges)
{
    const float card[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    out();
    send(quad(card));
    // Each copy shares one edge with the card and reaches 8 units further, four times the card's
    // width of 2: -1 - 8 = -9. The order of the corners stays the same.
    const float left[4][2] = {{-9, 1}, {-1, 1}, {-1, -1}, {-9, -1}};
    const float right[4][2] = {{1, 1}, {9, 1}, {9, -1}, {1, -1}};
    const float top[4][2] = {{-1, 9}, {1, 9}, {1, 1}, {-1, 1}};
    const float bottom[4][2] = {{-1, -1}, {1, -1}, {1, -9}, {-1, -9}};
    EXPECT_EQ(out(), concat({quad(card), quad(left), quad(right), quad(top), quad(bottom)}));
}

TEST_F(CardFill, CardsInsideTheScreenOrNotAxisAlignedAreLeftAlone)
{
    struct Case {
        const char* name;
        float v[4][2];
    };
    // Each case breaks one condition: the first is aligned but stops short of the edges, the
    // second reaches past them without being aligned, and the third spans the full screen but has
    // no corner at the top right.
    const Case kCases[] = {
        {"inside", {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}}},
        {"turned", {{0, 1.2f}, {1.2f, 0}, {0, -1.2f}, {-1.2f, 0}}},
        {"two on one corner", {{-1, 1}, {-1, 1}, {1, -1}, {-1, -1}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        out();
        send(quad(c.v));
        EXPECT_EQ(out(), quad(c.v).bytes);
    }
}

}  // namespace
