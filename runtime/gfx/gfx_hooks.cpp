// Defaults of the hooks: the layers above do nothing until they are wired in.
#include "runtime/gfx/gfx_hooks.h"

#include "lumen/gpu/frame.h"
#include "lumen/lumen.h"
#include "lumen/vi.h"
#include "runtime/gfx/button_icons.h"
#include "runtime/gfx/prompt_text.h"
#include "runtime/gfx/texdump.h"

namespace rt::gfx {
namespace {

// Fills three tables of function pointers and hands them out by reference through hooks, renderer
// and controls, so an entry replaced in place takes effect for later calls through the table.
// Menu, touch, launcher and service entries start as stubs, while the icon, prompt text and dump
// entries point at working functions. The renderer tables lead to Lumen, directly or through small
// adapters.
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
    // True means that the player has started the game, so a caller looping on this stub leaves
    // after one frame.
    h.launcherFrame = [] { return true; };
    h.launcherDisc = [] { return std::string(); };
    h.drawShaderProgress = [](u32, u32, u64, u64, u64) {};
    h.hotkeysTick = [] {};
    h.inputInit = [](bool) {};
    h.discordSetLauncher = [](bool) {};
    h.raIdle = [] {};
    h.logDisplay = [] {};
    h.buttonIconsUpdate = buttonIconsUpdate;
    h.promptTextUpdate = promptTextUpdate;
    h.buttonIconsNoteTexture = buttonIconsNoteTexture;
    h.promptTextNoteTexture = promptTextNoteTexture;
    // The folder is looked up at the first call and kept, which keeps the returned reference
    // valid. A null directory becomes the empty string, meaning off.
    h.texdumpDirectory = []() -> const std::string& {
        static const std::string folder = texdump::directory() ? texdump::directory() : "";
        return folder;
    };
    h.texdumpDump = texdump::dump;
    return h;
}

RendererControls makeControls()
{
    RendererControls c;
    c.setDisplayAspect = LumenSetDisplayAspect;
    c.setUberShaders = LumenSetUberShaders;
    c.setForcedAnisotropy = LumenSetForcedAnisotropy;
    c.setColorCorrection = LumenSetColorCorrection;
    // The table carries flags as int; the comparison makes any non-zero value count as on.
    c.setLetterboxFill = [](int fill) { LumenSetLetterboxFill(fill != 0); };
    c.setHudAnchoring = [](int on) { LumenSetHudAnchoring(on != 0); };
    c.setHudWindowSide = LumenSetHudWindowSide;
    c.setHudWindowOpening = [](int opening) { LumenSetHudWindowOpening(opening != 0); };
    c.setHudAimView = [](int on) { LumenSetHudAimView(on != 0); };
    c.setNoLetterbox = [](int on) { LumenSetNoLetterbox(on != 0); };
    c.setWidenedAspects = [](const float* list, u32 count) { LumenSetWidenedAspects(list, count); };
    c.setXfbScaleX = LumenSetXfbScaleX;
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
