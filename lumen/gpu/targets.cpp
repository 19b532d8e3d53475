/*
 * Creates the textures a frame is drawn into and the full-screen passes that copy or rescale them.
 * resize_efb builds the colour, resolved, depth and optional normal targets together at one size.
 * copy_pipeline and create_copy_bind_group supply what a caller needs to draw a copy, while
 * resample records a whole pass itself, using the pipeline from create_resample_pipeline and a
 * uniform block such as resample_uniform returns. The targets, layouts and pipelines are globals
 * without a lock; only the chosen resampler is atomic. calculate_present_viewport is plain
 * arithmetic that fits a picture into a target.
 */
#include "lumen/gpu/targets.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "lumen/gpu/gpu.h"
#include "lumen/gpu/gpu_prof.h"
#include "lumen/log.h"

namespace lumen::webgpu {

TextureWithSampler g_frameBuffer;
// Has the size and format of g_frameBuffer but always one sample, so the copy and resample
// layouts, which take no multisampled textures, can bind it.
TextureWithSampler g_frameBufferResolved;
TextureWithSampler g_depthBuffer;
TextureWithSampler g_normalBuffer;
wgpu::BindGroupLayout g_CopyBindGroupLayout;
// For each target format, the opaque pipeline at index 0 and the premultiplied-alpha one at index
// 1.
std::map<wgpu::TextureFormat, std::array<wgpu::RenderPipeline, 2>> g_CopyPipelines;
wgpu::BindGroupLayout g_ResampleBindGroupLayout;
wgpu::RenderPipeline g_ResamplePipeline;
std::atomic<u32> g_Resampler{LUMEN_SAMPLER_BILINEAR};

namespace {

constexpr Module Log{"lumen::gpu"};

// One triangle that covers the target; uv runs 0..1 over the visible part.
constexpr char kCopyShader[] = R"(
@group(0) @binding(0) var efb_sampler: sampler;
@group(0) @binding(1) var efb_texture: texture_2d<f32>;

struct VertexOutput {
    @builtin(position) pos: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

var<private> positions: array<vec2<f32>, 3> = array<vec2<f32>, 3>(
    vec2<f32>(-1.0, 1.0), vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0));
var<private> uvs: array<vec2<f32>, 3> = array<vec2<f32>, 3>(
    vec2<f32>(0.0, 0.0), vec2<f32>(0.0, 2.0), vec2<f32>(2.0, 0.0));

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32) -> VertexOutput {
    var out: VertexOutput;
    out.pos = vec4<f32>(positions[vertex_index], 0.0, 1.0);
    out.uv = uvs[vertex_index];
    return out;
}

@fragment
fn fs_opaque(in: VertexOutput) -> @location(0) vec4<f32> {
    return vec4<f32>(textureSample(efb_texture, efb_sampler, in.uv).rgb, 1.0);
}

@fragment
fn fs_premultiplied_alpha(in: VertexOutput) -> @location(0) vec4<f32> {
    return textureSample(efb_texture, efb_sampler, in.uv);
}
)";

// The four uniforms must keep the order and 4-byte sizes of ResampleUniform. The frame size is
// that of the output: each output pixel is mapped back to a rectangle of source texels. Shrinking
// 1920 texels to 960 pixels, the pixel centred at 10.5 spans source 20 to 22, so texels 20 and 21
// count fully. Dividing by the summed weights keeps the brightness right where a pixel covers only
// parts of texels. When shrinking by more than about 16 times, the loops stop early and the
// average takes in only the first texels of the rectangle.
constexpr char kResampleShader[] = R"(
struct Uniforms {
    sampler_mode: u32,
    frame_width: f32,
    frame_height: f32,
    color_correction: f32,
};

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var s: sampler;
@group(0) @binding(2) var t: texture_2d<f32>;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

var<private> positions: array<vec2<f32>, 3> = array<vec2<f32>, 3>(
    vec2<f32>(-1.0, 1.0), vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0));
var<private> uvs: array<vec2<f32>, 3> = array<vec2<f32>, 3>(
    vec2<f32>(0.0, 0.0), vec2<f32>(0.0, 2.0), vec2<f32>(2.0, 0.0));

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32) -> VertexOutput {
    var out: VertexOutput;
    out.position = vec4<f32>(positions[vertex_index], 0.0, 1.0);
    out.uv = uvs[vertex_index];
    return out;
}

