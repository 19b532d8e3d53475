// CPU conversion of large console textures, in source bytes per second: the
// cost a content-cache miss pays before its upload.
#include <benchmark/benchmark.h>

#include <vector>

#include "lumen/texture/texture_convert.h"

namespace {

// Converts one 1024 by 1024 image per iteration, in CMPR or RGBA8, from pseudo-random source bytes
// that a fixed seed makes identical on each run and that are built before the timed loop.
constexpr u32 kSize = 1024;

std::vector<u8> noise(u64 size)
{
    std::vector<u8> bytes(size);
    u32 seed = 12345;
    for (u8& b : bytes) {
        seed = seed * 1664525 + 1013904223;
        // The top byte is taken because the lowest bit of this generator merely alternates.
        b = u8(seed >> 24);
    }
    return bytes;
}

void decode(benchmark::State& state, u32 format)
{
    const std::vector<u8> source = noise(lumen::gx::texture::texture_source_size(format, kSize, kSize, 1));
    for (auto _ : state) {
        lumen::gfx::ConvertedTexture t = lumen::gfx::convert_texture(format, kSize, kSize, 1, source);
        benchmark::DoNotOptimize(t.data.data());
    }
    // Source size differs by format: at 4 bits a texel CMPR reads 512 KiB per iteration, at 32
    // bits RGBA8 reads 4 MiB.
    state.SetBytesProcessed(state.iterations() * source.size());
    state.counters["texels/s"] = benchmark::Counter(double(state.iterations()) * kSize * kSize,
                                                    benchmark::Counter::kIsRate);
}

void BM_DecodeCmpr1024(benchmark::State& state)
{
    decode(state, GX_TF_CMPR);
}
BENCHMARK(BM_DecodeCmpr1024)->Unit(benchmark::kMillisecond);

void BM_DecodeRgba8_1024(benchmark::State& state)
{
    decode(state, GX_TF_RGBA8);
}
BENCHMARK(BM_DecodeRgba8_1024)->Unit(benchmark::kMillisecond);

}  // namespace
