#include "lumen/imgui/imgui.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_timer.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>
#include <imgui_impl_wgpu.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "lumen/config.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/render_worker.h"
#include "lumen/imgui/imgui_input.h"
#include "lumen/input/cursor.h"
#include "lumen/input/router.h"
#include "lumen/window.h"
#include "lumen/window/sdl_window.h"

namespace lumen::imgui {

namespace {

constexpr float kDefaultFrameTime = 1.0f / 60.0f;
constexpr float kScaleEpsilon = 0.0001f;

// ImGui keeps pointers to the two texts.
std::string g_imguiSettings;
std::string g_imguiLog;
std::vector<SDL_Texture*> g_sdlTextures;
// A view keeps only its own object alive, so both are held for the id to stay valid.
struct WebGpuTexture {
    wgpu::Texture texture;
    wgpu::TextureView view;
};
std::vector<WebGpuTexture> g_wgpuTextures;
bool g_useSdlPlatform = false;
bool g_useSdlRenderer = false;
u64 g_lastFrameTime = 0;
bool g_cursorManaged = false;
// ImGui's WebGPU back end is used by the main thread (frame start, texture
// updates) and by the render worker (drawing).
std::mutex g_rendererMutex;

SDL_Renderer* sdl_renderer()
{
    return window::get_sdl_renderer();
}

WGPUTextureView view_of(ImTextureID id)
{
    return reinterpret_cast<WGPUTextureView>(static_cast<intptr_t>(id));
}

// The back end updates the textures ImGui asks for (the font atlas grows as
// glyphs are used) here on the main thread, not while drawing on the worker.
void update_textures(ImVector<ImTextureData*>* textures)
{
    if (!textures)
        return;
    for (ImTextureData* texture : *textures) {
        if (texture->Status == ImTextureStatus_OK)
            continue;
        if (g_useSdlRenderer) {
            ImGui_ImplSDLRenderer3_UpdateTexture(texture);
            continue;
        }
        std::lock_guard lock(g_rendererMutex);
        ImGui_ImplWGPU_UpdateTexture(texture);
    }
}

// A copy of the list's output that ImGui does not know of: ImGui's own clone
// joins the context's list registry, which the atlas rewrites and which the
// render worker must not touch when it lets the copy go.
ImDrawList* clone_list(const ImDrawList& list)
{
    ImDrawList* clone = IM_NEW(ImDrawList)(nullptr);
    clone->CmdBuffer = list.CmdBuffer;
    clone->IdxBuffer = list.IdxBuffer;
    clone->VtxBuffer = list.VtxBuffer;
    clone->Flags = list.Flags;
    return clone;
}

}  // namespace

FrameDrawData::~FrameDrawData()
{
    for (ImDrawList* list : lists)
        IM_DELETE(list);
}

void create_context()
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    g_imguiSettings = std::string(g_config.config_path) + "/imgui.ini";
    g_imguiLog = std::string(g_config.cache_path) + "/imgui.log";
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = g_imguiSettings.c_str();
    io.LogFilename = g_imguiLog.c_str();
}

bool is_initialized()
{
    return ImGui::GetCurrentContext() != nullptr;
}

void initialize()
{
    SDL_Window* window = window::sdl_window();
    g_useSdlPlatform = window != nullptr;
    if (g_useSdlPlatform)
        ImGui_ImplSDL3_InitForSDLRenderer(window, sdl_renderer());
    g_useSdlRenderer = sdl_renderer() != nullptr;
    if (g_useSdlRenderer) {
        ImGui_ImplSDLRenderer3_Init(sdl_renderer());
    } else {
        ImGui_ImplWGPU_InitInfo info;
        info.Device = webgpu::g_device.Get();
        info.NumFramesInFlight = 3;
        info.RenderTargetFormat = static_cast<WGPUTextureFormat>(webgpu::g_efbFormat);
        info.DepthStencilFormat = WGPUTextureFormat_Undefined;
        info.PipelineMultisampleState.count = 1;
        info.PipelineMultisampleState.mask = UINT32_MAX;
        info.PipelineMultisampleState.alphaToCoverageEnabled = false;
        std::lock_guard lock(g_rendererMutex);
        ImGui_ImplWGPU_Init(&info);
    }
    gfx::present::set_imgui_renderer(render);
    input::sdl::set_cursor_managed_function(set_cursor_managed);
    initialize_input();
}

