/*
 * Turns rows of small WGSL snippets into render pipelines and records the passes that use them.
 * initialize() builds the pipelines into one shared state object; run() then picks a pipeline by
 * copy format, blit() takes the one that keeps the format, and both end in execute(), which binds
 * the source and draws one triangle into the destination. Depth resolves and snapshots read texels
 * one to one and take no uniforms. What the device cannot do shows as an absent pipeline, and the
 * queries and early returns rely on that.
 */
#include "lumen/texture/tex_copy_conv.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/log.h"
#include "lumen/texture/conv_pipeline.h"
#include "lumen/texture/gx_texture_format.h"
#include "lumen/texture/texture_convert.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gfx::tex_copy_conv {
namespace {

constexpr Module Log{"lumen::gfx"};

// One row per copy format. `body` is pasted into a generated fs_main, so it may use only the names
// declared there and in the preamble, and it must return a vec4f.
struct ConvPipeline {
    GXTexFmt format;
    const char* body;
    wgpu::TextureFormat outputFormat;
    const char* label;
};

// The struct mirrors the start of CopyUniform and the bindings mirror colorEntries in
// initialize(); change them together. White gives an intensity of 0.859 + 0.063 = 0.922, byte 235,
// and black gives 16. In quantize4, 0.5 becomes 8/15, while 1.0 becomes 16/15, which the unorm
// target clamps to 1.
constexpr std::string_view kColorPreamble = R"(
struct Uniforms {
    offset: vec2f,
    scale: vec2f,
    opaqueAlpha: u32,
};

@group(0) @binding(0) var src_samp: sampler;
@group(0) @binding(1) var src: texture_2d<f32>;
@group(0) @binding(2) var<uniform> ubuf: Uniforms;

fn sample_efb(uv: vec2f) -> vec4f {
    var c = textureSample(src, src_samp, uv);
    if (ubuf.opaqueAlpha != 0u) {
        c.a = 1.0;
    }
    return c;
}

// BT.601 luma, as the console's intensity formats.
fn intensity(rgb: vec3f) -> f32 {
    return dot(rgb, vec3f(0.257, 0.504, 0.098)) + 16.0 / 255.0;
}

fn quantize4(v: f32) -> f32 {
    return floor(v * 16.0) / 15.0;
}
)";

// Reads only the first 16 bytes of the CopyUniform, as depth has no use for opaqueAlpha. The texel
// is loaded by position, without a sampler, because blending two depths and then splitting the
// result into bytes would give meaningless values. The clamp matters at the edge: in a 640 wide
// source, uv 1.0 gives column 640, which is held to 639.
constexpr std::string_view kDepthPreamble = R"(
struct UVTransform {
    offset: vec2f,
    scale: vec2f,
};

@group(0) @binding(0) var src: texture_depth_2d;
@group(0) @binding(1) var<uniform> uv_xf: UVTransform;

// The console's 24-bit Z of the texel under uv; the stored depth is reversed.
fn gx_z24(uv: vec2f) -> u32 {
    let size = vec2i(textureDimensions(src));
    let texel = clamp(vec2i(floor(uv * vec2f(size))), vec2i(0), size - 1);
    return gx_z24_from_depth(textureLoad(src, texel, 0));
}

fn z_byte(z24: u32, shift: u32) -> f32 {
    return f32((z24 >> shift) & 0xFFu) / 255.0;
}
)";

// Undoes the reversed depth: stored 1.0 becomes 0 and stored 0.0 becomes 0xffffff. The min is
// needed because 16777215.5 does not fit a 32-bit float and can round to 16777216; its low 24 bits
// are zero, so the byte split would turn the largest Z into 0.
constexpr std::string_view kZ24FromDepth = R"(
fn gx_z24_from_depth(depth: f32) -> u32 {
    return min(u32(clamp(1.0 - depth, 0.0, 1.0) * 16777215.0 + 0.5), 0x00ffffffu);
}
)";

// Target of all the conversion rows. Formats with fewer channels repeat their value across the
// others, so the result reads as the console would expand that texture.
constexpr wgpu::TextureFormat kRgba8 = wgpu::TextureFormat::RGBA8Unorm;

