// Wide-screen placement of decoded draws: GX streams of 2D and 3D draws over
// the console's 640 x 480 frame, placed for a 16:9 render target of 640 x 360
// (k = 4/3). The expected placements follow from the NDC boxes of the draws.
#include "lumen/gx/widescreen.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "lumen/gx/command_stream.h"
#include "lumen/gx/viewport.h"
#include "lumen/vi.h"
#include "tests/lumen/gx/gx_fixture.h"

namespace {

using namespace lumen::gx;
using lumen::test::GxStream;

struct Box {
    f32 x0, x1, y0, y1;
};

struct Result {
    bool drawn;
    Placement placement;
};

lumen::Extent s_target{640, 360};
std::vector<Result> s_results;
// As the draw path: the previous draw's format is passed on, and a recorded
// draw leaves no dirty flags. Otherwise every draw is placed anew.
bool s_likeDrawPath = false;
u32 s_previousFormat = kVertexFormatCount;

// A texture the draws can name; only its address is looked at.
const u8 kTexels[16] = {};

constexpr f32 kQuarter = 0.25f;  // 1 - 1/k

// Vertex format 0: a direct XY f32 position. Position matrix 0 is the
// identity, the projection orthographic with NDC = the vertex's x and y, and
// the viewport the whole 640 x 480 frame.
GxStream frame_setup()
{
    GxStream s;
    s.cp(0x50, GX_DIRECT << 9).cp(0x60, 0).cp(0x70, GX_POS_XY | GX_F32 << 1);
    s.xf_floats(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    s.xf_floats(0x101A, {320, -240, 16777215, 660, 580, 16777215});
    return s;
}

GxStream& projection(GxStream& s, u32 type, f32 p0, f32 p1, f32 p2, f32 p3)
{
    s.put8(0x10).put16(6).put16(0x1020);
    for (f32 v : {p0, p1, p2, p3, -1.0f, 0.0f})
        s.putf(v);
    return s.put32(type);
}

GxStream& ortho(GxStream& s)
{
    return projection(s, 1, 1, 0, 1, 0);
}

GxStream& quad(GxStream& s, const Box& b)
{
    s.draw(GX_QUADS, 0, 4);
    for (const auto& [x, y] : {std::pair{b.x0, b.y1}, {b.x1, b.y1}, {b.x1, b.y0}, {b.x0, b.y0}})
        s.putf(x).putf(y);
    return s;
}

GxStream& line(GxStream& s, f32 ax, f32 ay, f32 bx, f32 by)
{
    return s.draw(GX_LINES, 0, 2).putf(ax).putf(ay).putf(bx).putf(by);
}

GxStream& display_copy(GxStream& s)
{
    return s.bp(0x52, 1 << 14);
}

class Widescreen : public lumen::test::GxTest {
protected:
    void SetUp() override
    {
        GxTest::SetUp();
        lumen::vi::g_renderMode.reset();
        fifo::detail::reset_placement();
        s_target = {640, 360};
        s_results.clear();
        s_likeDrawPath = false;
        s_previousFormat = kVertexFormatCount;
        Sink s = sink();
        s.render_target_size = [] { return s_target; };
        s.draw = [](const DrawCall& d) {
            const bool drawn = fifo::place_draw(d, s_likeDrawPath ? s_previousFormat : kVertexFormatCount) ==
                               fifo::Placed::Draw;
            s_results.push_back({drawn, g_gxState.placement});
            if (s_likeDrawPath) {
                s_previousFormat = d.format;
                g_gxState.dirty = 0;
            }
        };
        set_sink(s);
        GxStream setup = frame_setup();
        ortho(setup);
        run(setup);
        log.clear();
    }
    void TearDown() override
    {
        fifo::detail::reset_placement();
        GxTest::TearDown();
    }

    // TEV stage 0 outputs map 0's colour; map 0 holds a texture of this size.
    static void textured(u32 width, u32 height)
    {
        GXState& s = state();
        s.numTevStages = 1;
        s.tevStages[0].texMap = 0;
        s.tevStages[0].colorArgs[3] = 8;
        s.texMaps[0].data = kTexels;
        s.texMaps[0].width = width;
        s.texMaps[0].height = height;
    }

    // The placement of the last draw, as its x and y maps.
    static const Placement& last() { return s_results.back().placement; }
};

constexpr f32 kTolerance = 1e-6f;

void expect_placement(const Placement& p, f32 scaleX, f32 offsetX)
{
    EXPECT_NEAR(p.scaleX, scaleX, kTolerance);
    EXPECT_NEAR(p.offsetX, offsetX, kTolerance);
    EXPECT_EQ(p.scaleY, 1);
    EXPECT_EQ(p.offsetY, 0);
}

TEST_F(Widescreen, FactorIsTheTargetAspectOverTheLogicalAspect)
{
    struct Case {
        const char* name;
        lumen::Extent target;
        f32 k;
    };
    const Case kCases[] = {
        {"16:9", {640, 360}, 4.0f / 3},
        {"16:9 at 1080p", {1920, 1080}, 4.0f / 3},
        {"4:3", {1280, 960}, 1},
        {"within 0.2 % of 4:3", {641, 480}, 1},
        {"just past it", {642, 480}, 642.0f / 640},
        {"no target", {0, 0}, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_target = c.target;
        EXPECT_FLOAT_EQ(fifo::widescreen_factor(), c.k);
    }
}

TEST_F(Widescreen, TwoDimensionalDrawsKeepTheirShapeAtTheirEdge)
{
    struct Case {
        const char* name;
        lumen::Extent target;
        bool anchoring;
        bool textured;
        Box box;
        f32 scaleX, offsetX;
    };
    const Case kCases[] = {
        {"4:3 target: identity", {640, 480}, true, true, {0.6f, 0.9f, 0.5f, 0.7f}, 1, 0},
        {"HUD quad at the right", {640, 360}, true, true, {0.6f, 0.9f, 0.5f, 0.7f}, 0.75f, kQuarter},
        {"HUD quad at the left", {640, 360}, true, true, {-0.9f, -0.6f, 0.5f, 0.7f}, 0.75f, -kQuarter},
        {"central quad kept centred", {640, 360}, true, true, {-0.2f, 0.2f, -0.1f, 0.1f}, 0.75f, 0},
        {"anchoring off: centred", {640, 360}, false, true, {0.6f, 0.9f, 0.5f, 0.7f}, 0.75f, 0},
        {"full-screen fill stretched", {640, 360}, true, false, {-1, 1, -1, 1}, 1, 0},
        // Its left edge stays at the screen's, its right edge moves to x1/k.
        {"fill from the left edge", {640, 360}, true, false, {-1, -0.5f, 0.5f, 0.6f}, 1.25f, kQuarter},
        {"wide bar at the right", {640, 360}, true, true, {-0.3f, 0.95f, -0.9f, -0.85f}, 0.75f, kQuarter},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fifo::detail::reset_placement();
        s_target = c.target;
        state().hudAnchoring = c.anchoring;
        if (c.textured)
            textured(32, 32);
        else
            state().numTevStages = 0;
        GxStream s;
        run(quad(s, c.box));
        expect_placement(last(), c.scaleX, c.offsetX);
    }
    // The right-anchored quad's right edge lands at 0.925, its width is 3/4.
    fifo::detail::reset_placement();
    s_target = {640, 360};
    GxStream s;
    run(quad(s, {0.6f, 0.9f, 0.5f, 0.7f}));
    EXPECT_FLOAT_EQ(last().scaleX * 0.9f + last().offsetX, 0.925f);
}

// What earlier draws of the frame were placed as decides where a later one
// goes: its neighbours, its container, the box it frames.
TEST_F(Widescreen, EarlierDrawsLeadTheDrawsThatFollow)
{
    struct Case {
        const char* name;
        std::vector<Box> draws;
        f32 lastOffsetX;
    };
    const Box kKept = {-0.3f, 0.7f, -0.2f, 0.2f};
    const Box kBorder = {0.69f, 0.71f, -0.2f, 0.2f};
    const Case kCases[] = {
        // Digits drawn right to left, one quad each: the first is at the
        // right by its own place, each next one follows its neighbour.
        {"digit chain", {{0.5f, 0.55f, 0.8f, 0.9f}, {0.45f, 0.5f, 0.8f, 0.9f}, {0.4f, 0.45f, 0.8f, 0.9f},
                         {0.35f, 0.4f, 0.8f, 0.9f}}, kQuarter},
        {"the last digit alone", {{0.35f, 0.4f, 0.8f, 0.9f}}, 0},
        {"a wider digit", {{0.5f, 0.55f, 0.8f, 0.9f}, {0.39f, 0.45f, 0.8f, 0.9f}}, 0},
        {"inside a right box", {{0.2f, 0.9f, 0.0f, 0.4f}, {0.25f, 0.5f, 0.1f, 0.3f}}, kQuarter},
        {"the same box alone", {{0.25f, 0.5f, 0.1f, 0.3f}}, 0},
        {"frame line of a kept box", {kKept, kBorder}, 0},
        {"the same line alone", {kBorder}, kQuarter},
    };
    state().hudAnchoring = 1;
    textured(32, 32);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fifo::detail::reset_placement();
        GxStream s;
        for (const Box& b : c.draws)
            quad(s, b);
        run(s);
        expect_placement(last(), 0.75f, c.lastOffsetX);
    }
    // Drawn left to right, a digit has only the previous frame's records to
    // follow: the chain grows by one digit a frame.
    fifo::detail::reset_placement();
    const std::vector<f32> kFrames[] = {{0, 0, kQuarter, kQuarter}, {0, kQuarter, kQuarter, kQuarter},
                                        {kQuarter, kQuarter, kQuarter, kQuarter}};
    for (const std::vector<f32>& expected : kFrames) {
        s_results.clear();
        GxStream frame;
        display_copy(frame);
        for (f32 x0 : {0.35f, 0.4f, 0.45f, 0.5f})
            quad(frame, {x0, x0 + 0.05f, 0.8f, 0.9f});
        run(frame);
        ASSERT_EQ(s_results.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(s_results[i].placement.offsetX, expected[i], kTolerance) << "digit " << i;
    }
}

// A draw in unchanged state keeps the placement of the draw before it, unless
// the HUD is anchored (each 2D draw is measured) or its scissor changed.
TEST_F(Widescreen, OnlyAChangeMakesADrawPlacedAnew)
{
    struct Case {
        const char* name;
        bool anchoring;
        bool scissorBetween;
        u32 secondFormat;
        f32 secondScaleX;
    };
    const Case kCases[] = {
        {"unchanged: the stretch stays", false, false, 0, 1},
        {"anchored: measured", true, false, 0, 0.75f},
        {"a scissor between", false, true, 0, 0.75f},
        {"another vertex format", false, false, 1, 0.75f},
    };
    s_likeDrawPath = true;
    state().numTevStages = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_previousFormat = kVertexFormatCount;
        state().hudAnchoring = c.anchoring;
        GxStream s;
        s.cp(0x71, GX_POS_XY | GX_F32 << 1);
        quad(s, {-1, 1, -1, 1});
        if (c.scissorBetween)
            s.bp(0x20, 0).bp(0x21, 639 << 12 | 479);
        s.draw(GX_QUADS, u8(c.secondFormat), 4);
        for (const auto& [x, y] : {std::pair{-0.2f, 0.1f}, {0.2f, 0.1f}, {0.2f, -0.1f}, {-0.2f, -0.1f}})
            s.putf(x).putf(y);
        run(s);
        ASSERT_EQ(s_results.size() % 2, 0u);
        EXPECT_EQ(s_results[s_results.size() - 2].placement.scaleX, 1);
        EXPECT_FLOAT_EQ(last().scaleX, c.secondScaleX);
    }
}

TEST_F(Widescreen, LinesKeepTheEdgesOfTheirEnds)
{
    struct Case {
        const char* name;
        f32 ax, ay, bx, by;
        f32 scaleX, offsetX;
    };
    const Case kCases[] = {
        // Each end keeps its distance from its own edge: -0.6 goes to
        // -0.25 - 0.45 and 0.6 to 0.25 + 0.45.
        {"across the screen", -0.6f, 0.5f, 0.6f, 0.5f, 1.4f / 1.2f, 0},
        {"at the right", 0.5f, 0.5f, 0.7f, 0.5f, 0.75f, kQuarter},
        {"in the middle", -0.1f, 0.5f, 0.1f, 0.5f, 0.75f, 0},
    };
    state().hudAnchoring = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GxStream s;
        run(line(s, c.ax, c.ay, c.bx, c.by));
        expect_placement(last(), c.scaleX, c.offsetX);
    }
}

TEST_F(Widescreen, AnOpenHudWindowTakesItsSide)
{
    struct Case {
        const char* name;
        s32 side;
        Box box;
        f32 offsetX;
    };
    const Case kCases[] = {
        {"left window, left part", -1, {-0.5f, 0.3f, -0.5f, 0.5f}, -kQuarter},
        {"left window, far right", -1, {0.5f, 0.9f, -0.5f, 0.5f}, kQuarter},
        {"right window, right part", 1, {-0.3f, 0.5f, -0.5f, 0.5f}, kQuarter},
        {"no window", 0, {-0.5f, 0.3f, -0.5f, 0.5f}, 0},
    };
    state().hudAnchoring = 1;
    textured(32, 32);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fifo::detail::reset_placement();
        state().hudWindowSide = c.side;
        GxStream s;
        run(quad(s, c.box));
        expect_placement(last(), 0.75f, c.offsetX);
    }
}

