// The display hooks and their forwarders.
#include "runtime/game/display_hooks.h"

#include <cmath>

#include "guest/functions.h"
#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/symbols.h"
#include "runtime/game/game_state.h"
#include "runtime/hw/vi.h"
#include "runtime/input/settings.h"

namespace rt {

double s_gameAspect = 4.0 / 3.0;

namespace {

constexpr double kClassicAspect = 4.0 / 3.0;
constexpr double kWidenAbove = kClassicAspect + 0.01;
constexpr double kClassicScaleRatio = 0.75;  // horizontal over vertical scale of a 4:3 view
constexpr double kRatioTolerance = 0.005;
constexpr int kProjectionLines = 6;

// The render-mode record.
constexpr u32 kModeFbWidth = 4;
constexpr u32 kModeEfbHeight = 6;
constexpr u32 kModeXfbHeight = 8;

constexpr u32 kGatherPipe = 0xCC008000;
constexpr u32 kLoadBpRegister = 0x61;
constexpr u32 kMarkerRegister = 0x7E000000;

// A BP register load of the marker register through the guest's own store
// path, so the bridge sees it in the command stream where it belongs.
void marker(u32 value)
{
    wr8(kGatherPipe, kLoadBpRegister);
    wr32(kGatherPipe, kMarkerRegister | value);
}

}  // namespace

void setGameAspect(double aspect) { s_gameAspect = aspect > 0.5 ? aspect : kClassicAspect; }

// f2 and f3 are the horizontal and vertical scales, f4 a further horizontal
// term; a 4:3 view is made wider by scaling its horizontal terms.
void hle_MakeProjection(Ctx& ctx)
{
    static const GuestFn orig = hookedBody("MakeProjection");
    static int s_logged = 0;
    const double aspect = s_gameAspect;
    const double horizontal = ctx.ps0[2], vertical = ctx.ps0[3];
    if (aspect > kWidenAbove && horizontal > 0 && vertical > 0 &&
        std::fabs(horizontal / vertical - kClassicScaleRatio) < kRatioTolerance) {
        const double k = kClassicAspect / aspect;
        ctx.ps0[2] = horizontal * k;
        ctx.ps0[4] = ctx.ps0[4] * k;
        host().gfxNoteWidenedAspect(float(aspect));
        if (s_logged < kProjectionLines) {
            ++s_logged;
            logf("wide", "view projection for %.4f (from %08X): horizontal scale %.4f -> %.4f", aspect, ctx.lr,
                 horizontal, ctx.ps0[2]);
        }
    }
    orig(ctx);
}

// r3: the external frame buffer the game copies from, r4: the texture it
// copies to (the radio screen's background).
void hle_XfbToTexture(Ctx& ctx)
{
    static const GuestFn orig = hookedBody("XfbToTexture");
    static const u32 s_modePtr = gameSym("XfbRenderModePtr");
    static const u32 s_blackFlag = gameSym("XfbToTextureBlack");
    const u32 xfb = ctx.gpr[3];
    const u32 texture = ctx.gpr[4];
    const u32 mode = s_modePtr ? rd32(s_modePtr) : 0;
    const u32 width = mode ? rd16(mode + kModeFbWidth) : 0;
    const u32 efbHeight = mode ? rd16(mode + kModeEfbHeight) : 0;
    const u32 xfbHeight = mode ? rd16(mode + kModeXfbHeight) : 0;
    const bool black = s_blackFlag && rd32(s_blackFlag) != 0;
    if (!black)
        host().gfxReadXfbToRam(xfb, width, xfbHeight);
    orig(ctx);
    host().gfxRadioSnapshotWritten(texture, width, efbHeight, black);
    if (!s_inPlay)
        return;
    if (!s_radio)
        logf("state", "radio open");
    s_radio = true;
    s_radioAt = viRetraceCount();
}

void hle_OverlayDraw(Ctx& ctx)
{
    static const GuestFn orig = hookedBody("OverlayDraw");
    static int s_logged = -1;
    const bool asLayer = settings::get().crawl_shade;
    if (int(asLayer) != s_logged) {
        s_logged = int(asLayer);
        logf("wide", "crawl view's shade ring %s", asLayer ? "drawn as one layer" : "left out (setting crawl_shade)");
    }
    const u32 mode = asLayer ? kMarkerShadeAsLayer : kMarkerShadeDropped;
    marker(mode | 1);
    orig(ctx);
    marker(mode);
}

}  // namespace rt

void rt::f_7F114BA0(rt::Ctx& ctx) { rt::toHook(ctx, 0x7F114BA0, idx::f_7F114BA0, rt::hle_MakeProjection); }
void rt::f_7F2E43A4(rt::Ctx& ctx) { rt::toHook(ctx, 0x7F2E43A4, idx::f_7F2E43A4, rt::hle_OverlayDraw); }
void rt::f_8004CB44(rt::Ctx& ctx) { rt::toHook(ctx, 0x8004CB44, idx::f_8004CB44, rt::hle_XfbToTexture); }
