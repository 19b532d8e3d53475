// Renderer frames: opened lazily at the first command after the last one
// ended, ended when a picture completes, with the host's per-frame work
// around them; and the work of every video retrace, which pumps events even
// while the guest draws nothing.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lumen/gpu/frame.h"
#include "lumen/lumen.h"
#include "lumen/lumen_event.h"
#include "runtime/diag.h"
#include "runtime/events.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/display_settings.h"
#include "runtime/gfx/fifo_writer.h"
#include "runtime/gfx/gfx_hooks.h"
#include "runtime/gfx/gx_bridge.h"
#include "runtime/gfx/msaa_check.h"
#include "runtime/gfx/widescreen.h"
#include "runtime/host.h"
#include "runtime/hw/audio_out.h"
#include "runtime/hw/vi.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"

namespace rt::gfx::bridge {
namespace {

// Opens and closes renderer frames and keeps the window's events flowing. ensureFrame polls events
// and begins a frame if none is open; endFrame draws the overlays, submits the frame, feeds the
// frame log and then resets the per-frame counts in State. vblank runs on each retrace and polls
// only if no frame has done so for a tenth of a second. The environment variables read here add a
// pacing log and scripted window sizes.
constexpr u64 kEventPollTicks = kTicksPerSecond / 10;
// A frame with this many perspective draws shows the 3D world.
constexpr u64 kWorldDraws = 20;

// QX_FRAME_LOG: frame pacing and renderer buffer use over windows of time.
struct FrameLog {
    bool on = false;
    u64 windowTicks = 0;
    // 0 until the first frame is logged.
    u64 windowStart = 0;
    // 0 means that there is no earlier frame to measure an interval from.
    u64 lastEnd = 0;
    u64 frames = 0;
    // Frames whose interval exceeded one and a half display periods.
    u64 over = 0;
    u64 longest = 0;
    u64 endSum = 0;
    u64 endMax = 0;
    u64 drawSum = 0;
    u64 drawMax = 0;
    u32 verts = 0, indices = 0, uniforms = 0, storage = 0;
};

// The environment is read once, on first use. Anything that parses below 2, text included, gives a
// window of 10 seconds; "5" gives 5.
FrameLog& frameLog()
{
    static FrameLog log = [] {
        FrameLog l;
        const char* v = std::getenv("QX_FRAME_LOG");
        l.on = v != nullptr;
        const long seconds = v ? std::strtol(v, nullptr, 10) : 0;
        l.windowTicks = u64(seconds < 2 ? 10 : seconds) * kTicksPerSecond;
        return l;
    }();
    return log;
}

double ms(u64 ticks) { return double(ticks) * 1000.0 / double(kTicksPerSecond); }

// Called once for each ended frame while the log is on. It adds to the sums and maxima, and prints
// and restarts them when the window is over.
void frameLogStep(u64 draws, u64 endTicks, u64 now)
{
    FrameLog& l = frameLog();
    State& s = st();
    if (l.windowStart == 0)
        l.windowStart = now;
    ++l.frames;
    if (l.lastEnd) {
        const u64 interval = now - l.lastEnd;
        // At a rate of 60 this counts intervals longer than 25 ms.
        if (double(interval) > 1.5 * double(kTicksPerSecond) / viRate())
            ++l.over;
        l.longest = std::max(l.longest, interval);
    }
    l.lastEnd = now;
    l.endSum += endTicks;
    l.endMax = std::max(l.endMax, endTicks);
    l.drawSum += draws;
    l.drawMax = std::max(l.drawMax, draws);
    // The buffer sizes are kept as separate maxima, so the figures printed as the largest frame
    // may come from different frames.
    if (const LumenFrameStats* stats = renderer().stats()) {
        l.verts = std::max(l.verts, stats->vertexBytes);
        l.indices = std::max(l.indices, stats->indexBytes);
        l.uniforms = std::max(l.uniforms, stats->uniformBytes);
        l.storage = std::max(l.storage, stats->storageBytes);
    }
    if (now - l.windowStart < l.windowTicks)
        return;
    const double seconds = double(now - l.windowStart) / double(kTicksPerSecond);
    const double frames = double(l.frames);
    logf("frame",
         "%llu frames (%.1f fps), %llu over 1.5 periods, longest %.2f ms; end of frame avg %.2f max %.2f ms; %llu "
         "draws/frame (max %llu); largest frame: verts %u KiB, indices %u KiB, uniforms %u KiB, storage %u KiB; waits "
         "on Lumen a frame: %.1f syncs %.2f ms, frame start %.2f ms",
         static_cast<unsigned long long>(l.frames), frames / seconds, static_cast<unsigned long long>(l.over),
         ms(l.longest), ms(l.endSum) / frames, ms(l.endMax), static_cast<unsigned long long>(l.drawSum / l.frames),
         static_cast<unsigned long long>(l.drawMax), l.verts / 1024, l.indices / 1024, l.uniforms / 1024,
         l.storage / 1024, double(s.syncs) / frames, ms(s.syncTb) / frames, ms(s.beginTb) / frames);
    // Everything returns to zero except the two settings. lastEnd is set to now so that the first
    // interval of the new window is still measured.
    const bool on = l.on;
    const u64 window = l.windowTicks;
    l = FrameLog();
    l.on = on;
    l.windowTicks = window;
    l.windowStart = now;
    l.lastEnd = now;
    // These totals are gathered elsewhere in State; clearing them here keeps them to the same
    // window as the frame count they are divided by.
    s.beginTb = s.syncs = s.syncTb = 0;
}

// Writes the self-test picture: a green rectangle on magenta.
void writeSelfTest()
{
    aur(kExtClearEfb);
    writeU8(15);
    for (u32 v : {0u, 0u, 0u, 0u})
        writeU32(v);
    for (u8 c : {u8(255), u8(0), u8(255), u8(255)})
        writeU8(c);
    writeU32(0xFFFFFF);
    auto cp = [](u8 reg, u32 value) {
        writeU8(0x08);
        writeU8(reg);
        writeU32(value);
    };
    cp(0x50, 0x2200);
    cp(0x60, 0);
    cp(0x70, 0x40016009);
    for (u16 address : {0x1008, 0x1009, 0x100E, 0x1010})
        xfWrite(address, {1});
    xfWrite(0x103F, {0});
    for (u32 word : {0x00000010u, 0xC008FFFAu, 0xC108FFD0u, 0x2800003Fu, 0x41000018u, 0x40000000u, 0xF33F0000u})
        bpFull(word);
    const f32 one = 1;
    const u32 o = std::bit_cast<u32>(one);
    // An identity matrix of three rows by four, so the corners below pass through unchanged.
    xfWrite(0x0000, {o, 0, 0, 0, 0, o, 0, 0, 0, 0, o, 0});
    cp(0x30, 0);
    xfWrite(0x1018, {0});
    auto bits = [](f32 v) { return std::bit_cast<u32>(v); };
    xfWrite(0x101A, {bits(320), bits(-240), bits(16777215), bits(660), bits(580), bits(16777215)});
    // An orthographic projection of a 640x480 area with its origin at the top left: x = 320 gives
    // 320 * 2 / 640 - 1 = 0, the centre, and y = 0 gives 1, the top.
    xfWrite(0x1020, {bits(2.0f / 640), bits(-1), bits(-2.0f / 480), bits(1), bits(0), bits(-0.5f), 1});
    for (u32 word : {0x20154154u, 0x213D3333u, 0x590D5B56u})
        bpFull(word);
    // The vertex count and the data after it must agree with the descriptor set above: four
    // vertices, each of three floats and one 32-bit colour.
    writeU8(0x80);  // quads, format 0
    writeU16(4);
    const f32 corners[4][2] = {{100, 100}, {540, 100}, {540, 380}, {100, 380}};
    for (const auto& c : corners) {
        writeF32(c[0]);
        writeF32(c[1]);
        writeF32(0);
        writeU32(0x00FF00FF);
    }
    fifo::finish_draw();
}

// Key repeats are ignored, so holding the key switches once. F11 works with any modifier, Return
// only with Alt.
bool isToggleKey(const SDL_Event& e)
{
    if (e.type != SDL_EVENT_KEY_DOWN || e.key.repeat)
        return false;
    if (e.key.key == SDLK_F11)
        return true;
    return e.key.key == SDLK_RETURN && (e.key.mod & SDL_KMOD_ALT) != 0;
}

void toggleFullscreen()
{
    SDL_Window* window = lumen_get_window();
    if (!window)
        return;
    // The setting, not the window's flag, holds the state asked for: a
    // window manager applies the switch later, and a second press before
    // then must switch back.
    const bool fullscreen = !settings::get().fullscreen;
    SDL_SetWindowFullscreen(window, fullscreen);
    settings::get().fullscreen = fullscreen;
    settings::save();
}

// QX_RESIZE: "SECONDS:WIDTHxHEIGHT,..." resizes the window as a user would.
void scriptedResize()
{
    // The list is read on the first call and its clock starts then, so the seconds count from the
    // first retrace that gets here, not from program start.
    static bool read = false;
    static std::vector<Resize> list;
    static u64 start = 0;
    if (!read) {
        read = true;
        if (const char* v = std::getenv("QX_RESIZE"))
            list = parseResizeList(v);
        if (!list.empty())
            start = tbNow();
    }
    // Only the front entry is looked at, and at most one is applied per call. Entries therefore
    // run in the order written: in "5:640x480,3:800x600" the second waits for the first and
    // follows on the next call.
    if (list.empty() || tbNow() - start < list.front().ticks)
        return;
    const Resize r = list.front();
    list.erase(list.begin());
    if (SDL_Window* window = lumen_get_window())
        SDL_SetWindowSize(window, r.width, r.height);
    logf("gfx", "QX_RESIZE: window %dx%d", r.width, r.height);
}

}  // namespace

// Entries that do not parse, have a negative time or are smaller than 160x120 are dropped without
// a message: "10:640x480,bad,20:1280x720" gives two resizes. Empty text gives an empty list.
std::vector<Resize> parseResizeList(const std::string& text)
{
    std::vector<Resize> list;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string entry = text.substr(at, comma - at);
        double seconds = 0;
        int w = 0, h = 0;
        if (std::sscanf(entry.c_str(), "%lf:%dx%d", &seconds, &w, &h) == 3 && w >= 160 && h >= 120 && seconds >= 0)
            list.push_back({u64(seconds * double(kTicksPerSecond)), w, h});
        // After the last entry comma equals the text's size, so this steps past it and ends the
        // loop.
        at = comma + 1;
    }
    return list;
}

