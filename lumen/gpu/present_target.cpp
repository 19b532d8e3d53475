/*
 * Presents finished pictures on window surfaces, each registered as a target under an id. Size and
 * vsync changes are stored under the target's stateMutex and raise its revision; snapshot copies
 * that state for a frame, and submit, on the render worker, reconfigures the surface when the
 * revision differs and drops the request when the generation shows that the surface was released
 * or replaced. Locks nest in the order s_bindMutex, window lock, surfaceMutex, while
 * s_targetsMutex guards the map and is let go before work is sent to the worker. One target at a
 * time can be the XFB target, kept by id.
 */
#include "lumen/gpu/present_target.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>

#include "lumen/gpu/efb.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/gpu_prof.h"
#include "lumen/gpu/render_worker.h"
#include "lumen/gpu/surface.h"
#include "lumen/log.h"
#include "lumen/window.h"

namespace lumen::gfx {
namespace {

using present::TargetState;

constexpr Module Log{"lumen::gfx::present"};
// A tenth of a second for one wait; wait_for_work repeats it, so it does not limit the total.
constexpr u64 kReleaseWaitNs = 100'000'000;

// Shared ownership lets a snapshot or a running release keep a target's state alive after it
// leaves the map.
absl::flat_hash_map<u64, std::shared_ptr<TargetState>> s_targets;
std::mutex s_targetsMutex;
// Starts at 1 because 0 stands for no target, both as a failed creation and in s_xfbTarget.
u64 s_nextId = 1;
std::atomic<u64> s_xfbTarget{0};
// Serialises surface release and re-bind work on the render worker.
std::mutex s_bindMutex;
present::ImGuiRenderer s_imguiRenderer = nullptr;

// The lock is gone when this returns, so the target may be destroyed meanwhile; the pointer keeps
// its memory valid, and users test destroyed or the generation.
std::shared_ptr<TargetState> find(u64 id)
{
    std::lock_guard lock(s_targetsMutex);
    const auto found = s_targets.find(id);
    return found == s_targets.end() ? nullptr : found->second;
}

bool valid_scale(f32 scale)
{
    return std::isfinite(scale) && scale > 0;
}

// Rounds half away from zero into [1, 2^32 - 1].
u32 clamp_u32(f64 value)
{
    const f64 rounded = std::round(value);
    // Written as a negation so that NaN also gives 1 and never reaches the integer cast. 0.4
    // rounds to 0 and gives 1.
    if (!(rounded >= 1))
        return 1;
    return rounded >= 4294967295.0 ? 0xFFFFFFFF : static_cast<u32>(rounded);
}

// Derives the window size from the pixels: 1920x1080 at scale 1.5 gives 1280x720. A scale that is
// zero, negative or not finite counts as 1, and a zero edge stays 0 instead of being raised to 1.
LumenWindowSize target_size(u32 width, u32 height, f32 scale)
{
    if (!valid_scale(scale))
        scale = 1.0f;
    LumenWindowSize size{};
    size.window_width = width ? clamp_u32(width / f64(scale)) : 0;
    size.window_height = height ? clamp_u32(height / f64(scale)) : 0;
    size.pixel_width = width;
    size.pixel_height = height;
    size.display_scale = scale;
    return size;
}

bool same_size(const LumenWindowSize& a, const LumenWindowSize& b)
{
    return a.window_width == b.window_width && a.window_height == b.window_height &&
           a.pixel_width == b.pixel_width && a.pixel_height == b.pixel_height && a.display_scale == b.display_scale;
}

// An unchanged size keeps the revision, which spares the surface a reconfiguration in submit. An
// unknown id is ignored.
void store_size(u64 id, const LumenWindowSize& size)
{
    const std::shared_ptr<TargetState> state = find(id);
    if (!state)
        return;
    std::lock_guard lock(state->stateMutex);
    if (same_size(state->size, size))
        return;
    state->size = size;
    ++state->revision;
}

template <typename List, typename Value>
bool lists(const List& list, Value value)
{
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Two wrappers around the same surface object give the same number, which is how
// create_present_target finds a surface registered twice.
u64 identity(const wgpu::Surface& surface)
{
    return reinterpret_cast<u64>(surface.Get());
}

// Read under the mutex because bind_xfb_surface sets the flag after the target is already in the
// map.
bool is_sdl(TargetState& state)
{
    std::lock_guard lock(state.stateMutex);
    return state.isSdl;
}

// Only a timeout repeats the wait; any other result, an error included, ends it.
void wait_for_work(u64 future)
{
    while (webgpu::g_instance.WaitAny(wgpu::Future{future}, kReleaseWaitNs) == wgpu::WaitStatus::TimedOut) {
    }
}

// The callback has nothing to do. What counts is the future's id, which completes once the work
// submitted so far is done.
u64 request_work_done()
{
    return webgpu::g_queue
        .OnSubmittedWorkDone(wgpu::CallbackMode::AllowSpontaneous, [](wgpu::QueueWorkDoneStatus, wgpu::StringView) {})
        .id;
}

// Render worker, under s_bindMutex. Returns once the GPU is done with the
// surface's last picture.
void release_surface(TargetState& state, const char* reason)
{
    window::SurfaceLock windowLock(is_sdl(state));
    std::lock_guard lock(state.surfaceMutex);
    if (!state.surface)
        return;
    // Requests whose snapshot holds the old generation are dropped by submit from here on.
    ++state.generation;
    state.status = kPresentLost;
    // configuredRevision is 0 while the bound surface has no configuration, and then there is
    // nothing to undo and no swapchain to wait for.
    const bool configured = state.configuredRevision != 0;
    if (configured)
        state.surface.Unconfigure();
    state.surface = nullptr;
    // Cleared so that a later surface which happens to get the same address is not taken for one
    // already registered.
    state.surfaceHandle = 0;
    state.configuredRevision = 0;
    state.needsConfigure = true;
    // On Vulkan the swapchain's images are freed only after work submitted
    // after the release completes.
    if (configured && webgpu::g_backendType == wgpu::BackendType::Vulkan && webgpu::g_queue) {
        webgpu::g_queue.Submit(0, nullptr);
        // Replaces the future of the last present, whose work was submitted earlier and is covered
        // by this one.
        state.pendingWork = request_work_done();
    }
    if (webgpu::g_instance) {
        if (state.pendingWork) {
            wait_for_work(state.pendingWork);
            state.pendingWork = 0;
        }
        webgpu::g_instance.ProcessEvents();
    }
    Log.info("{}: released surface ({})", state.name, reason);
}

// Tries the wanted format, the EFB's, two common ones and at last the surface's own first, so a
// surface offering none of the others still gets a usable format. The list must not be empty,
// which create_present_target checks before.
wgpu::TextureFormat choose_format(const wgpu::SurfaceCapabilities& caps, wgpu::TextureFormat preferred)
{
    const std::span<const wgpu::TextureFormat> formats(caps.formats, caps.formatCount);
    const wgpu::TextureFormat candidates[] = {preferred, color_format(), wgpu::TextureFormat::RGBA8Unorm,
                                              wgpu::TextureFormat::BGRA8Unorm, formats.front()};
    for (wgpu::TextureFormat candidate : candidates) {
        if (candidate != wgpu::TextureFormat::Undefined && lists(formats, candidate))
            return candidate;
    }
    return wgpu::TextureFormat::Undefined;
}

// Keeps an edge inside the target and the cast defined: with a limit of 1280, -5 gives 0 and 1300
// gives 1280. NaN and infinities give 0.
u32 clamp_edge(f64 value, u32 limit)
{
    if (!std::isfinite(value))
        value = 0;
    return static_cast<u32>(std::clamp(value, 0.0, f64(limit)));
}

}  // namespace

// Any refusal returns 0, and the surface is moved out of the description only after the last
// check.
u64 create_present_target(PresentTargetDesc&& desc)
{
    if (!desc.surface || !webgpu::g_adapter || !webgpu::g_device)
        return 0;
    wgpu::SurfaceCapabilities caps;
    // The format and alpha mode lists must have entries because their first one serves as the
    // fallback below.
    const bool capsOk = desc.surface.GetCapabilities(webgpu::g_adapter, &caps) == wgpu::Status::Success &&
                        caps.formatCount > 0 && caps.presentModeCount > 0 && caps.alphaModeCount > 0;
    const u64 supported = capsOk ? static_cast<u64>(caps.usages) : 0;
    const u64 renderAttachment = static_cast<u64>(wgpu::TextureUsage::RenderAttachment);
    // The first mask leaves the wanted bits the surface lacks: wanted 0101 with supported 0110
    // leaves 0001 and is refused. Render attachment use is required because submit draws in a
    // render pass.
    if (!capsOk || (desc.usage & ~supported) != 0 || (desc.usage & renderAttachment) == 0) {
        Log.warn("create_present_target: surface is incompatible with the active adapter");
        return 0;
    }

    auto state = std::make_shared<TargetState>();
    state->name = desc.name ? desc.name : "Present target";
    // Copied because the capabilities object frees its arrays when it goes out of scope.
    state->formats.assign(caps.formats, caps.formats + caps.formatCount);
    state->presentModes.assign(caps.presentModes, caps.presentModes + caps.presentModeCount);
    state->format = choose_format(caps, desc.format);
    const std::span<const wgpu::CompositeAlphaMode> alphaModes(caps.alphaModes, caps.alphaModeCount);
    // A mode the surface does not list, Auto included, becomes the first one it does list.
    state->alphaMode = lists(alphaModes, desc.alphaMode) ? desc.alphaMode : alphaModes.front();
    state->size = target_size(desc.width, desc.height, desc.scale);
    state->usage = desc.usage;
    state->vsync = desc.vsync;

    // Held from the search for a duplicate to the insertion, so two threads cannot both register
    // the same surface.
    std::lock_guard lock(s_targetsMutex);
    const u64 handle = identity(desc.surface);
    for (const auto& [id, other] : s_targets) {
        if (!other->destroyed && other->surfaceHandle == handle) {
            Log.warn("create_present_target: surface is already registered");
            return 0;
        }
    }
    state->surfaceHandle = handle;
    state->surface = std::move(desc.surface);
    const u64 id = s_nextId++;
    s_targets.emplace(id, std::move(state));
    return id;
}

// Marks the target first, so that snapshot and submit turn it away, then releases the surface on
// the render worker, and last removes the map entry. An unknown id, 0 included, does nothing.
void destroy_present_target(u64 id)
{
    std::shared_ptr<TargetState> state;
    {
        std::lock_guard lock(s_targetsMutex);
        const auto found = s_targets.find(id);
        if (found == s_targets.end())
            return;
        state = found->second;
        state->destroyed = true;
        // Clears the XFB target only if it is still this one; another id stays in place.
        u64 expected = id;
        s_xfbTarget.compare_exchange_strong(expected, 0);
    }
    // Called without s_targetsMutex, so lookups go on while the release waits for the GPU. The
    // lambda refers to a local, so this relies on run returning after the work is done.
    render_worker::run([&] {
        std::lock_guard bind(s_bindMutex);
        release_surface(*state, "destroyed");
    });
    // Looked up again because the map was unlocked meanwhile and another call may have erased the
    // entry already.
    std::lock_guard lock(s_targetsMutex);
    const auto found = s_targets.find(id);
    if (found != s_targets.end() && found->second == state)
        s_targets.erase(found);
}

u8 present_target_status(u64 id)
{
    const std::shared_ptr<TargetState> state = find(id);
    return state ? state->status.load() : u8(kPresentLost);
}

// Takes effect at the first submit whose snapshot carries the new revision.
void resize_present_target(u64 id, u32 pixelWidth, u32 pixelHeight, f32 scale)
{
    store_size(id, target_size(pixelWidth, pixelHeight, scale));
}

// The lock spans check and store, so the target cannot be marked destroyed between the two. An id
// of 0 clears the XFB target.
bool set_xfb_target(u64 id)
{
    std::lock_guard lock(s_targetsMutex);
    if (id == 0) {
        s_xfbTarget = 0;
        return true;
    }
    const auto found = s_targets.find(id);
    if (found == s_targets.end())
        return false;
    const TargetState& state = *found->second;
    // The format is tested against the whole list, not the target's chosen one, because a snapshot
    // taken with efbFormat uses the EFB format in its place.
    if (state.destroyed || !lists(state.formats, color_format())) {
        Log.warn("set_xfb_target: surface does not support the fixed EFB format");
        return false;
    }
    s_xfbTarget = id;
    return true;
}

u64 xfb_target()
{
    return s_xfbTarget.load();
}

namespace present {

void set_imgui_renderer(ImGuiRenderer renderer)
{
    s_imguiRenderer = renderer;
}

bool is_sdl_xfb()
{
    std::shared_ptr<TargetState> state;
    {
        std::lock_guard lock(s_targetsMutex);
        const auto found = s_targets.find(s_xfbTarget.load());
        if (found == s_targets.end() || found->second->destroyed)
            return false;
        state = found->second;
    }
    return is_sdl(*state);
}

// Size and revision are copied under one lock, so submit never pairs a new revision with an old
// size. An unknown or destroyed target gives an empty snapshot, whose null target submit turns
// away.
TargetSnapshot snapshot(u64 id, bool efbFormat)
{
    const std::shared_ptr<TargetState> state = find(id);
    if (!state || state->destroyed)
        return {};
    std::lock_guard lock(state->stateMutex);
    TargetSnapshot snapshot;
    snapshot.target = state;
    snapshot.id = id;
    snapshot.generation = state->generation.load();
    snapshot.revision = state->revision;
    snapshot.size = state->size;
    snapshot.format = efbFormat ? color_format() : state->format;
    snapshot.presentMode = webgpu::select_present_mode(state->presentModes, state->vsync);
    snapshot.alphaMode = state->alphaMode;
    snapshot.usage = state->usage;
    snapshot.isSdl = state->isSdl;
    return snapshot;
}

void submit(const Request& request)
{
    const std::shared_ptr<TargetState>& state = request.target.target;
    if (!state || !request.source.view)
        return;
    window::SurfaceLock windowLock(request.target.isSdl);
    std::lock_guard lock(state->surfaceMutex);
    // Tested under surfaceMutex, which release_surface holds while it raises the generation. A
    // request made at generation 3 is dropped once a release has made it 4, and the status stays
    // as the release set it.
    if (state->destroyed || state->generation != request.target.generation || !state->surface)
        return;
    const u32 width = request.target.size.pixel_width;
    const u32 height = request.target.size.pixel_height;
    // A minimised or empty window counts as skipped, not lost, so ensure_sdl_target does not
    // rebind the surface for it.
    if (width == 0 || height == 0 || (request.target.isSdl && !window::is_presentable())) {
        state->status = kPresentSkipped;
        return;
    }
    if (!render_worker::is_worker_thread())
        Log.fatal("Surface configuration must run on the render worker");

    // Format and present mode are compared on their own because two snapshots of the same revision
    // can differ in format, depending on efbFormat.
    if (state->needsConfigure || state->configuredRevision != request.target.revision ||
        state->configuration.format != request.target.format ||
        state->configuration.presentMode != request.target.presentMode) {
        wgpu::SurfaceConfiguration config{};
        config.device = webgpu::g_device;
        config.format = request.target.format;
        config.usage = static_cast<wgpu::TextureUsage>(request.target.usage);
        config.width = width;
        config.height = height;
        config.viewFormatCount = 0;
        config.alphaMode = request.target.alphaMode;
        config.presentMode = request.target.presentMode;
        state->surface.Configure(&config);
        state->configuration = config;
        // Records the snapshot's revision, not the target's present one, so a resize made since
        // the snapshot still leads to another configuration.
        state->configuredRevision = request.target.revision;
        state->needsConfigure = false;
    }

    wgpu::SurfaceTexture current{};
    state->surface.GetCurrentTexture(&current);
    // A suboptimal texture is still drawn, and the surface is configured anew next time. Timeout
    // and outdated skip this picture, while lost and other errors set a status on which
    // ensure_sdl_target rebinds.
    switch (current.status) {
    case wgpu::SurfaceGetCurrentTextureStatus::SuccessOptimal: break;
    case wgpu::SurfaceGetCurrentTextureStatus::SuccessSuboptimal: state->needsConfigure = true; break;
    case wgpu::SurfaceGetCurrentTextureStatus::Lost:
        state->status = kPresentLost;
        state->needsConfigure = true;
        return;
    case wgpu::SurfaceGetCurrentTextureStatus::Timeout:
    case wgpu::SurfaceGetCurrentTextureStatus::Outdated:
        state->status = kPresentSkipped;
        state->needsConfigure = true;
        return;
    default: state->status = kPresentError; return;
    }
    if (!current.texture) {
        state->status = kPresentSkipped;
        return;
    }

    const std::string encoderLabel = state->name + " encoder";
    wgpu::CommandEncoderDescriptor encoderDesc{};
    encoderDesc.label = encoderLabel.c_str();
    const wgpu::CommandEncoder encoder = webgpu::g_device.CreateCommandEncoder(&encoderDesc);
    const wgpu::TextureView view = current.texture.CreateView();

    wgpu::RenderPassColorAttachment attachment{};
    attachment.view = view;
    // The clear covers the whole texture whatever the scissor, so the area outside the viewport
    // does not keep an older picture.
    attachment.loadOp = wgpu::LoadOp::Clear;
    attachment.storeOp = wgpu::StoreOp::Store;
    attachment.clearValue = {0, 0, 0, 0};
    wgpu::RenderPassDescriptor passDesc{};
    passDesc.label = "EFB copy render pass";
    passDesc.colorAttachmentCount = 1;
    passDesc.colorAttachments = &attachment;
    passDesc.timestampWrites = webgpu::gpu_prof::pass_writes("Present blit");
    const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&passDesc);
    const webgpu::Viewport& viewport = request.viewport;
    pass.SetViewport(viewport.left, viewport.top, viewport.width, viewport.height, 0, 1);
    // Rounds outwards so that partly covered pixels stay in: left 10.5 and width 100 give edges 10
    // and 111, a scissor 101 wide. WebGPU rejects a scissor that leaves the attachment, hence the
    // clamping.
    const u32 x0 = clamp_edge(std::floor(viewport.left), width);
    const u32 y0 = clamp_edge(std::floor(viewport.top), height);
    const u32 x1 = clamp_edge(std::ceil(f64(viewport.left) + viewport.width), width);
    const u32 y1 = clamp_edge(std::ceil(f64(viewport.top) + viewport.height), height);
    // Comparing first keeps the unsigned difference from wrapping when the viewport lies outside
    // the target.
    pass.SetScissorRect(x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0);
    // Without a bind group the source is drawn; with one, it takes the source's place; with
    // overlay set, the source is drawn first and the given group over it.
    const bool ownGroup = !request.bindGroup || request.overlay;
    pass.SetPipeline(webgpu::copy_pipeline(request.target.format, false));
    pass.SetBindGroup(0, ownGroup ? webgpu::create_copy_bind_group(request.source) : *request.bindGroup);
    pass.Draw(3, 1, 0, 0);
    if (request.bindGroup && request.overlay) {
        pass.SetPipeline(webgpu::copy_pipeline(request.target.format, true));
        pass.SetBindGroup(0, *request.bindGroup);
        pass.Draw(3, 1, 0, 0);
    }
    pass.End();

