/*
 * Translates GX blend, depth and cull state into WebGPU render pipelines and replays recorded
 * draws with them. create_pipeline decides how a constant destination alpha is produced, with one
 * pipeline or with an alpha pass before the main one; build_step compiles the shader and
 * build_pipeline fills the descriptor. render works later from a recorded DrawData, finds the
 * compiled pipelines by key and skips the draw if they are not there. The functions in lumen::gfx
 * connect all this to the pipeline cache.
 */
#include "lumen/draw/gx_pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "lumen/draw/draw_data.h"
#include "lumen/draw/draw_submission.h"
#include "lumen/draw/pipeline_config.h"
#include "lumen/gpu/encode.h"
#include "lumen/gpu/error_scope.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/resource_cache.h"
#include "lumen/gx/gpu_objects.h"
#include "lumen/gx/gx_state.h"
#include "lumen/log.h"
#include "lumen/shader/uber_shader.h"

namespace lumen::gx {
namespace {

constexpr Module Log{"lumen::gx"};

constexpr u32 kBlendNone = 0;
constexpr u32 kBlendBlend = 1;
constexpr u32 kBlendLogic = 2;
constexpr u32 kBlendSubtract = 3;
constexpr u32 kSourceAlpha = 4;
constexpr u32 kInverseSourceAlpha = 5;

// One warning per approximated logic operation for the whole process.
std::atomic<u16> s_loggedLogicOps{0};

wgpu::CullMode cull_mode(u32 mode)
{
    switch (mode) {
    // Mode 3 culls all triangles, and push_gx_draw has already dropped those. What arrives here is
    // points and lines, which are built from triangles but must not be culled.
    case 0:
    case 3: return wgpu::CullMode::None;
    case 1: return wgpu::CullMode::Front;
    case 2: return wgpu::CullMode::Back;
    default: Log.fatal("unsupported cull mode {}", mode);
    }
}

// The depth buffer holds 1 - the console's depth, so every comparison is mirrored.
wgpu::CompareFunction depth_compare(u32 func)
{
    switch (func) {
    case 0: return wgpu::CompareFunction::Never;
    // Console depth 0.25 is less than 0.5; stored, they are 0.75 and 0.5, so less becomes greater.
    // Equality tests are unaffected.
    case 1: return wgpu::CompareFunction::Greater;
    case 2: return wgpu::CompareFunction::Equal;
    case 3: return wgpu::CompareFunction::GreaterEqual;
    case 4: return wgpu::CompareFunction::Less;
    case 5: return wgpu::CompareFunction::NotEqual;
    case 6: return wgpu::CompareFunction::LessEqual;
    case 7: return wgpu::CompareFunction::Always;
    default: Log.fatal("invalid depth fn {}", func);
    }
}

wgpu::BlendFactor source_factor(u32 factor)
{
    switch (factor) {
    case 0: return wgpu::BlendFactor::Zero;
    case 1: return wgpu::BlendFactor::One;
    case 2: return wgpu::BlendFactor::Dst;
    case 3: return wgpu::BlendFactor::OneMinusDst;
    case 4: return wgpu::BlendFactor::SrcAlpha;
    case 5: return wgpu::BlendFactor::OneMinusSrcAlpha;
    case 6: return wgpu::BlendFactor::DstAlpha;
    case 7: return wgpu::BlendFactor::OneMinusDstAlpha;
    default: Log.fatal("invalid blend factor {}", factor);
    }
}

// Differs from source_factor in codes 2 and 3, which name the other operand's colour: the source
// here, the destination there.
wgpu::BlendFactor destination_factor(u32 factor)
{
    switch (factor) {
    case 0: return wgpu::BlendFactor::Zero;
    case 1: return wgpu::BlendFactor::One;
    case 2: return wgpu::BlendFactor::Src;
    case 3: return wgpu::BlendFactor::OneMinusSrc;
    case 4: return wgpu::BlendFactor::SrcAlpha;
    case 5: return wgpu::BlendFactor::OneMinusSrcAlpha;
    case 6: return wgpu::BlendFactor::DstAlpha;
    case 7: return wgpu::BlendFactor::OneMinusDstAlpha;
    default: Log.fatal("invalid blend factor {}", factor);
    }
}

// Imitates bitwise operations with blend factors, which agree at the channel extremes but not in
// between. Operation 6 computes src * (1 - dst) + dst * (1 - src): 1 and 0 give 1, while 1 and 1
// give 0, as exclusive or does.
wgpu::BlendComponent logic_op_blend(u32 op)
{
    using F = wgpu::BlendFactor;
    // Has to come before the shift below, whose result fits 16 bits only up to operation 15.
    if (op > 15)
        Log.fatal("invalid logic op {}", op);
    if (op >= 8) {
        const u16 bit = static_cast<u16>(1u << op);
        // fetch_or returns the mask from before the update, so when several threads meet the same
        // operation only the first one warns. Operation 9 owns bit 512.
        if ((s_loggedLogicOps.fetch_or(bit) & bit) == 0)
            Log.warn("logic op {} approximated with blending", op);
    }
    switch (op) {
    case 0:
    case 8:
    case 12: return {wgpu::BlendOperation::Add, F::Zero, F::Zero};
    case 1: return {wgpu::BlendOperation::Add, F::Zero, F::Src};
    case 2:
    case 10:
    case 14: return {wgpu::BlendOperation::Add, F::OneMinusDst, F::Zero};
    case 3: return {wgpu::BlendOperation::Add, F::One, F::Zero};
    case 4: return {wgpu::BlendOperation::Add, F::Zero, F::OneMinusSrc};
    case 5:
    case 9:
    case 13: return {wgpu::BlendOperation::Add, F::Zero, F::One};
    case 6: return {wgpu::BlendOperation::Add, F::OneMinusDst, F::OneMinusSrc};
    default: return {wgpu::BlendOperation::Add, F::One, F::OneMinusSrc};  // 7, 11, 15
    }
}

// With dual-source blending the colour equation takes its alpha from the second fragment output,
// which leaves the first output's alpha free for the constant. Factors that do not read source
// alpha pass through.
wgpu::BlendFactor second_source(wgpu::BlendFactor factor)
{
    if (factor == wgpu::BlendFactor::SrcAlpha)
        return wgpu::BlendFactor::Src1Alpha;
    if (factor == wgpu::BlendFactor::OneMinusSrcAlpha)
        return wgpu::BlendFactor::OneMinusSrc1Alpha;
    return factor;
}

wgpu::BlendState blend_state(const PipelineConfig& config, const PipelineOptions& options)
{
    wgpu::BlendComponent color;
    switch (config.blendMode) {
    case kBlendNone: color = {wgpu::BlendOperation::Add, wgpu::BlendFactor::One, wgpu::BlendFactor::Zero}; break;
    case kBlendBlend:
        color = {wgpu::BlendOperation::Add, source_factor(config.blendSrcFactor),
                 destination_factor(config.blendDstFactor)};
        break;
    case kBlendLogic: color = logic_op_blend(config.logicOp); break;
    case kBlendSubtract:
        // Computes destination minus source; the configured blend factors play no part in this
        // mode.
        color = {wgpu::BlendOperation::ReverseSubtract, wgpu::BlendFactor::One, wgpu::BlendFactor::One};
        break;
    default: Log.fatal("unsupported blend mode {}", config.blendMode);
    }
    if (options.dstAlphaMode == u8(DstAlphaMode::DualSource)) {
        color.srcFactor = second_source(color.srcFactor);
        color.dstFactor = second_source(color.dstFactor);
    }
    // The constant is multiplied by the shader's alpha, so it arrives unchanged only if the shader
    // outputs 1, which is what ForceOne is for. A constant of 0 gives 0 whatever the shader
    // outputs.
    wgpu::BlendState blend;
    blend.color = color;
    // A constant destination alpha is written through the blend constant.
    blend.alpha = config.dstAlpha == -1
                      ? color
                      : wgpu::BlendComponent{wgpu::BlendOperation::Add, wgpu::BlendFactor::Constant,
                                             wgpu::BlendFactor::Zero};
    return blend;
}

// Tells whether forcing the shader's alpha to 1 would change the blended colour. The answer counts
// only under kBlendBlend, the one mode that uses the configured factors, so create_pipeline tests
// the mode first.
bool reads_source_alpha(const PipelineConfig& config)
{
    const auto alpha = [](u32 f) { return f == kSourceAlpha || f == kInverseSourceAlpha; };
    return alpha(config.blendSrcFactor) || alpha(config.blendDstFactor);
}

wgpu::RenderPipeline build_step(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                const PipelineOptions& options, const char* name, u64 hash)
{
    // A module that does not compile would make the pipeline from it fail
    // in ways the device does not always report: the pipeline is not made.
    webgpu::ErrorScope scope(webgpu::g_device);
    const DstAlphaMode mode = static_cast<DstAlphaMode>(options.dstAlphaMode);
    const wgpu::ShaderModule module = config.variant == kUberVariant ? build_uber_shader(config, layout, mode)
                                                                     : build_shader(config.shaderConfig, layout, mode);
    if (const std::string error = scope.finish(); !error.empty()) {
        Log.error("GX Pipeline {:x} {}: the shader does not compile: {}", hash, name, error);
        return nullptr;
    }
    const std::string label = fmt::format("GX Pipeline {:x} {}", hash, name);
    // No vertex buffer layouts are given and render binds no vertex buffers; the draw's offsets
    // into the data travel in the immediates.
    return build_pipeline(config, layout, options, {}, module, label.c_str());
}

// An index count of 0 selects a draw without indices. Both forms start at 0, because render binds
// the index buffer at the draw's own offset and the vertex start is in the immediates.
void issue_draw(const DrawData& data, const wgpu::RenderPassEncoder& pass)
{
    if (data.idxCount != 0)
        pass.DrawIndexed(data.idxCount, data.instanceCount, 0, 0, 0);
    else
        pass.Draw(data.vtxCount, data.instanceCount, 0, 0);
}

}  // namespace

gfx::CompiledPipeline create_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout)
{
    // Used only in labels and log messages.
    const u64 hash = gfx::pipeline_id(gfx::pipeline_config_hash(gfx::PipelineConfigVariant{config}), layout);
    PipelineOptions options{u8(DstAlphaMode::Plain), config.colorUpdate, config.alphaUpdate, config.depthUpdate};
    wgpu::RenderPipeline alpha;
    if (!config.alphaUpdate || config.dstAlpha == -1 || config.dstAlpha == 0) {
        // A constant alpha of 0 needs nothing special: the blend constant is 0.
    } else if (!config.colorUpdate || config.blendMode != kBlendBlend || !reads_source_alpha(config)) {
        // The colour result does not depend on source alpha here, so the shader can output 1 and a
        // single pass writes both colour and constant.
        options.dstAlphaMode = u8(DstAlphaMode::ForceOne);
    } else if (webgpu::g_dualSourceBlendingSupported && layout.colorCount == 1) {
        // Colour needs the real source alpha while the alpha channel needs 1, and two fragment
        // outputs supply both in one pass. This takes device support and a single colour
        // attachment.
        options.dstAlphaMode = u8(DstAlphaMode::DualSource);
    } else {
        // The fallback draws twice. The first pass writes alpha only; it leaves depth alone, since
        // otherwise the main pass could fail a strict depth test against the same surface. The
        // main pass then writes colour and depth with alpha masked off, so the constant stays.
        const PipelineOptions alphaOptions{u8(DstAlphaMode::ForceOne), 0, config.alphaUpdate, 0};
        alpha = build_step(config, layout, alphaOptions, "alpha", hash);
        // Failure of either step gives an empty result, so a draw cannot run with just one of its
        // two passes.
        if (!alpha)
            return {};
        options.alphaUpdate = 0;
    }
    wgpu::RenderPipeline main = build_step(config, layout, options, "main", hash);
    if (!main)
        return {};
    return {std::move(main), std::move(alpha)};
}