// Does nothing inside an open frame. If beginFrame fails, inFrame stays false and the next call
// tries again, so callers cannot take an open frame for granted.
void ensureFrame()
{
    State& s = st();
    if (s.inFrame)
        return;
    // Polled before the clock starts, so that event handling does not count as waiting for the
    // renderer.
    pollEvents();
    const u64 start = tbNow();
    s.inFrame = renderer().beginFrame();
    s.beginTb += tbNow() - start;
    if (s.inFrame && switches().testClear)
        writeSelfTest();
}

// Does nothing when no frame is open. The menu and touch overlays are drawn first because they
// need the frame still open.
void endFrame()
{
    State& s = st();
    if (!s.inFrame)
        return;
    hooks().menuDraw();
    hooks().touchDraw();
    const u64 start = tbNow();
    host().textureFrame(false);
    renderer().endFrame();
    host().textureFrame(true);
    const u64 now = tbNow();
    const u64 endTicks = now - start;
    // The log, the diagnostics and the HUD must read the draw counts before they are zeroed below.
    if (frameLog().on)
        frameLogStep(s.frameDraws, endTicks, now);
    diagFramePresented(s.frameDraws, endTicks);
    widescreenFrameEnd();
    hudFrameEnd(s.frameWorldDraws >= kWorldDraws);
    s.frameWorldDraws = 0;
    s.inFrame = false;
    ++s.frames;
    msaaFrameEnded(s.frames);
    // These describe the frame just ended. copyExecute relies on the reset: a zero draw count
    // marks a repeated copy, and topCopied must not carry over into the next picture.
    s.frameDraws = 0;
    s.topCopied = false;
    s.hasDisplayCopy = false;
}

