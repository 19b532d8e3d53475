// Display settings application and HUD anchoring.
#include "runtime/gfx/display_settings.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lumen/lumen.h"
#include "runtime/game/game_state.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/gfx/widescreen.h"
#include "runtime/host.h"
#include "runtime/hw/vi.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"

namespace rt::gfx {
namespace {

// Turns the player's settings and the state of each frame into renderer controls.
// applyDisplaySettings pushes the settings, while hudFrameEnd derives the HUD controls from the
// wish setHudAnchoring left behind and from whether the frame drew the world. Both sides share
// s_sent, which holds the last aspect, fill and HUD values and is updated just before each send.
constexpr float kWidestAspect = 16.0f / 3.0f;

// The starting values decide what the first pass sends. An aspect of 0 and a fill or bars of -1
// equal no computed value, so these go out at once; the flags and side start at rest and go out
// only when they first change.
struct Remembered {
    float appliedAspect = 0;
    int letterboxFill = -1;
    bool hudWanted = false;
    bool frameWorld = false;
    bool anchoring = false;
    int side = 0;
    bool opening = false;
    bool aim = false;
    int bars = -1;
    float widened[8] = {};
    u32 widenedCount = 0;
    u32 widenedNext = 0;
};

Remembered s_sent;

bool sameFloat(float a, float b) { return a == b && !std::isnan(a); }

}  // namespace

long uberShaderMode()
{
    // The environment is read once, at the first call; the setting is read afresh each time. Text
    // that is not a number counts as 0.
    static const char* uberEnv = std::getenv("QX_UBER");
    if (uberEnv)
        return std::strtol(uberEnv, nullptr, 10);
    return settings::get().ubershaders ? 1 : 0;
}

void applyDisplayAspect()
{
    const float a = settings::aspectValue(settings::get().aspect);
    // -1 lets the picture follow the window. A window wider than 16:3 is held to that limit: 3840
    // × 600 is 6.4, so 5.33 is sent instead.
    float b = -1;
    if (a > 0) {
        b = std::min(a, kWidestAspect);
    } else if (SDL_Window* window = lumen_get_window()) {
        int w = 0, h = 0;
        if (SDL_GetWindowSizeInPixels(window, &w, &h) && w > 0 && h > 0 && float(w) / float(h) > kWidestAspect)
            b = kWidestAspect;
    }
    if (sameFloat(b, s_sent.appliedAspect))
        return;
    s_sent.appliedAspect = b;
    controls().setDisplayAspect(b);
}

float appliedDisplayAspect() { return s_sent.appliedAspect; }

void applyLetterboxFill()
{
    // 408 lines give 40,800 and pass; 407 give 40,700 and do not.
    const int fill = (settings::get().aspect != settings::Aspect::Original4x3 || xfbLines() * 100 >= 40'800) ? 1 : 0;
    if (fill == s_sent.letterboxFill)
        return;
    s_sent.letterboxFill = fill;
    controls().setLetterboxFill(fill);
}

void applyDisplaySettings()
{
    const settings::Settings& set = settings::get();
    controls().setFrameBufferScale(settings::resolutionScale(set.resolution));
    applyDisplayAspect();
    controls().setUberShaders(int(uberShaderMode()));
    controls().setForcedAnisotropy(set.anisotropy);
    controls().setColorCorrection(float(set.crt_gamma) / 100.0f);
    applyLetterboxFill();
    setMenuTiling(set.tile_menus);
    if (SDL_Window* window = lumen_get_window()) {
        const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
        // Compared with the window's real state, not a remembered one, as that state can change
        // outside this function.
        if (fullscreen != set.fullscreen)
            SDL_SetWindowFullscreen(window, set.fullscreen);
    }
    if (!host().cinematicSkip())
        viSetRate(60);
}

void setHudAnchoring(bool wanted) { s_sent.hudWanted = wanted; }

bool frameHadWorld() { return s_sent.frameWorld; }

void hudFrameEnd(bool world)
{
    s_sent.frameWorld = world;
    const bool anchoring = s_sent.hudWanted && world;
    if (anchoring != s_sent.anchoring) {
        s_sent.anchoring = anchoring;
        controls().setHudAnchoring(anchoring);
    }
    bool opening = false;
    // Without anchoring, side and opening fall back to 0 and false, so switching it off also
    // resets both in the renderer.
    const int side = anchoring ? hudWindowSide(&opening) : 0;
    if (!anchoring)
        opening = false;
    if (side != s_sent.side) {
        s_sent.side = side;
        controls().setHudWindowSide(side);
    }
    if (opening != s_sent.opening) {
        s_sent.opening = opening;
        controls().setHudWindowOpening(opening);
    }
    const bool aim = anchoring && firstPersonAim() && !gamePaused();
    if (aim != s_sent.aim) {
        s_sent.aim = aim;
        controls().setHudAimView(aim);
    }
    const int bars = settings::get().no_letterbox ? 1 : 0;
    if (bars != s_sent.bars) {
        s_sent.bars = bars;
        controls().setNoLetterbox(bars);
    }
}

// Keeps the last eight distinct aspects in a ring and sends the whole list whenever one is added.
// Values within 0.0005 count as the same, so 1.7780 after 1.7778 adds nothing. A ninth overwrites
// slot 0 while the count stays at 8.
void noteWidenedAspect(float aspect)
{
    for (u32 i = 0; i < s_sent.widenedCount; ++i)
        if (std::fabs(s_sent.widened[i] - aspect) <= 0.0005f)
            return;
    s_sent.widened[s_sent.widenedNext] = aspect;
    s_sent.widenedNext = (s_sent.widenedNext + 1) % 8;
    s_sent.widenedCount = std::min(s_sent.widenedCount + 1, 8u);
    controls().setWidenedAspects(s_sent.widened, s_sent.widenedCount);
    logf("wide", "widened camera aspect %.4f", aspect);
}

// The renderer is not told, so the next calls send their values again.
void displaySettingsResetForTest() { s_sent = Remembered(); }

}  // namespace rt::gfx
