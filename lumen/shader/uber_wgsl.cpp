/*
 * Supplies the WGSL of a shader that decodes vertex layout, lighting, texture-coordinate
 * generation and TEV stages from packed uniform words as it runs. The fetch template is written
 * once and needed for both vbuf and abuf, whose names the main template's calls carry as suffixes.
 * Text between percent signs marks slots for the parts that vary. The vertex prelude comes first
 * in vs_main, because lighting and the generators read the in_vidx, in_pos, in_pnmtxidx and mv_pos
 * it declares. The fragment stage samples the indirect maps, runs the stages in order over four
 * shared registers, then applies fog, wrapping and the alpha test.
 */
#include "lumen/shader/uber_wgsl.h"

namespace lumen::gx::detail {

// `kind` is the attribute's component type: 0 u8, 1 s8, 2 u16, 3 s16, 4 f32,
// 5 four bytes as unsigned normalised values. Components past `count` are 0.
const std::string_view kUberFetchTemplate = R"(
fn fetch_num_BUF(byte_off: u32, kind: u32, count: u32, frac: u32, le: bool) -> vec4f {
    if (kind == 5u) {
        return unpack4x8unorm(load_u32_raw(&BUF, byte_off));
    }
    var out = vec4f(0.0);
    for (var i = 0u; i < min(count, 4u); i++) {
        switch (kind) {
            case 0u: {
                out[i] = f32(load_u8(&BUF, byte_off + i)) * frac_scale(frac);
            }
            case 1u: {
                out[i] = f32(sext8(load_u8(&BUF, byte_off + i))) * frac_scale(frac);
            }
            case 2u: {
                out[i] = f32(load_u16(&BUF, byte_off + 2u * i, le)) * frac_scale(frac);
            }
            case 3u: {
                out[i] = f32(sext16(load_u16(&BUF, byte_off + 2u * i, le))) * frac_scale(frac);
            }
            default: {
                out[i] = load_f32(&BUF, byte_off + 4u * i, le);
            }
        }
    }
    return out;
}

// `kind` is the colour format: 0 RGB565, 1 RGB8, 2 RGBX8, 3 RGBA4, 4 RGBA6, 5 RGBA8.
fn fetch_clr_BUF(byte_off: u32, kind: u32, le: bool) -> vec4f {
    switch (kind) {
        case 0u: {
            return fetch_rgb565(&BUF, byte_off, le);
        }
        case 1u: {
            return fetch_rgb8(&BUF, byte_off, le);
        }
        case 2u: {
            return fetch_rgbx8(&BUF, byte_off, le);
        }
        case 3u: {
            return fetch_rgba4(&BUF, byte_off, le);
        }
        case 4u: {
            return fetch_rgba6(&BUF, byte_off, le);
        }
        default: {
            return fetch_rgba8(&BUF, byte_off, le);
        }
    }
}
)";

// The computation mirrors the specialised generator's, operation for
// operation, so both pipelines draw the same pixels; constants the
// specialised text folds (scales, wraps, format shifts) are exact powers of
// two or literals here too.
const std::string_view kUberMainTemplate = R"(
struct Light {
    pos: vec3f,
    dir: vec3f,
    color: vec4f,
    cos_att: vec3f,
    dist_att: vec3f,
};

struct Fog {
    color: vec4f,
    a: f32,
    b: f32,
    c: f32,
    range_center: f32,
    range_k: array<vec4f, 3>,
};

struct Immediate {
    vtx_start: u32,
    current_pnmtx: u32,
    fog_range_base: u32,
    _pad: u32,
    array_start0: vec4u,
    array_start1: vec4u,
    array_start2: vec4u,
};
var<immediate> imm: Immediate;

// The uber block. `line` is (width, aspect, texture offset, coordinate mask
// as bits); the packed words of stages, generators, attributes, channels,
// indirect stages, counts and flags are laid out by the uniform builder.
struct Uniform {
    render_viewport_size: vec2f,
    logical_viewport_size: vec2f,
    line: vec4f,
    proj: mat4x4f,
    depth_range: vec4f,
    zfreeze_plane: vec4f,
    postex_mtx: array<mat3x4f, 21>,
    nrm_mtx: array<mat3x4f, 10>,
    tcg_post: array<mat3x4f, 8>,
    lights: array<Light, 8>,
    tev_regs: array<vec4f, 4>,
    kcolors: array<vec4f, 4>,
    chan_amb: array<vec4f, 4>,
    chan_mat: array<vec4f, 4>,
    fog: Fog,
    texcoord_scale: array<vec4f, 8>,
    ind_mtx: array<mat2x4f, 3>,
    tex_size_bias: array<vec4f, 8>,
    stages: array<vec4u, 16>,
    tcgs: array<vec4u, 8>,
    attrs: array<vec4u, 6>,
    chans: vec4u,
    ind_stages: vec4u,
    counts: vec4u,
    flags: vec4u,
    nbt_cache: array<vec4f, 2>,
};