    if (request.imgui && request.imguiDrawData && s_imguiRenderer) {
        wgpu::RenderPassColorAttachment overlay{};
        overlay.view = view;
        // Loads instead of clearing, so the picture from the first pass stays under the ImGui
        // drawing.
        overlay.loadOp = wgpu::LoadOp::Load;
        overlay.storeOp = wgpu::StoreOp::Store;
        wgpu::RenderPassDescriptor imguiDesc{};
        imguiDesc.label = "ImGui render pass";
        imguiDesc.colorAttachmentCount = 1;
        imguiDesc.colorAttachments = &overlay;
        imguiDesc.timestampWrites = webgpu::gpu_prof::pass_writes("ImGui");
        const wgpu::RenderPassEncoder imguiPass = encoder.BeginRenderPass(&imguiDesc);
        imguiPass.SetViewport(0, 0, f32(width), f32(height), 0, 1);
        imguiPass.SetScissorRect(0, 0, width, height);
        s_imguiRenderer(imguiPass, request.imguiDrawData);
        imguiPass.End();
    }

    const std::string commandsLabel = state->name + " command buffer";
    wgpu::CommandBufferDescriptor commandsDesc{};
    commandsDesc.label = commandsLabel.c_str();
    const wgpu::CommandBuffer commands = encoder.Finish(&commandsDesc);
    webgpu::g_queue.Submit(1, &commands);
    if (state->surface.Present() == wgpu::Status::Success) {
        state->status = kPresentPresented;
        if (request.imgui)
            after_present();
    } else {
        state->status = kPresentLost;
        state->needsConfigure = true;
    }
    // Kept after a failed present too, since the commands were submitted all the same;
    // release_surface waits for this future before it finishes.
    state->pendingWork = request_work_done();
}

void shutdown()
{
    // Takes one id per turn, because destroy_present_target locks the same mutex and erases from
    // the map, which rules out calling it from a loop over the entries.
    while (true) {
        u64 id = 0;
        {
            std::lock_guard lock(s_targetsMutex);
            if (s_targets.empty())
                return;
            id = s_targets.begin()->first;
        }
        destroy_present_target(id);
    }
}

// The targets stay registered with status lost, so ensure_sdl_target can later give the XFB one a
// new surface under the same id.
void release_sdl_surfaces(const char* reason)
{
    std::vector<std::shared_ptr<TargetState>> all;
    {
        std::lock_guard lock(s_targetsMutex);
        for (const auto& [id, state] : s_targets)
            all.push_back(state);
    }
    // Sorted out after s_targetsMutex is released, so that a target's stateMutex is not taken
    // while the map is locked.
    std::vector<std::shared_ptr<TargetState>> sdl;
    for (const std::shared_ptr<TargetState>& state : all) {
        if (is_sdl(*state))
            sdl.push_back(state);
    }
    if (sdl.empty())
        return;
    render_worker::run([&] {
        std::lock_guard bind(s_bindMutex);
        for (const std::shared_ptr<TargetState>& state : sdl)
            release_surface(*state, reason);
    });
}

// Changes the current XFB target only; bind_xfb_surface reads the global setting for a new one.
void set_vsync(bool vsync)
{
    const std::shared_ptr<TargetState> state = find(s_xfbTarget.load());
    if (!state)
        return;
    std::lock_guard lock(state->stateMutex);
    if (state->vsync == vsync)
        return;
    state->vsync = vsync;
    ++state->revision;
}

// Takes the window size as given instead of deriving it from pixels and scale as target_size does.
void resize_sdl_target(u64 id, u32 width, u32 height, u32 pixelWidth, u32 pixelHeight, f32 scale)
{
    LumenWindowSize size{};
    size.window_width = width;
    size.window_height = height;
    size.pixel_width = pixelWidth;
    size.pixel_height = pixelHeight;
    size.display_scale = valid_scale(scale) ? scale : 1.0f;
    store_size(id, size);
}

// The new target is created and its format checked before the previous one is destroyed, so a
// surface refused up to that point leaves the old target in place.
bool bind_xfb_surface(wgpu::Surface&& surface, const LumenSurfaceDesc& desc)
{
    const u64 previous = s_xfbTarget.load();
    if (desc.type == LUMEN_SURFACE_HEADLESS) {
        // With no previous target this is id 0, which destroy_present_target ignores.
        destroy_present_target(previous);
        set_xfb_target(0);
        efb::set_display_size(desc.width, desc.height, desc.scale);
        return true;
    }
    if (!surface)
        return false;
    const bool sdlWindow = desc.type == LUMEN_SURFACE_SDL_WINDOW;
    LumenWindowSize size{};
    if (!sdlWindow) {
        if (desc.width == 0 || desc.height == 0)
            return false;
        size = target_size(desc.width, desc.height, desc.scale);
    } else {
        size = window::refresh_window_size();
    }

    PresentTargetDesc targetDesc;
    targetDesc.name = "Primary XFB";
    targetDesc.surface = std::move(surface);
    targetDesc.width = size.pixel_width;
    targetDesc.height = size.pixel_height;
    targetDesc.scale = size.display_scale;
    targetDesc.usage = static_cast<u64>(wgpu::TextureUsage::RenderAttachment);
    targetDesc.format = color_format();
    targetDesc.alphaMode = wgpu::CompositeAlphaMode::Auto;
    targetDesc.vsync = webgpu::vsync_enabled();
    const u64 id = create_present_target(std::move(targetDesc));
    if (id == 0)
        return false;
    const std::shared_ptr<TargetState> state = find(id);
    // Creation accepts a surface on a fallback format, but the XFB target needs the EFB format, so
    // this is checked again here.
    if (!lists(state->formats, color_format())) {
        destroy_present_target(id);
        return false;
    }
    if (sdlWindow) {
        {
            std::lock_guard lock(state->stateMutex);
            state->isSdl = true;
        }
        // Creation derived the window size from the pixels; this stores the size the window itself
        // reported.
        resize_sdl_target(id, size.window_width, size.window_height, size.pixel_width, size.pixel_height,
                          size.display_scale);
    }
    // Also clears s_xfbTarget if it still names the previous target, so for a moment there is no
    // XFB target until the next call sets the new id.
    destroy_present_target(previous);
    if (!set_xfb_target(id))
        return false;
    if (!sdlWindow)
        efb::set_display_size(desc.width, desc.height, desc.scale);
    return true;
}

bool replace_xfb_surface(const LumenSurfaceDesc& desc)
{
    const bool external = desc.type != LUMEN_SURFACE_SDL_WINDOW && desc.type != LUMEN_SURFACE_HEADLESS;
    if (external && (desc.width == 0 || desc.height == 0))
        return false;
    wgpu::Surface surface;
    if (desc.type != LUMEN_SURFACE_HEADLESS) {
        // Held only while the surface is created. It must be free again before bind_xfb_surface,
        // whose release of the previous target takes a window lock on the render worker.
        window::SurfaceLock lock(desc.type == LUMEN_SURFACE_SDL_WINDOW);
        surface = webgpu::create_surface(webgpu::g_instance, desc, "Primary XFB");
    }
    return bind_xfb_surface(std::move(surface), desc);
}

// Does nothing but answer true unless the status is lost or error, so it is cheap to call often.
// False means there is no XFB target or no surface could be bound this time.
bool ensure_sdl_target()
{
    const u64 id = s_xfbTarget.load();
    if (id == 0)
        return false;
    const std::shared_ptr<TargetState> state = find(id);
    if (!state)
        return false;
    const u8 status = state->status.load();
    if (status != kPresentLost && status != kPresentError)
        return true;

    const LumenWindowSize size = window::refresh_window_size();
    bool bound = false;
    render_worker::run([&] {
        std::lock_guard bind(s_bindMutex);
        // The old surface goes before a new one is made for the same window. Its locks are given
        // back on return, so the window lock can be taken next.
        release_surface(*state, "rebinding");
        window::SurfaceLock windowLock(true);
        // The release has left the status at lost, so the next call tries again once the window
        // can be shown.
        if (!window::is_presentable())
            return;
        LumenSurfaceDesc sdlDesc{};
        sdlDesc.type = LUMEN_SURFACE_SDL_WINDOW;
        wgpu::Surface surface = webgpu::create_surface(webgpu::g_instance, sdlDesc, state->name.c_str());
        wgpu::SurfaceCapabilities caps;
        const u64 usage = state->usage;
        const bool usable = surface && surface.GetCapabilities(webgpu::g_adapter, &caps) == wgpu::Status::Success &&
                            (static_cast<u64>(caps.usages) & usage) == usage &&
                            lists(std::span(caps.formats, caps.formatCount), color_format());
        if (!usable) {
            Log.warn("{}: failed to bind new surface", state->name);
            return;
        }
        std::lock_guard lock(state->surfaceMutex);
        state->surfaceHandle = identity(surface);
        state->surface = std::move(surface);
        state->configuredRevision = 0;
        state->needsConfigure = true;
        // Raised again after the release, so a snapshot taken between release and binding does not
        // match the new surface either.
        ++state->generation;
        // Neither lost nor error, so the next call returns early instead of binding once more.
        state->status = kPresentBound;
        bound = true;
    });
    if (!bound)
        return false;
    resize_sdl_target(id, size.window_width, size.window_height, size.pixel_width, size.pixel_height,
                      size.display_scale);
    Log.info("{}: bound new surface ({}x{})", state->name, size.pixel_width, size.pixel_height);
    return true;
}

}  // namespace present

}  // namespace lumen::gfx
