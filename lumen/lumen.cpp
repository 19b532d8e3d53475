// The renderer's C entry points: start-up in its fixed order, the per-frame
// event pass and frame bracket, the surface setters and shutdown.
#include "lumen/lumen.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_init.h>

#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "lumen/clock.h"
#include "lumen/config.h"
#include "lumen/draw/draw_path.h"
#include "lumen/draw/efb_copy.h"
#include "lumen/draw/gx_pipeline.h"
#include "lumen/gpu/efb.h"
#include "lumen/gpu/frame_inputs.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/render_worker.h"
#include "lumen/gpu/targets.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/sink.h"
#include "lumen/gx/viewport.h"
#include "lumen/imgui/imgui.h"
#include "lumen/input/gamepad.h"
#include "lumen/log.h"
#include "lumen/texture/replacement/replacement_loader.h"
#include "lumen/texture/replacement/replacement_lookup.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/texture/tex_copy_conv.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/thread.h"
#include "lumen/window/sdl_window.h"

namespace {

namespace gfx = lumen::gfx;
namespace gx = lumen::gx;
namespace imgui = lumen::imgui;
namespace webgpu = lumen::webgpu;
namespace window = lumen::window;
using lumen::g_config;

constexpr lumen::Module Log{"lumen"};
// The fallback order, with the null backend as the last resort; lumen_get_available_backends hands
// out this same array.
constexpr LumenBackend kPreferredBackendOrder[] = {LUMEN_BACKEND_VULKAN, LUMEN_BACKEND_OPENGLES, LUMEN_BACKEND_NULL};

// Set at the end of lumen_initialize and cleared by the first lumen_update, which does the
// start-up work left for it.
bool g_initialFrame = false;
bool g_gamepadInitialized = false;
// Whether the open frame called imgui::new_frame; lumen_end_frame relies on it to freeze only a
// frame that was begun.
bool g_imguiFrame = false;
std::mutex g_surfaceChangeMutex;

const char* copy_string(const char* text)
{
    return text ? strdup(text) : nullptr;
}

// SDL's per-user folder for the application, made when missing.
const char* preference_folder()
{
    char* path = SDL_GetPrefPath(nullptr, g_config.app_name);
    if (!path)
        Log.fatal("Failed to get preference path: {}", SDL_GetError());
    return path;
}

// The strings live until the process ends; the caller's record need not.
void resolve_strings()
{
    // The name comes first because preference_folder builds its path from it.
    g_config.app_name = g_config.app_name ? copy_string(g_config.app_name) : "Lumen";
    g_config.config_path = g_config.config_path ? copy_string(g_config.config_path) : preference_folder();
    g_config.cache_path = g_config.cache_path ? copy_string(g_config.cache_path) : preference_folder();
    // Copied in either case, so the config holds its own string; when SDL has no base path either,
    // the field stays null.
    g_config.base_path = copy_string(g_config.base_path ? g_config.base_path : SDL_GetBasePath());
}

// The backends in the order they are tried: the requested one, then the
// fallbacks, which may name it again.
bool start_graphics(LumenBackend& chosen)
{
    const bool ownWindow = g_config.surface.type == LUMEN_SURFACE_SDL_WINDOW;
    // Room for the requested backend plus the whole fallback list. A request for OpenGL ES gives
    // OpenGL ES, Vulkan, OpenGL ES, Null, four entries; AUTO gives just the three fallbacks.
    LumenBackend candidates[1 + std::size(kPreferredBackendOrder)];
    size_t count = 0;
    if (g_config.backend != LUMEN_BACKEND_AUTO)
        candidates[count++] = g_config.backend;
    for (LumenBackend backend : kPreferredBackendOrder)
        candidates[count++] = backend;

    for (size_t i = 0; i < count; ++i) {
        // The window is made for one particular backend, so each candidate gets a new one and a
        // failed candidate's window is destroyed before the next try. Surfaces supplied by the
        // host skip both steps.
        if (ownWindow && !window::create_window(candidates[i]))
            continue;
        if (webgpu::initialize(candidates[i], g_config.allow_cpu_adapter)) {
            chosen = candidates[i];
            return true;
        }
        if (ownWindow)
            window::destroy_window();
    }
    return false;
}

gx::fifo::ProcessingMode fifo_mode(s32 value)
{
    switch (value) {
    case 1: return gx::fifo::Eager;
    case 2: return gx::fifo::Deferred;
    // Zero, the value of an unset field, and unknown numbers all end up here.
    default: return gx::fifo::Threaded;
    }
}

// The texture unit's view of the device.
void connect_textures()
{
    // Takes the device, formats and feature flags by value from the webgpu globals, so it must run
    // after start_graphics has filled them in.
    gfx::TextureBackend backend;
    backend.device = webgpu::g_device;
    backend.efbFormat = webgpu::g_efbFormat;
    backend.componentSwizzles = webgpu::g_textureComponentSwizzleSupported;
    backend.bcTextures = webgpu::g_bcTexturesSupported;
    backend.astcTextures = webgpu::g_astcTexturesSupported;
    backend.maxAnisotropy = webgpu::g_graphicsConfig.textureAnisotropy;
    // Uploads go through the frame being recorded, so they reach the GPU in
    // order with its passes; outside a frame, through the queue at once.
    backend.upload = [](const u8* data, u32 bytesPerRow, u32 rows, const wgpu::TexelCopyTextureInfo& destination,
                        const wgpu::Extent3D& extent) {
        // A packet being recorded is what marks an open frame here.
        if (gfx::detail::recording_packet()) {
            gfx::queue_texture_upload_data(data, bytesPerRow, rows, destination, extent);
            return;
        }
        wgpu::TexelCopyBufferLayout layout{};
        layout.bytesPerRow = bytesPerRow;
        layout.rowsPerImage = rows;
        // The byte count is widened before multiplying, so a large image cannot overflow 32 bits.
        webgpu::g_queue.WriteTexture(&destination, data, u64(bytesPerRow) * rows, &layout, &extent);
    };
    backend.queue_palette_conv = [](gfx::tex_palette_conv::ConvRequest&& request) {
        gfx::queue_palette_conv(std::move(request));
    };
    backend.needs_conversion = gfx::tex_copy_conv::needs_conversion;
    gfx::set_texture_backend(backend);
    // The hooks are added to a local copy, and nothing takes effect until set_sink puts that copy
    // back. Starting from the current sink keeps the hooks that the three connectors don't set.
    gx::Sink sink = gx::sink();
    gx::texture::connect_sink(sink);
    gx::connect_draw_path(sink);
    gx::connect_efb_copies(sink);
    gx::set_sink(sink);
    gfx::texture_replacement::connect_lookups();
}

// ImGui comes up with the first frame that has somewhere to be drawn.
void initialize_imgui_when_ready(const LumenWindowSize& size)
{
    // Called at start-up and again in every lumen_begin_frame, so a target that appears later
    // still brings ImGui up, and the second test keeps that to one time.
    if (gfx::xfb_target() == 0 || imgui::is_initialized())
        return;
    if (!window::sdl_window() && !g_config.imgui_init_callback)
        return;
    // The context must exist before the host's callback, which can then set it up ahead of
    // imgui::initialize.
    imgui::create_context();
    if (g_config.imgui_init_callback)
        g_config.imgui_init_callback(&size);
    imgui::initialize();
}

// Runs on the render worker once the frame is encoded.
void submit_frame(wgpu::CommandEncoder& encoder, std::vector<std::function<void()>> callbacks)
{
    wgpu::CommandBufferDescriptor desc{};
    desc.label = "Redraw command buffer";
    const wgpu::CommandBuffer commands = encoder.Finish(&desc);
    webgpu::g_queue.Submit(1, &commands);
    // The callbacks run after the submission, so they can count on the commands being queued,
    // though not on the GPU having finished them.
    for (const std::function<void()>& callback : callbacks) {
        if (callback)
            callback();
    }
}

}  // namespace

