/*
 * Owns the SDL window, its optional renderer and the SDL subsystems, and supplies the functions
 * behind the window layer's call table. initialize installs that table and starts SDL;
 * create_window must succeed before create_renderer, and the window stays hidden until
 * show_window. State shared with the event pump lives in g_state. Size changes reach the host in
 * two ways: as a custom SDL event that the pump turns into a record, or, without an SDL window of
 * its own, as records queued directly under a mutex. shutdown undoes the steps in reverse.
 */
#include "lumen/window/sdl_window.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_thread.h>

#include <algorithm>
#include <cstring>

#include "lumen/clock.h"
#include "lumen/config.h"
#include "lumen/gpu/efb.h"
#include "lumen/gpu/present_target.h"
#include "lumen/gpu/surface.h"
#include "lumen/input/sdl_input.h"
#include "lumen/input/text_input.h"
#include "lumen/log.h"
#include "lumen/thread.h"
#include "lumen/window/window_state.h"

namespace lumen {

// First number of the renderer's custom SDL events; 0 until they are registered.
u32 g_sdlCustomEventsStart = 0;

}  // namespace lumen

namespace lumen::window {

namespace detail {

WindowState g_state;

LumenEvent make_event(LumenEventType type)
{
    LumenEvent event;
    // Clears the whole record, so any field a sender does not fill in reads as zero.
    std::memset(&event, 0, sizeof event);
    event.type = type;
    return event;
}

LumenEvent make_size_event(LumenEventType type, const LumenWindowSize& size)
{
    LumenEvent event = make_event(type);
    event.window_size = size;
    return event;
}

// Needs both a registered number range and a running event subsystem.
bool can_push_custom_events()
{
    return g_sdlCustomEventsStart != 0 && SDL_WasInit(SDL_INIT_EVENTS) != 0;
}

}  // namespace detail

namespace {

using detail::g_state;

constexpr Module Log{"lumen::window"};
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 480;
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 960;

// The window controls act on the layer's own window only.
SDL_Window* own_window()
{
    // For any other surface type this is null, which turns the controls below into no-ops.
    return g_state.surfaceType == LUMEN_SURFACE_SDL_WINDOW ? g_state.window : nullptr;
}

bool set_hint(const char* name, const char* value)
{
    if (SDL_SetHint(name, value))
        return true;
    Log.error("Error setting {}: {}", name, SDL_GetError());
    return false;
}

// A watch that does nothing; it is a named function because removing the watch needs the same
// pointer that added it.
bool pass_every_event(void*, SDL_Event*)
{
    return true;
}

void set_thread_priority(s32 priority)
{
    // Indexed by the priority numbers of thread::Options: 0 low, 1 normal, 2 high.
    static constexpr SDL_ThreadPriority kPriorities[] = {SDL_THREAD_PRIORITY_LOW, SDL_THREAD_PRIORITY_NORMAL,
                                                         SDL_THREAD_PRIORITY_HIGH};
    SDL_SetCurrentThreadPriority(priority >= 0 && priority <= 2 ? kPriorities[priority] : SDL_THREAD_PRIORITY_NORMAL);
}

bool set_number(SDL_PropertiesID props, const char* name, Sint64 value)
{
    if (SDL_SetNumberProperty(props, name, value))
        return true;
    Log.error("Failed to set {}: {}", name, SDL_GetError());
    return false;
}

bool set_window_properties(SDL_PropertiesID props, LumenBackend backend)
{
    const LumenStartupConfig& config = g_config;
    // Created hidden so that nothing shows before the caller has finished setting up.
    SDL_WindowFlags flags = SDL_WINDOW_HIGH_PIXEL_DENSITY | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
    if (config.start_fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN;
    // The surface's own size wins over the general window size, separately for width and height.
    int width = int(config.surface.width ? config.surface.width : config.window_width);
    int height = int(config.surface.height ? config.surface.height : config.window_height);
    // One missing dimension discards both: 1920 x 0 becomes 1280 x 960. Otherwise each is raised
    // to the minimum, so 320 x 1000 becomes 640 x 1000.
    if (width == 0 || height == 0) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    } else {
        width = std::max(width, kMinimumWidth);
        height = std::max(height, kMinimumHeight);
    }
    int x = config.window_x;
    int y = config.window_y;
    // One negative coordinate leaves the whole position to the system: x 100 with y -1 does not
    // keep the 100.
    if (x < 0 || y < 0) {
        x = int(SDL_WINDOWPOS_UNDEFINED);
        y = int(SDL_WINDOWPOS_UNDEFINED);
    }

    if (!SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, config.app_name)) {
        Log.error("Failed to set {}: {}", SDL_PROP_WINDOW_CREATE_TITLE_STRING, SDL_GetError());
        return false;
    }
    if (!set_number(props, SDL_PROP_WINDOW_CREATE_X_NUMBER, x) ||
        !set_number(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER, y) ||
        !set_number(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, width) ||
        !set_number(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, height) ||
        !set_number(props, SDL_PROP_WINDOW_CREATE_FLAGS_NUMBER, Sint64(flags)))
        return false;
    // WebGPU draws into the window; SDL must not make a GL or Vulkan context for it.
    if (backend != LUMEN_BACKEND_NULL &&
        !SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_EXTERNAL_GRAPHICS_CONTEXT_BOOLEAN, true)) {
        Log.error("Failed to set {}: {}", SDL_PROP_WINDOW_CREATE_EXTERNAL_GRAPHICS_CONTEXT_BOOLEAN, SDL_GetError());
        return false;
    }
    return true;
}

