/*
 * Turns a decoded GX draw into a recorded draw command, rebuilding only what changed since the
 * draw before. push_gx_draw runs its steps in a fixed order: arrays, configuration, bind groups,
 * uber choice, uniform, fog table. Earlier steps set dirty bits in g_gxState that later ones
 * consume, so the order matters. Results stay in sDrawCache, and release_frame_ranges drops those
 * that belong to one frame's buffers.
 */
#include "lumen/draw/draw_submission.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <span>
#include <vector>

#include "lumen/draw/draw_data.h"
#include "lumen/draw/gx_pipeline.h"
#include "lumen/draw/pipeline_config.h"
#include "lumen/gpu/frame.h"
#include "lumen/gpu/pipeline_cache.h"
#include "lumen/gpu/recording.h"
#include "lumen/gpu/resource_cache.h"
#include "lumen/gx/gpu_objects.h"
#include "lumen/shader/uber_shader.h"
#include "lumen/shader/uber_uniform.h"
#include "lumen/shader/uniform.h"
#include "lumen/texture/texture_cache.h"
#include "lumen/texture/texture_ref.h"

namespace lumen::gx {

u8 g_uberMode = 0;

}  // namespace lumen::gx

namespace lumen::gx::fifo {
namespace {

constexpr u32 kFogNodes = 10;
constexpr size_t kFogRangeLutLimit = 32;

struct FogRangeKey {
    u16 k[kFogNodes];
    f32 center;
    f32 viewportWidth;
    u32 targetWidth;
};
// Ten u16 nodes take 20 bytes and the three 4-byte fields 12: the 32 bytes of
// DrawCache::fogRangeKey, through which the key is copied.
static_assert(sizeof(FogRangeKey) == 32);

struct FogRangeLut {
    FogRangeKey key;
    std::vector<f32> values;
};

DrawCache sDrawCache;
// Computed tables, oldest first. They outlive the frame because the values depend on the key
// alone; only their upload is per frame.
std::deque<FogRangeLut> sFogRangeLuts;

// The floats compare as numbers, so 0 and -0 are one key.
bool same_key(const FogRangeKey& a, const FogRangeKey& b)
{
    return std::memcmp(a.k, b.k, sizeof a.k) == 0 && a.center == b.center && a.viewportWidth == b.viewportWidth &&
           a.targetWidth == b.targetWidth;
}

// Gives one fog factor per target pixel column. The distance from the fog centre, in half viewport
// widths, picks a place between the ten nodes: node 9 at the centre, node 0 at distance 1 and
// beyond.
std::vector<f32> fog_range_values(const FogRangeKey& key)
{
    // Each range register holds two 12-bit nodes, the second first.
    f32 nodes[kFogNodes];
    for (u32 j = 0; j < kFogNodes / 2; ++j) {
        // k[1] supplies node 0 and k[0] node 1. Dividing by 64 reads six fraction bits, so a
        // stored 64 is 1.0.
        nodes[2 * j] = f32(key.k[2 * j + 1]) / 64.0f;
        nodes[2 * j + 1] = f32(key.k[2 * j]) / 64.0f;
    }
    std::vector<f32> values(key.targetWidth);
    for (u32 x = 0; x < key.targetWidth; ++x) {
        // Samples at the pixel centre. With a width of 640 and a centre of 0, column 320 gives fx
        // = 0.0015625 and t = 8.986, a blend of nodes 8 and 9.
        const f32 fx = 2.0f * (f32(x) + 0.5f) / key.viewportWidth - 1.0f - key.center;
        const f32 t = std::clamp(9.0f - 9.0f * std::fabs(fx), 0.0f, 9.0f);
        const u32 i = static_cast<u32>(std::floor(t));
        // At t = 9, i + 1 would run past the last node, so both ends use node 9.
        const u32 j = std::min<u32>(i + 1, 9);
        const f32 f = t - f32(i);
        // The lower bound keeps the division below from dividing by zero when the nodes are 0.
        const f32 k = std::max((1.0f - f) * nodes[i] + f * nodes[j], 0.000001f);
        // The factor is 1 at the centre and grows outwards; fx = k gives the square root of 2.
        values[x] = std::sqrt(fx * fx + k * k) / k;
    }
    return values;
}

gfx::Range push_fog_table(const std::vector<f32>& values)
{
    return gfx::push_storage(reinterpret_cast<const u8*>(values.data()), values.size() * sizeof(f32));
}

// Works in three stages: an unchanged key keeps the uploaded range, a known key uploads its stored
// values again, and a new key computes them first.
void update_fog_range()
{
    const GXState& s = g_gxState;
    const webgpu::Viewport& logical = s.logicalViewport;
    const webgpu::Viewport& render = s.renderViewport;
    const f32 width = std::max(1.0f, render.width);
    FogRangeKey key{};
    std::memcpy(key.k, s.fogRangeK, sizeof key.k);
    // Takes the centre from logical viewport coordinates to -1..1, then adds the render viewport's
    // left edge, because fog_range_values counts columns from the left edge of the target and not
    // of the viewport.
    key.center = 2.0f * (f32(s.fogRangeCenter) - logical.left) / std::max(1.0f, logical.width) - 1.0f +
                 2.0f * render.left / width;
    key.viewportWidth = width;
    key.targetWidth = gfx::get_render_target_size().width;

    DrawCache& c = sDrawCache;
    FogRangeKey cached;
    std::memcpy(&cached, c.fogRangeKey, sizeof cached);
    if (c.fogRangeKeyValid && same_key(cached, key))
        return;
    const auto found =
        std::find_if(sFogRangeLuts.begin(), sFogRangeLuts.end(), [&](const FogRangeLut& lut) { return same_key(lut.key, key); });
    if (found != sFogRangeLuts.end()) {
        c.fogRangeLut = push_fog_table(found->values);
    } else {
        // Eviction goes by age of insertion, not by last use: the 33rd distinct key drops the
        // first.
        if (sFogRangeLuts.size() == kFogRangeLutLimit)
            sFogRangeLuts.pop_front();
        sFogRangeLuts.push_back({key, fog_range_values(key)});
        c.fogRangeLut = push_fog_table(sFogRangeLuts.back().values);
    }
    std::memcpy(c.fogRangeKey, &key, sizeof key);
    c.fogRangeKeyValid = true;
}

// Points and lines are drawn with one instance per point or segment: five vertices make 4 segments
// as a strip but 2 as separate lines. Everything else is a single instance.
u32 instance_count(GXPrimitive primitive, u16 vtxCount)
{
    switch (primitive) {
    case GX_POINTS: return vtxCount;
    case GX_LINESTRIP: return vtxCount - 1u;
    case GX_LINES: return vtxCount / 2u;
    default: return 1;
    }
}

bool indexed(u32 descriptor)
{
    return descriptor == GX_INDEX8 || descriptor == GX_INDEX16;
}

// Every indexed array the draw reads goes to storage once a frame, as it stands.
void upload_arrays(Immediate& immediate)
{
    GXState& s = g_gxState;
    // Flattens the three groups of four offsets, so that attribute a uses slot a - GX_VA_POS; slot
    // 5, for example, is array_start1[1].
    u32* slots[12];
    for (u32 i = 0; i < 4; ++i) {
        slots[i] = &immediate.array_start0[i];
        slots[4 + i] = &immediate.array_start1[i];
        slots[8 + i] = &immediate.array_start2[i];
    }
    for (u32 a = GX_VA_POS; a <= GX_VA_TEX7; ++a) {
        if (!indexed(s.vtxDesc[a]))
            continue;
        // A range of nonzero size means the array is already in storage, and only its offset is
        // written again.
        ArrayState& array = s.arrays[a];
        if (array.range.size == 0)
            array.range = gfx::push_storage(array.data, array.size);
        *slots[a - GX_VA_POS] = array.range.offset;
    }
}

void update_config(GXPrimitive primitive, GXVtxFmt format, u8 kind, const gfx::RenderTargetLayout& layout)
{
    GXState& s = g_gxState;
    DrawCache& c = sDrawCache;
    // The primitive's kind is compared, not the primitive itself, so primitives of one kind share
    // a configuration.
    if (c.configValid && !(s.dirty & DirtyPipeline) && c.configFmt == format && c.configKind == kind &&
        c.layoutHash == layout.hash)
        return;
    // Both are taken before the rebuild overwrites them, for the comparison of sampled maps at the
    // end.
    const bool wasValid = c.configValid;
    const ShaderInfo old = c.info;
    populate_pipeline_config(c.config, primitive, format);
    c.info = build_shader_info(c.config.shaderConfig);
    c.pipeline = gfx::pipeline_ref(c.config);
    c.uberPipeline = g_uberMode != 0 ? gfx::find_pipeline(uber_pipeline_config(c.config), layout, false) : 0;
    s.dirty = static_cast<u8>((s.dirty & ~DirtyPipeline) | DirtyUniforms);
    // The flag latches readiness for one pipeline, so a new pipeline has to be asked about afresh.
    c.pipelineReady = false;
    c.configFmt = format;
    c.configValid = true;
    c.layoutHash = layout.hash;
    c.configKind = kind;
    // The bind group depends on which maps are sampled and not on the rest of the configuration.
    // Resetting the generation makes update_bind_groups run even with DirtyTextures clear.
    if (!(wasValid && old.sampledTextures == c.info.sampledTextures &&
          old.sampledIndTextures == c.info.sampledIndTextures))
        c.bindGeneration = 0;
}

void update_bind_groups()
{
    GXState& s = g_gxState;
    DrawCache& c = sDrawCache;
    if (!(s.dirty & DirtyTextures) && c.bindGeneration == texture::current_bind_generation())
        return;
    const u64 previous = c.bindGroups;
    resolve_sampled_textures(static_cast<u8>(c.info.sampledTextures.bits() | c.info.sampledIndTextures.bits()));
    c.bindGroups = build_bind_groups(c.info);
    // Read after the textures are resolved, so that a generation change made while resolving does
    // not cause another rebuild on the next draw.
    c.bindGeneration = texture::current_bind_generation();
    s.dirty &= static_cast<u8>(~DirtyTextures);
    // The uniform carries the textures' sizes.
    if (c.bindGroups != previous)
        s.dirty |= DirtyUniforms;
}

// In mode 1 the uber pipeline stands in only when it is ready and the specialised one is not. If
// neither is ready the specialised key is submitted, and render skips the draw if it is still
// missing then.
bool choose_uber()
{
    DrawCache& c = sDrawCache;
    switch (g_uberMode) {
    case 2: return true;
    case 1:
        if (!c.pipelineReady)
            c.pipelineReady = gfx::pipeline_ready(c.pipeline);
        return !c.pipelineReady && gfx::pipeline_ready(c.uberPipeline);
    default: return false;
    }
}

void update_uniform(bool useUber)
{
    GXState& s = g_gxState;
    DrawCache& c = sDrawCache;
    // An empty range means nothing was pushed this frame, so the block is built even when no state
    // is dirty.
    if (!(s.dirty & DirtyUniforms) && c.uniformRange.size != 0)
        return;
    const std::span<const u8> bytes =
        useUber ? uber_uniform_bytes(build_uber_uniform(c.config.shaderConfig, c.info)) : build_uniform_block(c.info);
    c.uniformRange = gfx::push_uniform(bytes.data(), bytes.size());
    c.uniformIsUber = useUber;
    c.uniformDepthPlaneGeneration = s.depthPlaneGeneration;
    c.uniformNbtGeneration = s.nbtGeneration;
    s.dirty &= static_cast<u8>(~DirtyUniforms);
}

}  // namespace

const DrawCache& draw_cache()
{
    return sDrawCache;
}

void push_gx_draw(GXPrimitive primitive, GXVtxFmt format, u16 vtxCount, gfx::Range vertRange, gfx::Range idxRange,
                  u32 idxCount)
{
    GXState& s = g_gxState;
    DrawCache& c = sDrawCache;
    const u8 kind = primitive_kind(primitive);
    // Leaving before any upload or update keeps the dirty bits set for the next draw that is
    // recorded.
    if (s.cullMode == 3 && kind == PrimitiveTriangles)
        return;

    DrawData draw;
    upload_arrays(draw.immediate);
    const gfx::RenderTargetLayout layout = gfx::get_render_target_layout();
    update_config(primitive, format, kind, layout);
    update_bind_groups();
    const bool useUber = choose_uber();
    // The uber and specialised pipelines read different uniform blocks, so a switch needs a new
    // one even if the GX state stood still.
    if (useUber != c.uniformIsUber)
        s.dirty |= DirtyUniforms;
    if (useUber)
        std::atomic_ref<u32>(gfx::detail::resources().stats.uberDraws).fetch_add(1);
    update_uniform(useUber);
    if (c.config.shaderConfig.fog_range_adjust())
        update_fog_range();
    // Turns the byte offset into an index of 4-byte floats: offset 256 is element 64.
    draw.immediate.fog_range_base = c.fogRangeLut.offset / 4;
    s.dirty &= static_cast<u8>(~DirtyArrays);
    c.lastDrawFmt = format;

    draw.pipeline = useUber ? c.uberPipeline : c.pipeline;
    draw.bindGroups = c.bindGroups;
    draw.vertRange = vertRange;
    draw.idxRange = idxRange;
    draw.uniformRange = c.uniformRange;
    draw.immediate.vtx_start = vertRange.offset;
    draw.immediate.current_pnmtx = s.currentPnMtx;
    draw.vtxCount = vtxCount;
    draw.idxCount = idxCount;
    draw.instanceCount = instance_count(primitive, vtxCount);
    draw.dstAlpha = s.dstAlpha;
    gfx::push_draw_command(draw);
}

void release_frame_ranges()
{
    DrawCache& c = sDrawCache;
    // The configuration, pipeline keys and sFogRangeLuts survive, since none of them refers to a
    // frame's buffers.
    c.bindGeneration = 0;
    c.fogRangeKeyValid = false;
    c.uniformRange = {};
    c.fogRangeLut = {};
}

}  // namespace lumen::gx::fifo