TEST_F(Widescreen, LetterboxBarsAreLeftOutOnlyWhenAsked)
{
    struct Case {
        const char* name;
        bool noLetterbox;
        Box top, bottom;
        bool drawn;
    };
    const Box kTop = {-1, 1, 0.75f, 1};
    const Box kBottom = {-1, 1, -1, -0.75f};
    const Case kCases[] = {
        {"bars, asked", true, kTop, kBottom, false},
        {"bars, bottom first", true, kBottom, kTop, false},
        {"bars, not asked", false, kTop, kBottom, true},
        {"not the whole width", true, {-0.9f, 1, 0.75f, 1}, kBottom, true},
        {"two bars at the top", true, kTop, {-1, 1, 0.5f, 0.7f}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        state().noLetterbox = c.noLetterbox;
        GxStream s;
        s.draw(GX_QUADS, 0, 8);
        for (const Box& b : {c.top, c.bottom}) {
            for (const auto& [x, y] : {std::pair{b.x0, b.y1}, {b.x1, b.y1}, {b.x1, b.y0}, {b.x0, b.y0}})
                s.putf(x).putf(y);
        }
        run(s);
        EXPECT_EQ(s_results.back().drawn, c.drawn);
    }
    size_t told = 0;
    for (const lumen::test::LogLine& l : log.lines())
        told += l.message == "letterbox bars left out";
    EXPECT_EQ(told, 1u);
}

// A full-screen picture is a still image while the frame draws little 3D:
// kept at 4:3. Over a scene it is an overlay and covers the screen.
TEST_F(Widescreen, AFullScreenPictureStaysAt43WhileTheSceneIsSmall)
{
    struct Case {
        const char* name;
        u32 perspectiveDraws;
        u32 textureSize;
        f32 scaleX;
    };
    const Case kCases[] = {
        {"no scene", 0, 512, 0.75f},
        {"19 scene draws", 19, 512, 0.75f},
        {"20 scene draws", 20, 512, 1},
        {"a small texture stretched", 0, 64, 1},
    };
    textured(512, 512);
    state().hudAnchoring = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        state().texMaps[0].width = state().texMaps[0].height = c.textureSize;
        GxStream s;
        display_copy(s);
        projection(s, 0, 0.75f, 0, 1, 0);
        for (u32 i = 0; i < c.perspectiveDraws; ++i)
            quad(s, {-0.5f, 0.5f, -0.5f, 0.5f});
        ortho(s);
        quad(s, {-1, 1, -1, 1});
        quad(s, {-1, 1, -1, 1});
        run(s);
        expect_placement(last(), c.scaleX, 0);
    }
    size_t told = 0;
    for (const lumen::test::LogLine& l : log.lines())
        told += l.message == "whole-frame picture (a full-screen image): kept at its 4:3 shape";
    EXPECT_EQ(told, 1u);
}

