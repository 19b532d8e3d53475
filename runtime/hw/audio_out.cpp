// Host audio output: layout, queue pacing, device changes and the WAV dump.
#include "runtime/hw/audio_out.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/symbols.h"
#include "runtime/hw/audio_device.h"
#include "runtime/hw/ax.h"
#include "runtime/hw/musyx.h"

namespace rt::audio {
namespace {

// Values of the speakers setting. Any other value follows the default device's format, as
// channelsFor shows.
constexpr int kStereo = 1, kSurround51 = 2, kSurround71 = 3;
constexpr double kUnderrunMs = 2;
constexpr double kOverfullMs = 150;
constexpr u32 kWavHeaderBytes = 44;

// Kept apart from s_device, which init picks anew each time, so a device installed by setDevice
// survives resetState.
Device* s_chosen = nullptr;
Device* s_device = nullptr;

double s_targetMs = 50;
int s_speakers = 0;
float s_gain = 1.0f;
bool s_sdlAudio = false;

bool s_stream = false;
int s_channels = 2;
u32 s_rate = 0;
bool s_playing = false;
float s_ratio = 1.0f;
double s_avgMs = 0;
u64 s_fullSinceTb = 0;
u64 s_underruns = 0;
u64 s_dropped = 0;
int s_resumeFailures = 0;

// These counters are for perfText, which takes and zeroes them, while s_underruns and s_dropped
// run on until resetState.
std::atomic<u64> s_perfBlocks{0};
std::atomic<u64> s_perfGaps{0};
std::atomic<u64> s_perfDropped{0};
std::atomic<u64> s_perfReopened{0};
std::atomic<int> s_perfPeak{0};

FILE* s_dump = nullptr;
int s_dumpChannels = 0;
u32 s_dumpRate = 0;
u32 s_dumpBytes = 0;

// Scratch shared by the dump and the stream; each compose call overwrites it, so its content must
// be used before the next one.
std::vector<s16> s_composed;

// QX_AUDIO_LOG: one line a second on the queue.
bool s_queueLog = false;
u64 s_logBlocks = 0;
double s_logMinMs = 1e9;
double s_logMaxMs = 0;
u64 s_logSinceTb = 0;
u64 s_logUnderruns = 0;
u64 s_logDropped = 0;

// QX_AUDIO_STALL_TEST: the output paused behind the pacing's back.
double s_stallSeconds = -1;
u64 s_stallFromTb = 0;
bool s_stalled = false;

const char* layoutName(int channels) { return channels == 8 ? "7.1" : channels == 6 ? "5.1" : "stereo"; }

int channelsFor(int speakers)
{
    switch (speakers) {
    case kStereo: return 2;
    case kSurround51: return 6;
    case kSurround71: return 8;
    default: break;
    }
    // Until the device has started there is nothing to ask, and s_device may be null.
    if (!s_sdlAudio)
        return 2;
    const int device = s_device->defaultChannels();
    // Rounds down to a layout that compose can fill: 7 channels give 6, 4 give 2, and an unknown 0
    // gives 2.
    return device >= 8 ? 8 : device >= 6 ? 6 : 2;
}

void setRatio(float ratio)
{
    s_ratio = ratio;
    s_device->setRatio(ratio);
}

// The stream opens paused, so s_playing starts false and resumeWhenFilled starts the sound later.
// On failure s_rate keeps its value, which lets deviceChanged try again when a device appears.
void openStream()
{
    s_channels = channelsFor(s_speakers);
    std::string error;
    if (!s_device->open(s_channels, s_rate, error)) {
        logf("audio", "no audio device: %s", error.c_str());
        s_stream = false;
        return;
    }
    s_stream = true;
    s_device->setGain(s_gain);
    s_playing = false;
    s_ratio = 1.0f;
    s_fullSinceTb = 0;
    const std::string name = s_device->deviceName(s_device->streamDevice());
    logf("audio", "output: %u Hz %s, %.0f ms buffered, on %s (%d channels)", s_rate, layoutName(s_channels), s_targetMs,
         name.empty() ? "?" : name.c_str(), s_device->defaultChannels());
}

void closeStream()
{
    if (s_stream)
        s_device->close();
    s_stream = false;
    s_playing = false;
}

void reopen(const char* reason)
{
    logf("audio", "output %s: opening the default device again", reason);
    closeStream();
    openStream();
}

// Reopens only when the wanted channel count really differs, since reopening loses the queued
// sound.
void checkLayout(const char* reason)
{
    if (s_stream && channelsFor(s_speakers) != s_channels)
        reopen(reason);
}

void writeWavHeader()
{
    u8 h[kWavHeaderBytes];
    auto put16 = [&h](int at, u32 v) {
        h[at] = u8(v);
        h[at + 1] = u8(v >> 8);
    };
    auto put32 = [&h](int at, u32 v) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = u8(v >> (8 * i));
    };
    const u32 channels = u32(s_dumpChannels);
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes minus 8 is 36, plus the
    // samples.
    put32(4, s_dumpBytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, s_dumpRate);
    put32(28, s_dumpRate * channels * 2);
    put16(32, channels * 2);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, s_dumpBytes);
    std::fseek(s_dump, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, s_dump);
    // Returns to the end so that the next block is appended and does not overwrite samples.
    std::fseek(s_dump, 0, SEEK_END);
}