@group(0) @binding(0) var<storage, read> vbuf: array<u32>;
@group(0) @binding(1) var<storage, read> abuf: array<u32>;
@group(1) @binding(0) var<uniform> ubuf: Uniform;
@group(2) @binding(0) var tex0: texture_2d<f32>;
@group(2) @binding(1) var tex0_samp: sampler;
@group(2) @binding(2) var tex1: texture_2d<f32>;
@group(2) @binding(3) var tex1_samp: sampler;
@group(2) @binding(4) var tex2: texture_2d<f32>;
@group(2) @binding(5) var tex2_samp: sampler;
@group(2) @binding(6) var tex3: texture_2d<f32>;
@group(2) @binding(7) var tex3_samp: sampler;
@group(2) @binding(8) var tex4: texture_2d<f32>;
@group(2) @binding(9) var tex4_samp: sampler;
@group(2) @binding(10) var tex5: texture_2d<f32>;
@group(2) @binding(11) var tex5_samp: sampler;
@group(2) @binding(12) var tex6: texture_2d<f32>;
@group(2) @binding(13) var tex6_samp: sampler;
@group(2) @binding(14) var tex7: texture_2d<f32>;
@group(2) @binding(15) var tex7_samp: sampler;

struct VertexOutput {
    @builtin(position) pos: vec4f,
    @location(0) cc0: vec4f,
    @location(1) cc1: vec4f,
    @location(2) tex0: vec3f,
    @location(3) tex1: vec3f,
    @location(4) tex2: vec3f,
    @location(5) tex3: vec3f,
    @location(6) tex4: vec3f,
    @location(7) tex5: vec3f,
    @location(8) tex6: vec3f,
    @location(9) tex7: vec3f,%NRM_OUT_DECL%
};

fn attr_word(a: u32) -> u32 {
    return ubuf.attrs[a / 4u][a % 4u];
}

fn attr_present(a: u32) -> bool {
    return (attr_word(a) & 3u) != 0u;
}

fn attr_count(a: u32) -> u32 {
    return (attr_word(a) >> 2u) & 15u;
}

// Where attribute a (or, with `extra`, one of its further indices) lies in
// vertex v.
fn vertex_byte(v: u32, a: u32, extra: u32) -> u32 {
    return imm.vtx_start + v * ubuf.counts.w + ((attr_word(a) >> 16u) & 0xFFu) + extra;
}

fn array_start(a: u32) -> u32 {
    let j = a - 9u;
    var starts = array<vec4u, 3>(imm.array_start0, imm.array_start1, imm.array_start2);
    return starts[j / 4u][j % 4u];
}

struct AttrAt {
    indexed: bool,
    off: u32,
    le: bool,
};

// Direct data and matrix indices lie in the vertex, big-endian. An indexed
// attribute reads its 8- or 16-bit index (always big-endian) from the vertex
// and its data from its array, in the array's byte order.
fn attr_at(a: u32, v: u32, index_extra: u32, data_extra: u32) -> AttrAt {
    let w = attr_word(a);
    let at = vertex_byte(v, a, index_extra);
    if ((w & 3u) <= 1u || a < 9u) {
        return AttrAt(false, at + data_extra, false);
    }
    var index = raw_fetch_u8_1(&vbuf, at);
    if ((w & 3u) == 3u) {
        index = raw_fetch_u16_1(&vbuf, at, false);
    }
    return AttrAt(true, array_start(a) + index * (w >> 24u) + data_extra, ((w >> 9u) & 1u) != 0u);
}

fn load_num(a: u32, v: u32, count: u32, index_extra: u32, data_extra: u32) -> vec4f {
    let w = attr_word(a);
    let at = attr_at(a, v, index_extra, data_extra);
    let kind = (w >> 6u) & 7u;
    let frac = (w >> 11u) & 31u;
    if (at.indexed) {
        return fetch_num_abuf(at.off, kind, count, frac, at.le);
    }
    return fetch_num_vbuf(at.off, kind, count, frac, at.le);
}

fn load_pos(v: u32) -> vec3f {
    if (!attr_present(9u)) {
        return vec3f(0.0);
    }
    return load_num(9u, v, min(attr_count(9u), 3u), 0u, 0u).xyz;
}

fn load_pnmtx(v: u32) -> u32 {
    if (!attr_present(0u)) {
        return imm.current_pnmtx;
    }
    return raw_fetch_u8_1(&vbuf, vertex_byte(v, 0u, 0u)) / 3u;
}

fn load_texmtx(i: u32, v: u32) -> u32 {
    return raw_fetch_u8_1(&vbuf, vertex_byte(v, 1u + i, 0u));
}

fn load_nrm(v: u32) -> vec3f {
    return load_num(10u, v, min(attr_count(10u), 3u), 0u, 0u).xyz;
}

fn load_clr(n: u32, v: u32) -> vec4f {
    let a = 11u + n;
    if (!attr_present(a)) {
        return vec4f(0.0);
    }
    let kind = (attr_word(a) >> 6u) & 7u;
    let at = attr_at(a, v, 0u, 0u);
    if (at.indexed) {
        return fetch_clr_abuf(at.off, kind, at.le);
    }
    return fetch_clr_vbuf(at.off, kind, at.le);
}

fn load_tex(n: u32, v: u32) -> vec2f {
    let a = 13u + n;
    if (!attr_present(a)) {
        return vec2f(0.0);
    }
    return load_num(a, v, min(attr_count(a), 2u), 0u, 0u).xy;
}