TEST_F(Widescreen, PerspectiveDrawsFollowTheirProjection)
{
    struct Case {
        const char* name;
        f32 p00, p02;
        std::vector<f32> widenedAspects;
        f32 scaleX, shiftScaleX, offsetX;
    };
    const Case kCases[] = {
        {"widened to the target", 9.0f / 16, 0, {}, 1, 0.75f, 0},
        {"4:3, squeezed", 0.75f, 0, {}, 0.75f, 1, 0},
        {"an aspect the game widened to", 0.5f, 0, {2.0f}, 1, 0.75f, 0},
        {"2:1 unknown", 0.5f, 0, {}, 0.75f, 1, 0},
        {"off-centre to the left", 0.75f, 0.5f, {}, 0.75f, 1, -kQuarter},
    };
    state().hudAnchoring = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::copy(c.widenedAspects.begin(), c.widenedAspects.end(), state().widenedAspects);
        state().widenedAspectCount = u32(c.widenedAspects.size());
        GxStream s;
        projection(s, 0, c.p00, c.p02, 1, 0);
        run(quad(s, {-0.5f, 0.5f, -0.5f, 0.5f}));
        EXPECT_FLOAT_EQ(last().scaleX, c.scaleX);
        EXPECT_FLOAT_EQ(last().shiftScaleX, c.shiftScaleX);
        EXPECT_NEAR(last().offsetX, c.offsetX, kTolerance);
        EXPECT_FLOAT_EQ(last().scaleY, 1);
    }
}

