// The entry points on the CPU Vulkan adapter under the test's own X server:
// start-up on each kind of surface, the frame bracket, ImGui drawn over the
// picture in a real window, and the pause test with the X server's focus.
#include "lumen/lumen.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lumen/config.h"
#include "lumen/draw/gx_pipeline.h"
#include "lumen/draw/pipeline_config.h"
#include "lumen/gpu/pipeline_cache.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/render_worker.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/imgui/imgui.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/window/sdl_window.h"
#include "tests/lumen/gpu/cache_folder.h"
#include "tests/lumen/gpu/x_window.h"
#include "tests/lumen/window/event_list.h"
#include "tests/lumen/window/x_focus.h"
#include "tests/support/display.h"
#include "tests/support/gpu.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;
using test::records;
using test::types;
using test::XWindow;

// Packed as 0xRRGGBB: 0.2, 0.6 and 0.4 of 255 are 51, 153 and 102, which are 0x33, 0x99 and 0x66.
constexpr unsigned long kBoxColour = 0x339966;  // ImVec4(0.2, 0.6, 0.4, 1)

// Channel by channel within the tolerance.
bool near_colour(unsigned long actual, unsigned long expected, int tolerance = 3)
{
    // Shifts 0, 8 and 16 take blue, green and red in turn, so bits above the 24 colour bits have
    // no say. The channels are widened to int first, because the difference may be negative.
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int(actual >> shift & 0xFF);
        const int e = int(expected >> shift & 0xFF);
        if (std::abs(a - e) > tolerance)
            return false;
    }
    return true;
}

// Gives the X11 number of an SDL window so that the test's own X connection can read its pixels or
// move the focus to it. The result is 0 when SDL holds no such property for the window.
unsigned long x_window_of(SDL_Window* window)
{
    const SDL_PropertiesID properties = SDL_GetWindowProperties(window);
    return static_cast<unsigned long>(SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
}

// A BP write of a Z mode whose compare function is `func`: decoded, it shows
// in the GX state.
void write_z_mode(u32 func)
{
    // These writes only queue bytes; depthFunc changes once the FIFO is decoded. The function sits
    // above bit 0, which stays set: for func 5 the word is 0x40000001 | 10, or 0x4000000B.
    gx::fifo::write_u8(0x61);
    gx::fifo::write_u32(0x40000001 | func << 1);
}

// SetUp only prepares m_config and starts nothing, so a test first changes the fields it cares
// about and then calls start(). TearDown shuts down whatever is still running.
class Renderer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
        makeTestInstance();  // shows the Vulkan loader only the CPU driver
        // Start-up writes to the global g_config, so its earlier value is kept here for TearDown
        // to put back.
        m_saved = g_config;
        // The folder carries the test's name, which keeps one test's caches out of another's. It
        // is not emptied here, so files of an earlier run may still be in it.
        m_folder = testing::TempDir() + "lumen-" + testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(m_folder);
        m_config.app_name = "Quellbrook";
        // Both paths point into the buffer of m_folder, so the string must not be changed while
        // m_config is in use.
        m_config.config_path = m_folder.c_str();
        m_config.cache_path = m_folder.c_str();
        m_config.allow_cpu_adapter = true;
        m_config.log_level = LUMEN_LOG_WARNING;
        m_config.fifo_mode = 1;
        m_config.surface.type = LUMEN_SURFACE_SDL_WINDOW;
        m_config.window_width = 640;
        m_config.window_height = 480;
        // The GX state is global and tests write a compare function and a vertex descriptor into
        // it; a fresh one keeps those from reaching the next test.
        gx::g_gxState = gx::GXState();
    }
    void TearDown() override
    {
        // stop() clears m_up, so a test that has already shut down does not do it a second time
        // here. The saved config returns only after the shutdown, which therefore still runs with
        // the config under test.
        if (m_up)
            lumen_shutdown();
        g_config = m_saved;
    }

    void stop()
    {
        lumen_shutdown();
        m_up = false;
    }

    // May be called again after stop(), as the pipeline cache test does. Changes to m_config have
    // to come before this call.
    void start()
    {
        m_result = lumen_initialize(0, nullptr, &m_config);
        m_up = true;
    }

    // One frame with the ImGui calls of `draw`; false when the frame was refused.
    static bool frame(void (*draw)() = nullptr)
    {
        // The order is that of an application's loop: events first, then the frame. A refused
        // frame returns before lumen_end_frame(), because no frame was opened that could be ended.
        lumen_update();
        if (!lumen_begin_frame())
            return false;
        if (draw)
            draw();
        lumen_end_frame();
        // The frame is finished on the render worker. Waiting for it here lets the caller look at
        // window pixels and the present status as soon as this returns.
        gfx::render_worker::synchronize();
        return true;
    }

    LumenStartupConfig m_config{};
    LumenStartupResult m_result{};
    std::string m_folder;
    XWindow m_reader{1, 1};  // a connection of the test's own to the X server

