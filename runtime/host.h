// What the lower layers ask of the layers above them (window, renderer,
// input, menu, save states, game hooks, achievements): one table of calls,
// filled by the start-up from the layers the program links. Every entry has a
// harmless default, so a layer and its tests run without the ones above.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

// The graphics FIFO's counters, for the periodic graphics log line.
struct GxStats {
    u64 fifoBytes, draws, verts, bp, xf, cp, dl, unknown;
};

struct HostServices {
    // Presentation.
    void (*gfxVblank)();
    u64 (*gfxFrames)();
    std::string (*gfxStats)();
    void (*gfxSetXfbScaleX)(double scale);
    void (*gfxMsaaCheckCleanExit)();
    // Menu: a short message over the picture.
    void (*toast)(const std::string& text, double seconds);
    // Settings: the fast_disc switch, read at every disc read.
    bool (*fastDisc)();
    // Input without a window.
    void (*inputPoll)();
    // What the input poll asks of the game and the hotkeys: the game state
    // (in play, the title screen, the radio screen, the first-person view)
    // and whether a hotkey combination mutes the game's buttons.
    bool (*gameInPlay)();
    bool (*gameInTitle)();
    bool (*radioOpen)();
    bool (*firstPersonAim)();
    bool (*hotkeysMuteGame)();
    // The rumble bits (0-3) the guest sent to a controller port.
    void (*inputRumble)(int port, u32 command);
    // Save states.
    void (*stateScriptTick)();
    void (*stateFinishWrites)();
    // The chunks of the GX bridge ("GFX ") and of the achievements ("RA  "),
    // and their work after a load; by default the tag alone.
    void (*gfxSaveState)(state::Writer& w);
    void (*gfxLoadState)(state::Reader& r);
    void (*gfxAfterLoad)();
    void (*raSaveState)(state::Writer& w);
    void (*raLoadState)(state::Reader& r);
    void (*raAfterLoad)();
    // Waits until the renderer has drawn every GX command sent so far.
    void (*gpuDrain)();
    // The changed-code check starts over after a load.
    void (*codepatchStateLoaded)();
    // The logo and intro skipper still hides the picture.
    bool (*cinematicSkip)();
    // Hotkeys: whether the menu is open, the texture packs shown or hidden
    // (the toast's text), and the game-state line of a log marker.
    bool (*menuOpen)();
    std::string (*toggleTexturesShown)();
    std::string (*gameStateText)();
    // Game integration, once per retrace.
    void (*codesFrame)();
    void (*codepatchRetrace)();
    void (*gameStateTick)();
    // What the game state tells the layers above: first-person flight for
    // the gyro, the wide-screen HUD anchoring, a held Start for the intro
    // skipper, and the Rich Presence (phase 0 other, 1 title, 2 play, 3 cutscene).
    void (*gyroSetFlight)(bool on);
    void (*gfxSetHudAnchoring)(bool on);
    void (*inputHoldStartForGame)(bool held);
    std::string (*discordAreaName)(const std::string& stage);
    void (*discordGameUpdate)(int phase, const std::string& stage, bool radio, const std::string& detail);
    std::string (*raRichPresenceArea)();
    // What the game hooks ask of the renderer: whether the frame drew the 3D
    // world, the retrace the crawl view's shade ring was last seen (0 never),
    // the widened aspect, and the radio screen's snapshot of the picture.
    bool (*gfxFrameHadWorld)();
    u32 (*gfxShadeRingSeenAt)();
    void (*gfxNoteWidenedAspect)(float aspect);
    void (*gfxReadXfbToRam)(u32 xfb, u32 width, u32 height);
    void (*gfxRadioSnapshotWritten)(u32 texture, u32 width, u32 height, bool black);
    // Achievements, once per retrace.
    void (*raFrame)();
    // Renderer: an RGBA image (rows packed) as a texture for ImGui drawing;
    // 0 while no renderer runs.
    u64 (*imguiAddTexture)(int width, int height, const u8* pixels);
    // Mods: the configuration folders of the user's Dolphin installations,
    // for taking over Dolphin's achievements login; none by default.
    std::vector<std::string> (*dolphinConfigDirs)();
    // Hardware statistics for the debug log and the frame-time report.
    GxStats (*gxStats)();
    std::string (*dspStats)();
    double (*viRate)();
    std::string (*audioPerfText)();
    // CPU governor.
    void (*cpuspeedRestore)(bool forRestart);
    // Texture packs, for the renderer's side: loaded once the renderer is up,
    // counted around each frame's end (false before, true after), the
    // statistics of the performance line, and replacement images by name.
    void (*texturesInit)();
    void (*textureFrame)(bool afterEnd);
    std::string (*textureStats)();
    u64 (*loadedTextureCount)();
    std::string (*findPackFile)(const std::string& name);
};

HostServices& host();

}  // namespace rt