// A game that letterboxes its picture draws it in fewer XFB lines; filling
// the screen's height scales everything by v = 480 / lines. 360 lines on
// 16:9 make v = k, so a 4:3 picture fills the screen.
TEST_F(Widescreen, ALetterboxedPictureFillsTheHeight)
{
    struct Case {
        const char* name;
        u32 lines;
        u32 pixelFormat;
        f32 p00;  // 0: the orthographic projection
        f32 scaleX, scaleY, shiftScaleX;
    };
    const Case kCases[] = {
        {"4:3 scene", 360, 0, 0.75f, 1, 1, 1},
        {"scene at the filled aspect is not widened", 360, 0, 9.0f / 16, 1, 1, 1},
        {"2D draw", 360, 0, 0, 0.75f, 0.75f, 1},
        {"2D draw on the 16-bit format", 360, 2, 0, 1, 1, 1},
        {"448 lines: no fill", 448, 0, 0, 0.75f, 1, 1},
        {"448 lines: widened scene", 448, 0, 9.0f / 16, 1, 1, 0.75f},
    };
    state().letterboxFill = 1;
    textured(32, 32);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        state().xfbLines = c.lines;
        state().pixelFormat = c.pixelFormat;
        GxStream s;
        if (c.p00 != 0)
            projection(s, 0, c.p00, 0, 1, 0);
        else
            ortho(s);
        run(quad(s, {-0.2f, 0.2f, -0.1f, 0.1f}));
        EXPECT_FLOAT_EQ(last().scaleX, c.scaleX);
        EXPECT_FLOAT_EQ(last().scaleY, c.scaleY);
        EXPECT_FLOAT_EQ(last().shiftScaleX, c.shiftScaleX);
    }
}