// At most 16 x 16 source texels reach one output pixel.
const max_iterations: i32 = 16;

// The source texels under the output pixel, each weighted by its overlap.
fn sample_area(frag_position: vec4<f32>) -> vec4<f32> {
    let dimensions = vec2<i32>(textureDimensions(t, 0));
    let source_size = vec2<f32>(dimensions);
    let target_size = max(vec2<f32>(uniforms.frame_width, uniforms.frame_height), vec2<f32>(1.0, 1.0));
    let source_min = clamp((frag_position.xy - vec2<f32>(0.5, 0.5)) / target_size, vec2<f32>(0.0), vec2<f32>(1.0)) * source_size;
    let source_max = clamp((frag_position.xy + vec2<f32>(0.5, 0.5)) / target_size, vec2<f32>(0.0), vec2<f32>(1.0)) * source_size;
    let first_pixel = vec2<i32>(floor(source_min));
    let last_pixel = vec2<i32>(ceil(source_max));
    let max_coord = dimensions - vec2<i32>(1, 1);
    var sum = vec4<f32>(0.0);
    var total_weight = 0.0;
    for (var iy = 0; iy < max_iterations; iy++) {
        let source_y = first_pixel.y + iy;
        if (source_y >= last_pixel.y) {
            break;
        }
        let y0 = f32(source_y);
        let weight_y = max(min(source_max.y, y0 + 1.0) - max(source_min.y, y0), 0.0);
        for (var ix = 0; ix < max_iterations; ix++) {
            let source_x = first_pixel.x + ix;
            if (source_x >= last_pixel.x) {
                break;
            }
            let x0 = f32(source_x);
            let weight_x = max(min(source_max.x, x0 + 1.0) - max(source_min.x, x0), 0.0);
            let coord = clamp(vec2<i32>(source_x, source_y), vec2<i32>(0, 0), max_coord);
            let weight = weight_x * weight_y;
            sum += textureLoad(t, coord, 0) * weight;
            total_weight += weight;
        }
    }
    return sum / max(total_weight, 0.000001);
}

fn apply_color_correction(rgb: vec3<f32>, strength: f32) -> vec3<f32> {
    let weights = vec3<f32>(0.212656, 0.715158, 0.072186);
    let saturation = max(max(rgb.r, rgb.g), rgb.b) - min(min(rgb.r, rgb.g), rgb.b);
    let grey = vec3<f32>(dot(weights, rgb));
    let vibrant = mix(grey, rgb, 1.0 + 0.15 * strength * (1.0 - saturation));
    let luma = dot(weights, vibrant);
    let chroma = vibrant - vec3<f32>(luma);
    let curve = luma * luma * luma * (luma * (luma * 6.0 - 15.0) + 10.0);
    return clamp(vec3<f32>(mix(luma, curve, 0.225 * strength)) + chroma, vec3<f32>(0.0), vec3<f32>(1.0));
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    var color = textureSample(t, s, in.uv);
    if (uniforms.sampler_mode == 1u) {
        color = sample_area(in.position);
    }
    if (uniforms.color_correction > 0.0) {
        return vec4<f32>(apply_color_correction(color.rgb, uniforms.color_correction), 1.0);
    }
    return vec4<f32>(color.rgb, 1.0);
}
)";

// Resampling reads one such texture through TextureBinding and draws into another through
// RenderAttachment, so both roles need their flag at creation; usage cannot be added later.
constexpr wgpu::TextureUsage kRenderTextureUsage = wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst |
                                                   wgpu::TextureUsage::TextureBinding |
                                                   wgpu::TextureUsage::RenderAttachment;

// Clamping keeps linear filtering at an edge from blending in texels of the opposite edge. The
// undefined compare function makes this an ordinary filtering sampler, the kind sampler_entry
// declares; a comparison sampler would not fit that layout.
wgpu::Sampler create_target_sampler(const char* label)
{
    wgpu::SamplerDescriptor desc{};
    desc.label = label;
    desc.addressModeU = wgpu::AddressMode::ClampToEdge;
    desc.addressModeV = wgpu::AddressMode::ClampToEdge;
    desc.addressModeW = wgpu::AddressMode::ClampToEdge;
    desc.magFilter = wgpu::FilterMode::Linear;
    desc.minFilter = wgpu::FilterMode::Linear;
    desc.mipmapFilter = wgpu::MipmapFilterMode::Linear;
    desc.lodMinClamp = 0;
    desc.lodMaxClamp = 1000;
    desc.compare = wgpu::CompareFunction::Undefined;
    desc.maxAnisotropy = 1;
    return g_device.CreateSampler(&desc);
}