// Slice 1 the binormal, 2 the tangent of a nine-component normal: each
// follows the previous vector, and with separate indices has its own index.
fn load_nbt(slice: u32, v: u32) -> vec3f {
    let w = attr_word(10u);
    let kind = (w >> 6u) & 7u;
    var size = 4u;
    if (kind <= 1u) {
        size = 1u;
    } else if (kind <= 3u) {
        size = 2u;
    }
    var index_extra = 0u;
    if (((w >> 10u) & 1u) != 0u) {
        index_extra = select(2u * slice, slice, (w & 3u) == 2u);
    }
    return load_num(10u, v, 3u, index_extra, slice * size * 3u).xyz;
}

// Channel c (COLOR0, COLOR1, ALPHA0, ALPHA1) of a vertex with colour `vtx`.
fn channel(c: u32, vtx: vec4f, mv_pos: vec3f, mv_nrm: vec3f) -> vec4f {
    let w = ubuf.chans[c];
    var material = ubuf.chan_mat[c];
    if ((w & 2u) != 0u) {
        material = vtx;
    }
    if ((w & 1u) == 0u) {
        return material;
    }
    var lighting = ubuf.chan_amb[c];
    if ((w & 4u) != 0u) {
        lighting = vtx;
    }
    let diff_fn = (w >> 3u) & 3u;
    let attn_fn = (w >> 5u) & 3u;
    for (var i = 0u; i < 8u; i++) {
        if ((w & (1u << (8u + i))) == 0u) {
            continue;
        }
        let light = ubuf.lights[i];
        var ldir = light.pos - mv_pos;
        let dist2 = dot(ldir, ldir);
        let dist = sqrt(dist2);
        ldir = ldir / dist;
        var attn = 1.0;
        if (attn_fn == 0u) {
            var a = 0.0;
            if (dot(mv_nrm, ldir) >= 0.0) {
                a = max(0.0, dot(mv_nrm, light.dir));
            }
            let cos_attn = dot(light.cos_att, vec3f(1.0, a, a * a));
            var dist_att = light.dist_att;
            if (diff_fn != 0u) {
                dist_att = normalize(light.dist_att);
            }
            let dist_attn = max(0.0, dot(dist_att, vec3f(1.0, a, a * a)));
            attn = max(0.0, cos_attn / dist_attn);
        } else if (attn_fn == 1u) {
            let cosine = max(0.0, dot(ldir, light.dir));
            let cos_attn = dot(light.cos_att, vec3f(1.0, cosine, cosine * cosine));
            let dist_attn = dot(light.dist_att, vec3f(1.0, dist, dist2));
            attn = max(0.0, cos_attn / dist_attn);
        }
        var diff = 1.0;
        if (diff_fn == 1u) {
            diff = dot(ldir, mv_nrm);
        } else if (diff_fn >= 2u) {
            diff = max(0.0, dot(ldir, mv_nrm));
        }
        lighting += attn * diff * light.color;
    }
    return material * clamp(lighting, vec4f(0.0), vec4f(1.0));
}