// The time is noted first, which holds off the poll in vblank. The event array runs up to its end
// marker; a null array counts as empty.
void pollEvents()
{
    st().lastPollTb = tbNow();
    hooks().touchScriptTick();
    const LumenEvent* events = renderer().update();
    for (; events && events->type != LUMEN_EVENT_END; ++events) {
        if (events->type == LUMEN_EVENT_QUIT) {
            logf("gfx", "window closed");
            quitToDesktop();
        }
        if (events->type != LUMEN_EVENT_SDL)
            continue;
        // Every SDL event goes to the menu, the touch controls and the audio alike; none of them
        // can keep it from the others or from the fullscreen key.
        hooks().menuEvent(&events->sdl);
        hooks().touchEvent(&events->sdl);
        audio::deviceEvent(&events->sdl);
        if (isToggleKey(events->sdl))
            toggleFullscreen();
    }
}

}  // namespace rt::gfx::bridge

namespace rt::gfx {

using namespace bridge;

u64 frames() { return st().frames; }

// Retraces are counted even when the bridge is off; the rest needs it enabled.
void vblank()
{
    State& s = st();
    ++s.vblanks;
    if (!s_enabled)
        return;
    scriptedResize();
    hooks().hotkeysTick();
    host().inputPoll();
    // While frames are being opened, ensureFrame polls often enough and this stays idle. It takes
    // over when the guest stops drawing, so the window still answers.
    if (tbNow() - s.lastPollTb > kEventPollTicks)
        pollEvents();
}

// Returns empty text while the renderer has no statistics, and in that case leaves the counters
// alone.
std::string stats()
{
    const LumenFrameStats* l = renderer().stats();
    if (!l)
        return {};
    State& s = st();
    char line[512];
    std::snprintf(line, sizeof line,
                  "lumen: %u draws (%u merged), pipelines %u queued %u created, %u skipped %u uber draws, %u KiB "
                  "verts, %u KiB tex upload; arrays sent: %llu (%llu MiB)",
                  l->drawCount, l->mergedDrawCount, l->queuedPipelines, l->createdPipelines, l->skippedDraws,
                  l->uberDraws, l->vertexBytes / 1024, l->textureUploadBytes / 1024,
                  static_cast<unsigned long long>(s.arraySends), static_cast<unsigned long long>(s.arrayBytes >> 20));
    // Reading restarts the array counters, so each text covers the time since the last one; a
    // second caller would split the figures.
    s.arraySends = s.arrayBytes = 0;
    std::string text = line;
    if (host().loadedTextureCount() > 0)
        text += "; " + host().textureStats();
    return text;
}

}  // namespace rt::gfx
