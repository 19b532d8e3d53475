/*
 * Reduces a ShaderConfig to the set of inputs its shaders read, and adds up the uniform bytes
 * those inputs need. build_shader_info first marks what the TEV stages read, then their indirect
 * stages, then what the marked texture coordinates need in turn. The sizes are taken from the
 * finished sets, so a new marking rule has to run before the size that depends on it.
 * validate_shader_config takes the finished ShaderInfo and checks it against the same
 * configuration, with describe_texturing supplying the state dump for its messages.
 */
#include "lumen/shader/shader_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "lumen/gx/gx_enums.h"
#include "lumen/log.h"
#include "lumen/gpu/uniform_alignment.h"

namespace lumen::gx {
namespace {

constexpr Module Log{"lumen::gx"};

// Running uniform sizes, in the block's member order.
constexpr u32 kViewportBytes = 96;  // viewport sizes, projection and depth range
constexpr u32 kMatrixBytes = 1488;  // position/texture and normal matrices
constexpr u32 kLightBytes = 656;
// This is 48 bytes for each of the twenty slots that post_matrix_index can return.
constexpr u32 kPostMatrixBytes = 960;
constexpr u32 kFogBytes = 80;
constexpr u32 kTexCoordScaleBytes = 128;
constexpr u32 kIndMatrixBytes = 96;
constexpr u32 kVec4 = 16;

// The console's pass-colour stage on the null channel: it reads nothing and
// writes transparent black to prev.
TevStage make_pass_through()
{
    // Argument 10 is the rasterised colour and alpha argument 5 the rasterised alpha; the other
    // fields keep TevStage's defaults.
    TevStage stage;
    stage.colorArgs[3] = 10;
    stage.alphaArgs[3] = 5;
    return stage;
}

// Needs static lifetime, because tev_stages hands out a span that points at it.
const TevStage kPassThrough = make_pass_through();

std::span<const TevStage> stages_in_use(const ShaderConfig& config)
{
    // The span borrows the array inside config, so config must outlive it. The bound keeps a count
    // such as 20 from walking past stage 15.
    return {config.tevStages, std::min<u32>(config.numTevStages, 16)};
}

bool reads_raster(u32 channel)
{
    // These ids carry no rasterised vertex colour. Callers test them before color_channel, so that
    // none of them marks a colour channel.
    return channel != GX_COLOR_ZERO && channel != GX_ALPHA_BUMP && channel != GX_ALPHA_BUMPN &&
           channel != GX_COLOR_NULL;
}

void mark_register_read(u32 reg, ShaderInfo& info)
{
    // The answer depends on stage order, so stages must be visited from first to last. If stage 0
    // writes register 1 and stage 1 reads it, no initial value is needed; the other way round,
    // register 1 has to be loaded.
    if (!info.writesTevReg.test(reg))
        info.loadsTevReg.set(reg);
}

void mark_texture_read(const TevStage& stage, ShaderInfo& info)
{
    if (stage.texMap == kNoTexMap)
        return;
    // A stage with a map but no coordinate still marks the texture. Without a map, neither is
    // marked.
    if (stage.texCoord != kNoTexCoord)
        info.sampledTexCoords.set(stage.texCoord);
    info.sampledTextures.set(stage.texMap);
}

void color_arg_reg_info(u32 arg, const TevStage& stage, ShaderInfo& info)
{
    if (arg <= 7) {
        // Two neighbouring arguments share a register, so 4 and 5 both mark register 2.
        mark_register_read(arg / 2, info);
    } else if (arg == 8 || arg == 9) {
        mark_texture_read(stage, info);
    } else if (arg == 10 || arg == 11) {
        if (reads_raster(stage.channel))
            info.sampledColorChannels.set(color_channel(static_cast<GXChannelID>(stage.channel)));
    } else if (arg == 14) {
        // The konst registers repeat every four selections from 12 up: 12 gives register 0 and 17
        // gives (17 - 12) % 4 = 1. Selections below 12 mark no register.
        if (stage.kcSel >= 12 && stage.kcSel <= 31)
            info.sampledKColors.set((stage.kcSel - 12) % 4);
    }
}

void alpha_arg_reg_info(u32 arg, const TevStage& stage, ShaderInfo& info)
{
    if (arg <= 3) {
        // Alpha arguments name the register directly, without the halving used for colour.
        mark_register_read(arg, info);
    } else if (arg == 4) {
        mark_texture_read(stage, info);
    } else if (arg == 5) {
        if (reads_raster(stage.channel))
            info.sampledColorChannels.set(color_channel(static_cast<GXChannelID>(stage.channel)));
    } else if (arg == 6) {
        // The same cycle of four as for colour, but starting at 16, so 21 gives register 1.
        if (stage.kaSel >= 16 && stage.kaSel <= 31)
            info.sampledKColors.set((stage.kaSel - 16) % 4);
    }
}

void mark_indirect(const ShaderConfig& config, const TevStage& stage, ShaderInfo& info)
{
    // The stage's own coordinate feeds its wrap and add-previous steps
    // whether or not its indirect stage is enabled (the console then only
    // drops the offset), so the generator always reads it.
    if (stage.indMtx != 0 || stage.wrapS != 0 || stage.wrapT != 0 || stage.addPrev != 0) {
        if (stage.texCoord != kNoTexCoord)
            info.sampledTexCoords.set(stage.texCoord);
        // Wrapping alone needs the coordinate but not the map, so only a matrix or add-previous
        // marks the texture here.
        if ((stage.indMtx != 0 || stage.addPrev != 0) && stage.texMap != kNoTexMap)
            info.sampledTextures.set(stage.texMap);
    }
    if (stage.indStage >= ind_stage_count(config))
        return;
    const bool bumpAlpha = stage.channel == GX_ALPHA_BUMP || stage.channel == GX_ALPHA_BUMPN;
    // A bump alpha channel takes its value from the indirect stage, so it keeps that stage alive
    // even with matrix 0.
    if (stage.indMtx == 0 && !bumpAlpha)
        return;
    const IndStageConfig& ind = config.indStages[stage.indStage];
    // Both ids of an indirect stage in use must be below 8, since BitSet::set stops the program on
    // a larger one. The map goes into both texture sets: sampledTextures drives the per-texture
    // uniform size, while sampledIndTextures records the indirect use.
    info.usesIndStage.set(stage.indStage);
    info.sampledTextures.set(ind.texMap);
    info.sampledIndTextures.set(ind.texMap);
    info.sampledTexCoords.set(ind.texCoord);
    // Three ranges of ids share the same three matrices: 2, 6 and 10 all mark matrix 1. Ids 4 and
    // 8 mark none, though the indirect stage stays marked.
    if (stage.indMtx >= 1 && stage.indMtx <= 3)
        info.usesIndMtx.set(stage.indMtx - 1);
    else if (stage.indMtx >= 5 && stage.indMtx <= 7)
        info.usesIndMtx.set(stage.indMtx - 5);
    else if (stage.indMtx >= 9 && stage.indMtx <= 11)
        info.usesIndMtx.set(stage.indMtx - 9);
}

u32 channel_member_bytes(const ColorChannelConfig& channel)
{
    // The two bools add up as 0 or 1 each, giving 0, 16 or 32 bytes. An unlit channel with its
    // material from the vertex needs nothing.
    return kVec4 * (uses_ambient_register(channel) + uses_material_register(channel));
}

}  // namespace

void detail::bit_out_of_range(u32 index, u32 size)
{
    // BitSet::set calls this before it shifts, so a shift by 64 or more, which C++ leaves
    // undefined, is never reached.
    Log.fatal("shader info: index {} out of range for a set of {}", index, size);
}

std::span<const TevStage> tev_stages(const ShaderConfig& config)
{
    // The result holds at least one stage, unlike that of stages_in_use.
    if (config.numTevStages == 0)
        return {&kPassThrough, 1};
    return stages_in_use(config);
}

u32 ind_stage_count(const ShaderConfig& config)
{
    return std::min<u32>(config.numIndStages, 4);
}

ShaderInfo build_shader_info(const ShaderConfig& config)
{
    ShaderInfo info;
    u32 size = kViewportBytes;

    if (config.z_freeze()) {
        info.usesZFreeze = true;
        size += kVec4;
    }
    // The vertex stage reads a line width, a texcoord mask and a texcoord offset only when it
    // expands lines or points, and this vec4 is counted only then.
    if (config.primitive_kind() != PrimitiveTriangles) {
        info.primitiveKind = config.primitive_kind();
        size += kVec4;
    }

    for (u32 a = 0; a < GX_VA_MAX_ATTR; ++a) {
        const u8 type = config.attrs[a].type;
        const bool matrixIndex = a <= GX_VA_TEX7MTXIDX;
        // Matrix indices count whenever they are present, even when stored directly in the vertex;
        // the other attributes count only when an index fetches them. A direct position therefore
        // leaves its bit clear.
        if ((matrixIndex && type >= GX_DIRECT && type <= GX_INDEX16) ||
            (!matrixIndex && (type == GX_INDEX8 || type == GX_INDEX16)))
            info.usesVtxAttr.set(a);
    }
    size += kMatrixBytes;

    const std::span<const TevStage> stages = stages_in_use(config);
    for (const TevStage& stage : stages) {
        // Colour arguments are marked before the stage's own colour output, so a stage that reads
        // and writes the same register still loads its initial value.
        for (u32 arg : stage.colorArgs)
            color_arg_reg_info(arg, stage, info);
        info.writesTevReg.set(stage.colorOp.outReg);
        for (u32 arg : stage.alphaArgs)
            alpha_arg_reg_info(arg, stage, info);
        // An alpha-only write keeps the register's colour, which then comes
        // from its initial value.
        if (!info.writesTevReg.test(stage.alphaOp.outReg)) {
            info.loadsTevReg.set(stage.alphaOp.outReg);
            info.writesTevReg.set(stage.alphaOp.outReg);
        }
    }
    for (const TevStage& stage : stages)
        mark_indirect(config, stage, info);

    // An emboss coordinate offsets another one, which may itself be examined
    // later in the same pass.
    for (u32 i = 0; i < 8; ++i) {
        if (info.sampledTexCoords.test(i) && is_emboss(config.texGens[i])) {
            info.sampledTexCoords.set(config.texGens[i].embossSource);
            // The emboss code reads a light's position, so the light block is needed even if no
            // colour channel is lit.
            info.usesLights = true;
        }
    }

    bool needsNbt = false;
    for (u32 i = 0; i < 8; ++i) {
        const TexGenConfig& gen = config.texGens[i];
        // Runs after the emboss loop so that coordinates pulled in as emboss sources are seen too.
        // Sources 2 and 3 are the binormal and the tangent; emboss needs both.
        if (info.sampledTexCoords.test(i) && (is_emboss(gen) || gen.src == 2 || gen.src == 3))
            needsNbt = true;
    }
    const AttrConfig& normal = config.attrs[GX_VA_NRM];
    // Nine components mean that the vertex carries normal, binormal and tangent itself. Otherwise
    // two constant vectors take 32 bytes.
    if (needsNbt && !(normal.type != GX_NONE && normal.count == 9)) {
        info.usesNbtCache = true;
        size += 2 * kVec4;
    }

    for (u32 i = 0; i < 8; ++i) {
        const TexGenConfig& gen = config.texGens[i];
        if (!info.sampledTexCoords.test(i) || is_emboss(gen))
            continue;
        // Sources 19 and 20 turn a lit colour into a coordinate, so that channel must be computed
        // even if no stage reads it. This has to precede the channel sizes below.
        if (gen.src == 19)
            info.sampledColorChannels.set(0);
        else if (gen.src == 20)
            info.sampledColorChannels.set(1);
    }

    size += kVec4 * info.loadsTevReg.count();
    for (u32 n = 0; n < 2; ++n) {
        // Entry n is the colour half of a channel and n + 2 its alpha half. They share one bit,
        // and either half being lit brings in the lights.
        if (info.sampledColorChannels.test(n) &&
            (config.colorChannels[n].lightingEnabled || config.colorChannels[n + 2].lightingEnabled))
            info.usesLights = true;
    }
    if (info.usesLights)
        size += kLightBytes;
    for (u32 n = 0; n < 2; ++n) {
        if (info.sampledColorChannels.test(n))
            size += channel_member_bytes(config.colorChannels[n]) + channel_member_bytes(config.colorChannels[n + 2]);
    }
    size += kVec4 * info.sampledKColors.count();

    for (u32 i = 0; i < 8; ++i) {
        const u32 postMtx = config.texGens[i].postMtx;
        // The identity has to be excluded first: 125 would otherwise give (125 - 64) / 3 % 20 = 0
        // and mark the first matrix. An ordinary id such as 70 gives 2.
        if (info.sampledTexCoords.test(i) && postMtx != kIdentityPostMtx)
            info.usesPTTexMtx.set(post_matrix_index(postMtx));
    }
    // One marked matrix brings in the whole array, so the size does not depend on how many are
    // used.
    if (info.usesPTTexMtx.any())
        size += kPostMatrixBytes;

    if (config.fogType != 0) {
        info.usesFog = true;
        size += kFogBytes;
    }

    size += kTexCoordScaleBytes;
    if (info.usesIndMtx.any())
        size += kIndMatrixBytes;
    size += kVec4 * info.sampledTextures.count();

    // The limit applies to the aligned size. With every optional member present the sum is 3952
    // bytes, 144 below MaxUniformSize, so a new member has little room left.
    info.uniformSize = gfx::align_uniform(size);
    if (info.uniformSize > MaxUniformSize)
        Log.fatal("Uniform size exceeds maximum: {} > {}", info.uniformSize, MaxUniformSize);
    return info;
}

void validate_shader_config(const ShaderConfig& config, const ShaderInfo& info, u32 numTexGens)
{
    for (u32 i = 0; i < 8; ++i) {
        if (!info.sampledTexCoords.test(i))
            continue;
        const TexGenConfig& gen = config.texGens[i];
        if (gen.src == kNoTexGenSource && !is_emboss(gen)) {
            Log.fatal("GX: a stage reads texcoord {}, but no texgen makes it (undefined on console). Usually a TEV "
                      "or indirect stage is still set from an earlier draw.\n{}",
                      i, describe_texturing(config, numTexGens));
        }
        // Sources 4 to 11 are the vertex's own coordinates, and adding 9 turns them into attribute
        // numbers, as emit_tex_coord does.
        if (gen.src >= 4 && gen.src <= 11 && config.attrs[9 + gen.src].type == GX_NONE) {
            Log.fatal("GX: texgen {} reads vertex attribute TEX{}, but the vertex descriptor does not have it "
                      "(undefined on console). Usually the texgen or the TEV stage is still set from an earlier "
                      "draw.\n{}",
                      i, gen.src - 4, describe_texturing(config, numTexGens));
        }
    }

    // Shared by all calls in the process, hence atomic.
    static std::atomic<u32> s_indirectWarnings{0};
    const std::span<const TevStage> stages = stages_in_use(config);
    for (u32 i = 0; i < stages.size(); ++i) {
        const TevStage& stage = stages[i];
        const bool readsTexture = std::ranges::any_of(stage.colorArgs, [](u32 a) { return a == 8 || a == 9; }) ||
                                  std::ranges::any_of(stage.alphaArgs, [](u32 a) { return a == 4; });
        // mark_indirect drops the indirect stage in this case, so the draw goes on and a warning
        // is enough. Stages that never read their texture are passed over.
        if (stage.indMtx == 0 || stage.indStage < config.numIndStages || stage.texMap == kNoTexMap || !readsTexture)
            continue;
        // fetch_add returns the old value, so 0 to 7 are logged and later hits are only counted.
        if (s_indirectWarnings.fetch_add(1) < 8) {
            Log.warn("GX: TEV stage {} uses indirect stage {}, but only {} indirect stages are enabled (undefined on "
                     "console, drawn without the indirect offset). Usually the TEV stage is still set from an "
                     "earlier draw.\n{}",
                     i, stage.indStage, config.numIndStages, describe_texturing(config, numTexGens));
        }
    }
}

std::string describe_texturing(const ShaderConfig& config, u32 numTexGens)
{
    // The counts are printed as the guest set them, while the lists below are bounded:
    // numTevStages 20 shows as 20 but lists 16 stages.
    std::string text = fmt::format("numTexGens {} numTevStages {} numIndStages {}", numTexGens, config.numTevStages,
                                   config.numIndStages);
    const std::span<const TevStage> stages = stages_in_use(config);
    for (u32 i = 0; i < stages.size(); ++i) {
        const TevStage& s = stages[i];
        fmt::format_to(std::back_inserter(text),
                       "\n  tev{}: texCoord {} texMap {} channel {} color {} {} {} {} alpha {} {} {} {} | indStage {} "
                       "indMtx {} wrap {} {} addPrev {}",
                       i, s.texCoord, s.texMap, s.channel, s.colorArgs[0], s.colorArgs[1], s.colorArgs[2],
                       s.colorArgs[3], s.alphaArgs[0], s.alphaArgs[1], s.alphaArgs[2], s.alphaArgs[3], s.indStage,
                       s.indMtx, s.wrapS, s.wrapT, s.addPrev != 0);
    }
    for (u32 i = 0; i < ind_stage_count(config); ++i)
        fmt::format_to(std::back_inserter(text), "\n  ind{}: texCoord {} texMap {}", i, config.indStages[i].texCoord,
                       config.indStages[i].texMap);
    return text;
}

}  // namespace lumen::gx