@vertex
fn vs_main(@builtin(vertex_index) vidx: u32%VTX_IN%) -> VertexOutput {
    var out: VertexOutput;%VTX_PRE%
    // The depth buffer holds 1 - the console depth; depths outside the clip
    // range are left for clipping.
    if (out.pos.z >= 0.0 && out.pos.z <= out.pos.w) {
        out.pos.z = clamp(out.pos.w * ubuf.depth_range.x + out.pos.z * ubuf.depth_range.y, 0.0, out.pos.w);
    }

    let has_nrm = attr_present(10u);
    var in_nrm = vec3f(1.0, 0.0, 0.0);
    var nrm_tmp = vec3f(1.0, 0.0, 0.0);
    if (has_nrm) {
        in_nrm = load_nrm(in_vidx);
        nrm_tmp = vec4f(in_nrm, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];
    }
    var mv_nrm = nrm_tmp;
    if (dot(nrm_tmp, nrm_tmp) > 1e-10) {
        mv_nrm = normalize(nrm_tmp);
    }%NRM_OUT%

    let in_clr0 = load_clr(0u, in_vidx);
    let in_clr1 = load_clr(1u, in_vidx);
    out.cc0 = channel(0u, in_clr0, mv_pos, mv_nrm);
    out.cc0.a = channel(2u, in_clr0, mv_pos, mv_nrm).a;
    out.cc1 = channel(1u, in_clr1, mv_pos, mv_nrm);
    out.cc1.a = channel(3u, in_clr1, mv_pos, mv_nrm).a;

    var in_binrm = ubuf.nbt_cache[0].xyz;
    var in_tangent = ubuf.nbt_cache[1].xyz;
    if (has_nrm && attr_count(10u) == 9u) {
        in_binrm = load_nbt(1u, in_vidx);
        in_tangent = load_nbt(2u, in_vidx);
    }

    // Generators in order; a copy reads the source of an earlier one, and a
    // source not made (yet) reads as the origin. Emboss generators follow in
    // a second pass, once every coordinate they may offset is projected.
    let gen_count = min(ubuf.counts.y, 8u);
    var tc_src: array<vec4f, 8>;
    for (var i = 0u; i < 8u; i++) {
        tc_src[i] = vec4f(0.0, 0.0, 1.0, 1.0);
    }
    var tc_proj: array<vec3f, 8>;
    var tc_out: array<vec3f, 8>;
    for (var i = 0u; i < gen_count; i++) {
        let g = ubuf.tcgs[i];
        let kind = g.x & 15u;
        if (kind == 2u) {
            continue;
        }
        var src = vec4f(0.0, 0.0, 1.0, 1.0);
        if (g.y == 0u) {
            src = vec4f(in_pos, 1.0);
        } else if (g.y == 1u) {
            src = vec4f(in_nrm, 1.0);
        } else if (g.y == 2u) {
            src = vec4f(in_binrm, 1.0);
        } else if (g.y == 3u) {
            src = vec4f(in_tangent, 1.0);
        } else if (g.y <= 11u) {
            src = vec4f(load_tex(g.y - 4u, in_vidx), 1.0, 1.0);
        } else if (g.y <= 18u) {
            src = tc_src[g.y - 12u];
        } else if (g.y == 19u) {
            src = out.cc0;
        } else if (g.y == 20u) {
            src = out.cc1;
        }
        tc_src[i] = src;
        var tmp: vec3f;
        if (kind == 3u) {
            tmp = vec3f(src.xy, 1.0);
        } else {
            let mode = g.z & 3u;
            if (mode == 2u) {
                tmp = src * ubuf.postex_mtx[load_texmtx(i, in_vidx) / 3u];
            } else if (mode == 1u) {
                tmp = src * ubuf.postex_mtx[g.z >> 4u];
            } else {
                tmp = src.xyz;
            }
            if (kind == 1u) {
                tmp.z = 1.0;
            }
        }
        if ((g.w & 1u) != 0u) {
            tmp = normalize(tmp);
        }
        var p = tmp;
        if ((g.w & 2u) != 0u) {
            p = vec4f(tmp.xyz, 1.0) * ubuf.tcg_post[i];
        }%TC_OFFSET%
        tc_proj[i] = p;
        if (kind == 0u) {
            tc_out[i] = p;
        } else {
            tc_out[i] = vec3f(p.xy, 1.0);
        }
    }
    for (var i = 0u; i < gen_count; i++) {
        let g = ubuf.tcgs[i];
        if ((g.x & 15u) != 2u) {
            continue;
        }
        let bump_ldir = normalize(ubuf.lights[(g.x >> 4u) & 7u].pos - mv_pos);
        let bump_tan = vec4f(in_tangent, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];
        let bump_bin = vec4f(in_binrm, 0.0) * ubuf.nrm_mtx[in_pnmtxidx];
        let base = tc_proj[(g.w >> 4u) & 7u].xy;
        tc_out[i] = vec3f(base + vec2f(dot(bump_ldir, bump_tan), dot(bump_ldir, bump_bin)), 1.0);
    }
    out.tex0 = tc_out[0];
    out.tex1 = tc_out[1];
    out.tex2 = tc_out[2];
    out.tex3 = tc_out[3];
    out.tex4 = tc_out[4];
    out.tex5 = tc_out[5];
    out.tex6 = tc_out[6];
    out.tex7 = tc_out[7];
    return out;
}

fn sample_map(m: u32, uv: vec2f, bias: f32) -> vec4f {
    var v: vec4f;
    switch (m) {
        case 0u: {
            v = textureSampleBias(tex0, tex0_samp, uv, bias);
        }
        case 1u: {
            v = textureSampleBias(tex1, tex1_samp, uv, bias);
        }
        case 2u: {
            v = textureSampleBias(tex2, tex2_samp, uv, bias);
        }
        case 3u: {
            v = textureSampleBias(tex3, tex3_samp, uv, bias);
        }
        case 4u: {
            v = textureSampleBias(tex4, tex4_samp, uv, bias);
        }
        case 5u: {
            v = textureSampleBias(tex5, tex5_samp, uv, bias);
        }
        case 6u: {
            v = textureSampleBias(tex6, tex6_samp, uv, bias);
        }
        default: {
            v = textureSampleBias(tex7, tex7_samp, uv, bias);
        }
    }
    return v;
}

// Component j of the result is the one that bits 2j..2j+1 of swap table t select.
fn swap(v: vec4f, t: u32) -> vec4f {
    let table = (ubuf.flags.z >> (8u * t)) & 0xFFu;
    return vec4f(v[table & 3u], v[(table >> 2u) & 3u], v[(table >> 4u) & 3u], v[(table >> 6u) & 3u]);
}

fn pow2_neg(e: u32) -> f32 {
    return bitcast<f32>((127u - e) << 23u);
}

fn ind_wrap(x: f32, wrap: u32) -> f32 {
    switch (wrap) {
        case 1u: {
            return x % 256.0;
        }
        case 2u: {
            return x % 128.0;
        }
        case 3u: {
            return x % 64.0;
        }
        case 4u: {
            return x % 32.0;
        }
        case 5u: {
            return x % 16.0;
        }
        case 6u: {
            return 0.0;
        }
        default: {
            return x;
        }
    }
}

// An indirect value keeps the top 5, 4 or 3 bits of each offset for formats 1..3.
fn ind_format(v: vec3f, format: u32) -> vec3f {
    switch (format) {
        case 1u: {
            return floor(v / 8.0);
        }
        case 2u: {
            return floor(v / 16.0);
        }
        case 3u: {
            return floor(v / 32.0);
        }
        default: {
            return v;
        }
    }
}

