// The vertex half of the generator: attributes pulled from the console's raw
// vertex data, the transforms, line and point expansion, lighting and the
// texture-coordinate generators.
#include "lumen/gx/gx_enums.h"
#include "lumen/shader/shader_text.h"

namespace lumen::gx::detail {
namespace {

constexpr const Module& Log = kShaderLog;

// Both strings are WGSL text: the name of the storage buffer, and an expression for the byte
// offset, evaluated per vertex. littleEndian describes the data found there, not the index that
// led to it.
struct AttrAddress {
    std::string buffer;
    std::string offset;
    bool littleEndian = false;
};

const char* bool_text(bool value)
{
    return value ? "true" : "false";
}

// Where attribute `a` of the vertex numbered `vertex` lies. Indexed
// attributes read their index from the vertex (a 16-bit index always
// big-endian) and their data from the indexed array.
AttrAddress attr_address(const AttrConfig& attr, u32 a, std::string_view vertex, u32 stride, u32 indexOffset,
                         u32 dataOffset)
{
    // indexOffset moves the place in the vertex where the index is read, while dataOffset moves
    // within the data it leads to. For direct data both are plain byte offsets in the vertex.
    const u32 offset = attr.offset + indexOffset;
    // Matrix indices, which come before the position, are read straight from the vertex whatever
    // their type says.
    if (attr.type == GX_DIRECT || a < GX_VA_POS)
        return {"vbuf", fmt::format("imm.vtx_start + {} * {}u + {}u", vertex, stride, offset + dataOffset), false};
    // The array starts are packed four to a vector. Counting from the position, attribute 5 is
    // found in array_start1.y.
    const std::string base = fmt::format("imm.array_start{}.{}", (a - GX_VA_POS) / 4, "xyzw"[(a - GX_VA_POS) % 4]);
    // The index is scaled by the array's stride: index 7 with stride 12 reads 84 bytes past the
    // array start, plus dataOffset.
    if (attr.type == GX_INDEX8)
        return {"abuf",
                fmt::format("{} + raw_fetch_u8_1(&vbuf, imm.vtx_start + {} * {}u + {}u) * {}u + {}u", base, vertex,
                            stride, offset, attr.arrayStride, dataOffset),
                attr.littleEndian != 0};
    // A type that is neither direct nor an 8-bit index is read as a 16-bit index.
    return {"abuf",
            fmt::format("{} + raw_fetch_u16_1(&vbuf, imm.vtx_start + {} * {}u + {}u, false) * {}u + {}u", base,
                        vertex, stride, offset, attr.arrayStride, dataOffset),
            attr.littleEndian != 0};
}

std::string fetch_fixed16_attr(std::string_view function, u32 count, const AttrAddress& at, u32 frac)
{
    const char* le = bool_text(at.littleEndian);
    // Vectors are put together from single fetches two bytes apart, each with the same fraction
    // shift and byte order.
    if (count == 3)
        return fmt::format("vec3f({0}_1(&{1}, {2} + 0u, {3}u, {4}), {0}_1(&{1}, {2} + 2u, {3}u, {4}), "
                           "{0}_1(&{1}, {2} + 4u, {3}u, {4}))",
                           function, at.buffer, at.offset, frac, le);
    if (count == 2)
        return fmt::format("vec2f({0}_1(&{1}, {2} + 0u, {3}u, {4}), {0}_1(&{1}, {2} + 2u, {3}u, {4}))", function,
                           at.buffer, at.offset, frac, le);
    // Other counts become part of the function name, so the shader must define a helper with that
    // suffix.
    return fmt::format("{}_{}(&{}, {}, {}u, {})", function, count, at.buffer, at.offset, frac, le);
}

std::string fetch_attr(const AttrConfig& attr, u32 count, const AttrAddress& at)
{
    const char* le = bool_text(at.littleEndian);
    // The component type picks the helper family and the count picks the member of it. GX_F32
    // takes no fraction, and GX_RGBA8 ignores both the count and the byte order.
    switch (attr.compType) {
    case GX_U8: return fmt::format("fetch_u8_{}(&{}, {}, {}, {})", count, at.buffer, at.offset, attr.frac, le);
    case GX_S8: return fmt::format("fetch_s8_{}(&{}, {}, {}, {})", count, at.buffer, at.offset, attr.frac, le);
    case GX_U16: return fetch_fixed16_attr("fetch_u16", count, at, attr.frac);
    case GX_S16: return fetch_fixed16_attr("fetch_s16", count, at, attr.frac);
    case GX_F32: return fmt::format("fetch_f32_{}(&{}, {}, {})", count, at.buffer, at.offset, le);
    case GX_RGBA8: return fmt::format("unpack4x8unorm(load_u32_raw(&{}, {}))", at.buffer, at.offset);
    default: break;
    }
    // Log.fatal must not return, since no value follows it.
    Log.fatal("fetch_attr: Unimplemented {}", static_cast<GXCompType>(attr.compType));
}

std::string fetch_color_attr(const AttrConfig& attr, const AttrAddress& at)
{
    // Indexed by compType, so the order must match the enumeration's colour formats, which reuse
    // the numbers of the component types. The check below keeps the index inside these six
    // entries.
    constexpr const char* kFunctions[] = {"fetch_rgb565", "fetch_rgb8",  "fetch_rgbx8",
                                          "fetch_rgba4",  "fetch_rgba6", "fetch_rgba8"};
    if (attr.compType > GX_RGBA8)
        Log.fatal("fetch_color_attr: Unimplemented {}", static_cast<GXCompType>(attr.compType));
    return fmt::format("{}(&{}, {}, {})", kFunctions[attr.compType], at.buffer, at.offset,
                       bool_text(at.littleEndian));
}

// The local holding a present attribute, or the constant an absent one reads as.
std::string vtx_attr(const ShaderConfig& config, u32 a)
{
    // Each constant has the same WGSL type as the local it replaces, so users of the attribute
    // need no separate case. An absent position has no constant and stops the program.
    if (config.attrs[a].type == GX_NONE) {
        if (a == GX_VA_NRM)
            return "vec3f(1.0, 0.0, 0.0)";
        if (a == GX_VA_PNMTXIDX)
            return "imm.current_pnmtx";
        if (a == GX_VA_CLR0 || a == GX_VA_CLR1)
            return "vec4f(0.0, 0.0, 0.0, 0.0)";
        if (a >= GX_VA_TEX0 && a <= GX_VA_TEX7)
            return "vec2f(0.0, 0.0)";
        Log.fatal("unmapped vtx attr {}", a);
    }
    // emit_attributes declares its locals under these names, and the generated code refers to them
    // literally as well, so a renamed local must change in both places.
    if (a == GX_VA_PNMTXIDX)
        return "in_pnmtxidx";
    if (a >= GX_VA_TEX0MTXIDX && a <= GX_VA_TEX7MTXIDX)
        return fmt::format("in_texmtxidx{}", a - GX_VA_TEX0MTXIDX);
    if (a == GX_VA_POS)
        return "in_pos";
    if (a == GX_VA_NRM)
        return "in_nrm";
    if (a == GX_VA_CLR0 || a == GX_VA_CLR1)
        return fmt::format("in_clr{}", a - GX_VA_CLR0);
    if (a >= GX_VA_TEX0 && a <= GX_VA_TEX7)
        return fmt::format("in_tex{}_uv", a - GX_VA_TEX0);
    Log.fatal("unhandled vtx attr {}", a);
}

std::string attr_load(const ShaderConfig& config, u32 a, std::string_view vertex)
{
    const AttrConfig& attr = config.attrs[a];
    // An absent attribute yields its constant, so callers may ask for any attribute up to the last
    // texture coordinate other than the position, which has to be present.
    if (attr.type == GX_NONE)
        return vtx_attr(config, a);
    const AttrAddress at = attr_address(attr, a, vertex, config.vertexStride, 0, 0);
    // The vertex stores ids in steps of three, so 6 becomes matrix 2. Texture-matrix indices stay
    // undivided here; emit_tex_coord divides them where it uses them.
    if (a == GX_VA_PNMTXIDX)
        return fmt::format("(raw_fetch_u8_1(&{}, {}) / 3u)", at.buffer, at.offset);
    if (a <= GX_VA_TEX7MTXIDX)
        return fmt::format("raw_fetch_u8_1(&{}, {})", at.buffer, at.offset);
    if (a == GX_VA_POS) {
        const std::string value = fetch_attr(attr, attr.count, at);
        // A two-component position lies in the plane z = 0.
        return attr.count == 2 ? fmt::format("vec3f({}, 0.0)", value) : value;
    }
    // A nine-component normal is cut to its first three here; attr_load_nbt_slice reads the other
    // two vectors.
    if (a == GX_VA_NRM)
        return fetch_attr(attr, attr.count >= 4 ? 3 : attr.count, at);
    if (a == GX_VA_CLR0 || a == GX_VA_CLR1)
        return fetch_color_attr(attr, at);
    if (a <= GX_VA_TEX7) {
        const std::string value = fetch_attr(attr, attr.count, at);
        // A one-component coordinate gets 0 as its second component, so the local is a vec2f
        // either way.
        return attr.count == 1 ? fmt::format("vec2f({}, 0.0)", value) : value;
    }
    Log.fatal("attr_load: Unimplemented {}", static_cast<GXAttr>(a));
}

// The values serve as multipliers: they count how many vectors, or indices, to skip past the
// normal's.
enum NbtSlice : u32 { NbtBinormal = 1, NbtTangent = 2 };

// The binormal follows the normal and the tangent the binormal; with
// separate indices each vector has its own index in the vertex.
std::string attr_load_nbt_slice(const ShaderConfig& config, NbtSlice slice, std::string_view vertex)
{
    const AttrConfig& attr = config.attrs[GX_VA_NRM];
    if (attr.type == GX_NONE || attr.count != 9)
        return "vec3f(0.0, 0.0, 0.0)";
    const u32 size = comp_type_size(GX_VA_NRM, static_cast<GXCompType>(attr.compType));
    u32 indexOffset = 0;
    // Separate indices lie side by side in the vertex, so the tangent's is 2 bytes on with 8-bit
    // indices and 4 with 16-bit ones.
    if (attr.nbt3)
        indexOffset = attr.type == GX_INDEX8 ? slice : 2 * slice;
    // Each vector has three components: with 4-byte floats the binormal starts 12 bytes into the
    // data and the tangent 24.
    const AttrAddress at = attr_address(attr, GX_VA_NRM, vertex, config.vertexStride, indexOffset, slice * size * 3);
    return fetch_attr(attr, 3, at);
}

void emit_primitive_vertices(ShaderText& text)
{
    std::string& out = text.vertex;
    const ShaderConfig& config = text.config;
    switch (text.info.primitiveKind) {
    // Triangles need nothing here: vidx is already the vertex number, and the later steps declare
    // their locals from it.
    case PrimitiveTriangles: return;
    case PrimitivePoints:
        // Each instance is one point, so the instance index picks the vertex and vidx is left to
        // pick the corner.
        emit(out, "let in_vidx = iidx;");
        emit(out, "let in_pos = {};", attr_load(config, GX_VA_POS, "in_vidx"));
        emit(out, "let in_pnmtxidx = {};", attr_load(config, GX_VA_PNMTXIDX, "in_vidx"));
        emit(out, "let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[in_pnmtxidx];");
        return;
    default:
        // Each instance draws one segment as a quad of four corners.
        emit(out, "let vidx_a = iidx * {}u;", text.info.primitiveKind == PrimitiveLines ? 2 : 1);
        // Separate lines use two vertices each and strips share them, so instance 3 joins vertices
        // 6 and 7 as lines, but 3 and 4 as a strip.
        emit(out, "let vidx_b = vidx_a + 1u;");
        // Corners 0 and 1 belong to the first end, 2 and 3 to the second.
        emit(out, "let use_b = vidx >= 2u;");
        emit(out, "let pos_a = {};", attr_load(config, GX_VA_POS, "vidx_a"));
        emit(out, "let pos_b = {};", attr_load(config, GX_VA_POS, "vidx_b"));
        emit(out, "let pnmtxidx_a = {};", attr_load(config, GX_VA_PNMTXIDX, "vidx_a"));
        emit(out, "let pnmtxidx_b = {};", attr_load(config, GX_VA_PNMTXIDX, "vidx_b"));
        // Both ends are transformed for every corner, each with its own matrix, because
        // emit_position needs the two of them to find the line's direction.
        emit(out, "let mv_pos_a = vec4f(pos_a, 1.0) * ubuf.postex_mtx[pnmtxidx_a];");
        emit(out, "let mv_pos_b = vec4f(pos_b, 1.0) * ubuf.postex_mtx[pnmtxidx_b];");
        // The remaining attributes are loaded through in_vidx, so each corner takes its colours,
        // normal and coordinates from its own end.
        emit(out, "let in_vidx = select(vidx_a, vidx_b, use_b);");
        emit(out, "let in_pos = select(pos_a, pos_b, use_b);");
        emit(out, "let in_pnmtxidx = select(pnmtxidx_a, pnmtxidx_b, use_b);");
        emit(out, "let mv_pos = select(mv_pos_a, mv_pos_b, use_b);");
        return;
    }
}

void emit_attributes(ShaderText& text)
{
    std::string& out = text.vertex;
    const ShaderConfig& config = text.config;
    const bool expanded = text.info.primitiveKind != PrimitiveTriangles;
    // The transforms name in_pnmtxidx unconditionally, so it must exist even when the vertex has
    // no matrix index.
    if (!expanded && config.attrs[GX_VA_PNMTXIDX].type == GX_NONE)
        emit(out, "let in_pnmtxidx = imm.current_pnmtx;");
    const std::string_view vertex = expanded ? "in_vidx" : "vidx";
    for (u32 a = 0; a <= GX_VA_TEX7; ++a) {
        // Expanded primitives already declared these two in emit_primitive_vertices, and WGSL
        // rejects a second declaration in the same scope.
        if (config.attrs[a].type == GX_NONE || (expanded && (a == GX_VA_PNMTXIDX || a == GX_VA_POS)))
            continue;
        emit(out, "let {} = {};", vtx_attr(config, a), attr_load(config, a, vertex));
    }

    bool binormal = false;
    bool tangent = false;
    for (u32 i = 0; i < 8; ++i) {
        if (!text.info.sampledTexCoords.test(i))
            continue;
        const TexGenConfig& gen = config.texGens[i];
        // Only vectors that a sampled coordinate reads are loaded. Emboss needs both, since it
        // measures the light along each.
        binormal |= is_emboss(gen) || gen.src == 2;
        tangent |= is_emboss(gen) || gen.src == 3;
    }
    if (binormal) {
        // usesNbtCache must come from the same configuration: nbt_cache has room in the uniform
        // block only when build_shader_info set that flag.
        emit(out, "let in_binrm = {};",
             text.info.usesNbtCache ? "ubuf.nbt_cache[0].xyz" : attr_load_nbt_slice(config, NbtBinormal, vertex));
    }
    if (tangent) {
        emit(out, "let in_tangent = {};",
             text.info.usesNbtCache ? "ubuf.nbt_cache[1].xyz" : attr_load_nbt_slice(config, NbtTangent, vertex));
    }
}

void emit_position(ShaderText& text)
{
    std::string& out = text.vertex;
    switch (text.info.primitiveKind) {
    case PrimitiveTriangles:
        // Checked here because emit_attributes skips an absent position without complaint, and
        // in_pos would be undeclared. Lines and points stop earlier, when attr_load asks for the
        // constant.
        if (text.config.attrs[GX_VA_POS].type == GX_NONE)
            Log.fatal("unmapped vtx attr {}", static_cast<u32>(GX_VA_POS));
        emit(out, "let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[in_pnmtxidx];");
        emit(out, "out.pos = vec4f(mv_pos, 1.0) * ubuf.proj;");
        break;
    case PrimitivePoints:
        emit(out, "let clip = vec4f(mv_pos, 1.0) * ubuf.proj;");
        emit(out, "let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0));");
        // Taking the smaller axis ratio keeps points square when the render viewport has another
        // shape than the logical one.
        emit(out, "let point_size = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);");
        // The low bit of vidx picks left or right and the next one the vertical side, so corners 0
        // to 3 cover the four sign pairs.
        emit(out, "let x_sign = select(-1.0, 1.0, (vidx & 1u) != 0u);");
        emit(out, "let y_sign = select(-1.0, 1.0, vidx >= 2u);");
        emit(out, "let offset_px = vec2f(x_sign, y_sign) * point_size / 2.0;");
        // Normalised coordinates span 2 across the viewport, so 10 pixels in a width of 640 become
        // 20 / 640 = 0.03125.
        emit(out, "let offset_ndc = (offset_px * 2.0) / ubuf.render_viewport_size;");
        // Multiplying by w cancels the later perspective divide, so the size on screen does not
        // shrink with distance.
        emit(out, "out.pos = vec4f(clip.xy + offset_ndc * clip.w, clip.zw);");
        break;
    default:
        // Widths are in logical pixels, scaled by the smaller axis of the
        // render-to-logical viewport ratio.
        emit(out, "let clip_a = vec4f(mv_pos_a, 1.0) * ubuf.proj;");
        emit(out, "let clip_b = vec4f(mv_pos_b, 1.0) * ubuf.proj;");
        emit(out, "let ndc_a = clip_a.xy / clip_a.w;");
        emit(out, "let ndc_b = clip_b.xy / clip_b.w;");
        emit(out, "let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0));");
        // The direction is measured in pixels, because a normalised unit has a different length on
        // each axis of a viewport that is not square, and the perpendicular would come out
        // slanted.
        emit(out, "let delta_px = (ndc_b - ndc_a) / 2.0 * ubuf.render_viewport_size;");
        emit(out, "var dir_px = vec2f(1.0, 0.0);");
        // Ends that fall on the same pixel position have no direction, and normalising a zero
        // vector has no defined result; the horizontal default stays in that case. Braces are
        // doubled because emit passes its text through fmt.
        emit(out, "if (dot(delta_px, delta_px) > 1e-10) {{ dir_px = normalize(delta_px); }}");
        emit(out, "let perp_px = vec2f(-dir_px.y, dir_px.x);");
        emit(out, "let line_width = ubuf.line_width * min(viewport_scale.x, viewport_scale.y);");
        // Odd and even corners move to opposite sides by half the width each.
        emit(out, "let offset_px = perp_px * (line_width / 2.0) * select(-1.0, 1.0, (vidx & 1u) != 0u);");
        emit(out, "let offset_ndc = (offset_px * 2.0) / ubuf.render_viewport_size;");
        emit(out, "let clip_base = select(clip_a, clip_b, use_b);");
        // Each corner keeps the z and w of its own end, so depth still varies along the line.
        emit(out, "out.pos = vec4f(clip_base.xy + offset_ndc * clip_base.w, clip_base.zw);");
        break;
    }
    // The depth buffer holds 1 - the console depth; depths outside the clip
    // range are left for clipping.
    emit(out, "if (out.pos.z >= 0.0 && out.pos.z <= out.pos.w) {{");
    // The sum is in clip space: divided by w it becomes depth_range.x + depth * depth_range.y.
    // With 1 and -1, for example, a depth of 0.25 turns into 0.75. The clamp to 0..w keeps the
    // result inside the clip range.
    emit(out, "    out.pos.z = clamp(out.pos.w * ubuf.depth_range.x + out.pos.z * ubuf.depth_range.y, 0.0, "
              "out.pos.w);");
    emit(out, "}}");
}

void emit_normal(ShaderText& text)
{
    std::string& out = text.vertex;
    // A w of 0 leaves out any translation in the matrix. Without a normal attribute the constant
    // is used untransformed.
    if (text.config.attrs[GX_VA_NRM].type != GX_NONE)
        emit(out, "let nrm_tmp = vec4f(in_nrm, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];");
    else
        emit(out, "let nrm_tmp = vec3f(1.0, 0.0, 0.0);");
    emit(out, "var mv_nrm = nrm_tmp;");
    // A zero normal is kept as it is rather than normalised. mv_nrm is declared in every case,
    // since the lighting code names it.
    emit(out, "if (dot(nrm_tmp, nrm_tmp) > 1e-10) {{ mv_nrm = normalize(nrm_tmp); }}");
    if (text.passesNormal)
        emit(out, "out.mv_nrm = mv_nrm;");
}

std::string attenuation(const ColorChannelConfig& channel)
{
    // The returned text is placed inside the light loop of lighting_func and relies on its light,
    // ldir, dist and dist2. Every case has to declare attn, which the loop multiplies by.
    switch (channel.attnFn) {
    case 0: {
        // Only with the diffuse term switched off is dist_att used at its own length; otherwise it
        // is normalised first.
        const char* distance = channel.diffFn == 0 ? "light.dist_att" : "normalize(light.dist_att)";
        // attn first holds the cosine between the normal and light.dir, or 0 when the surface
        // faces away from the light, and is then replaced by the ratio of two quadratics in it.
        // With cos_att (0, 0, 1) a cosine of 0.5 gives 0.25 before the division.
        return fmt::format(
            "\n            var attn = 0.0;"
            "\n            if (dot(mv_nrm, ldir) >= 0.0) {{ attn = max(0.0, dot(mv_nrm, light.dir)); }}"
            "\n            let cos_attn = dot(light.cos_att, vec3f(1.0, attn, attn * attn));"
            "\n            let dist_attn = max(0.0, dot({}, vec3f(1.0, attn, attn * attn)));"
            "\n            attn = max(0.0, cos_attn / dist_attn);",
            distance);
    }
    case 1:
        // The numerator falls off with the angle from the light's axis and the denominator grows
        // with distance: dist_att (0, 1, 0) at distance 4 divides by 4. This text does not pass
        // through fmt, so a brace added here is written once.
        return "\n            let cosine = max(0.0, dot(ldir, light.dir));"
               "\n            let cos_attn = dot(light.cos_att, vec3f(1.0, cosine, cosine * cosine));"
               "\n            let dist_attn = dot(light.dist_att, vec3f(1.0, dist, dist2));"
               "\n            let attn = max(0.0, cos_attn / dist_attn);";
    default:
        // 2, and values the console's enumeration does not have: no attenuation.
        return "\n            let attn = 1.0;";
    }
}

const char* diffuse(const ColorChannelConfig& channel)
{
    switch (channel.diffFn) {
    case 0: return "1.0";
    // The signed form can go negative, so such a light takes brightness away from the sum.
    case 1: return "dot(ldir, mv_nrm)";
    default: return "max(0.0, dot(ldir, mv_nrm))";  // 2, and the undefined 3 as the clamped form
    }
}

void lighting_func(ShaderText& text, const ColorChannelConfig& channel, u8 n, bool alpha)
{
    std::string& out = text.vertex;
    const char* suffix = alpha ? ".a" : "";
    const char* tag = alpha ? "a" : "";
    // The colour and alpha halves write to the same output. The colour call assigns all four
    // components and the alpha call then replaces only .a, so the alpha call must come second.
    const std::string target = fmt::format("out.cc{}", n);
    const std::string material = channel.matSrc == 0 ? fmt::format("ubuf.cc{}{}_mat", n, tag)
                                                     : vtx_attr(text.config, GX_VA_CLR0 + n);
    // An unlit channel is its material alone; ambient and lights are not read.
    if (!channel.lightingEnabled) {
        emit(out, "{0}{2} = {1}{2};", target, material, suffix);
        return;
    }
    const std::string ambient = channel.ambSrc == 0 ? fmt::format("ubuf.cc{}{}_amb", n, tag)
                                                    : vtx_attr(text.config, GX_VA_CLR0 + n);
    // The block gives lighting its own scope, so the same name can be declared again for the next
    // channel half.
    emit(out, "{{");
    emit(out, "    var lighting = {};", ambient);
    emit(out, "    for (var i = 0u; i < 8u; i++) {{");
    // Each channel half has its own mask, with bit i enabling light i.
    emit(out, "        if ((ubuf.lightState{}{} & (1u << i)) == 0u) {{ continue; }}", n, tag);
    emit(out, "        let light = ubuf.lights[i];");
    emit(out, "        var ldir = light.pos - mv_pos;");
    emit(out, "        let dist2 = dot(ldir, ldir);");
    emit(out, "        let dist = sqrt(dist2);");
    // Comes after dist2 and dist, which need the full vector; from here on ldir has unit length.
    emit(out, "        ldir = ldir / dist;");
    // Appended directly, since the text brings its own line breaks and indentation.
    out += attenuation(channel);
    emit(out, "        let diff = {};", diffuse(channel));
    emit(out, "        lighting += attn * diff * light.color;");
    emit(out, "    }}");
    // The clamp applies to the finished sum, not to each light, so a bright and a subtracting
    // light can cancel out. A sum of 1.6 with material 0.5 gives 0.5.
    emit(out, "    {0}{2} = ({1} * clamp(lighting, vec4f(0.0), vec4f(1.0))){2};", target, material, suffix);
    emit(out, "}}");
}

void emit_lighting(ShaderText& text)
{
    for (u8 n = 0; n < 2; ++n) {
        if (!text.info.sampledColorChannels.test(n))
            continue;
        lighting_func(text, text.config.colorChannels[n], n, false);
        lighting_func(text, text.config.colorChannels[n + 2], n, true);
    }
}

bool projects_coordinate(const ShaderText& text, u32 i)
{
    // Exactly these coordinates get a tcN_proj local, which emboss coordinates may then refer to.
    return text.info.sampledTexCoords.test(i) && !is_emboss(text.config.texGens[i]);
}

void emit_tex_coord(ShaderText& text, u32 i, u32 generated)
{
    std::string& out = text.vertex;
    const ShaderConfig& config = text.config;
    const TexGenConfig& gen = config.texGens[i];

    if (gen.src == 0) {
        if (config.attrs[GX_VA_POS].type == GX_NONE)
            Log.fatal("unmapped vtx attr {}", static_cast<u32>(GX_VA_POS));
        emit(out, "var tc{} = vec4f(in_pos, 1.0);", i);
    } else if (gen.src == 1) {
        emit(out, "var tc{} = vec4f({}, 1.0);", i, vtx_attr(config, GX_VA_NRM));
    } else if (gen.src == 2) {
        emit(out, "var tc{} = vec4f(in_binrm, 1.0);", i);
    } else if (gen.src == 3) {
        emit(out, "var tc{} = vec4f(in_tangent, 1.0);", i);
    } else if (gen.src >= 4 && gen.src <= 11) {
        // Source 4 is the first texture coordinate of the vertex. z and w are filled with 1, so
        // the translation column of a matrix takes effect.
        emit(out, "var tc{} = vec4f({}, 1.0, 1.0);", i, vtx_attr(config, gen.src + 9));
    } else if (gen.src >= 12 && gen.src <= 18 && ((generated >> (gen.src - 12)) & 1)) {
        // Sources 12 to 18 copy coordinates 0 to 6. Source 14 tests bit 2, because tc2 can be
        // named only after it has been declared.
        emit(out, "var tc{} = tc{};", i, gen.src - 12);
    } else if ((gen.src >= 12 && gen.src <= 18) || gen.src == kNoTexGenSource) {
        // A coordinate no generator makes (a stage still set from an earlier
        // draw reads past the generators in use), or a copy of one not made
        // before this one, is undefined on the console; it reads as the origin.
        emit(out, "var tc{} = vec4f(0.0, 0.0, 1.0, 1.0);", i);
    } else if (gen.src == 19 || gen.src == 20) {
        // The colour is read back from the vertex output, so emit_lighting must already have
        // written it.
        emit(out, "var tc{} = out.cc{};", i, gen.src - 19);
    } else {
        Log.fatal("unhandled tcg src {}", gen.src);
    }

    if (gen.type == 10) {
        emit(out, "var tc{0}_tmp = vec3f(tc{0}.xy, 1.0f);", i);
    } else if (gen.type == 0 || gen.type == 1) {
        // A matrix index in the vertex takes precedence over the one in the generator. Both are
        // ids in steps of three: 30 selects slot 10.
        if (config.attrs[GX_VA_TEX0MTXIDX + i].type != GX_NONE)
            emit(out, "var tc{0}_tmp = tc{0} * ubuf.postex_mtx[in_texmtxidx{0} / 3u];", i);
        else if (gen.mtx != kIdentityTexMtx)
            emit(out, "var tc{0}_tmp = tc{0} * ubuf.postex_mtx[{1}];", i, tex_matrix_slot(gen.mtx));
        else
            emit(out, "var tc{0}_tmp = tc{0}.xyz;", i);
        // Type 1 yields two coordinates, so z is forced to 1 before normalising and before the
        // post matrix. Type 0 keeps the computed z.
        if (gen.type == 1)
            emit(out, "tc{}_tmp.z = 1.0f;", i);
    } else {
        Log.fatal("unhandled tcg type {}", gen.type);
    }
    // Has to stay ahead of the post matrix, whose scale and offset would otherwise be normalised
    // away.
    if (gen.normalize)
        emit(out, "tc{0}_tmp = normalize(tc{0}_tmp);", i);

    if (gen.postMtx == kIdentityPostMtx)
        emit(out, "var tc{0}_proj = tc{0}_tmp;", i);
    else
        emit(out, "var tc{0}_proj = vec4f(tc{0}_tmp.xyz, 1.0) * ubuf.postmtx[{1}];", i, post_matrix_index(gen.postMtx));

    if (text.info.primitiveKind != PrimitiveTriangles) {
        // Bit i of the mask turns the offset on for coordinate i at draw time. It is added after
        // the post matrix, so it is in final texture units.
        emit(out, "if ((ubuf.line_texcoord_mask & (1u << {}u)) != 0u) {{", i);
        emit(out, "    if ((vidx & 1u) != 0u) {{ tc{}_proj.x += ubuf.line_tex_offset; }}", i);
        // For points vidx >= 2 is the other vertical side, so y moves as well; for lines it is the
        // far end, which keeps its own coordinate.
        if (text.info.primitiveKind == PrimitivePoints)
            emit(out, "    if (vidx >= 2u) {{ tc{}_proj.y += ubuf.line_tex_offset; }}", i);
        emit(out, "}}");
    }

    // Type 0 passes three components under another member name, so whatever declares or reads the
    // outputs must make the same test.
    if (gen.type == 0)
        emit(out, "out.tex{0}_uvw = tc{0}_proj.xyz;", i);
    else
        emit(out, "out.tex{0}_uv = tc{0}_proj.xy;", i);
}

// An emboss coordinate offsets the projected coordinate of its source by the
// light direction in tangent space.
void emit_emboss_coord(ShaderText& text, u32 i)
{
    std::string& out = text.vertex;
    const TexGenConfig& gen = text.config.texGens[i];
    // Emboss types 2 to 9 select lights 0 to 7, so type 5 uses light 3.
    emit(out, "let bump_ldir{} = normalize(ubuf.lights[{}].pos - mv_pos);", i, gen.type - 2);
    emit(out, "let bump_tan{} = vec4f(in_tangent, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];", i);
    emit(out, "let bump_bin{} = vec4f(in_binrm, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];", i);
    // A source that is itself embossed has no projected coordinate; the
    // console leaves that case undefined.
    const std::string source = gen.embossSource < 8 && projects_coordinate(text, gen.embossSource)
                                   ? fmt::format("tc{}_proj.xy", gen.embossSource)
                                   : std::string("vec2f(0.0)");
    // The light direction is projected on the transformed tangent for the horizontal shift and on
    // the binormal for the vertical one.
    emit(out, "out.tex{0}_uv = {1} + vec2f(dot(bump_ldir{0}, bump_tan{0}), dot(bump_ldir{0}, bump_bin{0}));", i,
         source);
}

void emit_tex_coords(ShaderText& text)
{
    // Projected coordinates first, so that every emboss coordinate finds its
    // source declared whatever their order.
    u32 generated = 0;
    for (u32 i = 0; i < 8; ++i) {
        if (!projects_coordinate(text, i))
            continue;
        emit_tex_coord(text, i, generated);
        // Set only after the coordinate has been emitted, so one that names itself as source reads
        // as the origin.
        generated |= 1u << i;
    }
    for (u32 i = 0; i < 8; ++i) {
        if (text.info.sampledTexCoords.test(i) && is_emboss(text.config.texGens[i]))
            emit_emboss_coord(text, i);
    }
}

}  // namespace

void emit_vertex_stage(ShaderText& text)
{
    // The order follows the locals in the generated text, because WGSL needs each one declared
    // before use: positions and attributes first, then mv_pos and mv_nrm, which lighting reads,
    // and last the coordinates, which may read a lit colour.
    emit_primitive_vertices(text);
    emit_attributes(text);
    emit_position(text);
    emit_normal(text);
    emit_lighting(text);
    emit_tex_coords(text);
}

}  // namespace lumen::gx::detail