// The bodies of the fragment functions: `c` is the EFB colour and `i` its
// intensity, `z24` the console's depth.
const ConvPipeline kConvPipelines[] = {
    {GX_TF_I4, "    let q = quantize4(i);\n    return vec4f(q, q, q, q);", kRgba8, "TexCopyConv I4"},
    {GX_TF_I8, "    return vec4f(i, i, i, i);", kRgba8, "TexCopyConv I8"},
    {GX_TF_IA4, "    let q = quantize4(i);\n    return vec4f(q, q, q, quantize4(c.a));", kRgba8,
     "TexCopyConv IA4"},
    {GX_TF_IA8, "    return vec4f(i, i, i, c.a);", kRgba8, "TexCopyConv IA8"},
    {GX_TF_RGB565, "    return vec4f(c.rgb, 1.0);", kRgba8, "TexCopyConv RGB565"},
    {GX_CTF_R4, "    let q = quantize4(c.r);\n    return vec4f(q, q, q, q);", kRgba8,
     "TexCopyConv R4"},
    {GX_CTF_RA4, "    let q = quantize4(c.r);\n    return vec4f(q, q, q, quantize4(c.a));", kRgba8,
     "TexCopyConv RA4"},
    {GX_CTF_RA8, "    return vec4f(c.r, c.r, c.r, c.a);", kRgba8, "TexCopyConv RA8"},
    {GX_CTF_A8, "    return vec4f(c.a);", kRgba8, "TexCopyConv A8"},
    {GX_CTF_R8, "    return vec4f(c.r);", kRgba8, "TexCopyConv R8"},
    {GX_CTF_G8, "    return vec4f(c.g);", kRgba8, "TexCopyConv G8"},
    {GX_CTF_B8, "    return vec4f(c.b);", kRgba8, "TexCopyConv B8"},
    {GX_CTF_RG8, "    return vec4f(c.r, c.r, c.r, c.g);", kRgba8, "TexCopyConv RG8"},
    {GX_CTF_GB8, "    return vec4f(c.g, c.g, c.g, c.b);", kRgba8, "TexCopyConv GB8"},
};

// With z24 = 0x123456, Z8 gives 0x12, Z8M 0x34, Z8L 0x56 and Z4 the top nibble, 1/15. Z16 puts
// 0x12 in the colour and 0x34 in alpha; Z16L puts 0x34 in the colour and 0x56 in alpha.
// is_depth_format() must list the same formats as this table.
const ConvPipeline kDepthConvPipelines[] = {
    {GX_CTF_Z4, "    return vec4f(f32((z24 >> 20u) & 0xFu) / 15.0);", kRgba8, "TexCopyConv Z4"},
    {GX_TF_Z8, "    return vec4f(z_byte(z24, 16u));", kRgba8, "TexCopyConv Z8"},
    {GX_CTF_Z8M, "    return vec4f(z_byte(z24, 8u));", kRgba8, "TexCopyConv Z8M"},
    {GX_CTF_Z8L, "    return vec4f(z_byte(z24, 0u));", kRgba8, "TexCopyConv Z8L"},
    {GX_TF_Z16, "    let h = z_byte(z24, 16u);\n    return vec4f(h, h, h, z_byte(z24, 8u));", kRgba8,
     "TexCopyConv Z16"},
    {GX_CTF_Z16L, "    let m = z_byte(z24, 8u);\n    return vec4f(m, m, m, z_byte(z24, 0u));", kRgba8,
     "TexCopyConv Z16L"},
    {GX_TF_Z24X8,
     "    return vec4f(z_byte(z24, 16u), z_byte(z24, 8u), z_byte(z24, 0u), 1.0);", kRgba8,
     "TexCopyConv Z24X8"},
};

// Goes through sample_efb, so a plain blit also honours opaqueAlpha.
constexpr std::string_view kFragPassthrough = R"(
@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4f {
    return sample_efb(in.uv);
}
)";

// The pixel position picks the texel: pixel centre 10.5 truncates to 10. Nothing is scaled, so the
// target should have the size of the depth buffer.
constexpr std::string_view kDepthSnapshot = R"(
@group(0) @binding(0) var src: texture_depth_2d;

@fragment
fn fs_main(@builtin(position) pos: vec4f) -> @location(0) vec4f {
    return vec4f(textureLoad(src, vec2i(pos.xy), 0), 0.0, 0.0, 1.0);
}
)";

