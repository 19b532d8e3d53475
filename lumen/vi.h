// The console's video-interface calls as host functions: the render mode sets
// the logical frame-buffer size that EFB sizing and viewport mapping start
// from; the window calls go to the window layer.
#pragma once

#include <optional>

#include "lumen/types.h"

// The console graphics library's render-mode record, host byte order.
struct GXRenderModeObj {
    u32 tvMode;
    u16 fbWidth;
    u16 efbHeight;
    u16 xfbHeight;
    u16 viXOrigin;
    u16 viYOrigin;
    u16 viWidth;
    u16 viHeight;
    u32 xfbMode;
    u8 fieldRendering;
    u8 antialiasing;
    u8 samplePattern[12][2];
    u8 verticalFilter[7];
};

namespace lumen::vi {

extern std::optional<GXRenderModeObj> g_renderMode;

// The configured record's frame-buffer width and EFB height, else 640 x 480.
Extent configured_fb_size();
Extent render_mode_size();
// Null unconfigures. A change of the reported size is announced to the window.
void configure(const GXRenderModeObj* mode);

}  // namespace lumen::vi

extern "C" {
void VIConfigure(const GXRenderModeObj* mode);
void VIInit();
void VIConfigurePan();
void VIFlush();
u32 VIGetTvFormat();
void VISetWindowTitle(const char* title);
void VISetWindowFullscreen(bool fullscreen);
bool VIGetWindowFullscreen();
void VISetWindowSize(u32 width, u32 height);
void VISetWindowPosition(u32 x, u32 y);
void VICenterWindow();
void VISetFrameBufferScale(float scale);
}