// The undefined counts take in all mip levels and layers from the first on, which for the textures
// made here is one of each.
wgpu::TextureView create_view(const wgpu::Texture& texture, const char* label, wgpu::TextureFormat format)
{
    wgpu::TextureViewDescriptor desc{};
    desc.label = label;
    desc.format = format;
    desc.dimension = wgpu::TextureViewDimension::e2D;
    desc.mipLevelCount = wgpu::kMipLevelCountUndefined;
    desc.arrayLayerCount = wgpu::kArrayLayerCountUndefined;
    desc.aspect = wgpu::TextureAspect::All;
    return texture.CreateView(&desc);
}

// Without TextureBinding this texture can be drawn to and copied from but not sampled in a shader,
// so it gets no sampler. It has one sample, and attachments of one render pass must agree in their
// sample count.
TextureWithSampler create_normal_texture(u32 width, u32 height)
{
    TextureWithSampler normal;
    normal.texture = create_texture("Scene normals", width, height, wgpu::TextureFormat::RGB10A2Unorm,
                                    wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::RenderAttachment, 1);
    normal.view = normal.texture.CreateView();
    normal.size = {width, height, 1};
    normal.format = wgpu::TextureFormat::RGB10A2Unorm;
    return normal;
}

wgpu::BindGroupLayoutEntry fragment_entry(u32 binding)
{
    wgpu::BindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = wgpu::ShaderStage::Fragment;
    return entry;
}

wgpu::BindGroupLayoutEntry sampler_entry(u32 binding)
{
    wgpu::BindGroupLayoutEntry entry = fragment_entry(binding);
    entry.sampler.type = wgpu::SamplerBindingType::Filtering;
    return entry;
}

// Float here means a filterable format, as linear sampling requires. Depth textures and
// multisampled ones do not fit this entry.
wgpu::BindGroupLayoutEntry texture_entry(u32 binding)
{
    wgpu::BindGroupLayoutEntry entry = fragment_entry(binding);
    entry.texture.sampleType = wgpu::TextureSampleType::Float;
    entry.texture.viewDimension = wgpu::TextureViewDimension::e2D;
    entry.texture.multisampled = false;
    return entry;
}

wgpu::BindGroupLayout create_layout(std::span<const wgpu::BindGroupLayoutEntry> entries)
{
    wgpu::BindGroupLayoutDescriptor desc{};
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    return g_device.CreateBindGroupLayout(&desc);
}

wgpu::PipelineLayout create_pipeline_layout(const wgpu::BindGroupLayout& layout)
{
    wgpu::PipelineLayoutDescriptor desc{};
    desc.bindGroupLayoutCount = 1;
    desc.bindGroupLayouts = &layout;
    return g_device.CreatePipelineLayout(&desc);
}

// Builds a pipeline that needs no vertex buffer: "vs_main" picks its corners by vertex index, so
// the caller just draws 3 vertices. It has one sample and no depth state, so it suits only passes
// with a single-sampled colour target of exactly `format` and no depth attachment. A null `blend`
// overwrites the target. The structs are linked by pointers to locals, which need to last only
// until CreateRenderPipeline returns.
wgpu::RenderPipeline create_full_screen_pipeline(const char* label, const wgpu::PipelineLayout& layout,
                                                 const wgpu::ShaderModule& module, const char* fragmentEntry,
                                                 wgpu::TextureFormat format, const wgpu::BlendState* blend)
{
    wgpu::ColorTargetState target{};
    target.format = format;
    target.blend = blend;
    target.writeMask = wgpu::ColorWriteMask::All;
    wgpu::FragmentState fragment{};
    fragment.module = module;
    fragment.entryPoint = fragmentEntry;
    fragment.targetCount = 1;
    fragment.targets = &target;
    wgpu::RenderPipelineDescriptor desc{};
    desc.label = label;
    desc.layout = layout;
    desc.vertex.module = module;
    desc.vertex.entryPoint = "vs_main";
    desc.primitive.topology = wgpu::PrimitiveTopology::TriangleList;
    desc.primitive.cullMode = wgpu::CullMode::None;
    desc.multisample.count = 1;
    desc.multisample.mask = 0xFFFFFFFF;
    desc.multisample.alphaToCoverageEnabled = false;
    desc.fragment = &fragment;
    return g_device.CreateRenderPipeline(&desc);
}

}  // namespace