// For a multisampled texture the last argument of textureLoad is the sample and not the mip level:
// sample 0 stands for the pixel, and nothing is averaged.
constexpr std::string_view kDepthSnapshotMs = R"(
@group(0) @binding(0) var src: texture_depth_multisampled_2d;

@fragment
fn fs_main(@builtin(position) pos: vec4f) -> @location(0) vec4f {
    return vec4f(textureLoad(src, vec2i(pos.xy), 0), 0.0, 0.0, 1.0);
}
)";

// Writes the fragment's depth and no colour, so its pipeline has a depth format and an undefined
// colour format. It also takes sample 0, which keeps a depth that was really drawn where an
// average across an edge would invent one.
constexpr std::string_view kDepthResolveMs = R"(
@group(0) @binding(0) var src: texture_depth_multisampled_2d;

@fragment
fn fs_main(@builtin(position) pos: vec4f) -> @builtin(frag_depth) f32 {
    return textureLoad(src, vec2i(pos.xy), 0);
}
)";

// All state of the converter. A null handle means that the feature is not available or not
// initialized.
struct Resources {
    // Keyed by GXTexFmt. Membership is also the answer of needs_conversion(), so a format must not
    // be added without a pipeline that works.
    absl::flat_hash_map<u32, wgpu::RenderPipeline> pipelines;
    wgpu::RenderPipeline blitPipeline;
    wgpu::BindGroupLayout bindGroupLayout;
    wgpu::BindGroupLayout depthBindGroupLayout;
    wgpu::Sampler nearestSampler;
    wgpu::Sampler linearSampler;
    wgpu::BindGroupLayout depthSnapshotLayout;
    wgpu::BindGroupLayout depthSnapshotLayoutMs;
    wgpu::RenderPipeline depthSnapshotPipeline;
    wgpu::RenderPipeline depthSnapshotPipelineMs;
    wgpu::RenderPipeline depthResolvePipelineMs;
    // Made on the first resolve and kept between calls; the width and height below belong to it
    // and decide whether it can be reused.
    wgpu::Texture resolvedDepth;
    wgpu::TextureView resolvedDepthView;
    u32 resolvedDepthWidth = 0;
    u32 resolvedDepthHeight = 0;
};

Resources s_conv;

// The vertex expression names `ubuf`, which is declared only in the preamble behind it; WGSL lets
// module-scope names be used before their declaration. The expression maps uv 0 to 1 onto the
// copied rectangle: with offset 0.25 and scale 0.5, the draw covers 0.25 to 0.75 of the source.
std::string color_shader(std::string_view fragment)
{
    return conv::full_screen_vertex("uv * ubuf.scale + ubuf.offset") + std::string(kColorPreamble) +
           std::string(fragment);
}

// Same mapping as color_shader, but through `uv_xf`. kZ24FromDepth is a separate piece that the
// preamble's gx_z24 calls, so both have to be in the module.
std::string depth_shader(std::string_view fragment)
{
    return conv::full_screen_vertex("uv * uv_xf.scale + uv_xf.offset") + std::string(kZ24FromDepth) +
           std::string(kDepthPreamble) + std::string(fragment);
}

// Doubled braces come out as single ones. The body goes in as an argument and not as part of the
// format string, so braces inside it would need no doubling.
std::string color_fragment(std::string_view body)
{
    return fmt::format("\n@fragment\nfn fs_main(in: VertexOutput) -> @location(0) vec4f {{\n"
                       "    let c = sample_efb(in.uv);\n    let i = intensity(c.rgb);\n{}\n}}\n",
                       body);
}

std::string depth_fragment(std::string_view body)
{
    return fmt::format("\n@fragment\nfn fs_main(in: VertexOutput) -> @location(0) vec4f {{\n"
                       "    let z24 = gx_z24(in.uv);\n{}\n}}\n",
                       body);
}

// Colour pipelines leave `depth` undefined; the depth resolve does the opposite and passes an
// undefined `output`.
wgpu::RenderPipeline make_pipeline(const char* label, const std::string& code, const wgpu::BindGroupLayout& layout,
                                   wgpu::TextureFormat output, wgpu::TextureFormat depth = {})
{
    const wgpu::ShaderModule module = webgpu::create_shader_module(label, code);
    return conv::full_screen_pipeline(label, layout, module, output, depth);
}

