// A texture pack on screen: the renderer up in a window on the test's own X
// server, four console textures drawn by a GX command stream as four quads,
// and a pack of real files made here (BC1 with its mip chain, BC3, BC7 with
// part of its chain, a PNG with a separate mip file) replacing them. The
// window's pixels show the pack's colours, and the console's own again when
// the priority floor hides the pack.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lumen/config.h"
#include "lumen/gpu/render_worker.h"
#include "lumen/gx/command_stream.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/lumen.h"
#include "lumen/texture/guest_memory.h"
#include "lumen/texture/replacement/replacement_directory.h"
#include "lumen/texture/replacement/replacement_key.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "tests/lumen/gpu/x_window.h"
#include "tests/lumen/gx_stream.h"
#include "tests/lumen/texture/pack_files.h"
#include "tests/support/display.h"
#include "tests/support/gpu.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::GxStream;

constexpr u32 kWidth = 640;
constexpr u32 kHeight = 480;

unsigned long x_window_of(SDL_Window* window)
{
    const SDL_PropertiesID properties = SDL_GetWindowProperties(window);
    return static_cast<unsigned long>(SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
}

bool near_colour(unsigned long actual, unsigned long expected, int tolerance = 2)
{
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(int(actual >> shift & 0xFF) - int(expected >> shift & 0xFF)) > tolerance)
            return false;
    }
    return true;
}

// One quad of the pack, in a quarter of the window: its console texture
// (16x16 RGB565 of one colour: smaller single-colour textures are never
// replaced) and the window pixel at its centre.
struct Quad {
    f32 x, y;  // centre, in clip space
    u16 consoleColour;
    int windowX, windowY;
};

constexpr Quad kQuads[4] = {
    {-0.5f, 0.5f, 0x8410, 160, 120},
    {0.5f, 0.5f, 0x4208, 480, 120},
    {-0.5f, -0.5f, 0xC618, 160, 360},
    {0.5f, -0.5f, 0x2104, 480, 360},
};

