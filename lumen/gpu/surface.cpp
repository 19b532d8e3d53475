/*
 * Turns a native window into a WebGPU surface by filling in the source struct of its window system
 * and chaining it to a surface descriptor. SDL windows get their handles from SDL's properties,
 * described windows from the caller's LumenSurfaceDesc; both ways end in create_from_source.
 */
#include "lumen/gpu/surface.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "lumen/window.h"

namespace lumen::webgpu {
namespace {

wgpu::Surface create_from_source(const wgpu::Instance& instance, const wgpu::ChainedStruct& source, const char* label)
{
    wgpu::SurfaceDescriptor desc{};
    desc.nextInChain = &source;
    desc.label = label;
    return instance.CreateSurface(&desc);
}

}  // namespace

// The shared pointer remembers the concrete type it was made with, so the right struct is
// destroyed although callers hold only the ChainedStruct base. It owns the struct, not the display
// or window, which must outlive the surface.
std::shared_ptr<wgpu::ChainedStruct> utils::SetupWindowAndGetSurfaceDescriptor(SDL_Window* window)
{
    const SDL_PropertiesID props = SDL_GetWindowProperties(window);
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "wayland") == 0) {
        auto source = std::make_shared<wgpu::SurfaceSourceWaylandSurface>();
        source->display = SDL_GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_DISPLAY_POINTER, nullptr);
        source->surface = SDL_GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_SURFACE_POINTER, nullptr);
        return source;
    }
    if (driver && std::strcmp(driver, "x11") == 0) {
        auto source = std::make_shared<wgpu::SurfaceSourceXlibWindow>();
        source->display = SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
        source->window = static_cast<u64>(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
        return source;
    }
    return nullptr;
}

wgpu::Surface create_window_surface(const wgpu::Instance& instance, SDL_Window* window, const char* label)
{
    if (!instance || !window)
        return nullptr;
    // Held in a local because the descriptor only points at the source, which must live through
    // CreateSurface.
    const std::shared_ptr<wgpu::ChainedStruct> source = utils::SetupWindowAndGetSurfaceDescriptor(window);
    if (!source)
        return nullptr;
    return create_from_source(instance, *source, label);
}

wgpu::Surface create_surface(const wgpu::Instance& instance, const LumenSurfaceDesc& desc, const char* label)
{
    if (!instance)
        return nullptr;
    switch (desc.type) {
    case LUMEN_SURFACE_X11: {
        if (!desc.native_display || !desc.native_window)
            return nullptr;
        wgpu::SurfaceSourceXlibWindow source{};
        source.display = desc.native_display;
        source.window = desc.native_window;
        return create_from_source(instance, source, label);
    }
    case LUMEN_SURFACE_WAYLAND: {
        if (!desc.native_display || !desc.native_window)
            return nullptr;
        wgpu::SurfaceSourceWaylandSurface source{};
        source.display = desc.native_display;
        // The integer native_window holds a window id for X11 but the address of the surface
        // object for Wayland.
        source.surface = reinterpret_cast<void*>(desc.native_window);
        return create_from_source(instance, source, label);
    }
    case LUMEN_SURFACE_SDL_WINDOW:
        return create_window_surface(instance, window::sdl_window(), label);
    default:
        return nullptr;
    }
}

}  // namespace lumen::webgpu