void shutdown()
{
    if (!ImGui::GetCurrentContext())
        return;
    shutdown_input();
    input::sdl::set_cursor_managed_function(nullptr);
    gfx::present::set_imgui_renderer(nullptr);
    if (g_useSdlRenderer) {
        ImGui_ImplSDLRenderer3_Shutdown();
    } else if (ImGui::GetIO().BackendRendererUserData) {
        std::lock_guard lock(g_rendererMutex);
        ImGui_ImplWGPU_Shutdown();
    }
    if (g_useSdlPlatform)
        ImGui_ImplSDL3_Shutdown();
    g_useSdlPlatform = false;
    g_useSdlRenderer = false;
    g_lastFrameTime = 0;
    g_cursorManaged = false;
    ImGui::DestroyContext();
    for (SDL_Texture* texture : g_sdlTextures)
        SDL_DestroyTexture(texture);
    g_sdlTextures.clear();
    g_wgpuTextures.clear();
}

void set_cursor_managed(bool managed)
{
    if (!ImGui::GetCurrentContext())
        return;
    ImGuiIO& io = ImGui::GetIO();
    const bool flagSet = io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange;
    if (managed && !flagSet) {
        io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
        g_cursorManaged = true;
    } else if (!managed && g_cursorManaged) {
        // Only the flag set here is cleared; someone else's stays.
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
        g_cursorManaged = false;
    }
}

void process_event(const SDL_Event& event)
{
    if (!g_useSdlPlatform || !window::sdl_window())
        return;
    SDL_Event copy = event;
    if (g_useSdlRenderer && sdl_renderer())
        SDL_ConvertEventToRenderCoordinates(sdl_renderer(), &copy);
    ImGui_ImplSDL3_ProcessEvent(&copy);
}

void new_frame(const LumenWindowSize& size)
{
    ImVec2 displaySize(float(size.window_width), float(size.window_height));
    ImVec2 framebufferScale(size.window_width ? float(size.pixel_width) / float(size.window_width) : 1.0f,
                            size.window_height ? float(size.pixel_height) / float(size.window_height) : 1.0f);

    if (g_useSdlRenderer) {
        if (SDL_Renderer* renderer = sdl_renderer()) {
            float scaleX = 1.0f;
            float scaleY = 1.0f;
            SDL_GetRenderScale(renderer, &scaleX, &scaleY);
            const bool scaled = std::fabs(scaleX - 1.0f) > kScaleEpsilon || std::fabs(scaleY - 1.0f) > kScaleEpsilon;
            if (scaleX > 0 && scaleY > 0 && scaled) {
                int outputWidth = int(size.pixel_width);
                int outputHeight = int(size.pixel_height);
                SDL_GetCurrentRenderOutputSize(renderer, &outputWidth, &outputHeight);
                displaySize = ImVec2(float(outputWidth) / scaleX, float(outputHeight) / scaleY);
                framebufferScale = ImVec2(scaleX, scaleY);
            }
        }
        ImGui_ImplSDLRenderer3_NewFrame();
    } else {
        // The back end makes the device objects it is missing; the textures
        // it draws are made as ImGui asks for them, in freeze.
        std::lock_guard lock(g_rendererMutex);
        ImGui_ImplWGPU_NewFrame();
    }

    ImGuiIO& io = ImGui::GetIO();
    if (g_useSdlPlatform && window::sdl_window()) {
        ImGui_ImplSDL3_NewFrame();
    } else {
        const u64 now = SDL_GetTicksNS();
        io.DeltaTime = g_lastFrameTime != 0 && now > g_lastFrameTime ? float(now - g_lastFrameTime) / 1e9f
                                                                      : kDefaultFrameTime;
        g_lastFrameTime = now;
    }
    // The window's own sizes win over what the platform back end read.
    io.DisplayFramebufferScale = framebufferScale;
    io.DisplaySize = displaySize;

    ImGui::NewFrame();
    // The layers' captures follow ImGui's new wishes for keyboard and mouse.
    input::reconcile();
}

DrawData freeze()
{
    ImGui::Render();
    ImDrawData* source = ImGui::GetDrawData();
    source->FramebufferScale = ImGui::GetIO().DisplayFramebufferScale;
    update_textures(source->Textures);

    auto frozen = std::make_shared<FrameDrawData>();
    ImDrawData& copy = frozen->draw_data;
    copy.Valid = source->Valid;
    copy.CmdListsCount = source->CmdListsCount;
    copy.TotalIdxCount = source->TotalIdxCount;
    copy.TotalVtxCount = source->TotalVtxCount;
    copy.DisplayPos = source->DisplayPos;
    copy.DisplaySize = source->DisplaySize;
    copy.FramebufferScale = source->FramebufferScale;
    copy.OwnerViewport = source->OwnerViewport;
    // Applied above; the worker sees only the ids.
    copy.Textures = nullptr;

    frozen->lists.reserve(source->CmdLists.Size);
    for (const ImDrawList* list : source->CmdLists) {
        ImDrawList* clone = clone_list(*list);
        frozen->lists.push_back(clone);
        copy.CmdLists.push_back(clone);
        for (ImDrawCmd& command : clone->CmdBuffer) {
            if (command.UserCallback)
                continue;
            // The live texture record changes as ImGui updates its atlas;
            // the copy keeps the id the frame was drawn with.
            const ImTextureID id = command.GetTexID();
            command.TexRef = ImTextureRef(id);
            if (!g_useSdlRenderer && id != ImTextureID_Invalid)
                frozen->views.emplace_back(view_of(id));
        }
    }
    return frozen;
}