fn konst_color(sel: u32) -> vec3f {
    if (sel < 8u) {
        return vec3f(f32(8u - sel) * 0.125);
    }
    let k = ubuf.kcolors[sel & 3u];
    switch (sel >> 2u) {
        case 3u: {
            return k.rgb;
        }
        case 4u: {
            return vec3f(k.r);
        }
        case 5u: {
            return vec3f(k.g);
        }
        case 6u: {
            return vec3f(k.b);
        }
        default: {
            return vec3f(k.a);
        }
    }
}

fn konst_alpha(sel: u32) -> f32 {
    if (sel < 8u) {
        return f32(8u - sel) * 0.125;
    }
    let k = ubuf.kcolors[sel & 3u];
    switch (sel >> 2u) {
        case 4u: {
            return k.r;
        }
        case 5u: {
            return k.g;
        }
        case 6u: {
            return k.b;
        }
        default: {
            return k.a;
        }
    }
}

fn color_input(arg: u32, regs: array<vec4f, 4>, tex: vec4f, ras: vec4f, konst: vec3f) -> vec3f {
    if (arg <= 7u) {
        let r = regs[arg / 2u];
        if ((arg & 1u) == 0u) {
            return r.rgb;
        }
        return vec3f(r.a);
    }
    switch (arg) {
        case 8u: {
            return tex.rgb;
        }
        case 9u: {
            return vec3f(tex.a);
        }
        case 10u: {
            return ras.rgb;
        }
        case 11u: {
            return vec3f(ras.a);
        }
        case 12u: {
            return vec3f(1.0);
        }
        case 13u: {
            return vec3f(0.5);
        }
        case 14u: {
            return konst;
        }
        default: {
            return vec3f(0.0);
        }
    }
}

fn alpha_input(arg: u32, regs: array<vec4f, 4>, tex: vec4f, ras: vec4f, konst: f32) -> f32 {
    if (arg <= 3u) {
        return regs[arg].a;
    }
    switch (arg) {
        case 4u: {
            return tex.a;
        }
        case 5u: {
            return ras.a;
        }
        case 6u: {
            return konst;
        }
        default: {
            return 0.0;
        }
    }
}

// Inputs a, b and c (wrap bits 11..13 of the operation half) read through
// the console's 8-bit inputs.
fn wrap_color(v: vec3f, half: u32, input: u32) -> vec3f {
    if (((half >> (11u + input)) & 1u) != 0u) {
        return tev_overflow_vec3f(v);
    }
    return v;
}

fn wrap_alpha(v: f32, half: u32, input: u32) -> f32 {
    if (((half >> (11u + input)) & 1u) != 0u) {
        return tev_overflow_f32(v);
    }
    return v;
}

fn tev_bias(half: u32) -> f32 {
    switch ((half >> 4u) & 3u) {
        case 1u: {
            return 0.5;
        }
        case 2u: {
            return -0.5;
        }
        default: {
            return 0.0;
        }
    }
}

fn tev_scale(half: u32) -> f32 {
    switch ((half >> 6u) & 3u) {
        case 1u: {
            return 2.0;
        }
        case 2u: {
            return 4.0;
        }
        case 3u: {
            return 0.5;
        }
        default: {
            return 1.0;
        }
    }
}

fn tev_rg(v: vec3f) -> f32 {
    return round(dot(v.rg * 255.0, vec2(1.0, 256.0)));
}

fn tev_rgb(v: vec3f) -> f32 {
    return round(dot(v.rgb * 255.0, vec3(1.0, 256.0, 65536.0)));
}

// Compare operations 8..13, which compare colour inputs.
fn tev_compare(op: u32, a: vec3f, b: vec3f) -> bool {
    switch (op) {
        case 8u: {
            return round(a.r * 255.0) > round(b.r * 255.0);
        }
        case 9u: {
            return round(a.r * 255.0) == round(b.r * 255.0);
        }
        case 10u: {
            return tev_rg(a) > tev_rg(b);
        }
        case 11u: {
            return tev_rg(a) == tev_rg(b);
        }
        case 12u: {
            return tev_rgb(a) > tev_rgb(b);
        }
        default: {
            return tev_rgb(a) == tev_rgb(b);
        }
    }
}

fn tev_color_op(half: u32, a: vec3f, b: vec3f, c: vec3f, d: vec3f) -> vec3f {
    let op = half & 15u;
    var v: vec3f;
    if (op <= 1u) {
        var m = mix(a, b, c);
        if (op == 1u) {
            m = -m;
        }
        v = ((m + d) + tev_bias(half)) * tev_scale(half);
    } else if (op == 14u) {
        v = select(vec3(0.0), c, round(a * 255.0) > round(b * 255.0)) + d;
    } else if (op == 15u) {
        v = select(vec3(0.0), c, round(a * 255.0) == round(b * 255.0)) + d;
    } else {
        v = select(vec3(0.0), c, tev_compare(op, a, b)) + d;
    }
    if ((half & 0x100u) != 0u) {
        return clamp(v, vec3f(0.0), vec3f(1.0));
    }
    return clamp(v, vec3f(-4.0), vec3f(4.0));
}

