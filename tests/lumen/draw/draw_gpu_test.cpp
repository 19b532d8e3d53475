// GX command streams in, pixels out: streams are decoded into a frame
// recorded on Dawn's CPU Vulkan device, and the EFB read back is compared
// with what the stream itself says should be there.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tuple>
#include <vector>

#include "lumen/config.h"
#include "lumen/draw/draw_data.h"
#include "lumen/draw/draw_path.h"
#include "lumen/draw/draw_submission.h"
#include "lumen/draw/gx_pipeline.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/pipeline_cache.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/targets.h"
#include "lumen/gx/command_processor.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/gx_state.h"
#include "lumen/texture/guest_memory.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/texture_cache.h"
#include "tests/lumen/gpu/renderer.h"
#include "tests/lumen/gx_decode.h"
#include "tests/lumen/gx_stream.h"
#include "tests/lumen/log_capture.h"
#include "tests/support/gpu.h"

namespace {

namespace gfx = lumen::gfx;
namespace gx = lumen::gx;
using lumen::test::GxStream;
using lumen::test::decode;
using Rgba = std::array<u8, 4>;

constexpr u32 kWidth = 640;
constexpr u32 kHeight = 480;
constexpr Rgba kClear = {10, 20, 30, 255};

// The quad covers x 160-480 and y 120-360 of the 640 x 480 EFB.
constexpr f32 kQuadHalf = 0.5f;

// The clear colour and depth, then blocking draws, so every pipeline is
// compiled when its pass is encoded.
GxStream frame_setup(u32 clearDepth = 0xFFFFFF)
{
    GxStream s;
    s.bp(0x4F, kClear[3] << 8 | kClear[0]).bp(0x50, kClear[1] << 8 | kClear[2]).bp(0x51, clearDepth);
    s.ext(gx::GX_LUMEN_SET_DRAWS_BLOCKING).put8(1);
    // Position matrix 0 is the identity; an orthographic projection keeps
    // x and y and gives every vertex the depth of its z row.
    s.xf_floats(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    return s;
}

// GX orthographic projection whose depth row puts every vertex at console depth `depth`.
GxStream& projection(GxStream& s, f32 depth)
{
    s.put8(0x10).put16(6).put16(0x1020);
    for (f32 v : {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, depth - 1.0f})
        s.putf(v);
    return s.put32(1);
}

// Vertex format 0: position XYZ f32, texture coordinate 0 ST f32, both
// direct; one stage whose colour is texture map 0.
GxStream& textured_state(GxStream& s)
{
    s.cp(0x50, GX_DIRECT << 9).cp(0x60, GX_DIRECT).cp(0x70, 1 | GX_F32 << 1 | 1 << 21 | GX_F32 << 22);
    s.bp(0x00, 1 | 1 << 4);                             // one texgen, one channel, one stage, no culling
    s.bp(0x28, 0 | 0 << 3 | 1 << 6);                    // stage 0 samples map 0 with coordinate 0
    s.bp(0xC0, 8 | 15 << 4 | 15 << 8 | 15 << 12 | 1 << 19);  // colour = texture colour
    s.xf(0x1040, {5 << 7});                             // coordinate 0 from texture coordinate 0
    return s;
}

// Vertex format 1: position XYZ f32 and colour 0 RGBA8, direct; one stage
// passing the vertex colour through.
GxStream& colored_state(GxStream& s, u32 cull = 0)
{
    s.cp(0x50, GX_DIRECT << 9 | GX_DIRECT << 13).cp(0x71, 1 | GX_F32 << 1 | 1 << 13 | GX_RGBA8 << 14);
    s.bp(0x00, 0 | 1 << 4 | cull << 14);
    s.bp(0x28, 0);
    s.bp(0xC0, 10 | 15 << 4 | 15 << 8 | 15 << 12 | 1 << 19);  // colour = rasterised colour
    s.bp(0xC1, 5 << 4 | 7 << 7 | 7 << 10 | 7 << 13 | 1 << 19);  // alpha = rasterised alpha
    s.xf(0x1009, {1});                                           // one colour channel
    s.xf(0x100E, {1});                                           // colour 0 from the vertex
    s.xf(0x1010, {1});                                           // alpha 0 from the vertex
    return s;
}

void put_colored_vertex(GxStream& s, f32 x, f32 y, const Rgba& color)
{
    s.putf(x).putf(y).putf(0);
    for (u8 c : color)
        s.put8(c);
}

// A quad of the coloured format over the central rectangle.
GxStream& colored_quad(GxStream& s, const Rgba& color)
{
    s.draw(GX_QUADS, 1, 4);
    for (const auto& [x, y] : {std::pair{-kQuadHalf, kQuadHalf}, {kQuadHalf, kQuadHalf}, {kQuadHalf, -kQuadHalf},
                               {-kQuadHalf, -kQuadHalf}})
        put_colored_vertex(s, x, y, color);
    return s;
}

// n triangles' worth of vertices in the coloured format (degenerate ones
// will do: only the recorded draws are looked at).
GxStream& colored_draw(GxStream& s, GXPrimitive primitive, u16 count)
{
    s.draw(primitive, 1, count);
    for (u16 i = 0; i < count; ++i)
        put_colored_vertex(s, f32(i) / 100, 0, {1, 2, 3, 4});
    return s;
}

Rgba texel_color(u32 x, u32 y)
{
    return {u8(40 + 50 * x), u8(30 + 60 * y), u8(200 - 40 * x), 255};
}

// A 4 x 4 texture in the console's RGBA8 format: one 4 x 4 block, the alpha
// and red pairs of its 16 texels, then the green and blue pairs.
std::vector<u8> rgba8_block()
{
    std::vector<u8> bytes(64);
    for (u32 i = 0; i < 16; ++i) {
        const Rgba c = texel_color(i % 4, i / 4);
        bytes[2 * i] = c[3];
        bytes[2 * i + 1] = c[0];
        bytes[32 + 2 * i] = c[1];
        bytes[32 + 2 * i + 1] = c[2];
    }
    return bytes;
}

class DrawPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        lumen::g_config.log_level = LUMEN_LOG_WARNING;
        gx::g_gxState = gx::GXState();
        gx::Sink sink = gx::default_sink();
        gx::texture::connect_sink(sink);
        gx::connect_draw_path(sink);
        gx::set_sink(sink);
        bring_up();
    }
    void TearDown() override
    {
        shut_down();
        gx::set_sink(gx::default_sink());
        gx::texture::set_guest_memory({});
    }

