// The runtime's controls of the renderer: display, presentation and HUD
// settings, forced anisotropy and the uber-shader mode. The fields they write
// are read while the GX stream is decoded and carry no lock: each control
// drains the FIFO before it writes, so no command is in flight when a value
// changes.
#include <algorithm>
#include <cmath>

#include "lumen/draw/draw_submission.h"
#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/api/gx_data.h"
#include "lumen/gx/fifo.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/viewport.h"
#include "lumen/log.h"
#include "lumen/lumen.h"
#include "lumen/texture/texture_backend.h"
#include "lumen/window/sdl_window.h"

namespace {

namespace gx = lumen::gx;

constexpr lumen::Module Log{"lumen::gx"};

constexpr u32 kWidenedAspectLimit = 8;
constexpr u16 kAnisotropyLimit = 16;

// The GX state once every command written so far has been decoded.
gx::GXState& drained_state()
{
    gx::fifo::drain();
    return gx::g_gxState;
}

}  // namespace

void LumenSetViewportPolicy(LumenViewportPolicy policy)
{
    gx::set_viewport_policy(policy);
}

void LumenSetDisplayAspect(float aspect)
{
    gx::fifo::drain();
    lumen::window::set_frame_buffer_display_aspect(aspect);
}

void LumenSetLetterboxFill(bool fill)
{
    drained_state().letterboxFill = fill;
}

void LumenSetColorCorrection(float amount)
{
    drained_state().colorCorrection = std::isfinite(amount) ? std::clamp(amount, 0.0f, 2.0f) : 0.0f;
}

void LumenSetXfbScaleX(float scale)
{
    drained_state().xfbScaleX = std::isfinite(scale) && scale > 0 ? scale : 1.0f;
}

void LumenSetForcedAnisotropy(int anisotropy)
{
    gx::fifo::drain();
    const u16 value = static_cast<u16>(anisotropy);
    lumen::gfx::g_forcedAnisotropy = std::clamp<u16>(value, 1, kAnisotropyLimit);
}

void LumenSetUberShaders(int mode)
{
    gx::GXState& state = drained_state();
    gx::g_uberMode = static_cast<u8>(std::clamp(mode, 0, 2));
    state.dirty |= gx::DirtyPipeline;
}

void LumenSetHudAnchoring(bool anchoring)
{
    drained_state().hudAnchoring = anchoring;
}

void LumenSetHudWindowSide(int side)
{
    drained_state().hudWindowSide = (side > 0) - (side < 0);
}

void LumenSetHudWindowOpening(bool opening)
{
    drained_state().hudWindowOpening = opening;
}

void LumenSetHudAimView(bool aiming)
{
    drained_state().hudAimView = aiming;
}

void LumenSetNoLetterbox(bool enabled)
{
    drained_state().noLetterbox = enabled;
}

// Entries past the count keep their old values; they are not read.
void LumenSetWidenedAspects(const float* aspects, unsigned count)
{
    if (!aspects && count != 0) {
        Log.warn("LumenSetWidenedAspects: no list for {} aspects; none kept", count);
        count = 0;
    }
    gx::GXState& state = drained_state();
    const u32 n = std::min<u32>(count, kWidenedAspectLimit);
    std::copy_n(aspects, n, state.widenedAspects);
    state.widenedAspectCount = n;
}

void LumenGXSync()
{
    // The API's pending registers exist only once it was initialised.
    if (gx::__gx)
        GXFlush();
    gx::fifo::drain();
}
