// Defaults of the hooks: nothing happens until a layer is wired in.
#include "runtime/gfx/gfx_hooks.h"

#include "lumen/gpu/frame.h"
#include "lumen/lumen.h"
#include "lumen/vi.h"

namespace rt::gfx {
namespace {

Hooks makeHooks()
{
    Hooks h;
    h.menuImGuiInit = [](const void*) {};
    h.menuEvent = [](const void*) {};
    h.menuDraw = [] {};
    h.touchEvent = [](const void*) {};
    h.touchDraw = [] {};
    h.touchScriptTick = [] {};
    h.launcherSetDisc = [](const std::string&, const std::string&) {};
    h.launcherOpen = [] {};
    h.launcherFrame = [] { return true; };
    h.launcherDisc = [] { return std::string(); };
    h.drawShaderProgress = [](u32, u32, u64, u64, u64) {};
    h.hotkeysTick = [] {};
    h.inputInit = [](bool) {};
    h.discordSetLauncher = [](bool) {};
    h.raIdle = [] {};
    h.logDisplay = [] {};
    h.buttonIconsUpdate = [] {};
    h.promptTextUpdate = [] {};
    h.buttonIconsNoteTexture = [](u32, u32, u32, const u8*, u32) {};
    h.promptTextNoteTexture = [](u32, u32, u32, const u8*, u32, u32, const u8*, u32) {};
    h.texdumpDirectory = []() -> const std::string& {
        static const std::string none;
        return none;
    };
    h.texdumpDump = [](u32, u32, u32, bool, const u8*, u32, const u8*, u32) {};
    return h;
}

RendererControls makeControls()
{
    // FIXME: the HUD, letterbox, aspect, ubershader, anisotropy and colour
    // controls join when the renderer has them; until then they are kept
    // here and not applied.
    RendererControls c;
    c.setDisplayAspect = [](float) {};
    c.setUberShaders = [](int) {};
    c.setForcedAnisotropy = [](int) {};
    c.setColorCorrection = [](float) {};
    c.setLetterboxFill = [](int) {};
    c.setHudAnchoring = [](int) {};
    c.setHudWindowSide = [](int) {};
    c.setHudWindowOpening = [](int) {};
    c.setHudAimView = [](int) {};
    c.setNoLetterbox = [](int) {};
    c.setWidenedAspects = [](const float*, u32) {};
    c.setXfbScaleX = [](float) {};
    c.setFrameBufferScale = VISetFrameBufferScale;
    return c;
}

Hooks s_hooks = makeHooks();
RendererCalls s_renderer = {lumen_initialize, lumen_begin_frame, lumen_end_frame, lumen_update, lumen_get_stats};
RendererControls s_controls = makeControls();

}  // namespace

Hooks& hooks() { return s_hooks; }
RendererCalls& renderer() { return s_renderer; }
RendererControls& controls() { return s_controls; }

}  // namespace rt::gfx
