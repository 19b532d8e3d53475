// Renderer start-up: configuration, log bridge, launcher loop, shader
// preparation and the hand-over of the GX FIFO to the bridge.
#include "runtime/gfx/startup.h"

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "lumen/gpu/frame.h"
#include "lumen/gx/fifo.h"
#include "lumen/texture/guest_memory.h"
#include "lumen/texture/replacement/replacement_directory.h"
#include "runtime/events.h"
#include "runtime/gfx/bridge_savestate.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/display_settings.h"
#include "runtime/gfx/draw_debug.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/gfx/msaa_check.h"
#include "runtime/gfx/radio_picture.h"
#include "runtime/gfx/widescreen.h"
#include "runtime/host.h"
#include "runtime/hw/gx_commands.h"
#include "runtime/hw/gx_fifo.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/user_dir.h"

namespace rt::gfx {
namespace {

// Configures and starts the renderer, then lets the game's graphics commands through to it. init
// runs the whole sequence: it builds the configuration from settings and environment variables,
// initialises the renderer, fills the host table with this layer's functions, shows the launcher
// if wanted and waits for shaders and textures. Only after that does it enable the bridge and
// attach the command sink. A horizontal scale set before that point is held in s_xfbScaleX and
// applied when the bridge is enabled. The renderer's log lines come back through logCallback,
// where a fatal one ends the program.
constexpr const char* kBackends[] = {"auto", "D3D11", "D3D12", "Metal", "Vulkan", "OpenGL", "OpenGL ES", "WebGPU", "null"};
constexpr const char* kLevelNames[] = {"debug", "info", "warn", "error", "fatal"};

// The last scale asked for, kept even while the bridge is disabled so that init can apply it.
float s_xfbScaleX = 1.0f;

// Accepts null because getenv results are passed straight in.
bool startsWith(const char* v, char c) { return v && v[0] == c; }

bool hasArg(const std::vector<std::string>& args, const char* arg)
{
    for (const std::string& a : args)
        if (a == arg)
            return true;
    return false;
}

void imguiInit(const LumenWindowSize* size) { hooks().menuImGuiInit(size); }

double seconds(u64 ticks) { return double(ticks) / double(kTicksPerSecond); }

// Draws launcher frames until one reports that the game was started. Events are polled on every
// pass, also when the renderer cannot begin a frame; such a pass draws nothing and must not call
// endFrame.
void runLauncher(std::string& disc)
{
    logf("gfx", "launcher open");
    const u64 opened = tbNow();
    hooks().discordSetLauncher(true);
    hooks().launcherOpen();
    for (;;) {
        bridge::pollEvents();
        hooks().raIdle();
        bool started = false;
        if (renderer().beginFrame()) {
            started = hooks().launcherFrame();
            renderer().endFrame();
        }
        if (started)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    hooks().discordSetLauncher(false);
    logf("gfx", "launcher: game started after %.1f s; settings: %s", seconds(tbNow() - opened),
         settings::summary().c_str());
    // An empty choice leaves the caller's disc path as it was.
    const std::string chosen = hooks().launcherDisc();
    if (!chosen.empty())
        disc = chosen;
}

// Holds the start back until no pipeline is queued and the texture prefetch has finished, drawing
// progress meanwhile. The stats pointer is fetched once and read again on each pass, so the loop
// relies on the renderer updating the counters behind it. Without stats there is nothing to wait
// on and the function returns at once.
void prepareShaders()
{
    const LumenFrameStats* stats = renderer().stats();
    if (!stats)
        return;
    if (std::getenv("QX_NO_PRECOMPILE") || !settings::get().precompile_shaders) {
        logf("gfx", "shaders not precompiled (setting): %u from the cache compile while the game runs",
             stats->queuedPipelines + stats->createdPipelines);
        return;
    }
    const u64 start = tbNow();
    u32 most = 0;
    for (;;) {
        const lumen::texture::PrefetchStatus prefetch = lumen::texture::prefetch_status();
        if (stats->queuedPipelines == 0 && prefetch.done >= prefetch.total)
            break;
        // The total shown is the largest sum seen so far, so the progress bar's end never moves
        // backwards.
        most = std::max(most, stats->queuedPipelines + stats->createdPipelines);
        bridge::pollEvents();
        hooks().drawShaderProgress(stats->createdPipelines, most, prefetch.done, prefetch.total, prefetch.bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const lumen::texture::PrefetchStatus prefetch = lumen::texture::prefetch_status();
    logf("gfx", "before the game started (%.1f s): %u pipelines built, %llu textures prefetched (%.1f GiB%s)",
         seconds(tbNow() - start), stats->createdPipelines, static_cast<unsigned long long>(prefetch.done),
         double(prefetch.bytes) / double(1ull << 30), prefetch.budget_reached ? ", memory budget reached" : "");
}

}  // namespace

void logCallback(LumenLogLevel level, const char* module, const char* message, u32 length)
{
    static const bool debug = std::getenv("QX_LUMEN_DEBUG") != nullptr;
    if (level == LUMEN_LOG_DEBUG && !debug)
        return;
    // kLevelNames is indexed by the level's value, so its order must follow the enum; a level
    // above fatal prints "?" instead of reading past the array.
    const char* name = level <= LUMEN_LOG_FATAL ? kLevelNames[level] : "?";
    // The message is bounded by its length and need not end in a zero byte.
    logf("lumen", "%s %s: %.*s", name, module, int(length), message);
    if (level != LUMEN_LOG_FATAL)
        return;
    // Must come before fatal, which does not return to this function.
    msaaFatalLine(message, length);
    fatal("Lumen: %.*s", int(length), message);
}

const std::string& cacheDir()
{
    // Static, so the c_str pointers that startupConfig hands to the renderer stay valid after it
    // returns. A folder that cannot be created is still returned, as the error is ignored.
    static const std::string dir = [] {
        std::string d;
        if (const char* v = std::getenv("QX_CACHE_DIR"))
            d = v;
        else if (mods::automatedRun())
            d = "build/test_cache/";
        else if (mods::portable())
            d = mods::userDir();
        if (!d.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(d, ignored);
        }
        return d;
    }();
    return dir;
}

// The height leaves 60 pixels of the usable height free and the width follows at 4:3. A usable
// area of 1440 x 900 gives 840 high and (3600 - 240) / 3 = 1120 wide. Heights below 540 count as
// 540, which gives 640 x 480 at most. On a narrow display the width is cut to the usable width
// while the height stays, so the window is then no longer 4:3.
void defaultWindowSize(int usableWidth, int usableHeight, u32& width, u32& height)
{
    width = 1280;
    height = 960;
    if (usableHeight < 1 || usableHeight > 999)
        return;
    const int h = std::max(usableHeight, 540);
    height = u32(h - 60);
    width = u32(std::min(std::max(usableWidth, 640), (4 * h - 240) / 3));
}

// The checks run from strongest to weakest: a missing disc forces the launcher, then a non-empty
// QX_LAUNCHER decides (on only if it starts with 1), then automated runs and QX_MENU turn it off.
// After those the first matching argument wins, and the saved setting is the last resort.
bool launcherWanted(const std::vector<std::string>& args, bool haveDisc, bool launcherSetting)
{
    if (!haveDisc)
        return true;
    const char* env = std::getenv("QX_LAUNCHER");
    if (env && env[0])
        return env[0] == '1';
    if (mods::automatedRun() || std::getenv("QX_MENU"))
        return false;
    for (const std::string& a : args) {
        if (a == "--launcher")
            return true;
        if (a == "--no-launcher")
            return false;
    }
    return launcherSetting;
}

LumenStartupConfig startupConfig(const std::vector<std::string>& args)
{
    settings::Settings& set = settings::get();
    LumenStartupConfig c{};
    c.app_name = "Quellbrook Recomp";
    if (!cacheDir().empty()) {
        c.config_path = cacheDir().c_str();
        c.cache_path = cacheDir().c_str();
    }
    c.backend = LUMEN_BACKEND_AUTO;
    // Only 1 or 4 samples are passed on: a setting of 2 becomes 1, and 8 becomes 4.
    c.msaa_samples = set.msaa >= 4 ? 4 : 1;
    c.max_anisotropy = 16;
    // The argument is written into the live settings, not just into this configuration, so later
    // readers of the settings see fullscreen too.
    if (hasArg(args, "--fullscreen"))
        set.fullscreen = true;
    c.start_fullscreen = set.fullscreen;
    // QX_BG_PADS overrules the other switches whenever it is set, even to 0. Without it,
    // background input is on unless the run is in the background, headless or driven by QX_INPUT.
    if (const char* pads = std::getenv("QX_BG_PADS"))
        c.background_input = startsWith(pads, '1');
    else if (envFlag("QX_BACKGROUND") || envFlag("QX_HEADLESS"))
        c.background_input = false;
    else
        c.background_input = std::getenv("QX_INPUT") == nullptr;
    c.display_copies = bridge::switches().xfb;
    c.window_x = -1;
    c.window_y = -1;
    u32 width = 1280, height = 960;
    // If SDL video or the display query fails, the 1280 x 960 above stands.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable))
            defaultWindowSize(usable.w, usable.h, width, height);
    }
    if (const char* w = std::getenv("QX_WINDOW")) {
        unsigned ww = 0, wh = 0;
        // Both numbers must parse and reach 320 x 240; otherwise the whole override is ignored, so
        // "800x100" changes nothing.
        if (std::sscanf(w, "%ux%u", &ww, &wh) == 2 && ww >= 320 && wh >= 240) {
            width = ww;
            height = wh;
        }
    }
    c.window_width = width;
    c.window_height = height;
    c.log_callback = logCallback;
    c.log_level = std::getenv("QX_LUMEN_DEBUG") ? LUMEN_LOG_DEBUG : LUMEN_LOG_INFO;
    c.imgui_init_callback = imguiInit;
    // Mode 0 is the default, and init takes it to mean that the GX thread is in use; only a value
    // starting with 0 selects mode 1.
    c.fifo_mode = startsWith(std::getenv("QX_GX_THREAD"), '0') ? 1 : 0;
    c.surface.type = envFlag("QX_HEADLESS") ? LUMEN_SURFACE_HEADLESS : LUMEN_SURFACE_SDL_WINDOW;
    return c;
}

bool init(int argc, char** argv, std::string& disc, const std::string& problem)
{
    // Skips the program name; with argc 0 the range is empty instead of starting beyond the end.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cacheDir();
    msaaCheckStart();
    bridge::switches();
    // The hints are set ahead of startupConfig, because that call already initialises SDL's video
    // subsystem.
    SDL_SetHint("SDL_APP_ID", "vtr-quell");
    if (envFlag("QX_BACKGROUND")) {
        SDL_SetHint("SDL_WINDOW_ACTIVATE_WHEN_SHOWN", "0");
        SDL_SetHint("SDL_WINDOW_ACTIVATE_WHEN_RAISED", "0");
    }
    SDL_SetHint("SDL_AUTO_UPDATE_JOYSTICKS", "0");
    const LumenStartupConfig config = startupConfig(args);
    bridge::s_gxThread = config.fifo_mode == 0;
    controls().setUberShaders(int(uberShaderMode()));
    const LumenStartupResult result = renderer().initialize(argc, argv, &config);
    // Texture objects carry host pointers into main memory; the renderer
    // reads only inside it.
    lumen::gx::texture::set_guest_memory({physPtr(0, kMem1Size), kMem1Size});
    // The hook reports a clean exit for code 0 only, so a run that quits with an error is not
    // recorded as one.
    addQuitHook([](int code) {
        if (code == 0)
            msaaCheckCleanExit();
    });
    host().gfxVblank = vblank;
    host().gfxFrames = frames;
    host().gfxStats = stats;
    host().gfxSetXfbScaleX = [](double scale) { setXfbScaleX(float(scale)); };
    host().gfxMsaaCheckCleanExit = msaaCheckCleanExit;
    host().gpuDrain = gpuDrain;
    host().gfxSetHudAnchoring = setHudAnchoring;
    host().gfxFrameHadWorld = frameHadWorld;
    host().gfxNoteWidenedAspect = noteWidenedAspect;
    host().gfxShadeRingSeenAt = shadeRingSeenAt;
    host().gfxReadXfbToRam = readXfbToRam;
    host().gfxRadioSnapshotWritten = radioSnapshotWritten;
    host().gfxSaveState = bridgeSaveState;
    host().gfxLoadState = bridgeLoadState;
    host().gfxAfterLoad = bridgeAfterLoad;
    bridge::setDumpSwitch(std::getenv("QX_GX_DUMP"));

    applyDisplaySettings();
    host().texturesInit();
    hooks().buttonIconsUpdate();
    hooks().promptTextUpdate();
    // The backend value indexes kBackends, whose last entry is 8; larger values are logged as that
    // entry.
    logf("gfx", "Lumen up: %s backend, window %ux%u", kBackends[std::min<u32>(result.backend, 8)],
         result.window_size.window_width, result.window_size.window_height);
    hooks().logDisplay();
    hooks().inputInit(true);
    hooks().launcherSetDisc(disc, problem);

    if (disc.empty())
        logf("disc", "none found: the launcher asks for it%s%s", problem.empty() ? "" : ": ", problem.c_str());
    if (launcherWanted(args, !disc.empty(), settings::get().launcher))
        runLauncher(disc);
    prepareShaders();

    // From here setXfbScaleX reaches the renderer directly. A scale stored earlier is sent now,
    // and 1.0 is skipped as the starting value.
    bridge::s_enabled = true;
    if (s_xfbScaleX != 1.0f)
        controls().setXfbScaleX(s_xfbScaleX);
    // Attached last, so the sink and the sync hook first run with the bridge enabled and the
    // launcher and shader wait behind them.
    gxSetSink(onCommand);
    gxSetSyncHook(gpSync);
    return true;
}

void setXfbScaleX(float scale)
{
    // An unchanged scale returns early, so repeated calls neither log nor touch the renderer.
    if (scale == s_xfbScaleX)
        return;
    s_xfbScaleX = scale;
    logf("gfx", "VI horizontal scale %.3f", scale);
    if (bridge::s_enabled)
        controls().setXfbScaleX(scale);
}

}  // namespace rt::gfx
