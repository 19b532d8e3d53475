// Defaults of the upward calls: nothing happens until a layer is wired in.
#include "runtime/host.h"

#include "runtime/state.h"

namespace rt {
namespace {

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
    h.inputRumble = [](int, u32) {};
    h.stateScriptTick = [] {};
    h.stateFinishWrites = [] {};
    h.raSaveState = [](state::Writer& w) { w.tag("RA  "); };
    h.raLoadState = [](state::Reader& r) { r.tag("RA  "); };
    h.raAfterLoad = [] {};
    h.codesFrame = [] {};
    h.codepatchRetrace = [] {};
    h.gameStateTick = [] {};
    h.raFrame = [] {};
    h.imguiAddTexture = [](int, int, const u8*) { return u64(0); };
    h.dolphinConfigDirs = [] { return std::vector<std::string>(); };
    h.gxStats = [] { return GxStats{}; };
    h.dspStats = [] { return std::string(); };
    h.cpuspeedRestore = [](bool) {};
    return h;
}

HostServices s_host = makeDefaults();

}  // namespace

HostServices& host() { return s_host; }

}  // namespace rt
