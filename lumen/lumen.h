// The renderer's C surface: the start-up configuration the host fills and the
// records the entry points exchange with it.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SDL_Window;

enum LumenLogLevel : uint32_t {
    LUMEN_LOG_DEBUG = 0,
    LUMEN_LOG_INFO = 1,
    LUMEN_LOG_WARNING = 2,
    LUMEN_LOG_ERROR = 3,
    LUMEN_LOG_FATAL = 4,
};

enum LumenBackend : uint32_t {
    LUMEN_BACKEND_AUTO = 0,
    LUMEN_BACKEND_D3D11 = 1,
    LUMEN_BACKEND_D3D12 = 2,
    LUMEN_BACKEND_METAL = 3,
    LUMEN_BACKEND_VULKAN = 4,
    LUMEN_BACKEND_OPENGL = 5,
    LUMEN_BACKEND_OPENGLES = 6,
    LUMEN_BACKEND_WEBGPU = 7,
    LUMEN_BACKEND_NULL = 8,
};

// The filter that scales the XFB picture to the output size.
enum LumenSampler : uint32_t {
    LUMEN_SAMPLER_BILINEAR = 0,
    LUMEN_SAMPLER_AREA = 1,
};

// How the console's viewports and scissors reach the render target.
typedef enum _LumenViewportPolicy : int {
    LUMEN_VIEWPORT_FIT = 0,      // map, and fit the frame buffer to the display aspect
    LUMEN_VIEWPORT_STRETCH = 1,  // map without that fit
    LUMEN_VIEWPORT_NATIVE = 2,   // leave logical coordinates unmapped
} LumenViewportPolicy;

enum LumenSurfaceType : uint32_t {
    LUMEN_SURFACE_SDL_WINDOW = 0,
    LUMEN_SURFACE_WAYLAND = 4,
    LUMEN_SURFACE_X11 = 5,
    LUMEN_SURFACE_HEADLESS = 7,
};

struct LumenSurfaceDesc {
    LumenSurfaceType type;
    uint32_t width;   // logical units
    uint32_t height;
    float scale;      // pixels per logical unit
    void* native_display;
    uintptr_t native_window;
};

struct LumenWindowSize {
    uint32_t window_width;
    uint32_t window_height;
    uint32_t render_width;
    uint32_t render_height;
    uint32_t pixel_width;
    uint32_t pixel_height;
    float display_scale;
};

typedef void (*LumenLogCallback)(LumenLogLevel level, const char* module, const char* message,
                                 uint32_t length);
typedef void (*LumenImGuiInitCallback)(const LumenWindowSize* size);

struct LumenStartupConfig {
    const char* app_name;
    const char* config_path;
    const char* cache_path;
    const char* base_path;
    LumenBackend backend;
    uint32_t msaa_samples;
    uint16_t max_anisotropy;
    bool vsync;
    bool start_fullscreen;
    bool background_input;
    bool pause_on_focus_lost;
    bool dump_textures;
    bool allow_cpu_adapter;
    bool display_copies;
    int32_t window_x;
    int32_t window_y;
    uint32_t window_width;
    uint32_t window_height;
    const uint8_t* icon_rgba;
    uint32_t icon_width;
    uint32_t icon_height;
    LumenLogCallback log_callback;
    LumenLogLevel log_level;
    LumenImGuiInitCallback imgui_init_callback;
    int32_t fifo_mode;
    LumenSurfaceDesc surface;
};

struct LumenStartupResult {
    LumenBackend backend;     // the backend in use
    const char* config_path;  // the resolved folders; the renderer's own copies
    const char* cache_path;
    SDL_Window* window;  // null unless the renderer owns a window
    LumenWindowSize window_size;
};

// The event record lumen_update returns; defined in lumen/lumen_event.h.
struct LumenEvent;

#ifdef __cplusplus
extern "C" {
#endif

// Called once; argc and argv are not used. Never returns on failure.
LumenStartupResult lumen_initialize(int argc, char** argv, const LumenStartupConfig* config);
// One pass of the event pump: a list ended by a record of type 0, valid
// until the next call.
const LumenEvent* lumen_update(void);
// False: draw nothing this time, and do not call lumen_end_frame.
bool lumen_begin_frame(void);
void lumen_end_frame(void);
void lumen_shutdown(void);

// Null for host-supplied and headless surfaces.
SDL_Window* lumen_get_window(void);
LumenWindowSize lumen_get_window_size(void);
// For host-supplied surfaces only.
void lumen_set_surface_size(uint32_t width, uint32_t height, float scale);
// Null asks for no surface (headless).
bool lumen_set_surface(const LumenSurfaceDesc* desc);
LumenBackend lumen_get_backend(void);
// The backends tried after the requested one, in order; count may be null.
const LumenBackend* lumen_get_available_backends(size_t* count);
void lumen_set_log_level(LumenLogLevel level);
void lumen_set_pause_on_focus_lost(bool pause);
void lumen_set_background_input(bool enabled);
void lumen_set_resampler(LumenSampler sampler);
void lumen_set_timescale(float scale);
float lumen_get_timescale(void);

// Renderer controls. Each except the viewport policy first decodes every GX
// command written so far, so those commands see the old value and later
// ones the new. Called from the runtime's threads, never while decoding.
// Taken over at the next frame start.
void LumenSetViewportPolicy(LumenViewportPolicy policy);
// The frame buffer's forced aspect; 0 follows the window.
void LumenSetDisplayAspect(float aspect);
// Fill the screen's height with a letterboxed picture.
void LumenSetLetterboxFill(bool fill);
// 0 to 2; anything not finite is 0.
void LumenSetColorCorrection(float amount);
// The displayed frame's horizontal scale; anything not finite and positive is 1.
void LumenSetXfbScaleX(float scale);
// Anisotropy at least this high for every linearly filtered texture: 1 to 16.
void LumenSetForcedAnisotropy(int anisotropy);
// 0 specialised pipelines only; 1 the uber shader while one compiles; 2 the
// uber shader always.
void LumenSetUberShaders(int mode);
// Wide-screen HUD: move 2D elements to the screen edges; the side of an open
// HUD window (-1, 0, +1) and whether it is opening; first-person aiming.
void LumenSetHudAnchoring(bool anchoring);
void LumenSetHudWindowSide(int side);
void LumenSetHudWindowOpening(bool opening);
void LumenSetHudAimView(bool aiming);
// Leave out the game's letterbox bars.
void LumenSetNoLetterbox(bool enabled);
// Camera aspects the game's projection widened to (at most 8 are kept).
void LumenSetWidenedAspects(const float* aspects, unsigned count);
// Written into the GX stream: draws wait for their pipelines to compile.
void LumenSetDrawsBlocking(int blocking);
// Returns when every GX command written so far has been decoded.
void LumenGXSync(void);

#ifdef __cplusplus
}
#endif