    // The renderer, and the texture unit on its device.
    void bring_up()
    {
        const std::string why = lumen::test::bring_up_renderer({LUMEN_SURFACE_HEADLESS, kWidth, kHeight, 1.0f, nullptr, 0});
        ASSERT_TRUE(why.empty()) << why;
        m_up = true;
        gfx::TextureBackend textures;
        textures.device = lumen::webgpu::g_device;
        gfx::set_texture_backend(textures);
    }
    void shut_down()
    {
        gx::texture::shutdown();
        gfx::set_texture_backend({});
        if (m_up)
            lumen::test::shut_down_renderer();
        m_up = false;
    }

    // State for the frame (the clear colour is taken when it begins), then the frame's own commands.
    static void begin_frame(const GxStream& setup)
    {
        decode(setup);
        ASSERT_TRUE(gfx::begin_frame());
    }

    static void end_frame()
    {
        gfx::finish();
        gfx::end_frame(lumen::test::submit_frame());
        gfx::synchronize();
        gx::fifo::clear_draw_cache();
    }

    static gfx::detail::FramePacket& packet() { return *gfx::detail::recording_packet(); }

    static const gx::DrawData* last_draw() { return gfx::get_last_draw_command<gx::DrawData>(); }

    static std::vector<u16> indices_of(const gx::DrawData& draw)
    {
        std::vector<u16> indices(draw.idxRange.size / 2);
        std::memcpy(indices.data(), packet().indices.data() + draw.idxRange.offset, draw.idxRange.size);
        return indices;
    }

    static std::vector<u8> efb_pixels()
    {
        CpuGpu gpu;
        gpu.instance = lumen::webgpu::g_instance;
        gpu.adapter = lumen::webgpu::g_adapter;
        gpu.device = lumen::webgpu::g_device;
        gpu.queue = lumen::webgpu::g_queue;
        return readPixels(gpu, lumen::webgpu::g_frameBuffer.texture);
    }

    static Rgba pixel(const std::vector<u8>& pixels, u32 x, u32 y)
    {
        const u8* p = pixels.data() + 4 * (y * kWidth + x);
        return {p[0], p[1], p[2], p[3]};
    }

private:
    bool m_up = false;
};