void dumpBlock(const u8* data, u32 frames, u32 rate, const s16* discrete)
{
    // The header has room for one rate, so the first block's rate stands for the whole dump.
    if (!s_dumpRate)
        s_dumpRate = rate;
    compose(data, frames, s_dumpChannels, discrete, s_composed);
    const size_t bytes = s_composed.size() * 2;
    std::fwrite(s_composed.data(), 1, bytes, s_dump);
    s_dumpBytes += u32(bytes);
    // The header is valid after every block, so a dump cut short still plays.
    writeWavHeader();
    std::fflush(s_dump);
}

void notePeak(const u8* data, u32 frames)
{
    int peak = 0;
    for (u32 i = 0; i < frames * 2; ++i)
        peak = std::max(peak, std::abs(int(s16(data[2 * i] << 8 | data[2 * i + 1]))));
    int seen = s_perfPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once the stored peak is at least as high as
    // this one.
    while (peak > seen && !s_perfPeak.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
    }
}

void stallTest(u64 now)
{
    if (s_stallSeconds < 0 || !s_playing || s_stalled)
        return;
    // The time runs from the first block that finds the output playing, not from init.
    if (!s_stallFromTb) {
        s_stallFromTb = now;
        return;
    }
    if (double(now - s_stallFromTb) < s_stallSeconds * kTicksPerSecond)
        return;
    s_stalled = true;
    logf("audio", "stall test: output paused behind the game's back");
    // s_playing stays true, so the pacing code sees a device that takes nothing: the queue grows
    // past kOverfullMs and the reopen rule is exercised.
    s_device->pause();
}

void queueLog(double queuedMs, u64 now)
{
    if (!s_queueLog)
        return;
    ++s_logBlocks;
    s_logMinMs = std::min(s_logMinMs, queuedMs);
    s_logMaxMs = std::max(s_logMaxMs, queuedMs);
    if (!s_logSinceTb)
        s_logSinceTb = now;
    if (now - s_logSinceTb < kTicksPerSecond)
        return;
    logf("audio", "%llu blocks/s, queue %.1f-%.1f ms (avg %.1f), ratio %.4f, underruns %llu, dropped %llu",
         static_cast<unsigned long long>(s_logBlocks), s_logMinMs, s_logMaxMs, s_avgMs, double(s_ratio),
         static_cast<unsigned long long>(s_underruns - s_logUnderruns),
         static_cast<unsigned long long>(s_dropped - s_logDropped));
    s_logBlocks = 0;
    s_logMinMs = 1e9;
    s_logMaxMs = 0;
    s_logSinceTb = now;
    s_logUnderruns = s_underruns;
    s_logDropped = s_dropped;
}