LumenStartupResult lumen_initialize(int, char**, const LumenStartupConfig* config)
{
    // Comes before the first log line, because the logger reads its level and callback from
    // g_config.
    g_config = *config;
    Log.info("Lumen initializing");
    lumen::log_system_information();
    resolve_strings();
    // Zero stands for "not set" in both fields: one sample per pixel, and an anisotropy of 16.
    if (g_config.msaa_samples == 0)
        g_config.msaa_samples = 1;
    if (g_config.max_anisotropy == 0)
        g_config.max_anisotropy = 16;

    gfx::efb::initialize(g_config.surface);
    if (!window::initialize())
        Log.fatal("Error initializing window");
    // Two consecutive event numbers are reserved and the first is kept; 0 means none, either
    // because SDL's events are not running or because SDL had no numbers left, which is fatal.
    lumen::g_sdlCustomEventsStart = 0;
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        lumen::g_sdlCustomEventsStart = SDL_RegisterEvents(2);
        if (lumen::g_sdlCustomEventsStart == 0)
            Log.fatal("Failed to allocate user events: {}", SDL_GetError());
    }
    if (!window::initialize_event_watch())
        Log.fatal("Error initializing SDL event watch");

    LumenBackend backend = LUMEN_BACKEND_AUTO;
    if (!start_graphics(backend)) {
        window::destroy_window();
        Log.fatal("Error initializing graphics for surface type {}", u32(g_config.surface.type));
    }
    // The null backend draws nothing into a window, so a window of our own gets an SDL renderer
    // instead.
    if (g_config.surface.type == LUMEN_SURFACE_SDL_WINDOW && webgpu::g_backendType == wgpu::BackendType::Null &&
        !window::create_renderer())
        Log.fatal("Failed to initialize SDL renderer: {}", SDL_GetError());

    window::show_window();
    // Applies to the calling thread, which is therefore taken as the main thread.
    lumen::thread::set_current({"Main thread", 1, lumen::thread::kAffinityCacheDomain});

    // The pipeline cache reads its stored GX rows as it starts, through the
    // draw layer's checks.
    gfx::install_stored_gx_handler();
    gfx::initialize();
    // The sink's hooks are in place before the fifo starts, so the commands it processes find them
    // connected.
    connect_textures();
    gx::fifo::init(fifo_mode(g_config.fifo_mode));

    const LumenWindowSize size = window::get_window_size();
    Log.info("Using framebuffer size {}x{} scale {}", size.render_width, size.render_height, size.display_scale);
    initialize_imgui_when_ready(size);

    g_initialFrame = true;
    // Replaces the requested backend with the one that started, which is what lumen_get_backend
    // then reports; start_graphics needed the request until now.
    g_config.backend = backend;
    // The returned paths point at the strings resolved above and stay valid until the process
    // ends.
    return {backend, g_config.config_path, g_config.cache_path, window::sdl_window(), size};
}