void set_icon(SDL_Window* window)
{
    const LumenStartupConfig& config = g_config;
    if (!config.icon_rgba)
        return;
    // The surface borrows the configured pixels, so they must stay valid until it is destroyed,
    // and destroying it does not free them. The masks put red in the lowest byte of each 32-bit
    // pixel; a row is width times 4 bytes, without padding.
    SDL_Surface* icon =
        SDL_CreateSurfaceFrom(int(config.icon_width), int(config.icon_height),
                              SDL_GetPixelFormatForMasks(32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000),
                              const_cast<u8*>(config.icon_rgba), int(config.icon_width * 4));
    if (!icon)
        Log.fatal("Failed to create icon surface: {}", SDL_GetError());
    if (!SDL_SetWindowIcon(window, icon))
        Log.warn("Failed to set window icon: {}", SDL_GetError());
    SDL_DestroySurface(icon);
}

}  // namespace

// What lumen/window.h forwards to; named apart from its forwarders.
namespace controls {

void set_title(const char* title)
{
    SDL_Window* window = own_window();
    if (window && !SDL_SetWindowTitle(window, title))
        Log.warn("Failed to set window title: {}", SDL_GetError());
}

void set_fullscreen(bool fullscreen)
{
    SDL_Window* window = own_window();
    if (window && !SDL_SetWindowFullscreen(window, fullscreen))
        Log.warn("Failed to set window fullscreen: {}", SDL_GetError());
}

bool get_fullscreen()
{
    SDL_Window* window = own_window();
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

void set_window_size(u32 width, u32 height)
{
    SDL_Window* window = own_window();
    if (!window)
        return;
    // SDL ignores a size request for a maximized window, so it is restored first. A failed restore
    // is logged and the size is still requested.
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) && !SDL_RestoreWindow(window))
        Log.warn("Failed to un-maximize window: {}", SDL_GetError());
    if (!SDL_SetWindowSize(window, int(width), int(height)))
        Log.warn("Failed to set window size: {}", SDL_GetError());
}

void set_window_position(u32 x, u32 y)
{
    SDL_Window* window = own_window();
    if (window && !SDL_SetWindowPosition(window, int(x), int(y)))
        Log.warn("Failed to set window position: {}", SDL_GetError());
}

void center_window()
{
    SDL_Window* window = own_window();
    if (window && !SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED))
        Log.warn("Failed to center window: {}", SDL_GetError());
}

// With its own window the change goes through SDL's queue, and the pump re-reads the size when it
// gets there. Otherwise the applied and pending sizes are compared here, and nothing is queued if
// they match.
void notify_frame_buffer_change()
{
    if (!own_window()) {
        queue_size_events(gfx::efb::applied_size(), gfx::efb::pending_size());
        return;
    }
    if (!push_custom_event(kFrameBufferChanged))
        Log.warn("Failed to push framebuffer change event: {}", SDL_GetError());
}