bool within(const Rgba& a, const Rgba& b, int tolerance)
{
    for (int c = 0; c < 4; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > tolerance)
            return false;
    }
    return true;
}

TEST_F(DrawPath, TexturedQuadDecodesIntoOneDrawAndRendersItsTexels)
{
    const std::vector<u8> texels = rgba8_block();
    gx::texture::set_guest_memory(texels);
    GxStream setup = frame_setup();
    projection(setup, 0.5f);
    textured_state(setup);
    setup.ext(gx::GX_LUMEN_LOAD_TEXOBJ).put8(0).put_pointer(texels.data()).put32(4).put32(4).put32(6).put32(0).put8(0);
    setup.put32(77).put32(1);
    begin_frame(setup);

    GxStream stream;
    stream.draw(GX_QUADS, 0, 4);
    const f32 corners[4][4] = {{-kQuadHalf, kQuadHalf, 0, 0}, {kQuadHalf, kQuadHalf, 1, 0},
                               {kQuadHalf, -kQuadHalf, 1, 1}, {-kQuadHalf, -kQuadHalf, 0, 1}};
    for (const auto& v : corners)
        stream.putf(v[0]).putf(v[1]).putf(0).putf(v[2]).putf(v[3]);
    decode(stream);

    ASSERT_EQ(packet().passes.size(), 1u);
    const gfx::detail::RenderPass& pass = packet().passes[0];
    ASSERT_EQ(pass.commands.size(), 3u);  // viewport, scissor, the draw
    const gx::DrawData* draw = last_draw();
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->vtxCount, 4u);
    EXPECT_EQ(draw->idxCount, 6u);
    EXPECT_EQ(draw->instanceCount, 1u);
    EXPECT_EQ(draw->vertRange.size, 80u);
    EXPECT_EQ(indices_of(*draw), (std::vector<u16>{0, 1, 2, 2, 3, 0}));
    EXPECT_NE(draw->bindGroups, 0u);
    EXPECT_TRUE(gfx::pipeline_ready(draw->pipeline));
    const gx::ShaderConfig& config = gx::fifo::draw_cache().config.shaderConfig;
    EXPECT_EQ(config.vertexStride, 20);
    EXPECT_EQ(config.attrs[GX_VA_POS].offset, 0);
    EXPECT_EQ(config.attrs[GX_VA_POS].count, 3);
    EXPECT_EQ(config.attrs[GX_VA_TEX0].offset, 12);
    EXPECT_EQ(config.attrs[GX_VA_TEX0].count, 2);
    EXPECT_EQ(config.attrs[GX_VA_CLR0].type, GX_NONE);
    end_frame();

    // Nearest sampling: each texel covers an 80 x 60 block of the quad. The
    // EFB format has no alpha, so the quad leaves the clear alpha. Every
    // pixel is checked, within 1/255 a channel for the TEV's rounding.
    const std::vector<u8> pixels = efb_pixels();
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    u32 wrong = 0;
    for (u32 y = 0; y < kHeight; ++y) {
        for (u32 x = 0; x < kWidth; ++x) {
            Rgba expected = kClear;
            if (x >= 160 && x < 480 && y >= 120 && y < 360) {
                expected = texel_color((x - 160) / 80, (y - 120) / 60);
                expected[3] = kClear[3];
            }
            const Rgba got = pixel(pixels, x, y);
            if (!within(got, expected, 1) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " "
                              << int(got[2]) << " " << int(got[3]) << ", expected " << int(expected[0]) << " "
                              << int(expected[1]) << " " << int(expected[2]) << " " << int(expected[3]);
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(lumen_get_stats()->drawCount, 1u);
    EXPECT_EQ(lumen_get_stats()->skippedDraws, 0u);
}

TEST_F(DrawPath, AnEmptyFrameIsOneClearingEfbPass)
{
    begin_frame(frame_setup());
    gfx::finish();
    ASSERT_EQ(packet().passes.size(), 1u);
    const gfx::detail::RenderPass& pass = packet().passes[0];
    EXPECT_EQ(pass.name, "EFB");
    EXPECT_TRUE(pass.sealed);
    EXPECT_TRUE(pass.colorAttachments[0].clear);
    EXPECT_TRUE(pass.clearDepth);
    ASSERT_EQ(pass.commands.size(), 2u);
    EXPECT_EQ(pass.commands[0].type, gfx::detail::CommandType::SetViewport);
    EXPECT_EQ(pass.commands[1].type, gfx::detail::CommandType::SetScissor);
    ASSERT_EQ(packet().ops.size(), 1u);
    EXPECT_EQ(packet().ops[0].pass, &pass);
    gfx::end_frame(lumen::test::submit_frame());
    gfx::synchronize();

    const std::vector<u8> pixels = efb_pixels();
    for (const auto& [x, y] : {std::pair{0u, 0u}, {320u, 240u}, {kWidth - 1, kHeight - 1}})
        EXPECT_EQ(pixel(pixels, x, y), kClear) << x << "," << y;
}

TEST_F(DrawPath, MergedTrianglesTurnIndexedWhenAQuadFollows)
{
    GxStream setup = frame_setup();
    colored_state(setup);
    begin_frame(setup);

    GxStream first;
    colored_draw(first, GX_TRIANGLES, 6);
    colored_draw(first, GX_TRIANGLES, 6);
    decode(first);
    const gx::DrawData* draw = last_draw();
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->vtxCount, 12u);
    EXPECT_EQ(draw->idxCount, 0u);
    EXPECT_EQ(draw->idxRange.size, 0u);
    EXPECT_EQ(draw->vertRange.size, 12u * 16);

    GxStream quad;
    colored_draw(quad, GX_QUADS, 4);
    decode(quad);
    ASSERT_EQ(last_draw(), draw);
    EXPECT_EQ(draw->vtxCount, 16u);
    EXPECT_EQ(draw->idxCount, 18u);
    std::vector<u16> expected;
    for (u16 i = 0; i < 12; ++i)
        expected.push_back(i);
    expected.insert(expected.end(), {12, 13, 14, 14, 15, 12});
    EXPECT_EQ(indices_of(*draw), expected);

    // A line never merges, and nothing merges into it.
    GxStream lines;
    colored_draw(lines, GX_LINES, 4);
    colored_draw(lines, GX_TRIANGLES, 3);
    decode(lines);
    EXPECT_EQ(packet().passes[0].commands.size(), 2u + 3u);
    end_frame();
    EXPECT_EQ(lumen_get_stats()->drawCount, 3u);
    EXPECT_EQ(lumen_get_stats()->mergedDrawCount, 2u);
}

TEST_F(DrawPath, MergedDrawsStayWithinSixteenBitIndices)
{
    GxStream setup = frame_setup();
    colored_state(setup);
    begin_frame(setup);
    GxStream stream;
    for (int i = 0; i < 3; ++i)
        colored_draw(stream, GX_QUADS, 30000);
    decode(stream);
    const auto& commands = packet().passes[0].commands;
    ASSERT_EQ(commands.size(), 2u + 2u);
    const gx::DrawData* last = last_draw();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->vtxCount, 30000u);
    end_frame();
    EXPECT_EQ(lumen_get_stats()->mergedDrawCount, 1u);
}

