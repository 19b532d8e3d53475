/*
 * Checks how viewports and scissors given in the 640 x 480 logical frame land on a render target,
 * when the dirty flag is raised, and how a policy request reaches the state. The fixture's sink
 * reports s_target and s_offscreen, so a test changes the target by assigning them before it calls
 * the mapping. The last test instead sends already mapped values through the fifo and reads the
 * state after draining it.
 */
#include "lumen/gx/viewport.h"

#include "lumen/gx/fifo.h"
#include "lumen/window.h"
#include "tests/lumen/gx/gx_fixture.h"

namespace {

using namespace lumen::gx;
using lumen::gfx::ClipRect;
using lumen::webgpu::Viewport;

// The sink's lambdas capture nothing and read these at each call, so an assignment takes effect
// without installing the sink again. They outlive a test, hence the reset in SetUp.
lumen::Extent s_target{640, 480};
bool s_offscreen = false;

class Viewports : public lumen::test::GxTest {
protected:
    void SetUp() override
    {
        GxTest::SetUp();
        s_target = {640, 480};
        s_offscreen = false;
        // Starts from the sink the base SetUp left, so its other callbacks stay in place.
        Sink s = sink();
        s.render_target_size = [] { return s_target; };
        s.is_offscreen = [] { return s_offscreen; };
        set_sink(s);
    }
};

TEST_F(Viewports, ViewportMapping)
{
    struct Case {
        const char* name;
        lumen::Extent target;
        s32 policy;
        u8 anchoring;
        bool offscreen;
        Viewport in, out;
    };
    // At 1280 x 720 the scales are 2 across and 1.5 down. The radar uses 1.5 both ways about a
    // fixed logical x: 512 when anchored gives 1024 - 204 = 820, 256 when centred gives 512 + 180
    // = 692. Offscreen the target is itself the logical frame, so the input comes back unchanged.
    const Case kCases[] = {
        {"stretch to 720p", {1280, 720}, 0, 0, false, {0, 0, 640, 480, 0, 1}, {0, 0, 1280, 720, 0, 1}},
        {"native policy", {1280, 720}, 2, 0, false, {10, 20, 300, 200, 0, 1}, {10, 20, 300, 200, 0, 1}},
        {"radar anchored right", {1280, 720}, 0, 1, false, {376, 30, 120, 104, 0, 1},
         {2 * 512 + (376 - 512) * 1.5f, 45, 180, 156, 0, 1}},
        {"radar centred", {1280, 720}, 0, 0, false, {376, 30, 120, 104, 0, 1},
         {2 * 256 + (376 - 256) * 1.5f, 45, 180, 156, 0, 1}},
        {"radar offscreen stretches", {1280, 720}, 0, 1, true, {376, 30, 120, 104, 0, 1}, {376, 30, 120, 104, 0, 1}},
        {"radar on a 4:3 target", {960, 720}, 0, 1, false, {378, 32.4f, 56, 48, 0, 1}, {567, 48.6f, 84, 72, 0, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_target = c.target;
        s_offscreen = c.offscreen;
        // Written straight into the state, so it holds at once without an update().
        state().viewportPolicy = c.policy;
        state().hudAnchoring = c.anchoring;
        const Viewport v = map_logical_viewport(c.in);
        EXPECT_FLOAT_EQ(v.left, c.out.left);
        EXPECT_FLOAT_EQ(v.top, c.out.top);
        EXPECT_FLOAT_EQ(v.width, c.out.width);
        EXPECT_FLOAT_EQ(v.height, c.out.height);
        EXPECT_EQ(v.near, c.out.near);
        EXPECT_EQ(v.far, c.out.far);
    }
}

TEST_F(Viewports, ScissorMapping)
{
    struct Case {
        const char* name;
        lumen::Extent target;
        ClipRect in, out;
    };
    // Edges are scaled, then rounded outwards: on 1000 x 700, x 1 to 2 becomes 1.56 to 3.125,
    // which widens to 1 to 4, a width of 3. Clamping cuts the right edge from 1400 to 1280,
    // leaving 80.
    const Case kCases[] = {
        {"stretch", {1280, 720}, {10, 10, 100, 50}, {20, 15, 200, 75}},
        {"clamped to the target", {1280, 720}, {600, -10, 100, 600}, {1200, 0, 80, 720}},
        {"zero width stays zero", {1280, 720}, {100, 100, 0, 10}, {200, 150, 0, 15}},
        {"rounded outwards", {1000, 700}, {1, 1, 1, 1}, {1, 1, 3, 2}},
        {"radar keeps its shape", {1280, 720}, {376, 30, 120, 104}, {692, 45, 180, 156}},
        {"zero-sized target passes through", {0, 720}, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    state().hudAnchoring = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_target = c.target;
        EXPECT_EQ(map_logical_scissor(c.in), c.out);
    }
}

TEST_F(Viewports, DirtyOnlyWhenTheMappedViewportChanges)
{
    set_logical_viewport({0, 0, 640, 480, 0, 1});
    // Clears what the first call may have raised, so the checks below see the later calls alone.
    state().dirty = 0;
    set_logical_viewport({0, 10, 640, 480, 0, 1});
    EXPECT_EQ(state().dirty, 0);  // only the top moved
    set_logical_viewport({0, 10, 640, 480, 0, 0.5f});
    EXPECT_EQ(state().dirty, DirtyUniforms);
    EXPECT_EQ(state().renderViewport, (Viewport{0, 10, 640, 480, 0, 0.5f}));
    EXPECT_EQ(calls().back(), "viewport 0 10 640 480 0 0.5");

    set_logical_scissor({0, 0, 320, 240});
    EXPECT_EQ(state().scissorChanged, 1);
    EXPECT_EQ(state().renderScissor, (ClipRect{0, 0, 320, 240}));
}

bool s_fit = true;
int s_fitCalls = 0;

TEST_F(Viewports, PolicyIsTakenAtTheFrameStart)
{
    lumen::window::Calls calls;
    calls.set_frame_buffer_aspect_fit = [](bool fit) {
        s_fit = fit;
        ++s_fitCalls;
    };
    lumen::window::install(calls);
    update();
    EXPECT_EQ(s_fitCalls, 0);
    // Two requests before one update: the later one wins, and the state keeps its old value until
    // then.
    set_viewport_policy(LUMEN_VIEWPORT_NATIVE);
    set_viewport_policy(LUMEN_VIEWPORT_STRETCH);
    EXPECT_EQ(state().viewportPolicy, 0);
    update();
    EXPECT_EQ(state().viewportPolicy, 1);
    EXPECT_FALSE(s_fit);
    set_viewport_policy(LUMEN_VIEWPORT_FIT);
    // The second update has no new request and must not call the window again, so the total stays
    // at 2.
    update();
    update();
    EXPECT_TRUE(s_fit);
    EXPECT_EQ(s_fitCalls, 2);
    // Removes the callback so that it does not stay installed for later tests.
    lumen::window::install({});
}

TEST_F(Viewports, OffscreenPassesAreTheirOwnLogicalFrame)
{
    s_target = {256, 256};
    // Onscreen, the logical frame stays 640 x 480 whatever the target's size.
    EXPECT_EQ(logical_fb_size(), (lumen::Extent{640, 480}));
    s_offscreen = true;
    EXPECT_EQ(logical_fb_size(), (lumen::Extent{256, 256}));
    EXPECT_EQ(map_logical_scissor({0, 0, 128, 128}), (ClipRect{0, 0, 128, 128}));
}

}  // namespace

namespace {

TEST_F(Viewports, HostExtensionsTravelThroughTheFifo)
{
    fifo::init(fifo::Deferred);
    GXSetViewportRender(1, 2, 300, 200, 0.25f, 0.75f);
    GXSetScissorRender(-4, 5, 60, 70);
    float matrix[16];
    // Each element differs, so a transposed matrix would show: row 1, column 2 is element 6, which
    // holds 3.0, while element 9 holds 4.5.
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i) / 2;
    GXSetProjectionFull(matrix);
    GX2SetPolygonOffset(1, 2, 3, 4, 5);
    fifo::drain();
    EXPECT_EQ(state().renderViewport, (Viewport{1, 2, 300, 200, 0.25f, 0.75f}));
    // The negative left edge survives: this path does not clamp as map_logical_scissor does.
    EXPECT_EQ(state().renderScissor, (ClipRect{-4, 5, 60, 70}));
    EXPECT_EQ(state().projection[1][2], 3.0f);
    EXPECT_EQ(state().polygonOffset[4], 5.0f);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