wgpu::Texture create_texture(const char* label, u32 width, u32 height, wgpu::TextureFormat format,
                             wgpu::TextureUsage usage, u32 sampleCount)
{
    wgpu::TextureDescriptor desc{};
    desc.label = label;
    desc.usage = usage;
    desc.dimension = wgpu::TextureDimension::e2D;
    desc.size = {width, height, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = sampleCount;
    return g_device.CreateTexture(&desc);
}

// A multisampled request takes the configured sample count, which may itself be 1. Every texture
// made here has the format g_efbFormat, which must be set beforehand.
TextureWithSampler create_render_texture(u32 width, u32 height, bool multisampled)
{
    if (width == 0 || height == 0)
        Log.fatal("Invalid render texture size! {}x{}, multisampled {}, format {}", width, height, multisampled,
                  static_cast<u32>(g_efbFormat));
    const u32 samples = multisampled ? g_graphicsConfig.sampleCount : 1;
    TextureWithSampler result;
    result.texture = create_texture("Render texture", width, height, g_efbFormat, kRenderTextureUsage, samples);
    result.view = create_view(result.texture, "Render texture view", g_efbFormat);
    result.size = {width, height, 1};
    result.format = g_efbFormat;
    result.sampler = create_target_sampler("Render sampler");
    return result;
}

// Does nothing for a zero size, keeping the old targets, or before there is a device.
void resize_efb(u32 width, u32 height)
{
    if (width == 0 || height == 0 || !g_device)
        return;
    // Only the size is compared, so a new format or sample count at an unchanged size does not
    // rebuild anything.
    if (g_frameBuffer.view && g_frameBuffer.size.width == width && g_frameBuffer.size.height == height)
        return;
    // The targets are replaced together because the attachments of a pass must match in size. A
    // bind group made from an old view keeps showing the old texture, so create_copy_bind_group
    // has to be called again after a resize.
    g_frameBuffer = create_render_texture(width, height, true);
    g_frameBufferResolved = create_render_texture(width, height, false);
    const wgpu::TextureFormat depthFormat = g_graphicsConfig.depthFormat;
    TextureWithSampler depth;
    depth.texture = create_texture("Depth texture", width, height, depthFormat,
                                   wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::RenderAttachment,
                                   g_graphicsConfig.sampleCount);
    depth.view = create_view(depth.texture, "Depth texture view", depthFormat);
    depth.size = {width, height, 1};
    depth.format = depthFormat;
    depth.sampler = create_target_sampler("Depth sampler");
    g_depthBuffer = std::move(depth);
    if (g_graphicsConfig.normalBufferEnabled)
        g_normalBuffer = create_normal_texture(width, height);
}

// Turns the normal target on after start-up and may be called repeatedly. A false result changes
// nothing, so a call that came before the first resize_efb can be repeated after it.
bool enable_normal_buffer()
{
    if (g_graphicsConfig.normalBufferEnabled)
        return true;
    // The normal texture has one sample, so it could not share a pass with a multisampled frame
    // buffer.
    if (!g_hasCoreFeatures || g_graphicsConfig.sampleCount != 1 || !g_device)
        return false;
    if (g_frameBuffer.size.width == 0 || g_frameBuffer.size.height == 0)
        return false;
    g_normalBuffer = create_normal_texture(g_frameBuffer.size.width, g_frameBuffer.size.height);
    // From here on resize_efb rebuilds the normal texture with the others. The flag is set only
    // once the texture has been requested.
    g_graphicsConfig.normalBufferEnabled = true;
    return true;
}

// The first request for a format builds both variants, and later ones are answered from the map.
// The first call also creates g_CopyBindGroupLayout, so it must come before
// create_copy_bind_group.
wgpu::RenderPipeline copy_pipeline(wgpu::TextureFormat format, bool premultiplied)
{
    if (const auto found = g_CopyPipelines.find(format); found != g_CopyPipelines.end())
        return found->second[premultiplied ? 1 : 0];

    const wgpu::ShaderModule module = create_shader_module("XFB Copy Module", kCopyShader);
    // One layout serves all formats, so a single bind group works with every copy pipeline.
    if (!g_CopyBindGroupLayout) {
        const wgpu::BindGroupLayoutEntry entries[] = {sampler_entry(0), texture_entry(1)};
        g_CopyBindGroupLayout = create_layout(entries);
    }
    const wgpu::PipelineLayout layout = create_pipeline_layout(g_CopyBindGroupLayout);

    // The source colour is already multiplied by its alpha, so it is added whole and only the
    // target is scaled. A source of 0.25 with alpha 0.5 over 0.8 gives 0.25 + 0.8 * 0.5 = 0.65.
    wgpu::BlendComponent component{};
    component.operation = wgpu::BlendOperation::Add;
    component.srcFactor = wgpu::BlendFactor::One;
    component.dstFactor = wgpu::BlendFactor::OneMinusSrcAlpha;
    const wgpu::BlendState premultipliedBlend{component, component};
    // The order must match the index used in the lookups: opaque first, premultiplied second.
    std::array<wgpu::RenderPipeline, 2> pair = {
        create_full_screen_pipeline("XFB Copy Pipeline", layout, module, "fs_opaque", format, nullptr),
        create_full_screen_pipeline("XFB Premultiplied Alpha Copy Pipeline", layout, module,
                                    "fs_premultiplied_alpha", format, &premultipliedBlend),
    };
    const auto [entry, inserted] = g_CopyPipelines.emplace(format, std::move(pair));
    return entry->second[premultiplied ? 1 : 0];
}

// The source needs both a view and a sampler, and one sample per texel. The group keeps its view
// and sampler alive for as long as it exists.
wgpu::BindGroup create_copy_bind_group(const TextureWithSampler& source)
{
    wgpu::BindGroupEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].sampler = source.sampler;
    entries[1].binding = 1;
    entries[1].textureView = source.view;
    wgpu::BindGroupDescriptor desc{};
    desc.layout = g_CopyBindGroupLayout;
    desc.entryCount = 2;
    desc.entries = entries;
    return g_device.CreateBindGroup(&desc);
}