TEST_F(DrawPath, CullAllDropsTrianglesButKeepsLines)
{
    GxStream setup = frame_setup();
    colored_state(setup, 3);
    begin_frame(setup);
    GxStream triangles;
    colored_draw(triangles, GX_TRIANGLES, 3);
    colored_draw(triangles, GX_QUADS, 4);
    decode(triangles);
    EXPECT_EQ(last_draw(), nullptr);
    EXPECT_EQ(packet().passes[0].commands.size(), 2u);

    GxStream lines;
    colored_draw(lines, GX_LINES, 5);
    decode(lines);
    const gx::DrawData* draw = last_draw();
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->instanceCount, 2u);
    EXPECT_EQ(draw->idxCount, 6u);
    EXPECT_EQ(gx::fifo::draw_cache().config.cullMode, 0u);
    EXPECT_EQ(gx::fifo::draw_cache().config.shaderConfig.primitive_kind(), gx::PrimitiveLines);
    end_frame();
}

// The depth attachment holds 1 - the console's depth: the clear depth and
// every comparison are mirrored, so the console's tests keep their meaning.
TEST_F(DrawPath, DepthTestsKeepTheirMeaningOnReversedDepth)
{
    struct Case {
        const char* name;
        u32 func;
        f32 depth;
        bool drawn;
    };
    constexpr u32 kHalf = 0x800000;  // the console's depth 0.5
    const Case kCases[] = {
        {"less, nearer", 1, 0.25f, true},    {"less, farther", 1, 0.75f, false},
        {"greater, nearer", 4, 0.25f, false}, {"greater, farther", 4, 0.75f, true},
        {"lequal, nearer", 3, 0.25f, true},  {"gequal, farther", 6, 0.75f, true},
        {"never", 0, 0.25f, false},          {"always", 7, 0.75f, true},
    };
    const Rgba red = {255, 0, 0, 255};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GxStream setup = frame_setup(kHalf);
        colored_state(setup);
        projection(setup, c.depth);
        setup.bp(0x40, 1 | c.func << 1 | 1 << 4);  // test on, writes on
        begin_frame(setup);
        GxStream stream;
        colored_quad(stream, red);
        decode(stream);
        end_frame();
        const Rgba at = pixel(efb_pixels(), 320, 240);
        EXPECT_EQ(at, c.drawn ? (Rgba{255, 0, 0, kClear[3]}) : kClear);
    }
}