// Alpha compare operations 8..13 compare the stage's colour inputs a and b.
fn tev_alpha_op(half: u32, a: f32, b: f32, c: f32, d: f32, color_a: vec3f, color_b: vec3f) -> f32 {
    let op = half & 15u;
    var v: f32;
    if (op <= 1u) {
        var m = mix(a, b, c);
        if (op == 1u) {
            m = -m;
        }
        v = ((m + d) + tev_bias(half)) * tev_scale(half);
    } else if (op == 14u) {
        v = select(0.0, c, round(a * 255.0) > round(b * 255.0)) + d;
    } else if (op == 15u) {
        v = select(0.0, c, round(a * 255.0) == round(b * 255.0)) + d;
    } else {
        v = select(0.0, c, tev_compare(op, color_a, color_b)) + d;
    }
    if ((half & 0x100u) != 0u) {
        return clamp(v, 0.0, 1.0);
    }
    return clamp(v, -4.0, 4.0);
}

fn alpha_compare(comp: u32, alpha: u32, reference: u32) -> bool {
    switch (comp) {
        case 0u: {
            return false;
        }
        case 1u: {
            return alpha < reference;
        }
        case 2u: {
            return alpha == reference;
        }
        case 3u: {
            return alpha <= reference;
        }
        case 4u: {
            return alpha > reference;
        }
        case 5u: {
            return alpha != reference;
        }
        case 6u: {
            return alpha >= reference;
        }
        default: {
            return true;
        }
    }
}
%FRAG_OUTPUT_STRUCT%
@fragment
fn fs_main(in: VertexOutput) -> %FRAG_OUT_TYPE% {%FRAG_PRE%
    var regs = ubuf.tev_regs;
    var tc = array<vec2f, 8>(in.tex0.xy / in.tex0.z, in.tex1.xy / in.tex1.z, in.tex2.xy / in.tex2.z,
                             in.tex3.xy / in.tex3.z, in.tex4.xy / in.tex4.z, in.tex5.xy / in.tex5.z,
                             in.tex6.xy / in.tex6.z, in.tex7.xy / in.tex7.z);

    // Each indirect stage samples its map once; alpha, blue and green become
    // the S, T and U offsets in 0..255.
    var ind: array<vec3f, 4>;
    for (var k = 0u; k < min(ubuf.counts.z, 4u); k++) {
        let w = ubuf.ind_stages[k];
        if ((w & 0x10000u) == 0u) {
            continue;
        }
        let c = w & 15u;
        let m = (w >> 4u) & 15u;
        let scale = vec2f(pow2_neg((w >> 8u) & 15u), pow2_neg((w >> 12u) & 15u));
        let uv = tc[c] * ubuf.texcoord_scale[c].xy * scale / ubuf.tex_size_bias[m].xy;
        ind[k] = 255.0 * sample_map(m, uv, ubuf.tex_size_bias[m].z).abg;
    }

    let any_ind = (ubuf.flags.w & 1u) != 0u;
    var t_coord = vec2f(0.0);
    for (var i = 0u; i < min(ubuf.counts.x, 16u); i++) {
        let s = ubuf.stages[i];
        let map = (s.z >> 10u) & 15u;
        let coord = (s.z >> 14u) & 15u;
        var uv = vec2f(0.0);
        if (coord < 8u) {
            uv = tc[coord];
        }

        if ((s.w & 0x100000u) != 0u) {
            let kind = (s.w >> 9u) & 3u;
            let n = (s.w >> 11u) & 3u;
            var offset = vec2f(0.0);
            if (kind != 0u) {
                var v = ind_format(ind[s.w & 3u], (s.w >> 2u) & 3u);
                let bias = (s.w >> 4u) & 7u;
                if (bias != 0u) {
                    let sel = vec3f(f32(bias & 1u), f32((bias >> 1u) & 1u), f32((bias >> 2u) & 1u));
                    v = v + sel * select(1.0, -128.0, ((s.w >> 2u) & 3u) == 0u);
                }
                if (kind == 1u) {
                    let c0 = ubuf.ind_mtx[n][0];
                    let c1 = ubuf.ind_mtx[n][1];
                    offset = vec2f(dot(vec3f(c0.xz, c1.x), v), dot(vec3f(c0.yw, c1.y), v)) * c1.z;
                } else {
                    let sel = select(v.y, v.x, kind == 2u);
                    offset = tc[coord] * ubuf.texcoord_scale[coord].xy * sel * ubuf.ind_mtx[n][1][2] / 256.0;
                }
            }
            let plain = (s.w & 0x800000u) != 0u;
            var contributes = kind != 0u;
            var result = offset;
            if ((s.w & 0x400000u) != 0u) {
                var base = tc[coord];
                if (!plain) {
                    base = base * ubuf.texcoord_scale[coord].xy;
                }
                base = vec2f(ind_wrap(base.x, (s.w >> 13u) & 7u), ind_wrap(base.y, (s.w >> 16u) & 7u));
                result = base;
                if (kind != 0u) {
                    result = base + offset;
                }
                contributes = true;
            }
            if (any_ind) {
                if (contributes) {
                    if ((s.w & 0x80000u) != 0u) {
                        t_coord += result;
                    } else {
                        t_coord = result;
                    }
                }
                if ((s.w & 0x1000000u) != 0u) {
                    uv = t_coord;
                    if (!plain) {
                        uv = t_coord / ubuf.tex_size_bias[map].xy;
                    }
                }
            }
        }

        var tex = vec4f(1.0);
        if ((s.z & 0x2000000u) != 0u) {
            tex = swap(sample_map(map, uv, ubuf.tex_size_bias[map].z), (s.z >> 18u) & 3u);
        }

        var bump = 0.0;
        if ((s.w & 0x2000000u) != 0u) {
            let masks = array<u32, 4>(0xF8u, 0xE0u, 0xF0u, 0xF8u);
            bump = f32(u32(ind[s.w & 3u][(s.w >> 26u) & 3u]) & masks[(s.w >> 2u) & 3u]) / 255.0;
        }
        var ras = vec4f(0.0);
        switch ((s.z >> 22u) & 7u) {
            case 0u: {
                ras = swap(in.cc0, (s.z >> 20u) & 3u);
            }
            case 1u: {
                ras = swap(in.cc1, (s.z >> 20u) & 3u);
            }
            case 3u: {
                ras = vec4f(bump);
            }
            case 4u: {
                ras = vec4f(bump * (255.0 / 248.0));
            }
            default: {}
        }

        let color_half = s.y & 0xFFFFu;
        let alpha_half = s.y >> 16u;
        let kc = konst_color(s.z & 31u);
        let ka = konst_alpha((s.z >> 5u) & 31u);
        let ca = wrap_color(color_input(s.x & 15u, regs, tex, ras, kc), color_half, 0u);
        let cb = wrap_color(color_input((s.x >> 4u) & 15u, regs, tex, ras, kc), color_half, 1u);
        let cc = wrap_color(color_input((s.x >> 8u) & 15u, regs, tex, ras, kc), color_half, 2u);
        let cd = color_input((s.x >> 12u) & 15u, regs, tex, ras, kc);
        let aa = wrap_alpha(alpha_input((s.x >> 16u) & 7u, regs, tex, ras, ka), alpha_half, 0u);
        let ab = wrap_alpha(alpha_input((s.x >> 19u) & 7u, regs, tex, ras, ka), alpha_half, 1u);
        let ac = wrap_alpha(alpha_input((s.x >> 22u) & 7u, regs, tex, ras, ka), alpha_half, 2u);
        let ad = alpha_input((s.x >> 25u) & 7u, regs, tex, ras, ka);
        let color_reg = (color_half >> 9u) & 3u;
        regs[color_reg] = vec4f(tev_color_op(color_half, ca, cb, cc, cd), regs[color_reg].a);
        regs[(alpha_half >> 9u) & 3u].a = tev_alpha_op(alpha_half, aa, ab, ac, ad, ca, cb);
    }

    var prev = regs[0];
    let last_color = (ubuf.flags.w >> 3u) & 3u;
    let last_alpha = (ubuf.flags.w >> 5u) & 3u;
    if (last_color != 0u) {
        prev = vec4f(regs[last_color].rgb, prev.a);
    }
    if (last_alpha != 0u) {
        prev.a = regs[last_alpha].a;
    }

    let fog_type = ubuf.flags.y & 15u;
    if (fog_type != 0u) {
        let fog_depth = %FOG_DEPTH%;
        var fog_base: f32;
        if ((fog_type & 8u) != 0u) {
            fog_base = ubuf.fog.a * fog_depth;
        } else {
            fog_base = ubuf.fog.a / (ubuf.fog.b - fog_depth);
        }
        if ((ubuf.flags.y & 16u) != 0u) {
            fog_base *= bitcast<f32>(abuf[imm.fog_range_base + u32(in.pos.x)]);
        }
        let fog_f = clamp(fog_base - ubuf.fog.c, 0.0, 1.0);
        var fog_z = fog_f;
        switch (fog_type & 7u) {
            case 4u: {
                fog_z = 1.0 - exp2(-8.0 * fog_f);
            }
            case 5u: {
                fog_z = 1.0 - exp2(-8.0 * fog_f * fog_f);
            }
            case 6u: {
                fog_z = exp2(-8.0 * (1.0 - fog_f));
            }
            case 7u: {
                let reversed = 1.0 - fog_f;
                fog_z = exp2(-8.0 * reversed * reversed);
            }
            default: {}
        }
        prev = vec4f(mix(prev.rgb, ubuf.fog.color.rgb, clamp(fog_z, 0.0, 1.0)), prev.a);
    }

    if ((ubuf.flags.w & 2u) != 0u) {
        prev = vec4f(tev_overflow_vec3f(prev.rgb), prev.a);
    }
    if ((ubuf.flags.w & 4u) != 0u) {
        prev.a = tev_overflow_f32(prev.a);
    }

    let test = ubuf.flags.x;
    if ((test & 7u) != 7u || ((test >> 5u) & 7u) != 7u) {
        let alpha = u32(round(clamp(prev.a, 0.0, 1.0) * 255.0));
        let p0 = alpha_compare(test & 7u, alpha, (test >> 8u) & 0xFFu);
        let p1 = alpha_compare((test >> 5u) & 7u, alpha, (test >> 16u) & 0xFFu);
        var passes = p0 == p1;
        switch ((test >> 3u) & 3u) {
            case 0u: {
                passes = p0 && p1;
            }
            case 1u: {
                passes = p0 || p1;
            }
            case 2u: {
                passes = p0 != p1;
            }
            default: {}
        }
        if (!passes) {
            discard;
        }
    }%DST_ALPHA%%FRAG_RETURN%
}
)";

