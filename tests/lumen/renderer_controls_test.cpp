// The renderer controls: what each stores for the values it is given, and
// that a control waits for the commands written before it.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "lumen/draw/draw_submission.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/stream_requests.h"
#include "lumen/lumen.h"
#include "lumen/texture/texture_backend.h"
#include "tests/lumen/gx/gx_fixture.h"

namespace {

using namespace lumen::gx;
using lumen::test::GxStream;

// The NaN and infinity cases feed a setter values that a plain lower and upper bound check may let
// through or push to the wrong end.
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInfinity = std::numeric_limits<f32>::infinity();

// Runs the command FIFO in deferred mode on top of the base fixture. The cleanup puts back two
// plain globals that the setters under test change.
class RendererControls : public lumen::test::GxTest {
protected:
    void SetUp() override
    {
        // The FIFO goes up after the base fixture and comes down before it, so it is running just
        // while the fixture beneath it is set up.
        GxTest::SetUp();
        fifo::init(fifo::Deferred);
    }
    void TearDown() override
    {
        fifo::shutdown();
        // The table test ends with 16 here and 2 in the uber mode; left alone, later tests in the
        // same process would start from those values.
        lumen::gfx::g_forcedAnisotropy = 1;
        g_uberMode = 0;
        GxTest::TearDown();
    }
};

TEST_F(RendererControls, ValuesAreClampedToWhatTheRendererUses)
{
    // Every getter returns f32 so that float, integer and global settings fit one table. The
    // integers expected here are small enough for a float to hold exactly.
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<f32()> stored;
        f32 expected;
    };
    // The getters read the setting when they are called, which is after the setter has run, so
    // nothing is captured at this point.
    const auto colorCorrection = [] { return state().colorCorrection; };
    const auto xfbScale = [] { return state().xfbScaleX; };
    const auto anisotropy = [] { return f32(lumen::gfx::g_forcedAnisotropy); };
    const auto uberMode = [] { return f32(g_uberMode); };
    const auto windowSide = [] { return f32(state().hudWindowSide); };
    // Out-of-range values do not all go to the nearest bound. Infinite colour correction becomes
    // 0, not 2; an XFB scale that is zero, negative or infinite becomes 1, while 0.9 is kept;
    // anisotropy -1 ends at the maximum of 16, just as 64 does.
    const Case kCases[] = {
        {"colour correction 5", [] { LumenSetColorCorrection(5); }, colorCorrection, 2},
        {"colour correction -1", [] { LumenSetColorCorrection(-1); }, colorCorrection, 0},
        {"colour correction NaN", [] { LumenSetColorCorrection(kNaN); }, colorCorrection, 0},
        {"colour correction infinity", [] { LumenSetColorCorrection(kInfinity); }, colorCorrection, 0},
        {"colour correction 1.5", [] { LumenSetColorCorrection(1.5f); }, colorCorrection, 1.5f},
        {"XFB scale 0", [] { LumenSetXfbScaleX(0); }, xfbScale, 1},
        {"XFB scale -2", [] { LumenSetXfbScaleX(-2); }, xfbScale, 1},
        {"XFB scale infinity", [] { LumenSetXfbScaleX(kInfinity); }, xfbScale, 1},
        {"XFB scale 0.9", [] { LumenSetXfbScaleX(0.9f); }, xfbScale, 0.9f},
        {"anisotropy 0", [] { LumenSetForcedAnisotropy(0); }, anisotropy, 1},
        {"anisotropy 8", [] { LumenSetForcedAnisotropy(8); }, anisotropy, 8},
        {"anisotropy 64", [] { LumenSetForcedAnisotropy(64); }, anisotropy, 16},
        {"anisotropy -1", [] { LumenSetForcedAnisotropy(-1); }, anisotropy, 16},
        {"uber mode -3", [] { LumenSetUberShaders(-3); }, uberMode, 0},
        {"uber mode 1", [] { LumenSetUberShaders(1); }, uberMode, 1},
        {"uber mode 7", [] { LumenSetUberShaders(7); }, uberMode, 2},
        {"window side -5", [] { LumenSetHudWindowSide(-5); }, windowSide, -1},
        {"window side 0", [] { LumenSetHudWindowSide(0); }, windowSide, 0},
        {"window side 3", [] { LumenSetHudWindowSide(3); }, windowSide, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.set();
        EXPECT_EQ(c.stored(), c.expected);
    }
}

TEST_F(RendererControls, EveryUberModeCallMarksThePipelineDirty)
{
    // The second 2 repeats the mode already set, so the flag has to be raised even when the value
    // does not change.
    for (int mode : {2, 2, 0}) {
        SCOPED_TRACE(mode);
        // Cleared before each call, so the flag checked below can come from this call alone. The
        // equality also rules out extra flags.
        state().dirty = 0;
        LumenSetUberShaders(mode);
        EXPECT_EQ(state().dirty, DirtyPipeline);
    }
}

TEST_F(RendererControls, WidenedAspectsKeepAtMostEight)
{
    struct Case {
        const char* name;
        u32 from;  // the first value passed
        unsigned count;
        u32 stored;
        f32 first, eighth;  // entries 0 and 7 afterwards
    };
    // The rows share the state and depend on their order. The first stores 1 to 8, the second
    // overwrites entry 0 with 9 (aspects[8]) and leaves entry 7 at 8, and the third changes the
    // count but no entry.
    const Case kCases[] = {
        {"twelve", 0, 12, 8, 1, 8},
        {"three", 8, 3, 3, 9, 8},  // the entries past the count keep their values
        {"none", 0, 0, 0, 9, 8},
    };
    const f32 aspects[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LumenSetWidenedAspects(aspects + c.from, c.count);
        EXPECT_EQ(state().widenedAspectCount, c.stored);
        EXPECT_EQ(state().widenedAspects[0], c.first);
        EXPECT_EQ(state().widenedAspects[7], c.eighth);
    }
    // A null list is treated as empty whatever count comes with it, and the refused count appears
    // in the log.
    LumenSetWidenedAspects(nullptr, 4);
    EXPECT_EQ(state().widenedAspectCount, 0u);
    EXPECT_TRUE(log.contains("LumenSetWidenedAspects: no list for 4 aspects; none kept"));
}

// Draws written before a control decode with the old value, later ones with
// the new value, whichever thread decodes them.
TEST_F(RendererControls, AControlWaitsForTheDrawsWrittenBeforeIt)
{
    // Static, so the sink's lambda can use it without a capture. It therefore outlives each mode's
    // pass and is cleared at the start of the next.
    static std::vector<u8> seen;
    Sink s = sink();
    // Records the setting as it stands when the draw is decoded, not when its bytes are written.
    s.draw = [](const DrawCall&) { seen.push_back(state().noLetterbox); };
    set_sink(s);

    // Position is direct, two floats a vertex, so three vertices need the six zeros below. The
    // stream carries its own register writes and can be repeated as it is.
    GxStream draw;
    draw.cp(0x50, GX_DIRECT << 9).cp(0x70, GX_POS_XY | GX_F32 << 1);
    draw.draw(GX_TRIANGLES, 0, 3);
    for (int i = 0; i < 6; ++i)
        draw.putf(0);
    const auto write = [&] { fifo::write_data(draw.data(), draw.size()); };

    for (fifo::ProcessingMode mode : {fifo::Deferred, fifo::Eager, fifo::Threaded}) {
        SCOPED_TRACE(int(mode));
        // Ends the FIFO left by SetUp or by the previous mode before another mode is started.
        fifo::shutdown();
        fifo::init(mode);
        fifo::begin_frame();
        seen.clear();
        write();
        fifo::publish();
        write();
        // One draw is published and one is still unpublished here. Both must be decoded with the
        // old 0 before the setter stores 1, hence two entries straight afterwards without a sync.
        LumenSetNoLetterbox(true);
        EXPECT_EQ(seen, (std::vector<u8>{0, 0}));
        write();
        fifo::publish();
        LumenSetNoLetterbox(false);
        write();
        // The last draw has no control after it to force it through, so the sync does that before
        // the list is read.
        LumenGXSync();
        EXPECT_EQ(seen, (std::vector<u8>{0, 0, 1, 0}));
        fifo::end_frame();
    }
}

// The frame-buffer requests are handed on at once (published), the others
// with the next drain.
TEST_F(RendererControls, StreamRequestsReachTheDecoder)
{
    fifo::shutdown();
    fifo::init(fifo::Eager);
    fifo::begin_frame();
    Sink s = sink();
    s.begin_offscreen = [](u32 width, u32 height) { note(fmt::format("begin_offscreen {} {}", width, height)); };
    s.end_offscreen = [] { note("end_offscreen"); };
    set_sink(s);

    GXCreateFrameBuffer(320, 240);
    // No sync comes before this check: the request itself has to get the commands to the decoder.
    EXPECT_EQ(calls(), (std::vector<std::string>{"begin_offscreen 320 240"}));
    GXRestoreFrameBuffer();
    EXPECT_EQ(calls().size(), 2u);
    LumenSetDrawsBlocking(0x101);
    GXClear(true, false, true, {1, 2, 3, 4}, 0xABCDEF);
    GXClearSubrect(false, true, false, {5, 6, 7, 8}, 7, 10, 20, 30, 40);
    // The three requests above are still queued, so neither the call list nor the flag has moved
    // until the sync.
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_FALSE(state().drawsBlocking);
    LumenGXSync();
    EXPECT_TRUE(state().drawsBlocking);
    // The list also fixes the order of the clears and the mapping of their arguments: colour,
    // alpha and depth flags, then the colour bytes and the depth in hexadecimal.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "begin_offscreen 320 240",
                           "end_offscreen",
                           "clear_efb 0 0 0 0 whole=true c=true a=false z=true 01020304 abcdef",
                           "clear_efb 10 20 30 40 whole=false c=false a=true z=false 05060708 7",
                       }));
    fifo::end_frame();
}

}  // namespace