void add_row(const ConvPipeline& row, const std::string& code, const wgpu::BindGroupLayout& layout)
{
    s_conv.pipelines[row.format] = make_pipeline(row.label, code, layout, row.outputFormat);
    // A pipeline can draw only into an attachment of its own target format. This check catches a
    // table row that no longer agrees with texture_format_for() at start, before a copy is drawn
    // with it.
    if (row.outputFormat != texture_format_for(row.format))
        Log.fatal("Output format mismatch for {}", row.format);
}

// WebGPU treats multisampled and single-sample textures as different binding types, so the two
// snapshot shaders cannot share one layout.
wgpu::BindGroupLayout snapshot_layout(const char* label, bool multisampled)
{
    const wgpu::BindGroupLayoutEntry entries[] = {
        conv::texture_entry(0, wgpu::TextureSampleType::Depth, multisampled),
    };
    return conv::bind_group_layout(label, entries);
}

// The descriptor only points at `entries`, so the span has to live until CreateBindGroup returns,
// and no longer.
wgpu::BindGroup bind_group(const wgpu::BindGroupLayout& layout, std::span<const wgpu::BindGroupEntry> entries)
{
    wgpu::BindGroupDescriptor desc{};
    desc.layout = layout;
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    return webgpu::g_device.CreateBindGroup(&desc);
}

// Binds just this request's slice of the shared uniform buffer. WebGPU requires the offset of such
// a slice to be a multiple of the device's uniform alignment, so whoever allocates the range must
// align it.
wgpu::BindGroupEntry buffer_entry(u32 binding, const Range& range)
{
    wgpu::BindGroupEntry entry{};
    entry.binding = binding;
    entry.buffer = detail::resources().uniformBuffer;
    entry.offset = range.offset;
    entry.size = range.size;
    return entry;
}

wgpu::BindGroupEntry view_entry(u32 binding, const wgpu::TextureView& view)
{
    wgpu::BindGroupEntry entry{};
    entry.binding = binding;
    entry.textureView = view;
    return entry;
}

// The bind group is chosen by request.format and not by the pipeline passed in. The two must
// agree, which means that a request for blit() has to carry a colour format.
void execute(const wgpu::CommandEncoder& encoder, const ConvRequest& request, const wgpu::RenderPipeline& pipeline)
{
    // A request without a source or destination, or one made before initialize(), is dropped
    // silently and records no pass.
    if (!pipeline || !request.destination || !request.source)
        return;
    wgpu::BindGroup group;
    if (is_depth_format(request.format)) {
        if (!webgpu::g_hasCoreFeatures)
            return;
        const wgpu::BindGroupEntry entries[] = {view_entry(0, request.source), buffer_entry(1, request.uniforms)};
        group = bind_group(s_conv.depthBindGroupLayout, entries);
    } else {
        wgpu::BindGroupEntry samplerEntry{};
        samplerEntry.binding = 0;
        samplerEntry.sampler = request.linear ? s_conv.linearSampler : s_conv.nearestSampler;
        const wgpu::BindGroupEntry entries[] = {samplerEntry, view_entry(1, request.source),
                                                buffer_entry(2, request.uniforms)};
        group = bind_group(s_conv.bindGroupLayout, entries);
    }

    // The rectangle is held inside the destination: the device runs
    // without validation.
    const wgpu::Extent3D size = request.destination->size;
    const ClipRect& r = request.rect;
    const bool partial = r.width >= 1 && r.height >= 1;
    // In a 320 x 240 destination, a rectangle at x 300 that is 64 wide is cut to 20. One at x 400
    // gets x 320 and width 0. Clamping x first also keeps size.width - x from wrapping below zero.
    const u32 x = partial ? std::min<u32>(std::max(r.x, 0), size.width) : 0;
    const u32 y = partial ? std::min<u32>(std::max(r.y, 0), size.height) : 0;
    const u32 width = partial ? std::min<u32>(u32(r.width), size.width - x) : size.width;
    const u32 height = partial ? std::min<u32>(u32(r.height), size.height - y) : size.height;
    // A partial copy has to load the old contents, or the pixels around the rectangle would be
    // lost. A whole copy overwrites them all, so clearing saves the load.
    const wgpu::RenderPassEncoder pass =
        conv::begin_pass(encoder, "TexCopyConv Pass", "EFB copy convert", request.destination->attachmentView,
                         partial ? wgpu::LoadOp::Load : wgpu::LoadOp::Clear);
    if (partial) {
        // The viewport places the full-screen triangle on the rectangle, so uv runs from 0 to 1
        // across it and not across the whole destination.
        pass.SetViewport(f32(x), f32(y), f32(width), f32(height), 0, 1);
        pass.SetScissorRect(x, y, width, height);
    }
    // A rectangle wholly past the right or bottom edge ends up empty. The pass is still begun and
    // ended, but it loads and keeps the contents unchanged.
    if (width != 0 && height != 0) {
        pass.SetPipeline(pipeline);
        pass.SetBindGroup(0, group);
        pass.Draw(3);
    }
    pass.End();
}

}  // namespace

