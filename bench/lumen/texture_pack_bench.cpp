// Loading a texture pack of 500 files (half BC1 DDS files with their mip
// chain, half PNG files, in ten folders): the walk, the sort and the
// registrations alone, and with every DDS file's thumbnail decoded by the
// loader threads.
#include <benchmark/benchmark.h>

#include "lumen/config.h"
#include "lumen/texture/replacement/replacement_directory.h"
#include "lumen/texture/replacement/replacement_loader.h"
#include "lumen/texture/replacement/replacement_name.h"
#include "lumen/texture/texture_backend.h"
#include "tests/lumen/texture/pack_files.h"

namespace {

using namespace lumen;
namespace hooks = gfx::texture_replacement::testing;

// Writes a pack of 500 small texture files to a scratch folder once, then times loading that
// folder into replacement registrations. Both benchmarks share the pack and remove their
// registrations with the timer paused, so each iteration registers everything anew. They differ in
// the loader threads: paused for the first, running for the second, which also waits for the DDS
// files to complete.
constexpr u32 kFiles = 500;

class Pack {
public:
    Pack()
    {
        g_config.log_level = LUMEN_LOG_WARNING;
        gfx::TextureBackend backend;
        backend.bcTextures = true;
        gfx::set_texture_backend(backend);

        u64 blocks = 0;
        // Eight levels reach 1 by 1. In 4 by 4 blocks they take 1024 + 256 + 64 + 16 + 4 + 1 + 1 +
        // 1 = 1367, as a level smaller than a block still fills one.
        for (u32 level = 0; level < 8; ++level)
            blocks += test::blocks_of(128 >> level, 128 >> level);
        const test::Bytes dds =
            test::dds_file(test::dds_fields(128, 128, 8, "DXT1"), test::repeat(test::bc1_block(0xF800), blocks));
        const test::Bytes png = test::png_rgba(64, 64, {10, 20, 30, 255});
        for (u32 i = 0; i < kFiles; ++i) {
            // 0x1000 is even, so the hash is odd exactly when i is. The thumbnail benchmark relies
            // on this to pick out the DDS files.
            const texture::TextureSourceKey key{0x1000 + i, 0, 128, 128, 14, false};
            std::string name = gfx::texture_replacement::build_texture_replacement_name(key);
            // The built name must end in a four-character extension for the PNG swap below to
            // replace just that.
            const bool isPng = i % 2 == 1;
            if (isPng)
                name.replace(name.size() - 4, 4, ".png");
            test::write_bytes(m_folder.path() / ("folder" + std::to_string(i % 10)) / name, isPng ? png : dds);
        }
    }
    const std::filesystem::path& path() const { return m_folder.path(); }

private:
    test::ScratchFolder m_folder;
};

const Pack& pack()
{
    // Built on first use and kept until exit, so the repeated calls the library makes to size a
    // run don't write the files again.
    static const Pack s_pack;
    return s_pack;
}

void BM_LoadPackDirectory(benchmark::State& state)
{
    const Pack& p = pack();
    hooks::set_workers_paused(true);
    for (auto _ : state) {
        const texture::ReplacementGroup group = texture::load_replacement_directory(p.path(), {});
        if (group.size() != kFiles)
            state.SkipWithError("not every file was registered");
        state.PauseTiming();
        texture::unregister_replacements(group);
        state.ResumeTiming();
    }
    gfx::texture_replacement::shutdown();
    state.counters["files/s"] = benchmark::Counter(double(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadPackDirectory)->Unit(benchmark::kMillisecond);

void BM_LoadPackWithThumbnails(benchmark::State& state)
{
    const Pack& p = pack();
    hooks::set_workers_paused(false);
    for (auto _ : state) {
        const texture::ReplacementGroup group = texture::load_replacement_directory(p.path(), {});
        // The even keys are the DDS files.
        for (const texture::ReplacementRegistration& r : group) {
            const u64 hash = std::get<texture::TextureSourceKey>(r.key).hash;
            if (hash % 2 == 0 && !hooks::wait_for_completions(r.id, 1, 10000))
                state.SkipWithError("a thumbnail did not finish");
        }
        state.PauseTiming();
        texture::unregister_replacements(group);
        gfx::texture_replacement::process_streaming();
        state.ResumeTiming();
    }
    gfx::texture_replacement::shutdown();
    state.counters["files/s"] = benchmark::Counter(double(state.iterations()) * kFiles, benchmark::Counter::kIsRate);
}
// Wall time is used because the decoding happens on loader threads, which the main thread's CPU
// time leaves out.
BENCHMARK(BM_LoadPackWithThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