const LumenEvent* lumen_update()
{
    if (g_initialFrame) {
        g_initialFrame = false;
        // The surface type is judged once, at the first call; the flag set below tells
        // lumen_shutdown whether there are gamepads to close.
        if (window::surface_type() != LUMEN_SURFACE_HEADLESS) {
            lumen::gamepad::initialize();
            g_gamepadInitialized = true;
        }
    }
    return window::poll_events();
}

// Opens a frame when both the window and the graphics side are ready. After a false return neither
// the fifo's frame nor ImGui's has begun, so lumen_end_frame belongs only to a call that returned
// true.
bool lumen_begin_frame()
{
    if (!window::prepare_frame())
        return false;
    gx::update();
    if (!gfx::begin_frame())
        return false;
    const LumenWindowSize size = window::get_window_size();
    // Must precede the test below, so that ImGui can take part in the very frame that brings it
    // up.
    initialize_imgui_when_ready(size);
    {
        // The inner block drops the state, and the references to targets it holds, before the
        // frame goes on.
        const gfx::efb::State state = gfx::efb::applied_state();
        g_imguiFrame = state.present.target && imgui::is_initialized();
    }
    if (g_imguiFrame)
        imgui::new_frame(size);
    gx::fifo::begin_frame();
    return true;
}

void lumen_end_frame()
{
    // Drains the fifo while the frame is still open, so the draws of its remaining commands land
    // in this frame, ahead of gfx::finish and the present.
    gx::fifo::drain();
    gx::fifo::end_frame();
    gx::texture::end_frame();
    gfx::finish();

    imgui::DrawData drawData;
    if (g_imguiFrame) {
        // Takes the draw data out of ImGui, so it can move into the present and the next frame can
        // start while the worker still encodes this one.
        drawData = imgui::freeze();
        g_imguiFrame = false;
    }
    // Keeps the frame's targets referenced until the frame is queued.
    gfx::efb::State state = gfx::efb::applied_state();
    gfx::detail::record_xfb_present(std::move(drawData), nullptr, false);
    // Hands submit_frame over to be run after encoding; the commands have not necessarily been
    // submitted when this returns.
    gfx::end_frame(submit_frame);
}