void render(const wgpu::RenderPassEncoder& pass, const DrawData& drawData)
{
    if (!drawData || drawData->draw_data.CmdListsCount == 0)
        return;
    auto* data = const_cast<ImDrawData*>(&drawData->draw_data);
    if (g_useSdlRenderer) {
        // The SDL renderer presents the window itself; the pass is not used.
        SDL_Renderer* renderer = sdl_renderer();
        SDL_RenderClear(renderer);
        ImGui_ImplSDLRenderer3_RenderDrawData(data, renderer);
        SDL_RenderPresent(renderer);
        return;
    }
    std::lock_guard lock(g_rendererMutex);
    pass.PushDebugGroup("Lumen: Dear Imgui");
    ImGui_ImplWGPU_RenderDrawData(data, pass.Get());
    pass.PopDebugGroup();
}

ImTextureID add_texture(u32 width, u32 height, const u8* pixels)
{
    if (SDL_Renderer* renderer = sdl_renderer()) {
        SDL_Texture* texture =
            SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, int(width), int(height));
        SDL_UpdateTexture(texture, nullptr, pixels, int(width * 4));
        SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
        g_sdlTextures.push_back(texture);
        return static_cast<ImTextureID>(reinterpret_cast<intptr_t>(texture));
    }

    wgpu::TextureDescriptor textureDesc{};
    textureDesc.label = "imgui texture";
    textureDesc.size = {width, height, 1};
    textureDesc.format = wgpu::TextureFormat::RGBA8Unorm;
    textureDesc.usage = wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding;
    textureDesc.mipLevelCount = 1;
    textureDesc.sampleCount = 1;
    const wgpu::Texture texture = webgpu::g_device.CreateTexture(&textureDesc);
    wgpu::TextureViewDescriptor viewDesc{};
    viewDesc.label = "imgui texture view";
    viewDesc.format = wgpu::TextureFormat::RGBA8Unorm;
    viewDesc.dimension = wgpu::TextureViewDimension::e2D;
    const wgpu::TextureView view = texture.CreateView(&viewDesc);

    // Buffer-to-texture copies need rows at a multiple of 256 bytes.
    const u32 rowBytes = width * 4;
    const u32 bytesPerRow = (rowBytes + 255) & ~255u;
    wgpu::BufferDescriptor bufferDesc{};
    bufferDesc.label = "imgui texture upload buffer";
    bufferDesc.size = u64(bytesPerRow) * height;
    bufferDesc.usage = wgpu::BufferUsage::CopySrc;
    bufferDesc.mappedAtCreation = true;
    const wgpu::Buffer buffer = webgpu::g_device.CreateBuffer(&bufferDesc);
    auto* mapped = static_cast<u8*>(buffer.GetMappedRange(0, bufferDesc.size));
    for (u32 row = 0; row < height; ++row)
        std::memcpy(mapped + u64(row) * bytesPerRow, pixels + u64(row) * rowBytes, rowBytes);

    // The copy is recorded on the render worker, ahead of any frame that draws the texture.
    gfx::render_worker::enqueue_work([buffer, texture, bytesPerRow, width, height] {
        buffer.Unmap();
        wgpu::TexelCopyBufferInfo from{};
        from.buffer = buffer;
        from.layout.offset = 0;
        from.layout.bytesPerRow = bytesPerRow;
        from.layout.rowsPerImage = height;
        wgpu::TexelCopyTextureInfo to{};
        to.texture = texture;
        to.mipLevel = 0;
        to.origin = {0, 0, 0};
        const wgpu::Extent3D extent{width, height, 1};
        wgpu::CommandEncoderDescriptor encoderDesc{};
        encoderDesc.label = "imgui texture upload encoder";
        const wgpu::CommandEncoder encoder = webgpu::g_device.CreateCommandEncoder(&encoderDesc);
        encoder.CopyBufferToTexture(&from, &to, &extent);
        wgpu::CommandBufferDescriptor commandsDesc{};
        commandsDesc.label = "imgui texture upload command buffer";
        const wgpu::CommandBuffer commands = encoder.Finish(&commandsDesc);
        webgpu::g_queue.Submit(1, &commands);
    });
    g_wgpuTextures.push_back({texture, view});
    return static_cast<ImTextureID>(reinterpret_cast<intptr_t>(view.Get()));
}

}  // namespace lumen::imgui

uint64_t lumen_imgui_add_texture(uint32_t width, uint32_t height, const uint8_t* pixels)
{
    return lumen::imgui::add_texture(width, height, pixels);
}