// Must run before the first resample, which uses both globals set here. The pipeline is bound to
// the value g_efbFormat has now, so a changed format calls for a new pipeline.
void create_resample_pipeline()
{
    const wgpu::ShaderModule module = create_shader_module("Present Resample Module", kResampleShader);
    wgpu::BindGroupLayoutEntry uniform = fragment_entry(0);
    uniform.buffer.type = wgpu::BufferBindingType::Uniform;
    // The offset is fixed in the bind group instead of being passed at draw time, which is why
    // resample makes a new group on each call.
    uniform.buffer.hasDynamicOffset = false;
    uniform.buffer.minBindingSize = 0;
    const wgpu::BindGroupLayoutEntry entries[] = {uniform, sampler_entry(1), texture_entry(2)};
    g_ResampleBindGroupLayout = create_layout(entries);
    const wgpu::PipelineLayout layout = create_pipeline_layout(g_ResampleBindGroupLayout);
    g_ResamplePipeline =
        create_full_screen_pipeline("Present Resample Pipeline", layout, module, "fs_main", g_efbFormat, nullptr);
}

// Only records the pass; the GPU reads the uniforms once the commands are submitted, so the block
// must be written by then. The offset must be a multiple of the device's uniform offset alignment,
// 256 by default. The source and target must be different textures, since a pass cannot sample
// what it draws to, and the target must have the format g_efbFormat.
void resample(const wgpu::CommandEncoder& encoder, const TextureWithSampler& source, const TextureWithSampler& target,
              const wgpu::Buffer& uniforms, u32 uniformOffset)
{
    wgpu::BindGroupEntry entries[3]{};
    entries[0].binding = 0;
    entries[0].buffer = uniforms;
    entries[0].offset = uniformOffset;
    entries[0].size = sizeof(ResampleUniform);
    entries[1].binding = 1;
    entries[1].sampler = source.sampler;
    entries[2].binding = 2;
    entries[2].textureView = source.view;
    wgpu::BindGroupDescriptor groupDesc{};
    groupDesc.layout = g_ResampleBindGroupLayout;
    groupDesc.entryCount = 3;
    groupDesc.entries = entries;
    const wgpu::BindGroup group = g_device.CreateBindGroup(&groupDesc);

    wgpu::RenderPassColorAttachment attachment{};
    attachment.view = target.view;
    // The triangle covers the whole target, so no earlier pixel is needed and the old contents
    // need not be loaded.
    attachment.loadOp = wgpu::LoadOp::Clear;
    attachment.storeOp = wgpu::StoreOp::Store;
    attachment.clearValue = {0, 0, 0, 0};
    wgpu::RenderPassDescriptor passDesc{};
    passDesc.label = "Present resample render pass";
    passDesc.colorAttachmentCount = 1;
    passDesc.colorAttachments = &attachment;
    passDesc.timestampWrites = gpu_prof::pass_writes("Present resample");
    const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&passDesc);
    pass.SetPipeline(g_ResamplePipeline);
    pass.SetBindGroup(0, group);
    pass.SetViewport(0, 0, static_cast<f32>(target.size.width), static_cast<f32>(target.size.height), 0, 1);
    pass.Draw(3, 1, 0, 0);
    pass.End();
}

