// Reading a whole RVZ image from start to end in the drive's 32 KiB reads,
// in MB/s: a 64 MiB disc of compressible data, incompressible data, junk
// (stored as seeds and regenerated) and zeros, in 128 KiB groups.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "disc/image.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/wia_writer.h"

namespace {

constexpr u32 kQuarter = 16u << 20;

// The image file, written once per run of the benchmark program.
const std::string& imagePath(bool rvz)
{
    static fixtures::TempDir dir;
    static std::string paths[2];
    std::string& path = paths[rvz ? 1 : 0];
    if (!path.empty())
        return path;
    std::vector<u8> disc = fixtures::text(kQuarter, 1);
    const std::vector<u8> noise = fixtures::pattern(kQuarter, 2);
    disc.insert(disc.end(), noise.begin(), noise.end());
    disc.resize(4ull * kQuarter, 0);
    const fixtures::JunkSpan junk{2ull * kQuarter, kQuarter, fixtures::junkSeed(3)};
    fixtures::fillJunk(disc, junk);
    fixtures::WiaOptions opt;
    opt.rvz = rvz;
    opt.junk = {junk};
    path = dir.file(rvz ? "bench.rvz" : "bench.wia");
    fixtures::writeFile(path, fixtures::writeWia(disc, opt).bytes);
    return path;
}

void readWhole(benchmark::State& state, bool rvz)
{
    std::string error;
    std::vector<u8> buf(0x8000);
    const std::string& path = imagePath(rvz);
    for (auto _ : state) {
        // A fresh image each pass: every group is decoded once, as in play.
        std::unique_ptr<disc::Image> image = disc::open(path, error);
        if (!image) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (u64 offset = 0; offset < image->size(); offset += buf.size())
            if (!image->read(offset, buf.data(), u32(buf.size())))
                state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4 * kQuarter);
}

void BM_RvzSequentialRead(benchmark::State& state) { readWhole(state, true); }
void BM_WiaSequentialRead(benchmark::State& state) { readWhole(state, false); }

}  // namespace

BENCHMARK(BM_RvzSequentialRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WiaSequentialRead)->Unit(benchmark::kMillisecond);