// Keeps the queue near its target: up to half a percent faster when it is
// long, slower when it is short.
void pace(double newMs)
{
    // Each block moves the average by 1% of the difference, so single late or early blocks hardly
    // change the speed.
    s_avgMs += (newMs - s_avgMs) * 0.01;
    // With a 50 ms target, an average of 60 ms gives 1.001; from 100 ms up it stays at 1.005, and
    // an empty queue gives 0.995.
    const float want = float(1 + 0.005 * std::clamp((s_avgMs - s_targetMs) / s_targetMs, -1.0, 1.0));
    // Skips tiny changes to spare the device calls, but a return to exactly 1 gets through.
    if (std::fabs(want - s_ratio) < 0.0002f && want != 1.0f)
        return;
    if (want != s_ratio)
        setRatio(want);
}

void resumeWhenFilled(double newMs)
{
    // Waiting for a full target before starting gives the queue its cushion; starting on the first
    // block would run dry at once.
    if (newMs < s_targetMs)
        return;
    // Starts the average on target so that pace() begins near ratio 1 and does not react to an old
    // value.
    s_avgMs = s_targetMs;
    std::string error;
    // The resume call stands first in the condition, so it is made every time; the counter limits
    // just the log lines, to five.
    if (!s_device->resume(error) && s_resumeFailures < 5) {
        ++s_resumeFailures;
        logf("audio", "cannot start the output: %s", error.c_str());
    }
    s_playing = true;  // a device that then takes nothing trips the over-full rule
}

void resetState()
{
    // The stream must be closed while s_device still names the device that opened it; init
    // replaces the pointer right after this.
    if (s_stream && s_device)
        closeStream();
    if (s_dump)
        std::fclose(s_dump);
    s_dump = nullptr;
    s_dumpChannels = 0;
    s_dumpRate = 0;
    s_dumpBytes = 0;
    s_targetMs = 50;
    s_gain = 1.0f;
    s_sdlAudio = false;
    s_stream = false;
    s_channels = 2;
    s_rate = 0;
    s_playing = false;
    s_ratio = 1.0f;
    s_avgMs = 0;
    s_fullSinceTb = 0;
    s_underruns = s_dropped = 0;
    s_resumeFailures = 0;
    s_perfBlocks = s_perfGaps = s_perfDropped = s_perfReopened = 0;
    s_perfPeak = 0;
    s_logBlocks = 0;
    s_logMinMs = 1e9;
    s_logMaxMs = 0;
    s_logSinceTb = 0;
    s_logUnderruns = s_logDropped = 0;
    s_stallFromTb = 0;
    s_stalled = false;
}

}  // namespace

void setDevice(Device* device) { s_chosen = device; }

void init(int speakers)
{
    resetState();
    s_device = s_chosen ? s_chosen : builtInDevice();
    s_queueLog = envFlag("QX_AUDIO_LOG");
    const char* stall = std::getenv("QX_AUDIO_STALL_TEST");
    // A negative value turns the stall test off, so unset or empty means no test, while text that
    // is not a number reads as 0 and stalls early.
    s_stallSeconds = stall && *stall ? std::atof(stall) : -1;

    const char* dumpPath = std::getenv("QX_AUDIO_DUMP");
    if (dumpPath && *dumpPath) {
        s_dump = std::fopen(dumpPath, "wb");
        if (s_dump) {
            logf("audio", "writing %s", dumpPath);
            // Reserves the header's space; writeWavHeader fills it in after the first block.
            const u8 room[kWavHeaderBytes] = {};
            std::fwrite(room, 1, sizeof room, s_dump);
            std::fflush(s_dump);
        } else {
            logf("audio", "cannot write %s: %s", dumpPath, std::strerror(errno));
        }
    }
    if (const char* ms = std::getenv("QX_AUDIO_MS"); ms && *ms) {
        char* end = nullptr;
        const double v = std::strtod(ms, &end);
        // Text that does not start with a number keeps the 50 ms default. The upper limit of 120
        // stays below kOverfullMs, so the target can be reached before blocks are refused.
        if (end != ms)
            s_targetMs = std::clamp(v, 10.0, 120.0);
    }
    s_speakers = speakers;
    // The dump is already open at this point, so it also works with the output switched off or
    // absent.
    if (envFlag("QX_NO_AUDIO"))
        return;
    if (!s_device) {
        logf("audio", "no audio: this build has no audio output");
        return;
    }
    std::string error;
    if (!s_device->start(error)) {
        logf("audio", "no audio: %s", error.c_str());
        return;
    }
    s_sdlAudio = true;
    // A starting value: pushAt switches the input rate when a block differs. Being non-zero, it
    // also tells deviceChanged that init got as far as opening a stream.
    s_rate = 32'000;
    openStream();
}