void set_frame_buffer_scale(float scale)
{
    // The host is told only when the setter reports true, so a call that changes nothing stays
    // silent.
    if (gfx::efb::set_scale(scale))
        notify_frame_buffer_change();
}

void set_frame_buffer_aspect_fit(bool fit)
{
    if (gfx::efb::set_aspect_fit(fit))
        notify_frame_buffer_change();
}

LumenWindowSize get_window_size()
{
    // The size now in use, not a fresh reading; refresh_window_size does that.
    return gfx::efb::applied_size();
}

SDL_Window* get_sdl_window()
{
    return own_window();
}

bool is_presentable()
{
    return g_state.window && g_state.surfaceReady;
}

// Reads the size from SDL and has the EFB code resolve it. When presenting to the SDL window it
// also resizes the present target, so this is more than a query.
LumenWindowSize refresh_window_size()
{
    SDL_Window* window = own_window();
    if (!window)
        return gfx::efb::pending_size();
    // Window units and pixels differ on high-density displays: a 1280 x 960 window at density 2
    // has 2560 x 1920 pixels.
    int width = 0;
    int height = 0;
    if (!SDL_GetWindowSize(window, &width, &height))
        Log.fatal("Failed to get window size: {}", SDL_GetError());
    int pixelWidth = 0;
    int pixelHeight = 0;
    if (!SDL_GetWindowSizeInPixels(window, &pixelWidth, &pixelHeight))
        Log.fatal("Failed to get window size in pixels: {}", SDL_GetError());
    const float scale = SDL_GetWindowDisplayScale(window);
    if (gfx::present::is_sdl_xfb())
        gfx::present::resize_sdl_target(gfx::xfb_target(), u32(width), u32(height), u32(pixelWidth),
                                        u32(pixelHeight), scale);
    // The render size is left at zero here; resolve_size receives the measured fields only.
    LumenWindowSize size{};
    size.window_width = u32(width);
    size.window_height = u32(height);
    size.pixel_width = u32(pixelWidth);
    size.pixel_height = u32(pixelHeight);
    size.display_scale = scale;
    return gfx::efb::resolve_size(size);
}

}  // namespace controls

// Brings the stored size and the SDL renderer in line with the window. It sends no event; that is
// up to the caller.
void detail::update_size()
{
    const LumenWindowSize size = controls::refresh_window_size();
    const LumenWindowSize before = g_state.windowSize;
    if (same_size(size, before))
        return;
    // A stored scale of 0 means no size was known yet, so the first reading is not logged as a
    // change.
    if (size.display_scale != before.display_scale && before.display_scale > 0)
        Log.info("Display scale changed to {}", size.display_scale);
    g_state.windowSize = size;
    if (g_state.renderer) {
        // Logical presentation is off and the display scale is applied instead: at scale 2, one
        // drawing unit covers two pixels.
        SDL_SetRenderLogicalPresentation(g_state.renderer, int(size.pixel_width), int(size.pixel_height),
                                         SDL_LOGICAL_PRESENTATION_DISABLED);
        SDL_SetRenderScale(g_state.renderer, size.display_scale, size.display_scale);
    }
}

// Compares every field exactly, the scale included, so the smallest change of scale counts as a
// new size.
bool same_size(const LumenWindowSize& a, const LumenWindowSize& b)
{
    return a.window_width == b.window_width && a.window_height == b.window_height &&
           a.render_width == b.render_width && a.render_height == b.render_height &&
           a.pixel_width == b.pixel_width && a.pixel_height == b.pixel_height && a.display_scale == b.display_scale;
}

