#include "lumen/shader/wgsl_library.h"

namespace lumen::gx {

// Byte k of a storage word is bits 8k..8k+7; `le` says whether the data are
// little-endian (true) or the console's big-endian (false).
const std::string_view kWgslLibrary = R"(fn bswap32(v: u32, le: bool) -> u32 {
    if (le) {
        return v;
    }
    return (v << 24u) | ((v & 0xFF00u) << 8u) | ((v >> 8u) & 0xFF00u) | (v >> 24u);
}

fn bswap16(v: u32, le: bool) -> u32 {
    if (le) {
        return v;
    }
    return ((v & 0xFFu) << 8u) | ((v >> 8u) & 0xFFu);
}

// Every load goes through this bound check, which routine reads never need:
// without it some drivers' storage-buffer optimisations corrupt vertices.
fn load_word(p: ptr<storage, array<u32>>, word_idx: u32) -> u32 {
    if (word_idx >= arrayLength(p)) {
        return 0u;
    }
    return (*p)[word_idx];
}

fn load_u8(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    return (load_word(p, byte_off >> 2u) >> ((byte_off & 3u) * 8u)) & 0xFFu;
}

fn load_u32_raw(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    let word = byte_off >> 2u;
    let shift = (byte_off & 3u) * 8u;
    let lo = load_word(p, word);
    if (shift == 0u) {
        return lo;
    }
    return (lo >> shift) | (load_word(p, word + 1u) << (32u - shift));
}

fn load_u16(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return bswap16(load_u32_raw(p, byte_off) & 0xFFFFu, le);
}

fn load_u24(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    let v = load_u32_raw(p, byte_off) & 0xFFFFFFu;
    if (le) {
        return v;
    }
    return ((v & 0xFFu) << 16u) | (v & 0xFF00u) | (v >> 16u);
}

fn load_u32(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return bswap32(load_u32_raw(p, byte_off), le);
}

fn load_f32(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return bitcast<f32>(load_u32(p, byte_off, le));
}

fn raw_fetch_u8_1(p: ptr<storage, array<u32>>, byte_off: u32) -> u32 {
    return load_u8(p, byte_off);
}

fn raw_fetch_u8_2(p: ptr<storage, array<u32>>, byte_off: u32) -> vec2u {
    return vec2u(load_u8(p, byte_off), load_u8(p, byte_off + 1u));
}

fn raw_fetch_u8_3(p: ptr<storage, array<u32>>, byte_off: u32) -> vec3u {
    return vec3u(load_u8(p, byte_off), load_u8(p, byte_off + 1u), load_u8(p, byte_off + 2u));
}

fn raw_fetch_u8_4(p: ptr<storage, array<u32>>, byte_off: u32) -> vec4u {
    return vec4u(load_u8(p, byte_off), load_u8(p, byte_off + 1u), load_u8(p, byte_off + 2u),
                 load_u8(p, byte_off + 3u));
}

fn raw_fetch_u16_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> u32 {
    return load_u16(p, byte_off, le);
}

fn raw_fetch_u16_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2u {
    return vec2u(load_u16(p, byte_off, le), load_u16(p, byte_off + 2u, le));
}

fn raw_fetch_u16_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3u {
    return vec3u(load_u16(p, byte_off, le), load_u16(p, byte_off + 2u, le), load_u16(p, byte_off + 4u, le));
}

fn raw_fetch_u16_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4u {
    return vec4u(load_u16(p, byte_off, le), load_u16(p, byte_off + 2u, le), load_u16(p, byte_off + 4u, le),
                 load_u16(p, byte_off + 6u, le));
}

fn raw_fetch_f32_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return load_f32(p, byte_off, le);
}

fn raw_fetch_f32_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2f {
    return vec2f(load_f32(p, byte_off, le), load_f32(p, byte_off + 4u, le));
}

fn raw_fetch_f32_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3f {
    return vec3f(load_f32(p, byte_off, le), load_f32(p, byte_off + 4u, le), load_f32(p, byte_off + 8u, le));
}

fn raw_fetch_f32_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(load_f32(p, byte_off, le), load_f32(p, byte_off + 4u, le), load_f32(p, byte_off + 8u, le),
                 load_f32(p, byte_off + 12u, le));
}

// Fixed-point components carry `frac` fraction bits; a power of two scales
// exactly.
fn frac_scale(frac: u32) -> f32 {
    return ldexp(1.0, -i32(frac));
}

fn sext8(v: u32) -> i32 {
    return bitcast<i32>(v << 24u) >> 24u;
}

fn sext16(v: u32) -> i32 {
    return bitcast<i32>(v << 16u) >> 16u;
}

fn fetch_u8_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return f32(raw_fetch_u8_1(p, byte_off)) * frac_scale(frac);
}

fn fetch_u8_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    return vec2f(raw_fetch_u8_2(p, byte_off)) * frac_scale(frac);
}

