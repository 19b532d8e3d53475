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