// 45 display copies in a row (gaps under 4) make an x extent a fixed HUD
// place: while aiming, a small quad there is no longer a marker that follows
// the scene (offset (1 - 1/k) x its centre) but anchored at the right.
TEST_F(Widescreen, AnExtentIsKnownAfter45DisplayCopies)
{
    struct Case {
        const char* name;
        u32 missed;  // display copies without the quad after its 20th
        u32 firstKnown;
    };
    const Case kCases[] = {
        {"in a row", 0, 45},
        {"a gap of 3 copies", 2, 45},
        {"a gap of 4 copies", 3, 20 + 45},
    };
    state().hudAnchoring = 1;
    state().hudAimView = 1;
    textured(32, 32);
    const Box marker = {0.59f, 0.61f, 0.0f, 0.02f};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fifo::detail::reset_placement();
        u32 firstKnown = 0;
        for (u32 n = 1; n <= 80 && firstKnown == 0; ++n) {
            GxStream s;
            display_copy(s);
            for (u32 i = 0; n == 21 && i < c.missed; ++i)
                display_copy(s);
            run(quad(s, marker));
            if (std::fabs(last().offsetX - kQuarter) < kTolerance)
                firstKnown = n;
            else
                EXPECT_NEAR(last().offsetX, kQuarter * 0.6f, kTolerance) << "draw " << n;
        }
        EXPECT_EQ(firstKnown, c.firstKnown);
    }
}

TEST_F(Widescreen, FitToScreenReachesEveryEdge)
{
    struct Case {
        const char* name;
        Box box;
        Box placed;
    };
    const Case kCases[] = {
        {"the middle 80 %", {-0.8f, 0.8f, -0.8f, 0.8f}, {-1, 1, -1, 1}},
        {"the top right", {0.0f, 0.8f, 0.0f, 0.8f}, {0.0f, 0.6f, 0.0f, 0.8f}},
    };
    GxStream enable;
    enable.ext(GX_LUMEN_SET_FILL_WINDOW).put8(1).putf(0).putf(0);
    run(enable);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GxStream s;
        run(quad(s, c.box));
        const Placement& p = last();
        EXPECT_FLOAT_EQ(p.scaleX * c.box.x0 + p.offsetX, c.placed.x0);
        EXPECT_FLOAT_EQ(p.scaleX * c.box.x1 + p.offsetX, c.placed.x1);
        EXPECT_FLOAT_EQ(p.scaleY * c.box.y0 + p.offsetY, c.placed.y0);
        EXPECT_FLOAT_EQ(p.scaleY * c.box.y1 + p.offsetY, c.placed.y1);
    }
}