// Here vertex_index is already the number of the vertex record, so nothing is expanded. The vector
// stands left of each matrix: a vec4f times a mat3x4f gives a vec3f of dot products with its
// columns, so each column holds one row of the transform, and swapping the operands would not
// type-check. A matrix byte in the vertex counts rows, so load_pnmtx turns 6 into slot 2, while
// imm.current_pnmtx is used undivided. The same slot later indexes nrm_mtx, which has only ten
// entries. out.pos must stay undivided by w, since the depth remap that follows compares z with w.
const std::string_view kUberTrianglesPre = R"(
    let in_vidx = vidx;
    let in_pos = load_pos(in_vidx);
    let in_pnmtxidx = load_pnmtx(in_vidx);
    let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[in_pnmtxidx];
    out.pos = vec4f(mv_pos, 1.0) * ubuf.proj;)";

// Each instance draws one segment as a quad of four corners; widths are in
// logical pixels, scaled by the smaller axis of the render-to-logical ratio.
const std::string_view kUberLinesPre = R"(
    let vidx_a = iidx * {}u;
    let vidx_b = vidx_a + 1u;
    let use_b = vidx >= 2u;
    let pos_a = load_pos(vidx_a);
    let pos_b = load_pos(vidx_b);
    let pnmtxidx_a = load_pnmtx(vidx_a);
    let pnmtxidx_b = load_pnmtx(vidx_b);
    let mv_pos_a = vec4f(pos_a, 1.0) * ubuf.postex_mtx[pnmtxidx_a];
    let mv_pos_b = vec4f(pos_b, 1.0) * ubuf.postex_mtx[pnmtxidx_b];
    let in_vidx = select(vidx_a, vidx_b, use_b);
    let in_pos = select(pos_a, pos_b, use_b);
    let in_pnmtxidx = select(pnmtxidx_a, pnmtxidx_b, use_b);
    let mv_pos = select(mv_pos_a, mv_pos_b, use_b);
    let clip_a = vec4f(mv_pos_a, 1.0) * ubuf.proj;
    let clip_b = vec4f(mv_pos_b, 1.0) * ubuf.proj;
    let ndc_a = clip_a.xy / clip_a.w;
    let ndc_b = clip_b.xy / clip_b.w;
    let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0));
    let delta_px = (ndc_b - ndc_a) / 2.0 * ubuf.render_viewport_size;
    var dir_px = vec2f(1.0, 0.0);
    if (dot(delta_px, delta_px) > 1e-10) {{
        dir_px = normalize(delta_px);
    }}
    let perp_px = vec2f(-dir_px.y, dir_px.x);
    let line_width = ubuf.line.x * min(viewport_scale.x, viewport_scale.y);
    let offset_px = perp_px * (line_width / 2.0) * select(-1.0, 1.0, (vidx & 1u) != 0u);
    let offset_ndc = (offset_px * 2.0) / ubuf.render_viewport_size;
    let clip_base = select(clip_a, clip_b, use_b);
    out.pos = vec4f(clip_base.xy + offset_ndc * clip_base.w, clip_base.zw);)";