fn fetch_u8_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    return vec3f(raw_fetch_u8_3(p, byte_off)) * frac_scale(frac);
}

fn fetch_u8_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    return vec4f(raw_fetch_u8_4(p, byte_off)) * frac_scale(frac);
}

fn fetch_s8_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return f32(sext8(raw_fetch_u8_1(p, byte_off))) * frac_scale(frac);
}

fn fetch_s8_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    let v = raw_fetch_u8_2(p, byte_off);
    return vec2f(vec2i(sext8(v.x), sext8(v.y))) * frac_scale(frac);
}

fn fetch_s8_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    let v = raw_fetch_u8_3(p, byte_off);
    return vec3f(vec3i(sext8(v.x), sext8(v.y), sext8(v.z))) * frac_scale(frac);
}

fn fetch_s8_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    let v = raw_fetch_u8_4(p, byte_off);
    return vec4f(vec4i(sext8(v.x), sext8(v.y), sext8(v.z), sext8(v.w))) * frac_scale(frac);
}

fn fetch_u16_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return f32(raw_fetch_u16_1(p, byte_off, le)) * frac_scale(frac);
}

fn fetch_u16_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    return vec2f(raw_fetch_u16_2(p, byte_off, le)) * frac_scale(frac);
}

fn fetch_u16_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    return vec3f(raw_fetch_u16_3(p, byte_off, le)) * frac_scale(frac);
}

fn fetch_u16_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    return vec4f(raw_fetch_u16_4(p, byte_off, le)) * frac_scale(frac);
}

fn fetch_s16_1(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> f32 {
    return f32(sext16(raw_fetch_u16_1(p, byte_off, le))) * frac_scale(frac);
}

fn fetch_s16_2(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec2f {
    let v = raw_fetch_u16_2(p, byte_off, le);
    return vec2f(vec2i(sext16(v.x), sext16(v.y))) * frac_scale(frac);
}

fn fetch_s16_3(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec3f {
    let v = raw_fetch_u16_3(p, byte_off, le);
    return vec3f(vec3i(sext16(v.x), sext16(v.y), sext16(v.z))) * frac_scale(frac);
}

fn fetch_s16_4(p: ptr<storage, array<u32>>, byte_off: u32, frac: u32, le: bool) -> vec4f {
    let v = raw_fetch_u16_4(p, byte_off, le);
    return vec4f(vec4i(sext16(v.x), sext16(v.y), sext16(v.z), sext16(v.w))) * frac_scale(frac);
}

fn fetch_f32_1(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> f32 {
    return raw_fetch_f32_1(p, byte_off, le);
}

fn fetch_f32_2(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec2f {
    return raw_fetch_f32_2(p, byte_off, le);
}

fn fetch_f32_3(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec3f {
    return raw_fetch_f32_3(p, byte_off, le);
}

fn fetch_f32_4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return raw_fetch_f32_4(p, byte_off, le);
}

fn fetch_rgb565(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u16(p, byte_off, le);
    return vec4f(f32((v >> 11u) & 31u) / 31.0, f32((v >> 5u) & 63u) / 63.0, f32(v & 31u) / 31.0, 1.0);
}

fn fetch_rgb8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(vec3f(raw_fetch_u8_3(p, byte_off)) / 255.0, 1.0);
}

fn fetch_rgbx8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(vec3f(raw_fetch_u8_3(p, byte_off)) / 255.0, 1.0);
}

fn fetch_rgba4(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u16(p, byte_off, le);
    return vec4f(f32((v >> 12u) & 15u), f32((v >> 8u) & 15u), f32((v >> 4u) & 15u), f32(v & 15u)) / 15.0;
}

fn fetch_rgba6(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    let v = load_u24(p, byte_off, le);
    return vec4f(f32((v >> 18u) & 63u), f32((v >> 12u) & 63u), f32((v >> 6u) & 63u), f32(v & 63u)) / 63.0;
}

fn fetch_rgba8(p: ptr<storage, array<u32>>, byte_off: u32, le: bool) -> vec4f {
    return vec4f(raw_fetch_u8_4(p, byte_off)) / 255.0;
}

// The console keeps TEV inputs in eight bits: an unclamped result read back
// wraps around 256, in units of 1/255, keeping its fraction.
fn tev_overflow_f32(in: f32) -> f32 {
    let b = in * 255.0;
    return (b - floor(b / 256.0) * 256.0) / 255.0;
}

fn tev_overflow_vec3f(in: vec3f) -> vec3f {
    let b = in * 255.0;
    return (b - floor(b / 256.0) * 256.0) / 255.0;
}

fn tev_overflow_vec4f(in: vec4f) -> vec4f {
    let b = in * 255.0;
    return (b - floor(b / 256.0) * 256.0) / 255.0;
}
)";

}  // namespace lumen::gx