wgpu::RenderPipeline build_pipeline(const PipelineConfig& config, const gfx::RenderTargetLayout& layout,
                                    const PipelineOptions& options,
                                    std::span<const wgpu::VertexBufferLayout> vertexBuffers,
                                    const wgpu::ShaderModule& module, const char* label)
{
    wgpu::RenderPipelineDescriptor desc;
    desc.label = label;
    desc.layout = pipeline_layout();
    desc.vertex.module = module;
    desc.vertex.entryPoint = "vs_main";
    desc.vertex.bufferCount = vertexBuffers.size();
    desc.vertex.buffers = vertexBuffers.data();
    // This holds for points and lines too: each is expanded into triangles within its own
    // instance.
    desc.primitive.topology = wgpu::PrimitiveTopology::TriangleList;
    desc.primitive.stripIndexFormat = wgpu::IndexFormat::Undefined;
    desc.primitive.frontFace = wgpu::FrontFace::CW;
    desc.primitive.cullMode = cull_mode(config.cullMode);
    desc.primitive.unclippedDepth = false;

    // Turning the depth comparison off also stops depth writes, whatever the update flag says, and
    // the Always test below lets every fragment pass.
    const bool depthWrite = options.depthUpdate && config.depthCompare;
    // Declared outside the block because the descriptor keeps a pointer to it until the pipeline
    // is created.
    wgpu::DepthStencilState depth;
    // Format 0 means that the pass has no depth attachment, and the descriptor then gets no depth
    // state.
    if (layout.depthFormat != 0) {
        depth.format = static_cast<wgpu::TextureFormat>(layout.depthFormat);
        depth.depthWriteEnabled = depthWrite;
        depth.depthCompare =
            config.depthCompare ? depth_compare(config.depthFunc) : wgpu::CompareFunction::Always;
        depth.stencilReadMask = 0xFFFFFFFF;
        depth.stencilWriteMask = 0xFFFFFFFF;
        // Reversed depth: offsets change sign.
        const f32 units = -config.polygonOffsetUnits;
        // Rounds away from zero, so that a small offset does not disappear in the integer: 0.25
        // becomes -1, and -1.5 becomes 2.
        depth.depthBias = static_cast<s32>(config.polygonOffsetUnits > 0 ? std::floor(units) : std::ceil(units));
        depth.depthBiasSlopeScale = -config.polygonOffsetSlope;
        // WebGPU's compatibility mode accepts no clamp other than 0.
        depth.depthBiasClamp = webgpu::g_hasCoreFeatures ? config.polygonOffsetClamp : 0.0f;
        desc.depthStencil = &depth;
    }

    desc.multisample.count = layout.sampleCount;
    desc.multisample.mask = 0xFFFFFFFF;
    desc.multisample.alphaToCoverageEnabled = false;

    const wgpu::BlendState blend = blend_state(config, options);
    wgpu::ColorTargetState targets[gfx::kMaxColorAttachments];
    const u32 targetCount = std::min(layout.colorCount, gfx::kMaxColorAttachments);
    for (u32 i = 0; i < targetCount; ++i) {
        targets[i].format = static_cast<wgpu::TextureFormat>(layout.colors[i].format);
        // Only the first attachment takes GX blending and the colour and alpha write flags.
        if (i == 0) {
            targets[i].blend = &blend;
            wgpu::ColorWriteMask mask = wgpu::ColorWriteMask::None;
            if (options.colorUpdate)
                mask |= wgpu::ColorWriteMask::Red | wgpu::ColorWriteMask::Green | wgpu::ColorWriteMask::Blue;
            if (options.alphaUpdate)
                mask |= wgpu::ColorWriteMask::Alpha;
            targets[i].writeMask = mask;
        } else {
            // Normals are written only together with depth, so that they describe the same
            // surface. Further attachments of other kinds are left untouched.
            const bool normal = layout.colors[i].kind == gfx::kAttachmentNormal;
            targets[i].writeMask = normal && depthWrite ? wgpu::ColorWriteMask::All : wgpu::ColorWriteMask::None;
        }
    }
    wgpu::FragmentState fragment;
    fragment.module = module;
    fragment.entryPoint = "fs_main";
    fragment.targetCount = targetCount;
    fragment.targets = targets;
    desc.fragment = &fragment;
    return webgpu::g_device.CreateRenderPipeline(&desc);
}