// A frozen draw takes its depth from the plane of the last three vertices
// drawn unfrozen, worked out here by hand: the projection's depth row gives
// stored depths 1 - z, and the viewport maps x and y to 640 x 480 pixels.
TEST_F(DrawPath, ZFreezeTakesOnePlaneFromTheLastUnfrozenTriangle)
{
    GxStream setup = frame_setup();
    colored_state(setup);
    setup.put8(0x10).put16(6).put16(0x1020);
    for (f32 v : {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f})
        setup.putf(v);
    setup.put32(1);
    begin_frame(setup);

    GxStream reference;
    reference.draw(GX_TRIANGLES, 1, 3);
    for (const auto& [x, y, z] : {std::tuple{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.25f}, {-0.5f, 0.5f, 0.75f}})
        reference.putf(x).putf(y).putf(z).put32(0xFFFFFFFF);
    decode(reference);
    const u32 generation = gx::g_gxState.depthPlaneGeneration;

    GxStream frozen;
    frozen.bp(0x00, 0 | 1 << 4 | 1 << 19);
    colored_draw(frozen, GX_TRIANGLES, 3);
    decode(frozen);
    // (160, 360) at 0.5, (480, 360) at 0.75, (160, 120) at 0.25.
    const f32* plane = gx::g_gxState.depthPlane;
    EXPECT_NEAR(plane[0], 0.25 / 320, 1e-7);
    EXPECT_NEAR(plane[1], 0.25 / 240, 1e-7);
    EXPECT_NEAR(plane[2], 0.0, 1e-5);
    EXPECT_EQ(gx::g_gxState.depthPlaneGeneration, generation + 1);
    EXPECT_TRUE(gx::fifo::draw_cache().config.shaderConfig.z_freeze());

    GxStream again;
    colored_draw(again, GX_TRIANGLES, 3);
    decode(again);
    EXPECT_EQ(gx::g_gxState.depthPlaneGeneration, generation + 1);
    end_frame();
}

TEST_F(DrawPath, ClearDrawsWriteTheColourInsideTheirRectangle)
{
    begin_frame(frame_setup());
    gx::g_gxState.drawsBlocking = true;
    gfx::clear::DrawData clear;
    clear.pipeline = gfx::pipeline_ref(gfx::clear::PipelineConfig{gfx::clear::kConfigVersion, true, true, true, 0});
    clear.color[0] = 0.2;
    clear.color[1] = 0.4;
    clear.color[2] = 0.6;
    clear.color[3] = 1.0;
    clear.depth = 0.5f;
    clear.rect = {100, 50, 200, 100};
    gfx::push_draw_command(clear);
    end_frame();

    const std::vector<u8> pixels = efb_pixels();
    EXPECT_EQ(pixel(pixels, 100, 50), (Rgba{51, 102, 153, 255}));
    EXPECT_EQ(pixel(pixels, 299, 149), (Rgba{51, 102, 153, 255}));
    EXPECT_EQ(pixel(pixels, 99, 50), kClear);
    EXPECT_EQ(pixel(pixels, 300, 149), kClear);
    EXPECT_EQ(pixel(pixels, 100, 150), kClear);
}

struct CustomDraws {
    std::vector<std::pair<size_t, u8>> seen;  // payload size and last byte
};

