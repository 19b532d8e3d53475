// The cost of a specialised GX shader: generating its WGSL, Dawn's parse and
// validation of the module, and a whole render pipeline compiled by the CPU
// Vulkan driver; and the per-draw shader info and uniform block. The
// configuration is a typical lit, textured, fogged object draw.
#include <benchmark/benchmark.h>

#include "lumen/shader/shader.h"
#include "lumen/shader/shader_info.h"
#include "lumen/shader/uniform.h"
#include "tests/lumen/shader/configs.h"
#include "tests/lumen/shader/shader_gpu.h"

namespace {

using namespace lumen::gx;
using lumen::test::direct_attr;
using lumen::test::tev_stage;

// Position matrix index, s16 position, s8 normal, RGBA8 colour and an s16
// texture coordinate; two textured stages over a lit channel, linear fog and
// an alpha test.
ShaderConfig object_config()
{
    ShaderConfig c;
    c.attrs[GX_VA_PNMTXIDX] = direct_attr(1, GX_U8, 0);
    c.attrs[GX_VA_POS] = direct_attr(3, GX_S16, 1, 4);
    c.attrs[GX_VA_NRM] = direct_attr(3, GX_S8, 7, 6);
    c.attrs[GX_VA_CLR0] = direct_attr(1, GX_RGBA8, 10);
    c.attrs[GX_VA_TEX0] = direct_attr(2, GX_S16, 14, 10);
    c.vertexStride = 18;
    c.numTevStages = 2;
    c.tevStages[0] = tev_stage({15, 8, 10, 15}, {7, 4, 5, 7});
    c.tevStages[0].texMap = 0;
    c.tevStages[0].texCoord = 0;
    c.tevStages[0].channel = GX_COLOR0A0;
    c.tevStages[1] = tev_stage({15, 0, 8, 14}, {7, 7, 7, 0});
    c.tevStages[1].texMap = 1;
    c.tevStages[1].texCoord = 0;
    c.tevStages[1].kcSel = 12;
    c.colorChannels[0] = {1, 0, 2, 1, 1};
    c.colorChannels[2].matSrc = 1;
    c.texGens[0].src = 4;
    c.fogType = 2;
    c.alphaCompare = {6, 16, 0, 7, 0};
    return c;
}

void BM_ShaderSource(benchmark::State& state)
{
    const ShaderConfig config = object_config();
    for (auto _ : state)
        benchmark::DoNotOptimize(build_shader_source(config, DstAlphaMode::Plain, kNoNormalLocation));
}
BENCHMARK(BM_ShaderSource);

void BM_ShaderModule(benchmark::State& state)
{
    const CpuGpu gpu = lumen::test::makeShaderGpu();
    if (!gpu) {
        state.SkipWithError(gpu.error.c_str());
        return;
    }
    const lumen::test::RendererDevice renderer(gpu);
    const ShaderConfig config = object_config();
    for (auto _ : state)
        benchmark::DoNotOptimize(build_shader(config, lumen::test::makeLayout(kNoNormalLocation), DstAlphaMode::Plain));
}
BENCHMARK(BM_ShaderModule)->Unit(benchmark::kMillisecond);

void BM_ShaderPipeline(benchmark::State& state)
{
    const CpuGpu gpu = lumen::test::makeShaderGpu();
    if (!gpu) {
        state.SkipWithError(gpu.error.c_str());
        return;
    }
    const lumen::test::RendererDevice renderer(gpu);
    const ShaderConfig config = object_config();
    const lumen::test::GxLayout layout =
        lumen::test::makeGxLayout(gpu.device, build_shader_info(config).uniformSize);
    for (auto _ : state) {
        const wgpu::ShaderModule module = build_shader(config, lumen::test::makeLayout(kNoNormalLocation), DstAlphaMode::Plain);
        benchmark::DoNotOptimize(lumen::test::makeGxPipeline(gpu.device, layout.pipeline, module,
                                                             DstAlphaMode::Plain, kNoNormalLocation, false));
    }
}
BENCHMARK(BM_ShaderPipeline)->Unit(benchmark::kMillisecond);

void BM_ShaderInfo(benchmark::State& state)
{
    const ShaderConfig config = object_config();
    for (auto _ : state)
        benchmark::DoNotOptimize(build_shader_info(config));
}
BENCHMARK(BM_ShaderInfo);

void BM_UniformBlock(benchmark::State& state)
{
    const ShaderConfig config = object_config();
    lumen::test::sync_channels(config);
    const ShaderInfo info = build_shader_info(config);
    for (auto _ : state)
        benchmark::DoNotOptimize(build_uniform_block(info).data());
}
BENCHMARK(BM_UniformBlock);

}  // namespace