void setSpeakers(int speakers)
{
    if (speakers == s_speakers)
        return;
    // Stored before checkLayout, which reads it; without a stream it takes effect at the next
    // open.
    s_speakers = speakers;
    checkLayout("speakers changed");
}

int outputChannels() { return s_stream ? s_channels : channelsFor(s_speakers); }

void setGain(float gain)
{
    if (gain == s_gain)
        return;
    // Remembered even without a stream, as openStream applies it to each new one.
    s_gain = gain;
    if (s_stream)
        s_device->setGain(gain);
}

void deviceChanged(const DeviceEvent& event)
{
    if (event.recording || !s_device)
        return;
    // Worked out before any reopening, which may put the stream on another device.
    const bool ours = s_stream && event.device == s_device->streamDevice();
    const char* what = event.kind == DeviceEvent::Added     ? "added"
                       : event.kind == DeviceEvent::Removed ? "removed"
                                                            : "format changed";
    const std::string name = event.kind == DeviceEvent::Removed ? std::string() : s_device->deviceName(event.device);
    logf("audio", "playback device %u %s: %s%s", event.device, what, name.c_str(), ours ? " (the game's output)" : "");
    if (ours && event.kind == DeviceEvent::Removed) {
        ++s_perfReopened;
        reopen("device removed");
    } else if (s_speakers != kStereo && s_speakers != kSurround51 && s_speakers != kSurround71) {
        // Only the automatic setting follows the device's format; a fixed layout is left alone.
        checkLayout("speaker setup changed");
    }
    // Covers both a failed first open and a reopen that found no device after a removal.
    if (!s_stream && s_rate && event.kind == DeviceEvent::Added && !envFlag("QX_NO_AUDIO"))
        openStream();
}

std::string perfText()
{
    // Exchange reads and zeroes each counter in one step, so a block counted meanwhile goes into
    // the next report and is not lost.
    const unsigned long long blocks = s_perfBlocks.exchange(0), gaps = s_perfGaps.exchange(0),
                             dropped = s_perfDropped.exchange(0);
    const bool reopened = s_perfReopened.exchange(0) != 0;
    const int peak = s_perfPeak.exchange(0);
    char text[128];
    // Full scale is 32768, so a peak of 16384 prints as 50%.
    std::snprintf(text, sizeof text, "sound %llu blocks, peak %d%%, %llu gaps, %llu dropped%s", blocks,
                  peak * 100 / 32768, gaps, dropped, reopened ? ", output reopened" : "");
    return text;
}

// Returns the source bytes covered, not the size of out: 160 frames to 6 channels give 960 samples
// but return 640. The channel count must be at least 2, as the first two slots are written for
// every frame.
u32 compose(const u8* data, u32 frames, int channels, const s16* discrete, std::vector<s16>& out)
{
    const size_t n = size_t(frames) * size_t(channels);
    // The zero fill silences the channels that are not written below, such as slots 2 and 3, and
    // all but the front pair when there is no discrete mix.
    out.assign(n, 0);
    for (u32 i = 0; i < frames; ++i) {
        s16* f = out.data() + size_t(i) * size_t(channels);
        if (!discrete) {
            f[0] = s16(data[4 * i] << 8 | data[4 * i + 1]);
            f[1] = s16(data[4 * i + 2] << 8 | data[4 * i + 3]);
            continue;
        }
        // The discrete mix has eight samples per frame whatever the output. For 6 channels its
        // slots 2 and 3 go to outputs 4 and 5; for 8 channels slots 4 to 7 keep their places.
        const s16* d = discrete + 8 * size_t(i);
        f[0] = d[0];
        f[1] = d[1];
        if (channels == 6) {
            f[4] = d[2];
            f[5] = d[3];
        } else if (channels == 8) {
            for (int c = 0; c < 4; ++c)
                f[4 + c] = d[4 + c];
        }
    }
    return frames * 4;
}