void lumen_shutdown()
{
    // Goes from producers to what they use: the fifo stops feeding draws, the render worker is
    // synchronised so that no frame is still in work, and only then do ImGui, the graphics units,
    // the device and finally the window go.
    gx::fifo::shutdown();
    gfx::render_worker::synchronize();
    imgui::shutdown();
    gfx::shutdown();
    // The pack textures and the loader threads go before the texture unit.
    gfx::texture_replacement::shutdown();
    gx::texture::shutdown();
    // The texture unit lets go of the device before it is released.
    gfx::set_texture_backend({});
    webgpu::shutdown();
    // Gamepads start with the first lumen_update, so a run that ended before it, or began
    // headless, has none to shut down.
    if (g_gamepadInitialized) {
        lumen::gamepad::shutdown();
        g_gamepadInitialized = false;
    }
    window::shutdown();
}

SDL_Window* lumen_get_window()
{
    return window::sdl_window();
}

LumenWindowSize lumen_get_window_size()
{
    return window::get_window_size();
}

void lumen_set_surface_size(uint32_t width, uint32_t height, float scale)
{
    if (window::surface_type() == LUMEN_SURFACE_SDL_WINDOW) {
        Log.warn("lumen_set_surface_size: use VISetWindowSize for SDL managed windows");
        return;
    }
    // Taken before the change and compared with the pending size afterwards; the applied state may
    // lag behind, as a resize need not take effect at once.
    const LumenWindowSize before = gfx::efb::pending_size();
    gfx::resize_present_target(gfx::xfb_target(), width, height, scale);
    gfx::efb::set_display_size(width, height, scale);
    window::queue_size_events(before, gfx::efb::pending_size());
}

bool lumen_set_surface(const LumenSurfaceDesc* desc)
{
    std::lock_guard lock(g_surfaceChangeMutex);
    // A null description means headless, which is how a host takes its surface away.
    LumenSurfaceDesc surface{};
    surface.type = LUMEN_SURFACE_HEADLESS;
    if (desc)
        surface = *desc;
    // Before lumen_initialize has made a device, or after shutdown, there is nothing to attach a
    // surface to.
    if (!webgpu::g_device)
        return false;
    const LumenWindowSize before = gfx::efb::pending_size();
    if (!gfx::present::replace_xfb_surface(surface))
        return false;
    // Recorded only once the replacement succeeded, so a failed call leaves the old surface type
    // in force.
    window::set_surface_type(surface.type);
    window::queue_size_events(before, gfx::efb::pending_size());
    return true;
}

LumenBackend lumen_get_backend()
{
    return g_config.backend;
}

// The array is static and not the caller's to free. It lists the fallback order as it stands, not
// what this machine has been found to support; count may be null.
const LumenBackend* lumen_get_available_backends(size_t* count)
{
    if (count)
        *count = std::size(kPreferredBackendOrder);
    return kPreferredBackendOrder;
}

void lumen_set_log_level(LumenLogLevel level)
{
    // Works from the next message on, since Module::report compares with this field at each call.
    g_config.log_level = level;
}

void lumen_set_pause_on_focus_lost(bool pause)
{
    g_config.pause_on_focus_lost = pause;
}

void lumen_set_background_input(bool enabled)
{
    g_config.background_input = enabled;
    // The window layer is told as well, so the setting changes there at once.
    window::set_background_input(enabled);
}

void lumen_set_resampler(LumenSampler sampler)
{
    webgpu::set_resampler(sampler);
}

void lumen_set_timescale(float scale)
{
    lumen::time::set_scale(scale);
}

float lumen_get_timescale()
{
    return lumen::time::scale();
}