void render(const DrawData& data, const wgpu::RenderPassEncoder& pass)
{
    gfx::CompiledPipeline compiled;
    gfx::detail::Resources& res = gfx::detail::resources();
    // The pipeline may still be compiling or may have failed. The draw is then counted and dropped
    // before any pass state is set.
    if (!gfx::get_pipeline(data.pipeline, compiled)) {
        std::atomic_ref<u32>(res.stats.skippedDraws).fetch_add(1);
        return;
    }
    pass.SetImmediates(0, &data.immediate, sizeof data.immediate);
    // One bind group serves all draws, and the dynamic offset selects this draw's uniform block.
    const u32 uniformOffset = data.uniformRange.offset;
    pass.SetBindGroup(1, res.uniformBindGroup, 1, &uniformOffset);
    if (data.bindGroups != 0) {
        if (const wgpu::BindGroup textures = gfx::find_bind_group(data.bindGroups))
            pass.SetBindGroup(2, textures);
    }
    pass.SetIndexBuffer(res.indexBuffer, wgpu::IndexFormat::Uint16, data.idxRange.offset, data.idxRange.size);
    // -1 means no constant alpha. Otherwise blend_state's Constant factor reads this value, 128
    // becoming about 0.502; the colour parts can be 0 because no colour factor uses the constant.
    if (data.dstAlpha != -1) {
        const wgpu::Color constant{0, 0, 0, f32(data.dstAlpha) / 255.0f};
        pass.SetBlendConstant(&constant);
    }
    // The alpha pass has to come first. The bindings set above serve both passes, since both
    // pipelines are made with the same pipeline_layout().
    if (compiled.alphaPipeline) {
        gfx::bind_pipeline(compiled.alphaPipeline, pass);
        issue_draw(data, pass);
    }
    gfx::bind_pipeline(compiled.pipeline, pass);
    issue_draw(data, pass);
}

}  // namespace lumen::gx