// Needs the device, the EFB format, the feature flag and the graphics configuration to be set
// already, as they are baked into the pipelines. When one of them changes, this has to run again.
void initialize()
{
    // Starting from empty state matters on a repeated call: otherwise depth pipelines of the
    // previous configuration could survive where the new one makes none.
    shutdown();
    // The uniform is visible to both stages: the vertex stage reads offset and scale, the fragment
    // stage opaqueAlpha.
    const wgpu::BindGroupLayoutEntry colorEntries[] = {
        conv::sampler_entry(0, wgpu::SamplerBindingType::Filtering),
        conv::texture_entry(1, wgpu::TextureSampleType::Float),
        conv::uniform_entry(2, wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment),
    };
    s_conv.bindGroupLayout = conv::bind_group_layout("TexCopyConv Bind Group Layout", colorEntries);
    const wgpu::BindGroupLayoutEntry depthEntries[] = {
        conv::texture_entry(0, wgpu::TextureSampleType::Depth),
        conv::uniform_entry(1, wgpu::ShaderStage::Vertex),
    };
    s_conv.depthBindGroupLayout = conv::bind_group_layout("TexCopyConv Depth Bind Group Layout", depthEntries);
    // Targets the EFB format where the conversions target RGBA8, so a blit destination must have
    // been created in the EFB format.
    s_conv.blitPipeline = make_pipeline("TexCopyConv Blit", color_shader(kFragPassthrough), s_conv.bindGroupLayout,
                                        webgpu::g_efbFormat);

    for (const ConvPipeline& row : kConvPipelines)
        add_row(row, color_shader(color_fragment(row.body)), s_conv.bindGroupLayout);
    // Without the core features the depth formats stay out of the map, so needs_conversion()
    // denies them and snapshot_depth_supported() is false.
    if (webgpu::g_hasCoreFeatures) {
        for (const ConvPipeline& row : kDepthConvPipelines)
            add_row(row, depth_shader(depth_fragment(row.body)), s_conv.depthBindGroupLayout);
        const std::string vertex = conv::full_screen_vertex("uv");
        s_conv.depthSnapshotLayout = snapshot_layout("Depth Snapshot Bind Group Layout", false);
        s_conv.depthSnapshotLayoutMs = snapshot_layout("Depth Snapshot MS Bind Group Layout", true);
        s_conv.depthSnapshotPipeline = make_pipeline("Depth Snapshot", vertex + std::string(kDepthSnapshot),
                                                     s_conv.depthSnapshotLayout, wgpu::TextureFormat::R32Float);
        s_conv.depthSnapshotPipelineMs = make_pipeline("Depth Snapshot MS", vertex + std::string(kDepthSnapshotMs),
                                                       s_conv.depthSnapshotLayoutMs, wgpu::TextureFormat::R32Float);
        // Made only for a multisampled EFB. Otherwise it stays null, and resolve_depth_ms()
        // returns an empty view. The depth format must be the one that function gives its texture.
        if (webgpu::g_graphicsConfig.sampleCount >= 2)
            s_conv.depthResolvePipelineMs =
                make_pipeline("Depth Resolve MS", vertex + std::string(kDepthResolveMs), s_conv.depthSnapshotLayoutMs,
                              wgpu::TextureFormat::Undefined, webgpu::g_graphicsConfig.depthFormat);
    }
    s_conv.nearestSampler = conv::sampler("TexCopyConv Nearest Sampler", wgpu::FilterMode::Nearest);
    s_conv.linearSampler = conv::sampler("TexCopyConv Linear Sampler", wgpu::FilterMode::Linear);
}

void shutdown()
{
    // Assigning an empty object drops the handles and also zeroes the remembered size, so the next
    // resolve makes a new texture.
    s_conv = Resources{};
}