bool initialize()
{
    Calls calls;
    calls.set_title = controls::set_title;
    calls.set_fullscreen = controls::set_fullscreen;
    calls.get_fullscreen = controls::get_fullscreen;
    calls.set_window_size = controls::set_window_size;
    calls.set_window_position = controls::set_window_position;
    calls.center_window = controls::center_window;
    calls.set_frame_buffer_scale = controls::set_frame_buffer_scale;
    calls.set_frame_buffer_aspect_fit = controls::set_frame_buffer_aspect_fit;
    calls.notify_frame_buffer_change = controls::notify_frame_buffer_change;
    calls.get_window_size = controls::get_window_size;
    calls.sdl_window = controls::get_sdl_window;
    calls.is_presentable = controls::is_presentable;
    calls.refresh_window_size = controls::refresh_window_size;
    // Installed before anything can fail, so the forwarders already reach this layer; without a
    // window the controls do nothing.
    install(calls);
    thread::set_priority_function(set_thread_priority);

    const LumenSurfaceType type = g_config.surface.type;
    g_state.surfaceType = type;
    SDL_SetHint(SDL_HINT_ORIENTATIONS, "LandscapeLeft LandscapeRight");

    // An SDL window needs video and events, a surface supplied by the host needs events only, and
    // a headless run starts no SDL subsystem.
    SDL_InitFlags subsystems = 0;
    if (type == LUMEN_SURFACE_SDL_WINDOW)
        subsystems = SDL_INIT_EVENTS | SDL_INIT_VIDEO;
    else if (type != LUMEN_SURFACE_HEADLESS)
        subsystems = SDL_INIT_EVENTS;
    if (subsystems && !SDL_InitSubSystem(subsystems)) {
        Log.error("Error initializing SDL: {}", SDL_GetError());
        return false;
    }
    // Recorded only after success, and before the later steps that can fail, so shutdown ends
    // exactly what was started.
    g_state.subsystems = subsystems;

    // Surfaces of other kinds count as ready from the start; the SDL window waits for
    // set_surface_ready, and the clock is paused until then.
    if (type != LUMEN_SURFACE_SDL_WINDOW)
        g_state.surfaceReady = true;
    time::internal::set_pause_reason(time::internal::kSurfaceNotReady, !g_state.surfaceReady);

    // Touch and mouse stay separate: neither is turned into made-up events of the other, which
    // would otherwise report one action twice.
    if (!set_hint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0") ||
        !set_hint(SDL_HINT_SCREENSAVER_INHIBIT_ACTIVITY_NAME, g_config.app_name) ||
        !set_hint(SDL_HINT_JOYSTICK_HIDAPI_GAMECUBE_RUMBLE_BRAKE, "1") ||
        !set_hint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0") || !set_hint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0"))
        return false;
    if ((subsystems & SDL_INIT_VIDEO) && !SDL_DisableScreenSaver()) {
        Log.error("Error disabling screensaver: {}", SDL_GetError());
        return false;
    }
    if (g_config.background_input && !set_hint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1"))
        return false;
    return true;
}

// Succeeds without doing anything when no SDL subsystem is running.
bool initialize_event_watch()
{
    if (!g_state.subsystems)
        return true;
    if (SDL_AddEventWatch(pass_every_event, nullptr))
        return true;
    Log.error("Error adding SDL event watch: {}", SDL_GetError());
    return false;
}

bool create_window(LumenBackend backend)
{
    const SDL_PropertiesID props = SDL_CreateProperties();
    if (!props) {
        Log.error("Failed to create window: {}", SDL_GetError());
        return false;
    }
    // The property set belongs to this function and is destroyed on each path, including this
    // failure.
    if (!set_window_properties(props, backend)) {
        SDL_DestroyProperties(props);
        return false;
    }
    g_state.window = SDL_CreateWindowWithProperties(props);
    SDL_DestroyProperties(props);
    if (!g_state.window) {
        Log.error("Failed to create window: {}", SDL_GetError());
        return false;
    }
    input::sdl::initialize_text_input();
    // Holds later resizing to the same floor that the starting size was raised to.
    SDL_SetWindowMinimumSize(g_state.window, kMinimumWidth, kMinimumHeight);
    set_icon(g_state.window);
    return true;
}

bool create_renderer()
{
    if (!g_state.window)
        return false;
    const SDL_PropertiesID props = SDL_CreateProperties();
    if (!props) {
        Log.error("Failed to create renderer: {}", SDL_GetError());
        return false;
    }
    bool set = SDL_SetPointerProperty(props, SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, g_state.window);
    if (!set)
        Log.error("Failed to set {}: {}", SDL_PROP_RENDERER_CREATE_WINDOW_POINTER, SDL_GetError());
    // Adaptive sync.
    else if (!(set = SDL_SetNumberProperty(props, SDL_PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER, -1)))
        Log.error("Failed to set {}: {}", SDL_PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER, SDL_GetError());
    if (set) {
        g_state.renderer = SDL_CreateRendererWithProperties(props);
        if (!g_state.renderer)
            Log.error("Failed to create renderer: {}", SDL_GetError());
    }
    // Reached on success and failure alike, so the properties are released either way.
    SDL_DestroyProperties(props);
    return g_state.renderer != nullptr;
}