namespace lumen::gfx {
namespace {

CompiledPipeline build_gx(const PipelineConfigVariant& config, const RenderTargetLayout& layout)
{
    return gx::create_pipeline(std::get<gx::PipelineConfig>(config), layout);
}

}  // namespace

// A row of the pipeline cache database is outside input: one that fails the
// checks is dropped. With the uber shaders off, stored uber keys are not
// compiled; with them on, every specialised configuration brings its key.
int stored_gx_configs(const gx::PipelineConfig& stored, gx::PipelineConfig remember[2])
{
    // The result is the number of entries filled in `remember`, or -1 for a rejected row. The
    // check runs on the row as stored, before anything is normalised.
    if (!gx::pipeline_config_valid(stored))
        return -1;
    gx::PipelineConfig config = stored;
    gx::normalize_pipeline_config(config);
    const bool uber = config.variant == gx::kUberVariant;
    if (gx::g_uberMode == 0)
        return uber ? 0 : (remember[0] = config, 1);
    remember[0] = config;
    if (uber)
        return 1;
    remember[1] = gx::uber_pipeline_config(config);
    return 2;
}

void install_stored_gx_handler()
{
    set_stored_gx_handler(stored_gx_configs, build_gx);
}

u64 find_pipeline(const gx::PipelineConfig& config, const RenderTargetLayout& layout, bool blocking)
{
    return find_pipeline(PipelineConfigVariant{config}, build_gx, layout, blocking);
}

// The key holds for the current pass's layout, which is why update_config looks it up again when
// the layout hash changes. drawsBlocking chooses whether the lookup may wait for compilation.
u64 pipeline_ref(const gx::PipelineConfig& config)
{
    return find_pipeline(config, get_render_target_layout(), gx::g_gxState.drawsBlocking);
}

}  // namespace lumen::gfx
