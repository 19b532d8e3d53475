// The fragment half of the generator: indirect texturing, the texture
// environment in floating point (0..1 standing for the console's 0..255),
// fog, the alpha test and the outputs. Inputs the console truncates to eight
// bits are wrapped, intermediate results clamped to its signed 11-bit range,
// comparisons made on values rounded to 8-bit steps.
#include "lumen/gx/gx_enums.h"
#include "lumen/shader/shader_text.h"

namespace lumen::gx::detail {
namespace {

// Appends the text of the WGSL fragment body to `text.fragment`, piece by piece, as
// `emit_fragment_stage` walks one configuration. Register declarations come first, then the
// indirect samples, the per-stage texture samples, the combiner stages, fog, the final wrap, the
// alpha test and the return. Later pieces name WGSL variables declared by earlier ones, so the
// order of calls is part of the contract. The small string functions each return an expression
// that the emitters paste into statements. `ClampState` exists only while generating: it follows
// which registers may hold values outside 0..1, so that wrapping code is written only where it can
// matter.
constexpr const Module& Log = kShaderLog;
// Indexed by a stage's `outReg`, as are the arrays of `ClampState`: 0 is `prev` and 1 is
// `tevreg0`, so the number in the name is one less than the index.
constexpr const char* kRegName[] = {"prev", "tevreg0", "tevreg1", "tevreg2"};
constexpr char kSwapLetter[] = {'r', 'g', 'b', 'a'};

// Whether the last stage that wrote a register's colour or alpha clamped it.
// A register read from the uniform, or never written, counts as unclamped.
struct ClampState {
    // Both arrays describe the point in the stage sequence reached so far. `emit_stages` updates
    // an entry right after emitting the write it stands for, and the input functions read it for
    // later operands.
    bool color[4] = {};
    bool alpha[4] = {};
};

const TevSwapConfig& swap_table(const ShaderConfig& config, u32 index)
{
    return config.tevSwapTable[index & 3];
}

// The braces build a string of three characters, one per output channel. The default table gives
// "rgb"; a table with red = 3 gives "agb", which reads alpha in place of red. The masks keep each
// index within the four letters.
std::string swizzle3(const TevSwapConfig& swap)
{
    return {kSwapLetter[swap.red & 3], kSwapLetter[swap.green & 3], kSwapLetter[swap.blue & 3]};
}

char swizzle_alpha(const TevSwapConfig& swap)
{
    return kSwapLetter[swap.alpha & 3];
}

// `emit_samples` calls `emit_stage_indirect` only for stages that pass this test. The others use
// their interpolated coordinate directly and leave the running `t_TexCoord` as it was.
bool has_indirect_work(const TevStage& stage)
{
    return stage.indMtx != 0 || stage.wrapS != 0 || stage.wrapT != 0 || stage.addPrev != 0;
}

// The bump alpha: the indirect sample's chosen channel with the bits the
// offset format leaves for it.
std::string alpha_bump_sel(u32 stageIndex, const ShaderConfig& config, const TevStage& stage)
{
    // A stage that points past the configured indirect stages has no sample to select from, so its
    // bump alpha is the constant zero.
    if (stage.indStage >= ind_stage_count(config) || stage.indAlphaSel == 0)
        return "0.0";
    if (stage.indAlphaSel > 3)
        Log.fatal("invalid indTexAlphaSel {} for stage {}", stage.indAlphaSel, stageIndex);
    constexpr u32 kMasks[] = {0xF8, 0xE0, 0xF0, 0xF8};
    if (stage.indFormat > 3)
        Log.fatal("invalid indirect format {} for stage {}", stage.indFormat, stageIndex);
    // The sample variable holds 0..255 values, so the conversion to u32 drops any fraction before
    // the mask applies. With format 1 a value of 255 becomes 255 & 0xE0 = 224, and the result is
    // 224/255, about 0.878.
    return fmt::format("(f32(u32(t_IndTexCoord{}.{}) & 0x{:X}u) / 255.0)", stage.indStage,
                       "xyz"[stage.indAlphaSel - 1], kMasks[stage.indFormat]);
}

std::string bump_alpha(u32 stageIndex, const ShaderConfig& config, const TevStage& stage)
{
    const std::string value = alpha_bump_sel(stageIndex, config, stage);
    // Stretches the range so that the largest value left by the 0xF8 mask reaches full scale:
    // 248/255 * 255/248 = 1.0.
    if (stage.channel == GX_ALPHA_BUMPN)
        return fmt::format("({} * (255.0 / 248.0))", value);
    return value;
}

// Selectors 1 to 7 are eighths counting down, so 1 gives 7/8 and 7 gives 1/8. From 16 on, one
// channel of a constant register is spread over all three components: 22 picks register 22 % 4 = 2
// and letter (22 - 16) / 4 = 1, giving `ubuf.kcolor2.g`. Selectors 8 to 11 and those above 31 are
// fatal.
std::string konst_color(u32 sel)
{
    if (sel == 0)
        return "vec3f(1.0)";
    if (sel <= 7)
        return fmt::format("vec3f({}.0/8.0)", 8 - sel);
    if (sel >= 12 && sel <= 15)
        return fmt::format("ubuf.kcolor{}.rgb", sel - 12);
    if (sel >= 16 && sel <= 31)
        return fmt::format("vec3f(ubuf.kcolor{}.{})", sel % 4, kSwapLetter[(sel - 16) / 4]);
    Log.fatal("invalid kcSel {}", sel);
}

// Follows the numbering of `konst_color` but returns a scalar, so 12 to 15, which name a whole
// colour there, are fatal here.
std::string konst_alpha(u32 sel)
{
    if (sel == 0)
        return "1.0";
    if (sel <= 7)
        return fmt::format("({}.0/8.0)", 8 - sel);
    if (sel >= 16 && sel <= 31)
        return fmt::format("ubuf.kcolor{}.{}", sel % 4, kSwapLetter[(sel - 16) / 4]);
    Log.fatal("invalid kaSel {}", sel);
}

// Arguments 0 to 7 come in pairs: register arg / 2, its colour when even and its alpha when odd.
// `wrapped_color_input` depends on that layout to find the matching clamp flag. The alpha forms
// are widened to vec3f so that each result can stand in the same vector expression.
std::string color_arg_reg(u32 arg, u32 stageIndex, const ShaderConfig& config, const TevStage& stage)
{
    switch (arg) {
    case 0: return "prev.rgb";
    case 1: return "vec3f(prev.a)";
    case 2: return "tevreg0.rgb";
    case 3: return "vec3f(tevreg0.a)";
    case 4: return "tevreg1.rgb";
    case 5: return "vec3f(tevreg1.a)";
    case 6: return "tevreg2.rgb";
    case 7: return "vec3f(tevreg2.a)";
    case 8:
        if (stage.texMap == kNoTexMap)
            return "vec3f(1.0)";
        return fmt::format("sampled{}.{}", stageIndex, swizzle3(swap_table(config, stage.swapTex)));
    case 9:
        if (stage.texMap == kNoTexMap)
            return "vec3f(1.0)";
        return fmt::format("vec3f(sampled{}.{})", stageIndex, swizzle_alpha(swap_table(config, stage.swapTex)));
    case 10:
    case 11:
        if (stage.channel == GX_COLOR_NULL || stage.channel == GX_COLOR_ZERO)
            return "vec3f(0.0)";
        // A bump channel has no `rast` variable behind it; its value replaces both the colour and
        // the alpha form of the rasterised input.
        if (stage.channel == GX_ALPHA_BUMP || stage.channel == GX_ALPHA_BUMPN)
            return fmt::format("vec3f({})", bump_alpha(stageIndex, config, stage));
        if (arg == 10)
            return fmt::format("rast{}.{}", color_channel(static_cast<GXChannelID>(stage.channel)),
                               swizzle3(swap_table(config, stage.swapRas)));
        return fmt::format("vec3f(rast{}.{})", color_channel(static_cast<GXChannelID>(stage.channel)),
                           swizzle_alpha(swap_table(config, stage.swapRas)));
    case 12: return "vec3f(1.0)";
    case 13: return "vec3f(0.5)";
    case 14: return konst_color(stage.kcSel);
    case 15: return "vec3f(0.0)";
    default: break;
    }
    Log.fatal("invalid color arg {}", arg);
}

// Arguments 0 to 3 are the register index itself, unlike the paired colour numbering, and
// `wrapped_alpha_input` uses them as such. Every result is a scalar expression.
std::string alpha_arg_reg(u32 arg, u32 stageIndex, const ShaderConfig& config, const TevStage& stage)
{
    switch (arg) {
    case 0: return "prev.a";
    case 1: return "tevreg0.a";
    case 2: return "tevreg1.a";
    case 3: return "tevreg2.a";
    case 4:
        if (stage.texMap == kNoTexMap)
            return "1.0";
        return fmt::format("sampled{}.{}", stageIndex, swizzle_alpha(swap_table(config, stage.swapTex)));
    case 5:
        if (stage.channel == GX_COLOR_NULL || stage.channel == GX_COLOR_ZERO)
            return "0.0";
        if (stage.channel == GX_ALPHA_BUMP || stage.channel == GX_ALPHA_BUMPN)
            return bump_alpha(stageIndex, config, stage);
        return fmt::format("rast{}.{}", color_channel(static_cast<GXChannelID>(stage.channel)),
                           swizzle_alpha(swap_table(config, stage.swapRas)));
    case 6: return konst_alpha(stage.kaSel);
    case 7: return "0.0";
    default: break;
    }
    Log.fatal("invalid alpha arg {}", arg);
}

// Inputs a, b and c read registers through the console's 8-bit inputs, so an
// unclamped register value wraps there; input d is read at full range.
std::string wrapped_color_input(u32 arg, u32 stageIndex, const ShaderConfig& config, const TevStage& stage,
                                const ClampState& clamps)
{
    const std::string value = color_arg_reg(arg, stageIndex, config, stage);
    // Argument 5, for example, is the alpha of `tevreg1`, so the flag looked up is
    // `clamps.alpha[2]`. Textures, raster colours and constants are above 7 and are not wrapped.
    if (arg <= 7 && !(arg % 2 == 0 ? clamps.color[arg / 2] : clamps.alpha[arg / 2]))
        return fmt::format("tev_overflow_vec3f({})", value);
    return fmt::format("vec3f({})", value);
}

std::string wrapped_alpha_input(u32 arg, u32 stageIndex, const ShaderConfig& config, const TevStage& stage,
                                const ClampState& clamps)
{
    const std::string value = alpha_arg_reg(arg, stageIndex, config, stage);
    if (arg <= 3 && !clamps.alpha[arg])
        return fmt::format("tev_overflow_f32({})", value);
    return value;
}

// The returned text is pasted behind the sum in `tev_op` and takes effect before the scale, so a
// bias of 1 with a scale of 1 yields (x + 0.5) * 2.0.
const char* tev_bias(u32 bias)
{
    switch (bias) {
    case 0: return "";
    case 1: return " + 0.5";
    case 2: return " - 0.5";
    default: break;
    }
    Log.fatal("invalid tev bias {}", bias);
}

const char* tev_scale(u32 scale)
{
    switch (scale) {
    case 0: return "";
    case 1: return " * 2.0";
    case 2: return " * 4.0";
    case 3: return " / 2.0";
    default: break;
    }
    Log.fatal("invalid tev scale {}", scale);
}

// Serves both colour and alpha; the caller passes a `zero` of the matching type because both
// branches of WGSL's `select` must agree. Ops 0 and 1 blend a and b by c, negate the blend for op
// 1, then add d, bias and scale in that order. With a = 0.2, b = 0.6, c = 0.5, d = 0.1 and scale
// 1, op 0 gives (0.4 + 0.1) * 2 = 1.0 and op 1 gives (-0.4 + 0.1) * 2 = -0.6. The caller clamps
// the result.
std::string tev_op(u32 op, const char* bias, const char* scale, std::string_view a, std::string_view b,
                   std::string_view c, std::string_view d, std::string_view zero)
{
    // Packs channels into one number with red as the low byte, so the highest channel decides
    // first: red 1 and green 2 give 1 + 2 * 256 = 513. Rounding makes the equality test exact
    // despite floating-point noise.
    constexpr std::string_view kRg = "round(dot({}.rg * 255.0, vec2(1.0, 256.0)))";
    constexpr std::string_view kRgb = "round(dot({}.rgb * 255.0, vec3(1.0, 256.0, 65536.0)))";
    auto compare = [&](std::string_view lhs, std::string_view relation, std::string_view rhs) {
        // `select` takes the false value first, so this reads as d plus c when the relation holds
        // and d alone otherwise. Bias and scale play no part in the comparison ops.
        return fmt::format("select({}, {}, {} {} {}) + {}", zero, c, lhs, relation, rhs, d);
    };
    switch (op) {
    case 0:
    case 1: return fmt::format("(({}mix({}, {}, {}) + {}){}){}", op == 1 ? "-" : "", a, b, c, d, bias, scale);
    case 8:
    case 9:
        return compare(fmt::format("round({}.r * 255.0)", a), op == 8 ? ">" : "==",
                       fmt::format("round({}.r * 255.0)", b));
    case 10:
    case 11:
        return compare(fmt::format(fmt::runtime(kRg), a), op == 10 ? ">" : "==", fmt::format(fmt::runtime(kRg), b));
    case 12:
    case 13:
        return compare(fmt::format(fmt::runtime(kRgb), a), op == 12 ? ">" : "==",
                       fmt::format(fmt::runtime(kRgb), b));
    // With colour operands this compares component by component, so each channel picks c or zero
    // on its own; with alpha operands it is one scalar comparison. Ops 8 to 13 instead reach one
    // decision for all channels.
    case 14:
    case 15:
        return compare(fmt::format("round({} * 255.0)", a), op == 14 ? ">" : "==",
                       fmt::format("round({} * 255.0)", b));
    default: break;
    }
    Log.fatal("unimplemented tev op {}", op);
}

// The divisor is a power of two: a scale of 3 gives 1.0 / 8.0.
std::string ind_scale(u32 scale)
{
    if (scale == 0)
        return "1.0";
    if (scale <= 8)
        return fmt::format("(1.0 / {}.0)", 1u << scale);
    Log.fatal("unhandled indirect scale {}", scale);
}

// A wrap of 2 gives a remainder by 128, so 300 becomes 44. WGSL's `%` keeps the sign of its left
// operand, so -10 stays -10. Wrap 6 drops the coordinate altogether.
std::string ind_wrap(u32 wrap, std::string_view coordinate)
{
    constexpr u32 kSizes[] = {0, 256, 128, 64, 32, 16};
    if (wrap == 0)
        return std::string(coordinate);
    if (wrap <= 5)
        return fmt::format("({} % {}.0)", coordinate, kSizes[wrap]);
    if (wrap == 6)
        return "0.0";
    Log.fatal("unhandled indirect wrap {}", wrap);
}

// `prev` is declared in every case because the later steps and the return use it. WGSL
// zero-initialises a var without an initialiser, which gives a register that is written but not
// loaded a defined start. The other registers appear only if the shader info says they are loaded
// or written.
void emit_registers(ShaderText& text)
{
    std::string& out = text.fragment;
    const ShaderInfo& info = text.info;
    if (info.loadsTevReg.test(0))
        emit(out, "var prev = ubuf.tevprev;");
    else
        emit(out, "var prev: vec4f;");
    for (u32 k = 0; k < 3; ++k) {
        if (info.loadsTevReg.test(k + 1))
            emit(out, "var tevreg{0} = ubuf.tevreg{0};", k);
        else if (info.writesTevReg.test(k + 1))
            emit(out, "var tevreg{}: vec4f;", k);
    }
    for (u32 n = 0; n < 2; ++n) {
        if (info.sampledColorChannels.test(n))
            emit(out, "var rast{0} = in.cc{0};", n);
    }
    for (u32 i = 0; i < 8; ++i) {
        if (!info.sampledTexCoords.test(i))
            continue;
        // Perspective division per pixel for 3x4-matrix coordinates.
        if (text.config.texGens[i].type == 0)
            emit(out, "var tex{0}_uv = in.tex{0}_uvw.xy / in.tex{0}_uvw.z;", i);
        else
            emit(out, "var tex{0}_uv = in.tex{0}_uv.xy;", i);
    }
}

// Each indirect stage samples its map once; alpha, blue and green become the
// S, T and U offsets in 0..255.
void emit_indirect_stages(ShaderText& text)
{
    std::string& out = text.fragment;
    for (u32 k = 0; k < 4; ++k) {
        if (!text.info.usesIndStage.test(k))
            continue;
        const IndStageConfig& ind = text.config.indStages[k];
        emit(out, "// Indirect stage {}", k);
        // Goes from normalised coordinates to texels of the coordinate's scale, applies the
        // indirect scale, then normalises by the size of the indirect map. With a coordinate of
        // 0.5, a scale of 256, `scaleS` 1 and a map 64 wide: 0.5 * 256 / 2 / 64 = 1.0.
        const std::string coordinate =
            fmt::format("tex{0}_uv * ubuf.texcoord_scale[{0}].xy * vec2f({1}, {2}) / ubuf.tex{3}_size_bias.xy",
                        ind.texCoord, ind_scale(ind.scaleS), ind_scale(ind.scaleT), ind.texMap);
        emit(out, "var t_IndTexCoord{0} = 255.0 * textureSampleBias(tex{1}, tex{1}_samp, {2}, ubuf.tex{1}_size_bias.z).abg;",
             k, ind.texMap, coordinate);
    }
    // One running coordinate is shared by all stages. It starts at zero so that a first stage with
    // `addPrev` adds to nothing.
    if (text.info.usesIndStage.any())
        emit(out, "var t_TexCoord = vec2f(0.0);");
}

// The stage's indirect coordinate, or empty when it has none.
std::string emit_stage_indirect(ShaderText& text, u32 i, const TevStage& stage)
{
    std::string& out = text.fragment;
    const ShaderConfig& config = text.config;
    emit(out, "// TEV stage {} indirect", i);

    std::string offset;
    // Without a valid indirect stage `offset` stays empty and the stage falls back to its base
    // coordinate.
    if (stage.indMtx != 0 && stage.indStage < ind_stage_count(config)) {
        constexpr const char* kFormatShift[] = {"", " / 8.0", " / 16.0", " / 32.0"};
        if (stage.indFormat > 3)
            Log.fatal("unhandled indirect format {}", stage.indFormat);
        // Formats 1 to 3 keep only the upper bits, as a whole number: a sample of 200 becomes 25,
        // 12 or 6. Format 0 uses the sample as it is.
        if (stage.indFormat == 0)
            emit(out, "var ind{}_coord = t_IndTexCoord{};", i, stage.indStage);
        else
            emit(out, "var ind{}_coord = floor(t_IndTexCoord{}{});", i, stage.indStage, kFormatShift[stage.indFormat]);
        // Bits 0, 1 and 2 choose S, T and U. In format 0 the bias recentres 0..255 to -128..127;
        // in the shorter formats it adds one.
        if (stage.indBias != 0) {
            emit(out, "ind{0}_coord = ind{0}_coord + vec3f({1}, {2}, {3}) * {4};", i,
                 stage.indBias & 1 ? "1.0" : "0.0", stage.indBias & 2 ? "1.0" : "0.0",
                 stage.indBias & 4 ? "1.0" : "0.0", stage.indFormat == 0 ? "-128.0" : "1.0");
        }
        // The 2x3 matrix is packed by columns into two vectors: the S row is c0.x, c0.z, c1.x and
        // the T row is c0.y, c0.w, c1.y. c1.z is a common scale factor on both results.
        if (stage.indMtx >= 1 && stage.indMtx <= 3) {
            const u32 n = stage.indMtx - 1;
            emit(out, "let ind{}_c0 = ubuf.ind_mtx[{}][0];", i, n);
            emit(out, "let ind{}_c1 = ubuf.ind_mtx[{}][1];", i, n);
            offset = fmt::format("vec2f(dot(vec3f(ind{0}_c0.xz, ind{0}_c1.x), ind{0}_coord), "
                                 "dot(vec3f(ind{0}_c0.yw, ind{0}_c1.y), ind{0}_coord)) * ind{0}_c1.z",
                                 i);
        } else if (stage.texCoord != kNoTexCoord && ((stage.indMtx >= 5 && stage.indMtx <= 7) ||
                                                     (stage.indMtx >= 9 && stage.indMtx <= 11))) {
            // These modes scale the stage's own texel coordinate by one offset component, S for 5
            // to 7 and T for 9 to 11, and take only the scale factor from the matrix. `indMtx` 10
            // therefore uses y and matrix 1. A texel coordinate of 64, an offset of 128 and a
            // factor of 1 give 64 * 128 / 256 = 32.
            const bool dynamicS = stage.indMtx <= 7;
            offset = fmt::format("tex{1}_uv * ubuf.texcoord_scale[{1}].xy * ind{0}_coord.{2} * "
                                 "ubuf.ind_mtx[{3}][1][2] / 256.0",
                                 i, stage.texCoord, dynamicS ? 'x' : 'y', stage.indMtx - (dynamicS ? 5 : 9));
        }
    }

    // The base coordinate, in texel units when an offset or the previous
    // stage's coordinate is added to it.
    std::string base;
    if (stage.texCoord != kNoTexCoord) {
        if (stage.addPrev != 0 || stage.indMtx != 0) {
            emit(out, "var ind{0}_texel = tex{1}_uv * ubuf.texcoord_scale[{1}].xy;", i, stage.texCoord);
            base = fmt::format("ind{}_texel", i);
        } else {
            base = fmt::format("tex{}_uv", stage.texCoord);
        }
        // Wrapping touches the base coordinate only; the indirect offset is added afterwards and
        // may lead outside the wrapped range.
        if (stage.wrapS != 0 || stage.wrapT != 0)
            base = fmt::format("vec2f({}, {})", ind_wrap(stage.wrapS, base + ".x"), ind_wrap(stage.wrapT, base + ".y"));
    }

    std::string coordinate;
    if (!base.empty() && !offset.empty())
        coordinate = fmt::format("{} + ({})", base, offset);
    else
        coordinate = base.empty() ? offset : base;

    // `t_TexCoord` is declared only when some indirect stage is in use, so nothing below may be
    // emitted otherwise. The empty result makes `emit_samples` choose the plain coordinate.
    if (text.info.usesIndStage.none())
        return {};
    // This runs even for a stage that samples nothing, because a later stage with `addPrev` may
    // build on the sum. With no coordinate at all, the running value is left alone.
    if (!coordinate.empty())
        emit(out, "t_TexCoord {}= {};", stage.addPrev ? "+" : "", coordinate);
    if (!samples_texture(stage))
        return {};
    // The condition must stay the same as the one that chose texel units for the base above;
    // dividing by the map size returns those to normalised coordinates, while the other branch
    // never left them.
    if (stage.addPrev != 0 || stage.indMtx != 0)
        emit(out, "var ind{}_uv = t_TexCoord / ubuf.tex{}_size_bias.xy;", i, stage.texMap);
    else
        emit(out, "var ind{}_uv = t_TexCoord;", i);
    return fmt::format("ind{}_uv", i);
}

// Samples for all stages are emitted before any combiner code, in stage order, since `t_TexCoord`
// carries over from one stage to the next.
void emit_samples(ShaderText& text, std::span<const TevStage> stages)
{
    for (u32 i = 0; i < stages.size(); ++i) {
        const TevStage& stage = stages[i];
        std::string coordinate;
        if (has_indirect_work(stage))
            coordinate = emit_stage_indirect(text, i, stage);
        if (!samples_texture(stage))
            continue;
        // A map without a coordinate is undefined on the console; it samples
        // at the origin.
        if (coordinate.empty())
            coordinate = stage.texCoord != kNoTexCoord ? fmt::format("tex{}_uv", stage.texCoord) : "vec2f(0.0)";
        emit(text.fragment, "var sampled{0} = textureSampleBias(tex{1}, tex{1}_samp, {2}, ubuf.tex{1}_size_bias.z);",
             i, stage.texMap, coordinate);
    }
}

// Within a stage the colour statement comes first and carries the register's old alpha through.
// The alpha operands read only alpha channels, apart from the saved comparison values, so both
// halves see the register state from before the stage even when they write the same register.
void emit_stages(ShaderText& text, std::span<const TevStage> stages, ClampState& clamps)
{
    std::string& out = text.fragment;
    const ShaderConfig& config = text.config;
    for (u32 i = 0; i < stages.size(); ++i) {
        const TevStage& s = stages[i];
        const TevOpConfig& cop = s.colorOp;
        const TevOpConfig& aop = s.alphaOp;

        // Alpha comparisons of colour channels read this stage's colour
        // inputs before its colour result is written.
        const bool alphaComparesColor = aop.op >= 8 && aop.op <= 13;
        // The two constants must be built before the colour write and before `clamps.color`
        // changes; otherwise a stage that writes a register it also compares would test its own
        // result.
        if (alphaComparesColor) {
            emit(out, "let tev_cmp_a{} = {};", i, wrapped_color_input(s.colorArgs[0], i, config, s, clamps));
            emit(out, "let tev_cmp_b{} = {};", i, wrapped_color_input(s.colorArgs[1], i, config, s, clamps));
        }

        // Operand d goes through `color_arg_reg` directly, bypassing the wrap that a, b and c
        // receive.
        const std::string colorValue =
            tev_op(cop.op, tev_bias(cop.bias), tev_scale(cop.scale),
                   wrapped_color_input(s.colorArgs[0], i, config, s, clamps),
                   wrapped_color_input(s.colorArgs[1], i, config, s, clamps),
                   wrapped_color_input(s.colorArgs[2], i, config, s, clamps),
                   color_arg_reg(s.colorArgs[3], i, config, s), "vec3(0)");
        // The wide range keeps overshoot for later stages: 4.0 stands for 1020 in 8-bit steps,
        // near the limit of a signed 11-bit value.
        const char* colorRange = cop.clamp ? "vec3f(0.0), vec3f(1.0)" : "vec3f(-4.0), vec3f(4.0)";
        emit(out, "// TEV stage {}", i);
        emit(out, "{0} = vec4f(clamp({1}, {2}), {0}.a);", kRegName[cop.outReg & 3], colorValue, colorRange);
        clamps.color[cop.outReg & 3] = cop.clamp != 0;

        const std::string a = alphaComparesColor ? fmt::format("tev_cmp_a{}", i)
                                                 : wrapped_alpha_input(s.alphaArgs[0], i, config, s, clamps);
        const std::string b = alphaComparesColor ? fmt::format("tev_cmp_b{}", i)
                                                 : wrapped_alpha_input(s.alphaArgs[1], i, config, s, clamps);
        const std::string alphaValue = tev_op(aop.op, tev_bias(aop.bias), tev_scale(aop.scale), a, b,
                                              wrapped_alpha_input(s.alphaArgs[2], i, config, s, clamps),
                                              alpha_arg_reg(s.alphaArgs[3], i, config, s), "0.0");
        const char* alphaRange = aop.clamp ? "0.0, 1.0" : "-4.0, 4.0";
        emit(out, "{}.a = clamp({}, {});", kRegName[aop.outReg & 3], alphaValue, alphaRange);
        clamps.alpha[aop.outReg & 3] = aop.clamp != 0;
    }

    // Everything after the stages reads `prev`, so a last stage that writes elsewhere is copied
    // there, colour and alpha separately because their targets can differ. The list must hold at
    // least one stage, as `back()` needs an element.
    const TevStage& last = stages.back();
    if (last.colorOp.outReg != 0)
        emit(out, "prev = vec4f({}.rgb, prev.a);", kRegName[last.colorOp.outReg & 3]);
    if (last.alphaOp.outReg != 0)
        emit(out, "prev.a = {}.a;", kRegName[last.alphaOp.outReg & 3]);
}

void emit_fog(ShaderText& text)
{
    std::string& out = text.fragment;
    const ShaderConfig& config = text.config;
    // Indexed by fog type modulo 8, so perspective and orthographic types share a curve; a null
    // entry is rejected below. For `fogF` = 0.5, entries 4 to 7 give 0.9375, 0.75, 0.0625 and
    // 0.25. Entry 7 reassigns `fogF`, which is why that is emitted as a var.
    constexpr const char* kDensity[] = {
        nullptr,
        nullptr,
        "var fogZ = fogF;",
        nullptr,
        "var fogZ = 1.0 - exp2(-8.0 * fogF);",
        "var fogZ = 1.0 - exp2(-8.0 * fogF * fogF);",
        "var fogZ = exp2(-8.0 * (1.0 - fogF));",
        "fogF = 1.0 - fogF;\n    var fogZ = exp2(-8.0 * fogF * fogF);",
    };
    if (config.fogType > 15 || !kDensity[config.fogType % 8])
        Log.fatal("invalid fog type {}", config.fogType);

    // The console depth; the depth buffer holds it reversed.
    const char* depth = config.z_freeze() ? "(1.0 - zfreeze_depth)" : "(1.0 - in.pos.z)";
    if (config.fogType >= 8) {
        emit(out, "// Orthographic fog");
        emit(out, "var fogBase = ubuf.fog.a * {};", depth);
    } else {
        emit(out, "// Perspective fog");
        emit(out, "var fogBase = ubuf.fog.a / (ubuf.fog.b - {});", depth);
    }
    // The factor is looked up by pixel column: a fragment centre at x = 10.5 truncates to entry
    // 10. The stored word is reinterpreted as a float, not converted. It scales the base before
    // `ubuf.fog.c` is subtracted, so moving it later would change the result.
    if (config.fog_range_adjust())
        emit(out, "fogBase *= bitcast<f32>(abuf[imm.fog_range_base + u32(in.pos.x)]);");
    emit(out, "var fogF = clamp(fogBase - ubuf.fog.c, 0.0, 1.0);");
    emit(out, "{}", kDensity[config.fogType % 8]);
    // Only the colour is blended towards the fog; alpha passes through for the alpha test.
    emit(out, "prev = vec4f(mix(prev.rgb, ubuf.fog.color.rgb, clamp(fogZ, 0.0, 1.0)), prev.a);");
}

// `prev` holds the last stage's result by now, so that stage's clamp flags tell which parts can
// lie outside 0..1. The wrap has to precede the alpha test, which clamps its input and would
// otherwise turn an overflowing alpha into 1.0.
void emit_result_wrap(ShaderText& text, const TevStage& last)
{
    const bool color = last.colorOp.clamp != 0;
    const bool alpha = last.alphaOp.clamp != 0;
    if (color && alpha)
        return;
    if (color)
        emit(text.fragment, "prev.a = tev_overflow_f32(prev.a);");
    else if (alpha)
        emit(text.fragment, "prev = vec4f(tev_overflow_vec3f(prev.rgb), prev.a);");
    else
        emit(text.fragment, "prev = tev_overflow_vec4f(prev);");
}

// One comparison of the alpha test: a condition, or a verdict known from the
// reference alone.
struct Comparison {
    // Empty whenever `verdict` is known, so `verdict` must be checked before this text is pasted
    // into an expression.
    std::string condition;
    int verdict = -1;  // -1 not constant, 0 always false, 1 always true
};

// Settles comparisons that an alpha in 0..255 cannot change: less than 0 is always false and at
// most 255 always true. Building a `Comparison` from the text alone leaves the verdict at -1.
Comparison alpha_compare(u32 comp, u32 ref)
{
    switch (comp) {
    case 0: return {{}, 0};
    case 1: return ref == 0 ? Comparison{{}, 0} : Comparison{fmt::format("(alphaCompare < {}u)", ref)};
    case 2: return {fmt::format("(alphaCompare == {}u)", ref)};
    case 3: return ref == 255 ? Comparison{{}, 1} : Comparison{fmt::format("(alphaCompare <= {}u)", ref)};
    case 4: return ref == 255 ? Comparison{{}, 0} : Comparison{fmt::format("(alphaCompare > {}u)", ref)};
    case 5: return {fmt::format("(alphaCompare != {}u)", ref)};
    case 6: return ref == 0 ? Comparison{{}, 1} : Comparison{fmt::format("(alphaCompare >= {}u)", ref)};
    case 7: return {{}, 1};
    default: break;
    }
    Log.fatal("invalid alpha comp {}", comp);
}

Comparison negated(const Comparison& c)
{
    if (c.verdict >= 0)
        return {{}, 1 - c.verdict};
    // A bare prefix is enough because the conditions built here are parenthesised.
    return {fmt::format("!{}", c.condition)};
}

// Folds known verdicts away, so an empty condition never reaches the WGSL. A known true side of an
// xor negates the other: comp0 = 7 with comp1 = 4 and ref1 = 128 becomes `!(alphaCompare > 128u)`.
Comparison combine(u32 op, const Comparison& x, const Comparison& y)
{
    switch (op) {
    case 0:  // and
        if (x.verdict == 0 || y.verdict == 0)
            return {{}, 0};
        if (x.verdict == 1)
            return y;
        if (y.verdict == 1)
            return x;
        return {fmt::format("({} && {})", x.condition, y.condition)};
    case 1:  // or
        if (x.verdict == 1 || y.verdict == 1)
            return {{}, 1};
        if (x.verdict == 0)
            return y;
        if (y.verdict == 0)
            return x;
        return {fmt::format("({} || {})", x.condition, y.condition)};
    case 2:  // xor
        if (x.verdict >= 0 && y.verdict >= 0)
            return {{}, x.verdict != y.verdict};
        if (x.verdict >= 0)
            return x.verdict ? negated(y) : y;
        if (y.verdict >= 0)
            return y.verdict ? negated(x) : x;
        return {fmt::format("({} != {})", x.condition, y.condition)};
    case 3:  // xnor
        if (x.verdict >= 0 && y.verdict >= 0)
            return {{}, x.verdict == y.verdict};
        // The mirror of xor: a true side leaves the other condition as it is and a false side
        // negates it.
        if (x.verdict >= 0)
            return x.verdict ? y : negated(y);
        if (y.verdict >= 0)
            return y.verdict ? x : negated(x);
        return {fmt::format("({} == {})", x.condition, y.condition)};
    default: break;
    }
    Log.fatal("invalid alpha compare op {}", op);
}

void emit_alpha_test(ShaderText& text)
{
    const AlphaCompareConfig& test = text.config.alphaCompare;
    if (test.comp0 == 7 && test.comp1 == 7)
        return;
    const Comparison pass =
        combine(test.op, alpha_compare(test.comp0, test.ref0), alpha_compare(test.comp1, test.ref1));
    if (pass.verdict == 1)
        return;
    std::string& out = text.fragment;
    emit(out, "// Alpha compare");
    // WGSL still requires the function to return a value after a discard, so the outputs are
    // emitted in this case too.
    if (pass.verdict == 0) {
        emit(out, "discard;");
        return;
    }
    // Rounds to the 8-bit steps in which the references are given: an alpha of 0.5 is 127.5 and
    // becomes 128.
    emit(out, "let alphaCompare = u32(round(clamp(prev.a, 0.0, 1.0) * 255.0));");
    emit(out, "if (!{}) {{ discard; }}", pass.condition);
}

// Fills `outputStruct` and `outputType` together with the matching return statement, so the three
// must be changed as one. Dual source is tested first, then the normal attachment, then depth
// alone; each case that returns early owns the whole signature.
void emit_outputs(ShaderText& text)
{
    std::string& out = text.fragment;
    const bool depth = text.config.z_freeze();
    const char* depthMember = depth ? "\n    @builtin(frag_depth) depth: f32," : "";

    // WGSL does not allow other colour locations beside a dual-source pair, so the normal location
    // is ignored in this mode. The constructor is positional, which is why depth comes last in
    // both the struct and the call.
    if (text.mode == DstAlphaMode::DualSource) {
        text.outputStruct = fmt::format("\nstruct FragmentOutput {{\n    @location(0) @blend_src(0) color: vec4f,\n    "
                                        "@location(0) @blend_src(1) blend: vec4f,{}\n}};\n",
                                        depthMember);
        text.outputType = "FragmentOutput";
        emit(out, "return FragmentOutput(vec4f(prev.rgb, 1.0), prev{});", depth ? ", zfreeze_depth" : "");
        return;
    }
    if (text.normalLocation != kNoNormalLocation) {
        text.outputStruct = fmt::format("\nstruct FragmentOutput {{\n    @location(0) color: vec4f,\n    "
                                        "@location({}) normal: vec4f,{}\n}};\n",
                                        text.normalLocation, depthMember);
        text.outputType = "FragmentOutput";
        emit(out, "var out: FragmentOutput;");
        emit(out, "out.color = prev;");
        // `in.mv_nrm` is read only when the vertex format has a normal. Without one, the output is
        // the encoded zero vector with alpha 0, the same as for a degenerate normal.
        if (text.config.attrs[GX_VA_NRM].type != GX_NONE) {
            emit(out, "let nrm_len_sq = dot(in.mv_nrm, in.mv_nrm);");
            emit(out, "var unit_nrm = vec3f(0.0);");
            // Normalising a zero vector would divide by zero, hence the length check. A normal of
            // (0, 0, 2) becomes (0, 0, 1) and is stored as (0.5, 0.5, 1.0) with alpha 1.
            emit(out, "if (nrm_len_sq > 1e-10) {{ unit_nrm = normalize(in.mv_nrm); }}");
            emit(out, "out.normal = vec4f(unit_nrm * 0.5 + 0.5, select(0.0, 1.0, nrm_len_sq > 1e-10));");
        } else {
            emit(out, "out.normal = vec4f(0.5, 0.5, 0.5, 0.0);");
        }
        if (depth)
            emit(out, "out.depth = zfreeze_depth;");
        emit(out, "return out;");
        return;
    }
    if (depth) {
        text.outputStruct = "\nstruct FragmentOutput {\n    @location(0) color: vec4f,\n    @builtin(frag_depth) "
                            "depth: f32,\n};\n";
        text.outputType = "FragmentOutput";
        emit(out, "return FragmentOutput(prev, zfreeze_depth);");
        return;
    }
    // With a single output no struct is needed, and `outputStruct` is not touched.
    text.outputType = "@location(0) vec4f";
    emit(out, "return prev;");
}

}  // namespace

void emit_fragment_stage(ShaderText& text)
{
    std::string& out = text.fragment;
    // Declared first because fog and the outputs read it. They test the configuration's own flag,
    // so that flag and `usesZFreeze` must agree. The plane is evaluated at the pixel position:
    // (0.001, 0, 0.25) at x = 100.5 gives 0.3505.
    if (text.info.usesZFreeze)
        emit(out, "let zfreeze_depth = clamp(dot(ubuf.zfreeze_plane.xyz, vec3f(in.pos.xy, 1.0)), 0.0, 1.0);");
    emit_registers(text);
    emit_indirect_stages(text);

    const std::span<const TevStage> stages = tev_stages(text.config);
    emit_samples(text, stages);
    // Starts with every register unclamped, so a value loaded from the uniform is wrapped when
    // first read as a, b or c.
    ClampState clamps;
    emit_stages(text, stages, clamps);

    if (text.info.usesFog)
        emit_fog(text);
    emit_result_wrap(text, stages.back());
    emit_alpha_test(text);
    // Must follow the alpha test, which needs the computed alpha and not the forced one.
    if (text.mode == DstAlphaMode::ForceOne)
        emit(out, "prev.a = 1.0;");
    emit_outputs(text);
}

}  // namespace lumen::gx::detail
