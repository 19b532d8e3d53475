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
    // The rumble bits (0-3) the guest sent to a controller port.
    void (*inputRumble)(int port, u32 command);
    // Save states.
    void (*stateScriptTick)();
    void (*stateFinishWrites)();
    // The chunk of the achievements ("RA  ") and its work after a load; by
    // default the tag alone.
    void (*raSaveState)(state::Writer& w);
    void (*raLoadState)(state::Reader& r);
    void (*raAfterLoad)();
    // Game integration, once per retrace.
    void (*codesFrame)();
    void (*codepatchRetrace)();
    void (*gameStateTick)();
    // Achievements, once per retrace.
    void (*raFrame)();
    // Renderer: an RGBA image (rows packed) as a texture for ImGui drawing;
    // 0 while no renderer runs.
    u64 (*imguiAddTexture)(int width, int height, const u8* pixels);
    // Mods: the configuration folders of the user's Dolphin installations,
    // for taking over Dolphin's achievements login; none by default.
    std::vector<std::string> (*dolphinConfigDirs)();
    // Hardware statistics for the debug log.
    GxStats (*gxStats)();
    std::string (*dspStats)();
    // CPU governor.
    void (*cpuspeedRestore)(bool forRestart);
};

HostServices& host();

}  // namespace rt
