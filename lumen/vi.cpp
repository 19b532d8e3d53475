/*
 * Keeps a copy of the last render mode, derives the logical frame-buffer size from it and passes
 * the window calls on to the window layer. Several console calls have nothing to do on the host
 * and are empty.
 */
#include "lumen/vi.h"

#include "lumen/window.h"

namespace lumen::vi {

std::optional<GXRenderModeObj> g_renderMode;

Extent configured_fb_size()
{
    if (!g_renderMode)
        return {640, 480};
    return {g_renderMode->fbWidth, g_renderMode->efbHeight};
}

Extent render_mode_size()
{
    return configured_fb_size();
}

void configure(const GXRenderModeObj* mode)
{
    // The size is taken before and after the change, so a mode that differs in other fields raises
    // no notification. Unconfiguring a 640 x 480 mode raises none either, since the fallback is
    // the same.
    const Extent before = configured_fb_size();
    if (mode)
        g_renderMode = *mode;
    else
        g_renderMode.reset();
    if (configured_fb_size() != before)
        window::notify_frame_buffer_change();
}

}  // namespace lumen::vi

void VIConfigure(const GXRenderModeObj* mode)
{
    lumen::vi::configure(mode);
}

void VIInit() {}
void VIConfigurePan() {}
void VIFlush() {}

u32 VIGetTvFormat()
{
    return 0;
}

void VISetWindowTitle(const char* title)
{
    lumen::window::set_title(title);
}

void VISetWindowFullscreen(bool fullscreen)
{
    lumen::window::set_fullscreen(fullscreen);
}

bool VIGetWindowFullscreen()
{
    return lumen::window::get_fullscreen();
}

void VISetWindowSize(u32 width, u32 height)
{
    lumen::window::set_window_size(width, height);
}

void VISetWindowPosition(u32 x, u32 y)
{
    lumen::window::set_window_position(x, y);
}

void VICenterWindow()
{
    lumen::window::center_window();
}

void VISetFrameBufferScale(float scale)
{
    lumen::window::set_frame_buffer_scale(scale);
}
