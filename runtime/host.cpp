// Defaults of the upward calls: nothing happens until a layer is wired in.
#include "runtime/host.h"

#include "runtime/state.h"

namespace rt {
namespace {

// The struct has no member initialisers, so an entry added to HostServices also needs a line here;
// without one it holds an indeterminate pointer, and calling it is undefined. The entries are
// plain function pointers, which rules out lambdas with captures.
HostServices makeDefaults()
{
    HostServices h;
    h.gfxVblank = [] {};
    h.gfxFrames = [] { return u64(0); };
    h.gfxStats = [] { return std::string(); };
    h.gfxSetXfbScaleX = [](double) {};
    h.gfxMsaaCheckCleanExit = [] {};
    h.toast = [](const std::string&, double) {};
    h.fastDisc = [] { return true; };
    h.inputPoll = [] {};
    h.gameInPlay = [] { return false; };
    h.gameInTitle = [] { return false; };
    h.radioOpen = [] { return false; };
    h.firstPersonAim = [] { return false; };
    h.hotkeysMuteGame = [] { return false; };
    h.inputRumble = [](int, u32) {};
    h.stateScriptTick = [] {};
    h.stateFinishWrites = [] {};
    // The default load reads back the very tag that the default save writes. A layer that replaces
    // one of the pair must replace the other, or the chunk no longer matches its reader.
    h.gfxSaveState = [](state::Writer& w) { w.tag("GFX "); };
    h.gfxLoadState = [](state::Reader& r) { r.tag("GFX "); };
    h.gfxAfterLoad = [] {};
    h.raSaveState = [](state::Writer& w) { w.tag("RA  "); };
    h.raLoadState = [](state::Reader& r) { r.tag("RA  "); };
    h.raAfterLoad = [] {};
    h.gpuDrain = [] {};
    h.codepatchStateLoaded = [] {};
    h.cinematicSkip = [] { return false; };
    h.menuOpen = [] { return false; };
    h.toggleTexturesShown = [] { return std::string(); };
    h.gameStateText = [] { return std::string(); };
    h.codesFrame = [] {};
    h.codepatchRetrace = [] {};
    h.gameStateTick = [] {};
    h.gyroSetFlight = [](bool) {};
    h.gfxSetHudAnchoring = [](bool) {};
    h.inputHoldStartForGame = [](bool) {};
    h.discordAreaName = [](const std::string&) { return std::string(); };
    h.discordGameUpdate = [](int, const std::string&, bool, const std::string&) {};
    h.raRichPresenceArea = [] { return std::string(); };
    // Answers true, unlike most yes/no defaults here: without a renderer, every frame counts as
    // having drawn the world.
    h.gfxFrameHadWorld = [] { return true; };
    h.gfxShadeRingSeenAt = [] { return u32(0); };
    h.gfxNoteWidenedAspect = [](float) {};
    h.gfxReadXfbToRam = [](u32, u32, u32) {};
    h.gfxRadioSnapshotWritten = [](u32, u32, u32, bool) {};
    h.raFrame = [] {};
    h.imguiAddTexture = [](int, int, const u8*) { return u64(0); };
    h.dolphinConfigDirs = [] { return std::vector<std::string>(); };
    h.gxStats = [] { return GxStats{}; };
    h.dspStats = [] { return std::string(); };
    // About 59.94 per second, the NTSC field rate.
    h.viRate = [] { return 60000.0 / 1001.0; };
    h.audioPerfText = [] { return std::string(); };
    h.cpuspeedRestore = [](bool) {};
    h.texturesInit = [] {};
    h.textureFrame = [](bool) {};
    h.textureStats = [] { return std::string(); };
    h.loadedTextureCount = [] { return u64(0); };
    h.findPackFile = [](const std::string&) { return std::string(); };
    return h;
}

// Filled during static initialisation. Initialisers in other source files have no guaranteed order
// against it, so they must not call through host().
HostServices s_host = makeDefaults();

}  // namespace

// The reference is mutable: a layer is wired in by assigning single entries, and the rest keep
// their defaults.
HostServices& host() { return s_host; }

}  // namespace rt