const std::string_view kUberPointsPre = R"(
    let in_vidx = iidx;
    let in_pos = load_pos(in_vidx);
    let in_pnmtxidx = load_pnmtx(in_vidx);
    let mv_pos = vec4f(in_pos, 1.0) * ubuf.postex_mtx[in_pnmtxidx];
    let clip = vec4f(mv_pos, 1.0) * ubuf.proj;
    let viewport_scale = ubuf.render_viewport_size / max(ubuf.logical_viewport_size, vec2f(1.0));
    let point_size = ubuf.line.x * min(viewport_scale.x, viewport_scale.y);
    let x_sign = select(-1.0, 1.0, (vidx & 1u) != 0u);
    let y_sign = select(-1.0, 1.0, vidx >= 2u);
    let offset_px = vec2f(x_sign, y_sign) * point_size / 2.0;
    let offset_ndc = (offset_px * 2.0) / ubuf.render_viewport_size;
    out.pos = vec4f(clip.xy + offset_ndc * clip.w, clip.zw);)";

// Runs inside the generator loop, after the post matrix, so that matrix does not transform the
// offset, and before p is stored in tc_proj, so an emboss generator based on this coordinate
// inherits the shift. The mask travels in a float slot, hence the bitcast: bits 101 shift
// generators 0 and 2 only. Odd corners are those the line prelude moves to the positive side of
// the segment, so x changes across the width and y is left alone. The braces are single here,
// unlike the doubled ones in the line prelude, so this text must not pass through the same kind of
// formatting.
const std::string_view kUberLineTexOffset = R"(
        if ((bitcast<u32>(ubuf.line.w) & (1u << i)) != 0u) {
            if ((vidx & 1u) != 0u) {
                p.x += ubuf.line.z;
            }
        })";

// The tests on vidx must match the corner numbering of the point prelude: the x offset goes to
// corners 1 and 3, the y offset to corners 2 and 3. A point has one coordinate for all four
// corners, so without this the whole quad would sample a single texel position. For a generator
// giving (0, 0) and an offset of 1, the corners get (0, 0), (1, 0), (0, 1) and (1, 1), which
// spreads the full map over the point. The offset is added before the fragment stage divides by z,
// so for a kind 0 generator its effect is line.z / p.z.
const std::string_view kUberPointTexOffset = R"(
        if ((bitcast<u32>(ubuf.line.w) & (1u << i)) != 0u) {
            if ((vidx & 1u) != 0u) {
                p.x += ubuf.line.z;
            }
            if (vidx >= 2u) {
                p.y += ubuf.line.z;
            }
        })";

}  // namespace lumen::gx::detail