void record_custom_draw(const gfx::DrawContext& context, const wgpu::RenderPassEncoder&, const void* payload,
                        size_t size, void* userData)
{
    auto& draws = *static_cast<CustomDraws*>(userData);
    EXPECT_EQ(context.layout.colorCount, 1u);
    draws.seen.emplace_back(size, size ? static_cast<const u8*>(payload)[size - 1] : 0);
}

TEST_F(DrawPath, CustomDrawsCarryTheirPayloadIntoThePass)
{
    lumen::test::LogCapture log(LUMEN_LOG_WARNING);
    CustomDraws draws;
    const u64 type = gfx::register_draw_type({"test draw", record_custom_draw, &draws});
    std::vector<u8> payload(129);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = u8(i);

    EXPECT_FALSE(gfx::push_custom_draw(type, payload.data(), 128)) << "outside a frame";
    begin_frame(frame_setup());
    struct Case {
        const char* name;
        u64 type;
        const void* payload;
        size_t size;
        bool recorded;
        const char* warning;
    };
    const Case kCases[] = {
        {"a full inline payload", type, payload.data(), 128, true, nullptr},
        {"one byte too many", type, payload.data(), 129, false, "payload size 129 exceeds inline payload size 128"},
        {"no payload", type, nullptr, 0, true, nullptr},
        {"a size without a payload", type, nullptr, 4, false, "non-zero payload size with null payload"},
        {"type 0", 0, payload.data(), 4, false, "invalid draw type"},
        {"an unregistered type", type + 1, payload.data(), 4, false, "unregistered draw type"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(gfx::push_custom_draw(c.type, c.payload, c.size), c.recorded);
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning));
        }
    }
    end_frame();
    EXPECT_EQ(draws.seen, (std::vector<std::pair<size_t, u8>>{{128, 127}, {0, 0}}));
    EXPECT_EQ(lumen_get_stats()->drawCount, 2u);
    gfx::unregister_draw_type(type);
}

// The draw path keeps pipeline ids, bind groups and uniform ranges from draw
// to draw; after the renderer is shut down and brought up again, the same
// state must still draw.
TEST_F(DrawPath, ARestartedRendererRebuildsWhatDrawsKept)
{
    const Rgba green = {0, 255, 0, 255};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        GxStream setup = frame_setup();
        if (run == 0) {
            colored_state(setup);
            projection(setup, 0.5f);
        }
        begin_frame(setup);
        GxStream stream;
        colored_quad(stream, green);
        decode(stream);
        end_frame();
        EXPECT_EQ(pixel(efb_pixels(), 320, 240), green);
        if (run == 0) {
            shut_down();
            bring_up();
        }
    }
}

// A builder whose shader does not compile, as a broken generated shader
// would; like the GX builder it makes no pipeline from such a module.
gfx::CompiledPipeline broken_build(const gfx::PipelineConfigVariant&, const gfx::RenderTargetLayout&)
{
    wgpu::ShaderSourceWGSL wgsl;
    wgsl.code = "@vertex fn vs_main() -> @builtin(position) vec4f { return undefined_name; }";
    wgpu::ShaderModuleDescriptor desc;
    desc.nextInChain = &wgsl;
    lumen::webgpu::g_device.CreateShaderModule(&desc);
    return {};
}

// Device errors end the program once the renderer runs; one raised while a
// pipeline is built is caught instead, and the pipeline is kept as failed.
TEST_F(DrawPath, APipelineTheDeviceRefusesIsMarkedFailedOnce)
{
    lumen::test::LogCapture log(LUMEN_LOG_WARNING);
    const gfx::PipelineConfigVariant config = gfx::clear::PipelineConfig{gfx::clear::kConfigVersion, true, false, false, 7};
    const gfx::RenderTargetLayout layout = gfx::scene_render_target_layout();
    const u64 id = gfx::find_pipeline(config, broken_build, layout, true);
    EXPECT_FALSE(gfx::pipeline_ready(id));
    gfx::CompiledPipeline compiled;
    EXPECT_FALSE(gfx::get_pipeline(id, compiled));
    EXPECT_EQ(gfx::find_pipeline(config, broken_build, layout, true), id);
    EXPECT_EQ(log.count(LUMEN_LOG_ERROR), 1u);
    EXPECT_TRUE(log.contains("could not be created"));
    EXPECT_EQ(lumen_get_stats()->createdPipelines, 0u);
}

}  // namespace