namespace lumen::gx {

const BoundTexture& get_texture(u32 map)
{
    return g_gxState.boundTextures[map];
}

// Fills an entry pair for every map, used or not, to match the one shared layout: map 3 takes
// bindings 6 and 7. Maps that are unused or have no texture get the empty texture and sampler.
u64 build_bind_groups(const ShaderInfo& info)
{
    if (info.sampledTextures.none() && info.sampledIndTextures.none())
        return 0;
    // Keeps the sampler references alive until bind_group_ref has run, as the entries hold raw
    // handles that own nothing.
    wgpu::Sampler samplers[kTexMapCount];
    WGPUBindGroupEntry entries[2 * kTexMapCount] = {};
    for (u32 i = 0; i < kTexMapCount; ++i) {
        const BoundTexture& bound = g_gxState.boundTextures[i];
        const bool used = info.sampledTextures.test(i) || info.sampledIndTextures.test(i);
        WGPUBindGroupEntry& texture = entries[2 * i];
        WGPUBindGroupEntry& sampler = entries[2 * i + 1];
        texture.binding = 2 * i;
        sampler.binding = 2 * i + 1;
        if (used && bound.texture) {
            samplers[i] = gfx::sampler_ref(bound.get_descriptor());
            texture.textureView = bound.texture->view.Get();
            sampler.sampler = samplers[i].Get();
        } else {
            texture.textureView = empty_texture_view().Get();
            sampler.sampler = empty_sampler().Get();
        }
    }
    WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    desc.label = {"GX Texture Bind Group", WGPU_STRLEN};
    desc.layout = texture_bind_group_layout().Get();
    desc.entryCount = 2 * kTexMapCount;
    desc.entries = entries;
    return gfx::bind_group_ref(desc);
}

}  // namespace lumen::gx