// The stream of one frame: the identity position matrix, an orthographic
// projection, one stage showing texture map 0, and each quad with its
// texture object loaded into map 0.
GxStream frame_stream(const u8* const (&textures)[4])
{
    GxStream s;
    s.bp(0x4F, 0xFF00).bp(0x50, 0x0000).bp(0x51, 0xFFFFFF);
    s.ext(gx::GX_LUMEN_SET_DRAWS_BLOCKING).put8(1);
    s.xf_floats(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    s.put8(0x10).put16(6).put16(0x1020);
    for (f32 v : {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, -0.5f})
        s.putf(v);
    s.put32(1);
    s.cp(0x50, GX_DIRECT << 9).cp(0x60, GX_DIRECT).cp(0x70, 1 | GX_F32 << 1 | 1 << 21 | GX_F32 << 22);
    s.bp(0x00, 1 | 1 << 4);
    s.bp(0x28, 0 | 0 << 3 | 1 << 6);
    s.bp(0xC0, 8 | 15 << 4 | 15 << 8 | 15 << 12 | 1 << 19);
    s.xf(0x1040, {5 << 7});
    for (u32 i = 0; i < 4; ++i) {
        s.ext(gx::GX_LUMEN_LOAD_TEXOBJ).put8(0).put_pointer(textures[i]).put32(16).put32(16).put32(GX_TF_RGB565);
        s.put32(0).put8(0).put32(100 + i).put32(1);
        s.draw(GX_QUADS, 0, 4);
        const f32 h = 0.4f;
        const f32 corners[4][4] = {{-h, h, 0, 0}, {h, h, 1, 0}, {h, -h, 1, 1}, {-h, -h, 0, 1}};
        for (const auto& c : corners)
            s.putf(kQuads[i].x + c[0]).putf(kQuads[i].y + c[1]).putf(0).putf(c[2]).putf(c[3]);
    }
    return s;
}

unsigned long rgb565_on_screen(u16 c)
{
    const u32 r = (c >> 11) & 0x1F;
    const u32 g = (c >> 5) & 0x3F;
    const u32 b = c & 0x1F;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

class TexturePackOnScreen : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
        makeTestInstance();  // shows the Vulkan loader only the CPU driver
        m_saved = g_config;
        m_cache = (m_scratch.path() / "cache").string();
        m_config.app_name = "Quellbrook";
        m_config.config_path = m_cache.c_str();
        m_config.cache_path = m_cache.c_str();
        m_config.allow_cpu_adapter = true;
        m_config.log_level = LUMEN_LOG_WARNING;
        m_config.fifo_mode = 1;
        m_config.surface.type = LUMEN_SURFACE_SDL_WINDOW;
        m_config.window_width = kWidth;
        m_config.window_height = kHeight;
        gx::g_gxState = gx::GXState();
        m_result = lumen_initialize(0, nullptr, &m_config);
        m_up = true;
        gx::texture::set_guest_memory(m_arena);
    }
    void TearDown() override
    {
        if (m_up)
            lumen_shutdown();
        gx::texture::set_guest_memory({});
        texture::set_replacement_priority_floor(texture::kLowestPriorityFloor);
        g_config = m_saved;
    }

    // Frames until every quad's centre shows its colour in the window, or
    // about five seconds have passed.
    bool show_until(const u8* const (&textures)[4], const unsigned long (&colours)[4])
    {
        const unsigned long window = x_window_of(m_result.window);
        const GxStream stream = frame_stream(textures);
        for (int frame = 0; frame < 500; ++frame) {
            lumen_update();
            if (lumen_begin_frame()) {
                gx::fifo::write_data(stream.data(), stream.size());
                lumen_end_frame();
                gfx::render_worker::synchronize();
            }
            bool all = true;
            for (u32 i = 0; i < 4; ++i) {
                m_seen[i] = readWindowPixel(m_reader.display(), window, kQuads[i].windowX, kQuads[i].windowY);
                all &= near_colour(m_seen[i], colours[i]);
            }
            if (all)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::string seen() const
    {
        return fmt::format("{:06x} {:06x} {:06x} {:06x}", m_seen[0], m_seen[1], m_seen[2], m_seen[3]);
    }

    test::ScratchFolder m_scratch;
    std::vector<u8> m_arena = std::vector<u8>(1 << 16);
    test::XWindow m_reader{1, 1};
    LumenStartupConfig m_config{};
    LumenStartupResult m_result{};
    std::string m_cache;
    unsigned long m_seen[4] = {};

private:
    LumenStartupConfig m_saved{};
    bool m_up = false;
};

TEST_F(TexturePackOnScreen, PackTexturesReplaceTheConsoleTexturesInTheWindow)
{
    const u8* textures[4];
    unsigned long console[4];
    for (u32 i = 0; i < 4; ++i) {
        u8* at = m_arena.data() + 0x1000 + i * 0x200;
        for (u32 t = 0; t < 256; ++t) {
            at[2 * t] = u8(kQuads[i].consoleColour >> 8);
            at[2 * t + 1] = u8(kQuads[i].consoleColour);
        }
        textures[i] = at;
        console[i] = rgb565_on_screen(kQuads[i].consoleColour);
    }
    ASSERT_TRUE(show_until(textures, console)) << "the console's textures: " << seen();

    // The pack, named after the keys of the four texture objects.
    auto file = [&](u32 i, const char* extension) {
        gx::TexMapState o;
        o.data = textures[i];
        o.width = 16;
        o.height = 16;
        o.format = GX_TF_RGB565;
        std::string name =
            gfx::texture_replacement::build_texture_replacement_name(gfx::texture_replacement::build_source_key(o));
        return m_scratch.path() / "pack" / name.replace(name.size() - 4, 4, extension);
    };
    Bytes bc1;
    const u16 kLevels[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    for (u32 level = 0; level < 8; ++level) {
        const Bytes block = test::bc1_block(kLevels[std::min(level, 3u)]);
        const Bytes blocks = test::repeat(block, test::blocks_of(128 >> level, 128 >> level));
        bc1.insert(bc1.end(), blocks.begin(), blocks.end());
    }
    test::write_bytes(file(0, ".dds"), test::dds_file(test::dds_fields(128, 128, 8, "DXT1"), bc1));
    const Bytes bc3 = test::repeat(test::bc3_block(0x001F, 0x80), 16);
    test::write_bytes(file(1, ".dds"), test::dds_file(test::dds_fields(16, 16, 1, "DXT5"), bc3));
    Bytes bc7 = test::repeat(test::bc7_block({0x21, 0xC1, 0x61, 0xFF}), 64);
    const Bytes bc7Level1 = test::repeat(test::bc7_block({0x81, 0x41, 0x11, 0xFF}), 16);
    bc7.insert(bc7.end(), bc7Level1.begin(), bc7Level1.end());
    test::write_bytes(file(2, ".dds"), test::dds_file(test::dds_fields(32, 32, 2, "DX10", 98), bc7));
    const std::filesystem::path png = file(3, ".png");
    test::write_bytes(png, test::png_rgba(16, 16, {12, 34, 56, 255}));
    std::filesystem::path mip = png;
    mip.replace_filename(png.stem().string() + "_mip1.png");
    test::write_bytes(mip, test::png_rgba(8, 8, {90, 80, 70, 255}));

    const texture::ReplacementGroup group = texture::load_replacement_directory(m_scratch.path() / "pack", {});
    ASSERT_EQ(group.size(), 4u);
    const unsigned long replaced[4] = {0xFF0000, 0x0000FF, 0x21C161, 0x0C2238};
    EXPECT_TRUE(show_until(textures, replaced)) << "the pack's textures: " << seen();

    texture::set_replacement_priority_floor(1);
    EXPECT_TRUE(show_until(textures, console)) << "hidden by the floor: " << seen();
    texture::set_replacement_priority_floor(texture::kLowestPriorityFloor);
    EXPECT_TRUE(show_until(textures, replaced)) << "shown again: " << seen();
}

}  // namespace
}  // namespace lumen
