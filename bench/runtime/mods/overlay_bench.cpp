// The cost the file-mod overlay adds to the game's disc reads: 32 KiB reads
// of an in-memory disc straight from the image, through an overlay that
// replaces nothing, and of a replaced file from the region at 0x60000000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "runtime/input/settings.h"
#include "runtime/mods/file_mods.h"
#include "runtime/mods/mod_list.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/memory_image.h"

namespace {

// Times repeated 32 KiB reads by four routes: the bare image, the overlay with no mod, the overlay
// with a mod on some other file, and the replaced file itself. Setup builds the disc and, if
// asked, a mod folder, then starts the overlay; each benchmark makes its own before the loop. The
// first three read the start of one disc file again and again, so their differences show the
// overlay's cost, while the last walks through the mod's file.
constexpr u32 kRead = 0x8000;

struct Setup {
    fixtures::TempDir dir;
    fixtures::Disc disc;
    Setup(bool withMod)
    {
        fixtures::DiscPlan plan;
        plan.files = {{.path = "stage/map.bin", .bytes = fixtures::pattern(4 << 20, 1)},
                      {.path = "audio/track.adp", .bytes = fixtures::pattern(64, 2)}};
        disc = fixtures::buildDisc(plan);
        if (withMod) {
            std::filesystem::create_directories(dir.path() + "/m/audio");
            // The mod's track is 4 MiB where the disc's is 64 bytes, so it couldn't fit in the
            // original's place.
            fixtures::writeFile(dir.path() + "/m/audio/track.adp", fixtures::pattern(4 << 20, 3));
        }
        setenv("QX_MODS_DIR", dir.path().c_str(), 1);
        rt::settings::get().mods_off.clear();
        rt::filemods::init();
        // Each run's image may lie where the last one did.
        rt::filemods::invalidateOverlays();
    }
};

void Image(benchmark::State& state)
{
    Setup setup(false);
    // Setup is declared before the image, so the disc bytes outlive it.
    fixtures::MemoryImage image(setup.disc.bytes);
    std::vector<u8> out(kRead);
    const u32 at = setup.disc.files.at("stage/map.bin").first;
    for (auto _ : state)
        benchmark::DoNotOptimize(image.read(at, out.data(), kRead));
    state.SetBytesProcessed(state.iterations() * kRead);
}
BENCHMARK(Image);

void OverlayWithoutMods(benchmark::State& state)
{
    Setup setup(false);
    fixtures::MemoryImage image(setup.disc.bytes);
    std::vector<u8> out(kRead);
    const u32 at = setup.disc.files.at("stage/map.bin").first;
    for (auto _ : state)
        benchmark::DoNotOptimize(rt::filemods::read(image, 0, at, out.data(), kRead));
    state.SetBytesProcessed(state.iterations() * kRead);
}
BENCHMARK(OverlayWithoutMods);

void OverlayDiscFileBesideAMod(benchmark::State& state)
{
    Setup setup(true);
    fixtures::MemoryImage image(setup.disc.bytes);
    std::vector<u8> out(kRead);
    const u32 at = setup.disc.files.at("stage/map.bin").first;
    for (auto _ : state)
        benchmark::DoNotOptimize(rt::filemods::read(image, 0, at, out.data(), kRead));
    state.SetBytesProcessed(state.iterations() * kRead);
}
BENCHMARK(OverlayDiscFileBesideAMod);

void OverlayReplacedFile(benchmark::State& state)
{
    Setup setup(true);
    fixtures::MemoryImage image(setup.disc.bytes);
    std::vector<u8> out(kRead);
    u64 at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rt::filemods::read(image, 0, rt::filemods::kVirtualBase + at, out.data(), kRead));
        // Steps through the file in 4 MiB / 32 KiB = 128 reads, then wraps to 0. The size divides
        // evenly, so no read runs past the end; it must match the length Setup writes.
        at = (at + kRead) % (4 << 20);
    }
    state.SetBytesProcessed(state.iterations() * kRead);
}
BENCHMARK(OverlayReplacedFile);

}  // namespace