void push(const u8* data, u32 frames, u32 rate) { pushAt(data, frames, rate, tbNow()); }

void pushAt(const u8* data, u32 frames, u32 rate, u64 now)
{
    ++s_perfBlocks;
    notePeak(data, frames);
    // Fixed at the first block, because a WAV file has one channel count; a later change of the
    // output layout leaves the dump as it is.
    if (s_dump && !s_dumpChannels)
        s_dumpChannels = s_stream ? s_channels : channelsFor(s_speakers);

    const s16* discrete = nullptr;
    // Fetched when at least one consumer is wider than stereo. With a null result, compose falls
    // back to the plain stereo block.
    if ((s_stream && s_channels > 2) || (s_dump && s_dumpChannels > 2))
        discrete = axDspActive() ? axDiscreteBlock(data, frames) : musyxDiscreteBlock(data, frames);
    if (s_dump)
        dumpBlock(data, frames, rate, discrete);
    if (!s_stream)
        return;

    // Composed again even after a dump, since the dump may have another channel count and used the
    // same buffer.
    compose(data, frames, s_channels, discrete, s_composed);
    if (rate != s_rate) {
        s_device->setInputRate(rate, s_channels);
        s_rate = rate;
    }
    stallTest(now);

    // Two bytes per sample: stereo at 32 kHz is 128 bytes per ms, so 6,400 queued bytes are 50 ms.
    const double bytesPerMs = double(rate) * 2 * s_channels / 1000;
    const double queuedMs = s_device->queuedBytes() / bytesPerMs;
    queueLog(queuedMs, now);

    // A nearly empty queue pauses the device until the target is filled again, giving one gap in
    // place of a stutter at each block. The ratio returns to 1 because its average no longer
    // applies.
    if (queuedMs < kUnderrunMs && s_playing) {
        ++s_underruns;
        ++s_perfGaps;
        s_device->pause();
        s_playing = false;
        if (s_ratio != 1.0f)
            setRatio(1.0f);
    }
    if (queuedMs > kOverfullMs) {
        ++s_dropped;
        ++s_perfDropped;
        // The time starts at the first refused block, and one accepted block clears it, so a brief
        // excess drops some sound but does not reopen the device.
        if (!s_fullSinceTb)
            s_fullSinceTb = now;
        if (now - s_fullSinceTb > kTicksPerSecond) {
            ++s_perfReopened;
            reopen("stopped taking sound for a second");
        }
        // The block is dropped even when the device was just reopened; the next one starts filling
        // the new stream.
        return;
    }
    s_fullSinceTb = 0;
    s_device->put(s_composed.data(), int(s_composed.size() * 2) & ~1);
    const double newMs = queuedMs + double(frames) * 1000 / rate;
    if (s_playing)
        pace(newMs);
    else
        resumeWhenFilled(newMs);
}

void flush()
{
    if (!s_stream)
        return;
    // After the queue is emptied the output is paused as well, so the next blocks build up the
    // full target first and the emptied queue is not counted as an underrun.
    s_device->clear();
    if (!s_playing)
        return;
    s_device->pause();
    s_playing = false;
    if (s_ratio != 1.0f)
        setRatio(1.0f);
}

}  // namespace rt::audio

namespace rt {

void hle_salBuildCommandList(Ctx& ctx)
{
    // Looked up once, on the first call; a missing hook stops there with hookedBody's fatal
    // message.
    static const GuestFn s_body = hookedBody("salBuildCommandList");
    static int s_reported = 0;
    const u32 sinceInterrupt = ctx.gpr[4];
    if (sinceInterrupt > 3000 && s_reported < 20) {
        ++s_reported;
        logf("musyx", "command list started %u us after the AI interrupt (ignored)", sinceInterrupt);
    }
    // The second argument in the PowerPC calling convention. The original body is told that no
    // time has passed since the interrupt, so a late host does not change what it does.
    ctx.gpr[4] = 0;
    s_body(ctx);
}

}  // namespace rt