private:
    LumenStartupConfig m_saved{};
    bool m_up = false;
};

// Leaves the name and both folders null to reach the defaults, and checks that a headless start
// needs none of SDL's subsystems.
TEST_F(Renderer, HeadlessStartsNoSdlAndNoGamepads)
{
    const std::string data = m_folder + "/data";
    // The default folders are looked up below this variable, so the start writes into the test's
    // folder and not into the user's own data. It is needed only during start() and is removed
    // right after.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    m_config.app_name = nullptr;
    m_config.config_path = nullptr;
    m_config.cache_path = nullptr;
    m_config.surface.type = LUMEN_SURFACE_HEADLESS;
    start();
    unsetenv("XDG_DATA_HOME");

    // A mask of 0 asks SDL for the set of running subsystems, so a result of 0 means that not one
    // was started.
    EXPECT_EQ(SDL_WasInit(0), 0u);
    EXPECT_EQ(g_sdlCustomEventsStart, 0u);
    EXPECT_EQ(m_result.window, nullptr);
    EXPECT_EQ(lumen_get_window(), nullptr);
    EXPECT_STREQ(g_config.app_name, "Lumen");
    const std::string folder = data + "/Lumen/";
    EXPECT_EQ(std::string(m_result.config_path), folder);
    EXPECT_EQ(std::string(m_result.cache_path), folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_STREQ(g_config.base_path, SDL_GetBasePath());
    EXPECT_EQ(m_result.backend, LUMEN_BACKEND_VULKAN);
    EXPECT_EQ(lumen_get_backend(), LUMEN_BACKEND_VULKAN);
    // Zero sample count and anisotropy arrive at the device as their defaults.
    EXPECT_EQ(webgpu::g_graphicsConfig.sampleCount, 1u);
    EXPECT_EQ(webgpu::g_graphicsConfig.textureAnisotropy, 16u);
    EXPECT_FALSE(imgui::is_initialized());

    EXPECT_EQ(types(records(lumen_update())), std::vector<u32>{LUMEN_EVENT_END});
    EXPECT_EQ(SDL_WasInit(0), 0u) << "no gamepads";
    // A headless frame is accepted and counted like one with a window: the counter moves by
    // exactly one.
    const u32 frames = gfx::current_frame();
    EXPECT_TRUE(frame());
    EXPECT_EQ(gfx::current_frame(), frames + 1);

    // The count is an optional output. The second call passes null and must return the same array,
    // so the list is not built anew for each caller.
    size_t count = 0;
    const LumenBackend* backends = lumen_get_available_backends(&count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(backends[0], LUMEN_BACKEND_VULKAN);
    EXPECT_EQ(backends[1], LUMEN_BACKEND_OPENGLES);
    EXPECT_EQ(backends[2], LUMEN_BACKEND_NULL);
    EXPECT_EQ(lumen_get_available_backends(nullptr), backends);
}

TEST_F(Renderer, TheWindowOpensAtItsDefaultSizeAndGamepadsStartAtTheFirstUpdate)
{
    // Zero in both fields asks for the default size of 1280 by 960. The size is checked in the
    // start result and again with SDL, which knows what the window really got.
    m_config.window_width = 0;
    m_config.window_height = 0;
    start();
    ASSERT_NE(m_result.window, nullptr);
    EXPECT_EQ(m_result.window, lumen_get_window());
    EXPECT_EQ(m_result.window_size.window_width, 1280u);
    EXPECT_EQ(m_result.window_size.window_height, 960u);
    int width = 0, height = 0;
    SDL_GetWindowSize(m_result.window, &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 960);
    EXPECT_FALSE(SDL_GetWindowFlags(m_result.window) & SDL_WINDOW_HIDDEN);
    EXPECT_NE(g_sdlCustomEventsStart, 0u);
    EXPECT_TRUE(gfx::present::is_sdl_xfb());
    EXPECT_TRUE(imgui::is_initialized());

    // The gamepad subsystem is still down after start-up and is brought up by the first
    // lumen_update(), so the check has to be made on both sides of that call.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMEPAD), 0u);
    lumen_update();
    EXPECT_NE(SDL_WasInit(SDL_INIT_GAMEPAD), 0u);

    // The layer's own window is sized through the window calls, not here.
    const LumenWindowSize before = lumen_get_window_size();
    // The size is deliberately different from the current one, so an unchanged result shows that
    // the call had no effect on a window the layer opened itself.
    lumen_set_surface_size(320, 200, 2.0f);
    EXPECT_TRUE(window::same_size(lumen_get_window_size(), before));
    EXPECT_EQ(types(records(lumen_update())).back(), u32(LUMEN_EVENT_END));
}

// The box covers x 100 to 300 and y 80 to 200, and the pixel checks rely on these bounds. Without
// decoration it is plain background colour, and without saved settings no stored position can move
// it.
void draw_box()
{
    ImGui::SetNextWindowPos(ImVec2(100, 80));
    ImGui::SetNextWindowSize(ImVec2(200, 120));
    ImGui::Begin("box", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::End();
}

// Lives at namespace scope because frame() takes a plain function pointer, and a lambda that
// captured the id could not be converted to one.
ImTextureID s_image = ImTextureID_Invalid;

// The image is 40 pixels high for two texels, so each covers 20 rows: red from y 300 to 320 with
// its centre at 310, blue from 320 to 340 with its centre at 330. The foreground list needs no
// ImGui window around it.
void draw_box_and_image()
{
    draw_box();
    // Two texels, red over blue: the second row starts 256 bytes into the upload.
    ImGui::GetForegroundDrawList()->AddImage(ImTextureRef(s_image), ImVec2(400, 300), ImVec2(440, 340));
}

TEST_F(Renderer, ImGuiIsDrawnOverThePictureInTheWindow)
{
    // Statics let the callback below record its calls without captures. They survive a repeated
    // run of the test in one process, hence the reset of the counter.
    static int s_initCalls = 0;
    static LumenWindowSize s_initSize{};
    s_initCalls = 0;
    m_config.imgui_init_callback = [](const LumenWindowSize* size) {
        ++s_initCalls;
        s_initSize = *size;
        // With an alpha of 1 the box hides the picture behind it, so its pixels can be compared
        // with kBoxColour directly.
        ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(0.2f, 0.6f, 0.4f, 1.0f);
    };
    start();
    ASSERT_TRUE(imgui::is_initialized());
    EXPECT_EQ(s_initCalls, 1);
    EXPECT_EQ(s_initSize.window_width, 640u);
    const u8 pixels[] = {255, 0, 0, 255, 0, 0, 255, 255};
    s_image = lumen_imgui_add_texture(1, 2, pixels);
    ASSERT_NE(s_image, ImTextureID_Invalid);

    const unsigned long window = x_window_of(m_result.window);
    unsigned long box = 0;
    // The first frames may not have reached the screen when the pixel is read, so up to 30 are
    // drawn until the box shows. The start value 0 is black, far enough from the box colour for
    // the loop to be entered.
    for (int i = 0; i < 30 && !near_colour(box, kBoxColour); ++i) {
        ASSERT_TRUE(frame(draw_box_and_image));
        box = readWindowPixel(m_reader.display(), window, 200, 140);
        if (!near_colour(box, kBoxColour))
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(near_colour(box, kBoxColour)) << std::hex << box;
    // These two points lie 10 pixels inside opposite corners, at (110, 90) and (290, 190), so the
    // box must have its full size and not merely cover the centre.
    EXPECT_TRUE(near_colour(readWindowPixel(m_reader.display(), window, 110, 90), kBoxColour));
    EXPECT_TRUE(near_colour(readWindowPixel(m_reader.display(), window, 290, 190), kBoxColour));
    // Around it the picture: an EFB nothing was drawn into.
    EXPECT_EQ(readWindowPixel(m_reader.display(), window, 90, 140), 0x000000ul);
    // Together with the point before it, these lie 10 pixels outside the left, right and bottom
    // edges. Black is compared exactly, since nothing is blended there.
    EXPECT_EQ(readWindowPixel(m_reader.display(), window, 310, 140), 0x000000ul);
    EXPECT_EQ(readWindowPixel(m_reader.display(), window, 200, 210), 0x000000ul);
    // The uploaded texture, sampled near its texel centres.
    EXPECT_TRUE(near_colour(readWindowPixel(m_reader.display(), window, 420, 310), 0xFF0000, 12));
    // The wider tolerance leaves room for filtering between the two texels. With linear sampling
    // the pixel centre at y 310.5 is 0.525 texels down, 0.025 past the centre of the red one,
    // which mixes in about 6 of 255 blue and would fail the usual limit of 3.
    EXPECT_TRUE(near_colour(readWindowPixel(m_reader.display(), window, 420, 330), 0x0000FF, 12));
    EXPECT_EQ(gfx::present_target_status(gfx::xfb_target()), gfx::kPresentPresented);
    // Still one call after all the frames: the callback belongs to start-up and is not repeated
    // per frame.
    EXPECT_EQ(s_initCalls, 1);
}

TEST_F(Renderer, TheFrozenCopyHoldsTextureIdsAndTheirViews)
{
    start();
    lumen_update();
    ASSERT_TRUE(lumen_begin_frame());
    draw_box();
    // The copy is taken while the ImGui frame is open and examined only after the frame has ended
    // and the worker is done, so it has to stand without ImGui's live data.
    const imgui::DrawData frozen = imgui::freeze();
    lumen_end_frame();
    gfx::render_worker::synchronize();

    ASSERT_NE(frozen, nullptr);
    const ImDrawData& data = frozen->draw_data;
    // Null pointers here and in the lists and commands below show that the copy keeps no way back
    // into ImGui's own texture list, shared data or texture records, which the next ImGui frame
    // may change.
    EXPECT_EQ(data.Textures, nullptr);
    EXPECT_EQ(data.CmdListsCount, int(frozen->lists.size()));
    ASSERT_GT(data.CmdListsCount, 0);
    EXPECT_EQ(data.DisplaySize.x, 640.0f);
    EXPECT_EQ(data.FramebufferScale.x, 1.0f);
    size_t textured = 0;
    for (const ImDrawList* list : data.CmdLists) {
        EXPECT_EQ(list->_Data, nullptr);
        for (const ImDrawCmd& command : list->CmdBuffer) {
            EXPECT_EQ(command.TexRef._TexData, nullptr);
            // Adds one for each command with a valid id, even if several use one texture. The
            // number of views must equal this sum, so there is one view per textured command.
            textured += command.TexRef._TexID != ImTextureID_Invalid;
        }
    }
    EXPECT_GT(textured, 0u);
    EXPECT_EQ(frozen->views.size(), textured);
    // The views stay referenced by the copy whatever ImGui does with its atlas.
    for (const wgpu::TextureView& view : frozen->views)
        EXPECT_NE(view.Get(), nullptr);
}

TEST_F(Renderer, TheFrameEndsInOrder)
{
    m_config.fifo_mode = 2;  // decoded only when drained
    start();
    lumen_update();
    ASSERT_TRUE(lumen_begin_frame());
    draw_box();
    // Queued but not decoded in this mode, so depthFunc is still 3 on the next line. It becomes 5
    // only if ending the frame drains the FIFO.
    write_z_mode(5);
    EXPECT_EQ(gx::g_gxState.depthFunc, 3u);
    const u64 textureFrame = gx::texture::frame_count();
    // A snapshot of global state taken inside a callback, so the checks afterwards see the values
    // of that moment and not those after the frame.
    struct Seen {
        std::string name;
        u32 depthFunc;
        u64 textureFrame;
        u32 fifoBytes;
    };
    static std::vector<Seen> s_seen;
    s_seen.clear();
    // The callbacks must be added before lumen_end_frame(), while this packet is still the one
    // being recorded.
    gfx::detail::FramePacket* packet = gfx::detail::recording_packet();
    ASSERT_NE(packet, nullptr);
    for (const char* name : {"first", "second"}) {
        // Runs later on the worker thread. Only the pointer to the name is captured, and it refers
        // to a string literal that outlives the loop.
        packet->callbacks.push_back([name] {
            EXPECT_TRUE(gfx::render_worker::is_worker_thread());
            s_seen.push_back({name, gx::g_gxState.depthFunc, gx::texture::frame_count(), gx::fifo::get_buffer_size()});
        });
    }
    lumen_end_frame();
    // s_seen is filled by the worker without a lock, so it may be read only after this wait.
    gfx::render_worker::synchronize();

    // The FIFO was drained and the texture frame ended before the frame was
    // handed on; the callbacks ran after it was submitted, in their order.
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[0].name, "first");
    EXPECT_EQ(s_seen[1].name, "second");
    EXPECT_EQ(s_seen[0].depthFunc, 5u);
    EXPECT_EQ(s_seen[0].textureFrame, textureFrame + 1);
    EXPECT_EQ(s_seen[0].fifoBytes, 0u);
    EXPECT_EQ(gfx::present_target_status(gfx::xfb_target()), gfx::kPresentPresented);
}

TEST_F(Renderer, ARefusedFrameOpensNoFifoOrImGuiFrame)
{
    m_config.fifo_mode = 1;  // decoded as published, inside a frame
    start();
    lumen_update();
    const int imguiFrames = ImGui::GetFrameCount();

    // With the surface not ready the frame is refused. The Z mode written next stays queued even
    // though it is published, because no FIFO frame is open to decode it.
    window::set_surface_ready(false);
    EXPECT_FALSE(lumen_begin_frame());
    EXPECT_EQ(gfx::present_target_status(gfx::xfb_target()), gfx::kPresentLost);
    write_z_mode(5);
    gx::fifo::publish();
    EXPECT_EQ(gx::g_gxState.depthFunc, 3u);
    EXPECT_EQ(ImGui::GetFrameCount(), imguiFrames);

    // Ready again: the surface is bound anew and the frame opens both.
    window::set_surface_ready(true);
    // The bytes queued during the refusal were not lost: publishing inside this frame decodes them
    // and depthFunc goes from 3 to 5. The ImGui count rises by one in total, so the refused
    // attempt added nothing.
    ASSERT_TRUE(lumen_begin_frame());
    gx::fifo::publish();
    EXPECT_EQ(gx::g_gxState.depthFunc, 5u);
    EXPECT_EQ(ImGui::GetFrameCount(), imguiFrames + 1);
    lumen_end_frame();
    gfx::render_worker::synchronize();
    EXPECT_EQ(gfx::present_target_status(gfx::xfb_target()), gfx::kPresentPresented);
}

// The two cache databases outlive a run: the first run's pipeline and the
// device's compiled blobs are in the cache folder after shutdown, and the
// next start compiles that pipeline before anything asks for it.
TEST_F(Renderer, TheNextStartCompilesWhatThisRunUsed)
{
    // SetUp keeps files from earlier runs, and a pipeline stored by one of those would make the
    // checks below pass without this run having stored anything.
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
    m_config.surface.type = LUMEN_SURFACE_HEADLESS;
    gx::g_gxState.vtxDesc[GX_VA_POS] = GX_DIRECT;
    gx::PipelineConfig config;
    gx::populate_pipeline_config(config, GX_TRIANGLES, 0);
    gx::normalize_pipeline_config(config);

    start();
    const gfx::RenderTargetLayout layout = gfx::scene_render_target_layout();
    // The pipeline must be ready at once here, with no waiting loop, unlike after the second
    // start.
    const u64 id = gfx::find_pipeline(config, layout, true);
    ASSERT_TRUE(gfx::pipeline_ready(id));
    // The databases are opened below only after the shutdown, so what is counted is what really
    // stayed on disk.
    stop();
    EXPECT_GE(test::Database(m_folder + "/pipeline_cache.db")
                  .integer("SELECT COUNT(*) FROM pipeline_cache WHERE type = 1"),
              1);
    EXPECT_GT(test::Database(m_folder + "/dawn_cache.db").integer("SELECT COUNT(*) FROM cache"), 0);

    gfx::set_stored_gx_handler(nullptr, nullptr);  // as in a new process
    start();
    bool ready = false;
    // Nothing asks for the pipeline by its config this time, so it can become ready only from the
    // stored copy. The id of the first run is used again and must therefore be the same after a
    // restart. The loop gives up after 10000 rounds, at least ten seconds of sleeping.
    for (int i = 0; i < 10000 && !ready; ++i) {
        gfx::end_pipeline_frame();  // compiles here when there are no workers
        ready = gfx::pipeline_ready(id);
        if (!ready)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(ready);
}

TEST_F(Renderer, ThePauseTestWaitsForTheFirstFocus)
{
    m_config.pause_on_focus_lost = true;
    start();
    // SDL gives a window it shows the focus when no window manager runs; the
    // focus goes before the first pump can see it, as on a desktop that gave none.
    test::set_x_focus(m_reader.display(), 0);
    SDL_PumpEvents();
    const unsigned long xWindow = x_window_of(m_result.window);
    // An event type of the test's own, which means nothing to the layer and serves only to end a
    // blocked wait.
    const u32 wake = SDL_RegisterEvents(1);
    // Pumps until `done` holds, waking a blocked pump each time; the types seen.
    const auto pump_until = [&](auto done) {
        std::vector<u32> seen;
        // The condition is tested before each pump and sees every type collected so far. After 200
        // rounds the list is returned even if the condition never held, so callers check the
        // outcome themselves.
        for (int i = 0; i < 200 && !done(seen); ++i) {
            SDL_Event event;
            SDL_zero(event);
            event.type = wake;
            SDL_PushEvent(&event);
            for (u32 type : types(records(lumen_update())))
                seen.push_back(type);
            std::this_thread::sleep_for(5ms);
        }
        return seen;
    };
    const auto has = [](const std::vector<u32>& seen, u32 type) {
        return std::find(seen.begin(), seen.end(), type) != seen.end();
    };
    // Reads the state SDL reached at its last pump, so a focus change made through the X server
    // shows only after pumping.
    const auto focused = [&] { return (SDL_GetWindowFlags(m_result.window) & SDL_WINDOW_INPUT_FOCUS) != 0; };
    // Without a pump, which would sleep while paused.
    const auto draws = [] {
        if (!lumen_begin_frame())
            return false;
        lumen_end_frame();
        return true;
    };

    // Each update ends its list with an end event, so the count passes 20 after at most 21 pumps.
    // That gives a wrong pause time to show up.
    std::vector<u32> seen = pump_until([](const std::vector<u32>& s) { return s.size() > 20; });
    EXPECT_FALSE(focused());
    EXPECT_FALSE(has(seen, LUMEN_EVENT_PAUSED)) << "never focused: not paused";
    EXPECT_FALSE(window::is_paused());
    EXPECT_TRUE(draws());

    test::set_x_focus(m_reader.display(), xWindow);
    seen = pump_until([&](const std::vector<u32>&) { return focused(); });
    ASSERT_TRUE(focused());
    EXPECT_FALSE(has(seen, LUMEN_EVENT_PAUSED));

    // The same loss of focus as at the start, but now the window has had it once, so this time it
    // pauses and frames are refused.
    test::set_x_focus(m_reader.display(), 0);
    seen = pump_until([&](const std::vector<u32>& s) { return has(s, LUMEN_EVENT_PAUSED); });
    ASSERT_TRUE(has(seen, LUMEN_EVENT_PAUSED));
    EXPECT_TRUE(window::is_paused());
    EXPECT_FALSE(draws());

    test::set_x_focus(m_reader.display(), xWindow);
    seen = pump_until([&](const std::vector<u32>& s) { return has(s, LUMEN_EVENT_RESUMED); });
    EXPECT_TRUE(has(seen, LUMEN_EVENT_RESUMED));
    EXPECT_TRUE(draws());
}

TEST_F(Renderer, AHostSurfaceTimesImGuiItself)
{
    XWindow host(320, 240);
    ASSERT_TRUE(host.ok());
    m_config.surface = host.desc(320, 240);
    m_config.imgui_init_callback = [](const LumenWindowSize*) {};
    start();
    EXPECT_EQ(m_result.window, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    ASSERT_TRUE(imgui::is_initialized());

    ASSERT_TRUE(frame(draw_box));
    EXPECT_FLOAT_EQ(ImGui::GetIO().DeltaTime, 1.0f / 60.0f) << "the first frame has no clock reading before it";
    // The sleep exceeds the 1.5 ms checked below, which leaves a margin for clock rounding.
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(frame(draw_box));
    EXPECT_GT(ImGui::GetIO().DeltaTime, 0.0015f);

    // The expected scale is pixels divided by window size for each axis on its own, and 1 where
    // the window size is 0. For "one axis" that is 600 / 400 = 1.5 across and 1 down.
    struct Case {
        const char* name;
        u32 width, height, pixelWidth, pixelHeight;
        ImVec2 display, scale;
    };
    const Case kCases[] = {
        {"twice the pixels", 1280, 720, 2560, 1440, {1280, 720}, {2, 2}},
        {"no window size", 0, 0, 640, 480, {0, 0}, {1, 1}},
        {"one axis", 400, 0, 600, 480, {400, 0}, {1.5f, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LumenWindowSize size{};
        size.window_width = c.width;
        size.window_height = c.height;
        size.pixel_width = c.pixelWidth;
        size.pixel_height = c.pixelHeight;
        // Drives ImGui directly with sizes the real window does not have. The freeze in each round
        // comes before the next new frame, as ImGui wants one frame closed before another is
        // opened.
        imgui::new_frame(size);
        const imgui::DrawData frozen = imgui::freeze();
        EXPECT_EQ(frozen->draw_data.DisplaySize.x, c.display.x);
        EXPECT_EQ(frozen->draw_data.DisplaySize.y, c.display.y);
        EXPECT_EQ(frozen->draw_data.FramebufferScale.x, c.scale.x);
        EXPECT_EQ(frozen->draw_data.FramebufferScale.y, c.scale.y);
    }

    // No surface at all: headless from here on, told as a new size.
    ASSERT_TRUE(lumen_set_surface(nullptr));
    EXPECT_EQ(window::surface_type(), LUMEN_SURFACE_HEADLESS);
    EXPECT_EQ(gfx::xfb_target(), 0u);
    const std::vector<LumenEvent> list = records(lumen_update());
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].type, LUMEN_EVENT_SIZE_CHANGED);
    // 640 is the configured width. The host window was 320 wide, so the size no longer comes from
    // it.
    EXPECT_EQ(list[0].window_size.pixel_width, 640u);
    EXPECT_TRUE(frame());
}

TEST(RendererStartUp, NoSurfaceForThePlatformIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the device threads of earlier tests stay behind
    LumenStartupConfig config{};
    config.app_name = "Quellbrook";
    config.config_path = "/nonexistent";
    config.cache_path = "/nonexistent";
    config.surface.type = LumenSurfaceType(1);
    // The statement runs in a child process, so the abort does not end the test program. The child
    // must die of SIGABRT and its error output must contain the text.
    EXPECT_EXIT(lumen_initialize(0, nullptr, &config), testing::KilledBySignal(SIGABRT),
                "Error initializing graphics for surface type 1");
}

// Uses no fixture and starts nothing, so there is no device to bind a surface to and the call
// reports failure.
TEST(RendererSurface, WithoutADeviceTheSurfaceStays)
{
    EXPECT_FALSE(lumen_set_surface(nullptr));
}

}  // namespace
}  // namespace lumen
