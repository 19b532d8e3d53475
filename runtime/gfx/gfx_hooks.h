// What presentation calls in the layers above it (menu, touch controls,
// launcher, hotkeys, services, texture watchers) and the renderer calls it
// drives, as tables the start-up fills. Every entry of a layer above has a
// harmless default, so the bridge and its tests run without those layers;
// the button icons, prompt texts and texture dumps beside the bridge are
// called as they are.
#pragma once

#include <string>

#include "runtime/types.h"

struct LumenEvent;
struct LumenFrameStats;
struct LumenStartupConfig;
struct LumenStartupResult;

namespace rt::gfx {

struct Hooks {
    // Menu and touch controls: ImGui set-up, SDL events, drawing into the
    // frame, the touch test script.
    void (*menuImGuiInit)(const void* windowSize);
    void (*menuEvent)(const void* sdlEvent);
    void (*menuDraw)();
    void (*touchEvent)(const void* sdlEvent);
    void (*touchDraw)();
    void (*touchScriptTick)();
    // The launcher: the disc it starts with, opening, one frame (true once
    // the player starts the game), and the disc chosen.
    void (*launcherSetDisc)(const std::string& disc, const std::string& problem);
    void (*launcherOpen)();
    bool (*launcherFrame)();
    std::string (*launcherDisc)();
    // The shader preparation screen: pipelines built, the most seen, and
    // the texture prefetch's files done and in all, and bytes done.
    void (*drawShaderProgress)(u32 built, u32 total, u64 filesDone, u64 files, u64 bytes);
    // Services.
    void (*hotkeysTick)();
    void (*inputInit)(bool pads);
    void (*discordSetLauncher)(bool shown);
    void (*raIdle)();
    void (*logDisplay)();
    // Replacement button icons and prompt texts: rebuilt at start-up, and
    // shown every texture the game binds.
    void (*buttonIconsUpdate)();
    void (*promptTextUpdate)();
    void (*buttonIconsNoteTexture)(u32 format, u32 width, u32 height, const u8* data, u32 bytes);
    void (*promptTextNoteTexture)(u32 format, u32 width, u32 height, const u8* data, u32 bytes, u32 paletteFormat,
                                  const u8* palette, u32 entries);
    // Texture dumps: the folder (empty: off) and one bound texture.
    const std::string& (*texdumpDirectory)();
    void (*texdumpDump)(u32 format, u32 width, u32 height, bool mipmapped, const u8* data, u32 paletteFormat,
                        const u8* palette, u32 entries);
};

Hooks& hooks();

// The renderer's entry points as the bridge calls them; tests put their own.
struct RendererCalls {
    LumenStartupResult (*initialize)(int argc, char** argv, const LumenStartupConfig* config);
    bool (*beginFrame)();
    void (*endFrame)();
    const LumenEvent* (*update)();
    const LumenFrameStats* (*stats)();
};

RendererCalls& renderer();

// The renderer's display controls (each drains the renderer's FIFO first,
// so the callers send a value only when it changed).
struct RendererControls {
    void (*setDisplayAspect)(float aspect);
    void (*setUberShaders)(int mode);
    void (*setForcedAnisotropy)(int level);
    void (*setColorCorrection)(float strength);
    void (*setLetterboxFill)(int fill);
    void (*setHudAnchoring)(int on);
    void (*setHudWindowSide)(int side);
    void (*setHudWindowOpening)(int opening);
    void (*setHudAimView)(int on);
    void (*setNoLetterbox)(int on);
    void (*setWidenedAspects)(const float* list, u32 count);
    void (*setXfbScaleX)(float scale);
    void (*setFrameBufferScale)(float scale);
};

RendererControls& controls();

}  // namespace rt::gfx