void destroy_window()
{
    // The renderer draws into the window, so it is destroyed first. Both pointers are cleared,
    // which makes a second call harmless.
    if (g_state.renderer) {
        SDL_DestroyRenderer(g_state.renderer);
        g_state.renderer = nullptr;
    }
    if (!g_state.window)
        return;
    // Text input is told while the window still exists.
    input::detail::text_window_destroyed();
    SDL_DestroyWindow(g_state.window);
    g_state.window = nullptr;
}

void show_window()
{
    if (g_state.window && !SDL_ShowWindow(g_state.window))
        Log.warn("Failed to show window: {}", SDL_GetError());
}

void shutdown()
{
    // The watch and the screen saver are dealt with while their subsystems still run. SDL counts
    // subsystem starts, so the same flags are passed back to end them.
    if (g_state.subsystems)
        SDL_RemoveEventWatch(pass_every_event, nullptr);
    destroy_window();
    if ((g_state.subsystems & SDL_INIT_VIDEO) && !SDL_EnableScreenSaver())
        Log.warn("Error enabling screensaver: {}", SDL_GetError());
    if (g_state.subsystems)
        SDL_QuitSubSystem(g_state.subsystems);
    g_state.subsystems = 0;
    g_state.windowSize = {};
    // Forgetting the focus lets a window created later run until it first gains it.
    g_state.lastPaused = false;
    g_state.gotFocus = false;
    // Only the queue needs the lock, as it is the part filled from outside the pump.
    std::lock_guard lock(g_state.eventMutex);
    g_state.pendingEvents.clear();
}

SDL_Renderer* get_sdl_renderer()
{
    return g_state.renderer;
}

wgpu::Surface create_sdl_surface(const wgpu::Instance& instance, const char* label)
{
    return webgpu::create_window_surface(instance, g_state.window, label);
}

void set_surface_type(LumenSurfaceType type)
{
    g_state.surfaceType = type;
}

LumenSurfaceType surface_type()
{
    return g_state.surfaceType;
}

// A change of scale queues two records, scale first and then size, both with the new size; any
// other change queues the size alone. poll_events hands them over at its next call.
void queue_size_events(const LumenWindowSize& before, const LumenWindowSize& after)
{
    if (same_size(before, after))
        return;
    std::lock_guard lock(g_state.eventMutex);
    if (before.display_scale != after.display_scale)
        g_state.pendingEvents.push_back(detail::make_size_event(LUMEN_EVENT_SCALE_CHANGED, after));
    g_state.pendingEvents.push_back(detail::make_size_event(LUMEN_EVENT_SIZE_CHANGED, after));
}

void set_frame_buffer_display_aspect(float aspect)
{
    if (gfx::efb::set_display_aspect(aspect))
        controls::notify_frame_buffer_change();
}

void set_background_input(bool enabled)
{
    // The same hint that initialize sets from the configuration, here changeable while running.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, enabled ? "1" : "0");
}

void set_surface_ready(bool ready)
{
    g_state.surfaceReady = ready;
    // Only an SDL window that is presented to can hold the clock; for other targets the pause
    // reason is cleared even when ready is false.
    const bool notReady = g_state.surfaceType == LUMEN_SURFACE_SDL_WINDOW && gfx::present::is_sdl_xfb() && !ready;
    time::internal::set_pause_reason(time::internal::kSurfaceNotReady, notReady);
    // Wakes a pump blocked in SDL_WaitEvent, which then runs the pause test again.
    push_custom_event(kSurfaceReadinessChanged);
}

// Returns false when custom events cannot be sent or SDL does not queue this one; the caller
// decides whether that matters.
bool push_custom_event(CustomEvent event)
{
    if (!detail::can_push_custom_events())
        return false;
    SDL_Event user;
    // The zeroed window id makes the pump treat the event as belonging to no window, and so as its
    // own.
    std::memset(&user, 0, sizeof user);
    user.type = g_sdlCustomEventsStart + event;
    return SDL_PushEvent(&user);
}

}  // namespace lumen::window