// Width and height must be those of the target given to resample, because the area mode divides
// pixel positions by them. The last value, a strength of 0, makes the shader skip its colour
// correction.
ResampleUniform resample_uniform(u32 width, u32 height)
{
    const u32 mode = g_Resampler.load() == LUMEN_SAMPLER_AREA ? 1 : 0;
    return {mode, static_cast<f32>(width), static_cast<f32>(height), 0.0f};
}

// Values from 2 up are stored as LUMEN_SAMPLER_BILINEAR. The exchange returns the earlier setting
// in the same atomic step, so a caller can restore it. A change takes effect with the next uniform
// block built.
LumenSampler set_resampler(LumenSampler sampler)
{
    const u32 value = sampler < 2 ? sampler : LUMEN_SAMPLER_BILINEAR;
    return static_cast<LumenSampler>(g_Resampler.exchange(value));
}

LumenSampler get_resampler()
{
    return static_cast<LumenSampler>(g_Resampler.load());
}

// Fits the content into the target at its own aspect ratio and centres it. The full width is tried
// first: content of 1600 x 900 in a target of 1000 x 1000 gets a height of 562.5, rounded to 563,
// and starts at top 218. Content of 640 x 480 in 1920 x 1080 would need a height of 1440, so the
// height becomes 1080, the width 1440 and the left edge 240. If any size is zero, the result is a
// value-initialized Viewport.
Viewport calculate_present_viewport(u32 targetWidth, u32 targetHeight, u32 contentWidth, u32 contentHeight)
{
    if (targetWidth == 0 || targetHeight == 0 || contentWidth == 0 || contentHeight == 0)
        return {};
    // Very flat or narrow content can round to 0, and this keeps at least one pixel: 1000 x 1
    // shown 100 wide gives 0.1, which becomes 1.
    const auto atLeastOne = [](long value) { return value < 2 ? 1u : static_cast<u32>(value); };
    u32 width = targetWidth;
    // The product is formed in f64, as two large u32 sizes could overflow 32 bits.
    u32 height = atLeastOne(std::lround(f64(targetWidth) * contentHeight / contentWidth));
    if (height >= targetHeight) {
        height = targetHeight;
        // Rounding can push the width past the target: 1600 x 900 in 1000 x 563 reaches the full
        // height and then gives 1001, which is cut to 1000.
        width = std::min(atLeastOne(std::lround(f64(contentWidth) * targetHeight / contentHeight)), targetWidth);
    }
    // The integer division gives an odd leftover pixel to the right or bottom edge and keeps the
    // picture on whole pixels.
    const u32 left = (targetWidth - width) / 2;
    const u32 top = (targetHeight - height) / 2;
    return {f32(left), f32(top), f32(width), f32(height), 0.0f, 1.0f};
}

}  // namespace lumen::webgpu