TEST_F(Widescreen, SqueezedDrawsAreClippedWhereTheirScissorLands)
{
    // The left half of the frame; the squeezed draw is centred, so its
    // scissor covers x 80-320 of the 640 x 360 target.
    GxStream half;
    half.bp(0x20, 0).bp(0x21, 319 << 12 | 479);
    run(quad(half, {-0.5f, 0.5f, -0.5f, 0.5f}));
    EXPECT_EQ(state().renderScissor, (lumen::gfx::ClipRect{80, 0, 240, 360}));
    EXPECT_TRUE(state().renderScissorOverridden);

    // A stretched draw takes the scissor as the game set it again.
    GxStream stretched;
    run(quad(stretched, {-1, 1, -1, 1}));
    EXPECT_EQ(state().renderScissor, (lumen::gfx::ClipRect{0, 0, 320, 360}));
    EXPECT_FALSE(state().renderScissorOverridden);
}

TEST_F(Widescreen, SomeViewportsAreDrawnUnscaled)
{
    struct Case {
        const char* name;
        std::array<f32, 6> viewport;  // the XF viewport registers
        lumen::gfx::ClipRect recentCopy;
        f32 scaleX;
        const char* told;
    };
    const Case kCases[] = {
        {"the radar camera", {60, -52, 16777215, 376 + 60 + 340, 30 + 52 + 340, 16777215}, {}, 1, nullptr},
        {"a texture the game copies out", {64, -64, 16777215, 404, 404, 16777215}, {0, 0, 128, 128}, 1,
         "render-to-texture viewport 128x128 at (0, 0): drawn without widescreen scaling"},
        {"a small viewport", {64, -64, 16777215, 404, 404, 16777215}, {}, 0.75f, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        state().recentCopyRects[0] = c.recentCopy;
        GxStream s;
        s.put8(0x10).put16(5).put16(0x101A);
        for (f32 v : c.viewport)
            s.putf(v);
        run(quad(s, {-0.5f, 0.5f, -0.5f, 0.5f}));
        EXPECT_FLOAT_EQ(last().scaleX, c.scaleX);
        if (c.told) {
            EXPECT_TRUE(log.contains(c.told));
        }
    }
}

TEST_F(Widescreen, TheTwoDimensionalLogListsOneFrame)
{
    setenv("QX_2D_LOG", "0", 1);
    fifo::detail::reset_placement();
    textured(32, 16);
    state().blendMode = 1;
    state().blendSrcFactor = 4;
    state().blendDstFactor = 5;
    GxStream s;
    s.draw(GX_QUADS, 0, 8);
    for (const Box& b : {Box{-1, 1, 0.75f, 1}, Box{-0.5f, 0, -1, -0.75f}}) {
        for (const auto& [x, y] : {std::pair{b.x0, b.y1}, {b.x1, b.y1}, {b.x1, b.y0}, {b.x0, b.y0}})
            s.putf(x).putf(y);
    }
    display_copy(s);
    quad(s, {-0.5f, 0.5f, -0.5f, 0.5f});
    run(s);
    unsetenv("QX_2D_LOG");

    std::vector<std::string> lines;
    for (const lumen::test::LogLine& l : log.lines()) {
        if (l.message.starts_with("2D"))
            lines.push_back(l.message);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "2D log: the frame after display copy 0");
    EXPECT_EQ(lines[1], fmt::format("2D prim 80 n 8 x -1.000..1.000 y -1.000..1.000 blend 1 4/5 tex 32x16 {}",
                                    fmt::ptr(kTexels)));
    EXPECT_EQ(lines[2], "2D   quad 0 x -1.000..1.000 y 0.750..1.000");
    EXPECT_EQ(lines[3], "2D   quad 1 x -0.500..0.000 y -1.000..-0.750");
}

}  // namespace
