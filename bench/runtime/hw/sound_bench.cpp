// Cost of the AX sound program's mixing: 64 looping ADPCM voices resampled
// through the polyphase filter at different pitches, with the aux exchanges
// and the output block, for one second of audio (200 lists) per iteration.
// "realtime" is seconds of audio mixed per second: the margin over real time.
#include <benchmark/benchmark.h>

#include "runtime/functable.h"
#include "runtime/mem.h"
#include "runtime/hw/ax.h"
#include "runtime/hw/dsp.h"
#include "runtime/hw/voice.h"

namespace {

constexpr int kVoices = 64;
constexpr u32 kVoiceBase = 0x80100000;
constexpr u32 kListAt = 0x80200000;
constexpr u32 kBuffers = 0x80210000;

bool ready()
{
    static const bool s_ok = [] {
        if (!rt::memInit())
            return false;
        rt::tableInit();
        return true;
    }();
    return s_ok;
}

void put16(u32 a, u32 v) { rt::wr16(a, v); }
void put32(u32 a, u32 v) { rt::wr32(a, v); }

// 64 voices of one 4 KiB ADPCM sample each, looping, at pitches from half
// to one and a half times the output rate, on every bus.
void buildScene()
{
    u8* aram = rt::aramBase();
    u32 seed = 12345;
    for (u32 i = 0; i < kVoices * 4096; ++i) {
        seed = seed * 1103515245 + 12345;
        aram[i] = (i % 8 == 0) ? u8((seed >> 16) & 0x3B) : u8(seed >> 16);
    }
    for (int v = 0; v < kVoices; ++v) {
        const u32 pb = kVoiceBase + u32(v) * 256;
        for (u32 w = 0; w < 122; ++w)
            put16(pb + 2 * w, 0);
        const u32 next = v + 1 < kVoices ? pb + 256 : 0;
        put32(pb, next);
        put16(pb + 2 * rt::voice::kState, 1);
        put16(pb + 2 * rt::voice::kSrcType, 0);
        for (int word = 9; word <= 25; word += 2)
            put16(pb + 2 * u32(word), 0x1000 + u32(v) * 16);
        put16(pb + 2 * rt::voice::kEnvVolume, 0x7000);
        put16(pb + 2 * rt::voice::kLooping, 1);
        put16(pb + 2 * rt::voice::kFormat, rt::voice::kAdpcm);
        const u32 start = u32(v) * 4096 * 2;  // nibbles
        put32(pb + 2 * rt::voice::kLoopAddr, start + 2);
        put32(pb + 2 * rt::voice::kEndAddr, start + 4096 * 2 - 1);
        put32(pb + 2 * rt::voice::kCurAddr, start);
        for (int c = 0; c < 16; c += 2) {
            put16(pb + 2 * u32(rt::voice::kCoefs + c), 0x0700 + u32(c) * 16);
            put16(pb + 2 * u32(rt::voice::kCoefs + c + 1), 0xFC00);
        }
        put32(pb + 2 * rt::voice::kRatio, 0x8000 + u32(v) * 0x10000 / kVoices);
    }
    const u32 aux = kBuffers, back = kBuffers + 0x800, surround = kBuffers + 0x1000, out = kBuffers + 0x1400;
    u32 at = kListAt;
    auto cmd = [&at](u32 id) {
        put16(at, id);
        at += 2;
    };
    auto word = [&at](u32 v) {
        put32(at, v);
        at += 4;
    };
    cmd(0), word(kBuffers + 0x1800);
    cmd(2), word(kVoiceBase);
    cmd(4), word(aux), word(back);
    cmd(5), word(aux), word(back);
    cmd(14), word(surround), word(out);
    cmd(15);
}

void MixVoices(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("could not reserve the guest address space");
        return;
    }
    buildScene();
    u32 reply = 0;
    for (auto _ : state) {
        for (int list = 0; list < 200; ++list) {
            rt::axDspMail(0xBABE0000, reply);
            rt::axDspMail(kListAt, reply);
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["voices"] = kVoices;
}
BENCHMARK(MixVoices)->Unit(benchmark::kMillisecond);

}  // namespace