bool needs_conversion(u32 format)
{
    return s_conv.pipelines.contains(format);
}

// A fixed list that does not depend on the device, unlike needs_conversion(): a depth format is
// still one where it cannot be converted. A row added to kDepthConvPipelines but not here would be
// bound with the colour layout.
bool is_depth_format(u32 format)
{
    switch (format) {
    case GX_TF_Z8:
    case GX_TF_Z16:
    case GX_TF_Z24X8:
    case GX_CTF_Z4:
    case GX_CTF_Z8M:
    case GX_CTF_Z8L:
    case GX_CTF_Z16L: return true;
    default: return false;
    }
}

void run(const wgpu::CommandEncoder& encoder, const ConvRequest& request)
{
    const auto at = s_conv.pipelines.find(request.format);
    if (at == s_conv.pipelines.end())
        Log.fatal("No copy conversion pipeline for format {}", request.format);
    execute(encoder, request, at->second);
}

void blit(const wgpu::CommandEncoder& encoder, const ConvRequest& request)
{
    execute(encoder, request, s_conv.blitPipeline);
}

wgpu::TextureView resolve_depth_ms(const wgpu::CommandEncoder& encoder, const wgpu::TextureView& depth, u32 width,
                                   u32 height)
{
    if (width == 0 || height == 0 || !s_conv.depthResolvePipelineMs)
        return {};
    // A new size replaces the kept texture. WebGPU handles are reference counted, so a view
    // returned earlier, or commands already recorded with it, keep the old one alive.
    if (!s_conv.resolvedDepth || s_conv.resolvedDepthWidth != width || s_conv.resolvedDepthHeight != height) {
        wgpu::TextureDescriptor desc{};
        desc.label = "Resolved Depth";
        // It is drawn into here and sampled by later passes, so it needs both usages.
        desc.usage = wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::RenderAttachment;
        desc.size = {width, height, 1};
        desc.format = webgpu::g_graphicsConfig.depthFormat;
        s_conv.resolvedDepth = webgpu::g_device.CreateTexture(&desc);
        s_conv.resolvedDepthView = s_conv.resolvedDepth.CreateView();
        s_conv.resolvedDepthWidth = width;
        s_conv.resolvedDepthHeight = height;
    }
    const wgpu::BindGroupEntry entries[] = {view_entry(0, depth)};
    const wgpu::BindGroup group = bind_group(s_conv.depthSnapshotLayoutMs, entries);
    const wgpu::RenderPassEncoder pass =
        conv::begin_depth_pass(encoder, "Depth Resolve Pass", "Depth resolve", s_conv.resolvedDepthView);
    pass.SetPipeline(s_conv.depthResolvePipelineMs);
    pass.SetBindGroup(0, group);
    pass.Draw(3);
    pass.End();
    // The view is shared: the next resolve of the same size draws over its contents. Passes that
    // read this result must be encoded before that resolve.
    return s_conv.resolvedDepthView;
}

bool snapshot_depth_supported()
{
    // One test answers for both sample counts, because initialize() makes the two snapshot
    // pipelines together.
    return s_conv.depthSnapshotPipeline != nullptr;
}

// `sampleCount` must describe `depth` itself, as it selects both the shader and the matching
// layout. Without the core features the pipeline is null and `target` keeps its old contents.
void snapshot_depth(const wgpu::CommandEncoder& encoder, const wgpu::TextureView& depth, u32 sampleCount,
                    const wgpu::TextureView& target)
{
    const bool multisampled = sampleCount > 1;
    const wgpu::RenderPipeline& pipeline =
        multisampled ? s_conv.depthSnapshotPipelineMs : s_conv.depthSnapshotPipeline;
    if (!pipeline)
        return;
    const wgpu::BindGroupEntry entries[] = {view_entry(0, depth)};
    const wgpu::BindGroup group =
        bind_group(multisampled ? s_conv.depthSnapshotLayoutMs : s_conv.depthSnapshotLayout, entries);
    const wgpu::RenderPassEncoder pass =
        conv::begin_pass(encoder, "Depth Snapshot Pass", "Depth snapshot", target, wgpu::LoadOp::Clear);
    pass.SetPipeline(pipeline);
    pass.SetBindGroup(0, group);
    pass.Draw(3);
    pass.End();
}

}  // namespace lumen::gfx::tex_copy_conv
