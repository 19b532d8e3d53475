// A warm start of the pipeline cache: a pipeline_cache.db that remembers
// 5,000 GX configurations is opened, checked, pruned and read back, every
// row is validated and remembered (with its uber key when the uber shaders
// are on) and queued for compiling. The compiles themselves are left out: a
// stand-in builder answers for the device. Also the database's share alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lumen/config.h"
#include "lumen/draw/draw_submission.h"
#include "lumen/draw/gx_pipeline.h"
#include "lumen/draw/pipeline_config.h"
#include "lumen/gpu/pipeline_cache_db.h"
#include "lumen/gx/gx_state.h"

namespace {

namespace gfx = lumen::gfx;
namespace gx = lumen::gx;

constexpr int kRows = 5000;

gfx::CompiledPipeline stand_in(const gfx::PipelineConfigVariant&, const gfx::RenderTargetLayout&)
{
    return {};
}

// A cache folder of its own holding the remembered configurations: lit,
// coloured, textured draws, told apart by their alpha-test references.
class WarmCache {
public:
    WarmCache()
    {
        m_dir = std::filesystem::temp_directory_path() / ("lumen-pipeline-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_text = m_dir.string();
        lumen::g_config.cache_path = m_text.c_str();
        lumen::g_config.base_path = m_text.c_str();
        lumen::g_config.log_level = LUMEN_LOG_WARNING;

        gx::g_gxState = gx::GXState();
        for (u32 attr : {GX_VA_POS, GX_VA_NRM, GX_VA_CLR0, GX_VA_TEX0})
            gx::g_gxState.vtxDesc[attr] = GX_DIRECT;
        gx::PipelineConfig config;
        gx::populate_pipeline_config(config, GX_TRIANGLES, 0);
        gx::normalize_pipeline_config(config);
        gfx::prepare_pipeline_cache_db();
        gfx::start_pipeline_cache_writer();
        for (int i = 0; i < kRows; ++i) {
            config.shaderConfig.alphaCompare.ref0 = static_cast<u32>(i % 256);
            config.shaderConfig.alphaCompare.ref1 = static_cast<u32>(i / 256);
            gfx::remember_pipeline_config(gfx::PipelineConfigVariant{config}, stand_in, static_cast<u32>(i), true);
        }
        gfx::shutdown_pipeline_cache();
        gfx::set_stored_gx_handler(gfx::stored_gx_configs, stand_in);
    }
    ~WarmCache()
    {
        gfx::set_stored_gx_handler(nullptr, nullptr);
        std::filesystem::remove_all(m_dir);
    }

private:
    std::filesystem::path m_dir;
    std::string m_text;
};

WarmCache& warm_cache()
{
    static WarmCache s_cache;
    return s_cache;
}

void BM_WarmStart(benchmark::State& state)
{
    warm_cache();
    gx::g_uberMode = static_cast<u8>(state.range(0));
    size_t queued = 0;
    for (auto _ : state) {
        gfx::detail::initialize_pipeline_cache(0);
        state.PauseTiming();
        queued = gfx::detail::queued_pipeline_ids().size();
        gfx::shutdown_pipeline_cache();
        state.ResumeTiming();
    }
    gx::g_uberMode = 0;
    state.counters["queued"] = static_cast<double>(queued);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WarmStart)->Arg(0)->Arg(1)->ArgName("uber")->Unit(benchmark::kMillisecond);

// Open, check and prune the file and read the rows, nothing more.
void BM_WarmStartDatabaseOnly(benchmark::State& state)
{
    warm_cache();
    size_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        gfx::prepare_pipeline_cache_db();
        gfx::prune_pipeline_cache_db();
        gfx::load_pipeline_cache_entries(gfx::ShaderType::GX, gx::kShaderConfigVersion,
                                         [&](std::span<const u8>, u32) { ++rows; });
        gfx::close_pipeline_cache_db();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WarmStartDatabaseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
