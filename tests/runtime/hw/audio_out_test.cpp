// Host audio output against a fake device: the queue target and its clamps,
// starting once the target is queued, underruns, dropping and reopening a
// device that stopped taking sound, rate and layout changes, device events,
// the speed nudging, and the WAV dump's header after every block.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "runtime/events.h"
#include "runtime/hw/audio_device.h"
#include "tests/runtime/hw/fake_audio_device.h"
#include "tests/support/guest_fixture.h"

namespace {

// At 4 bytes a stereo frame a block is 640 bytes, or 5 × kBytesPerMs32k. The tests therefore count
// the queue target in whole blocks, and set the fake device's queue level in milliseconds.
constexpr u32 kFrames = 160;        // one 5 ms block at 32 kHz
constexpr int kBytesPerMs32k = 128;  // 32 frames of 2 × 16 bits

// A block of big-endian stereo frames, left = i, right = -i (times scale).
std::vector<u8> block(u32 frames = kFrames, int scale = 1)
{
    std::vector<u8> b(frames * 4);
    for (u32 i = 0; i < frames; ++i) {
        // The product is formed in int and then cut to 16 bits, so a sample keeps its value only
        // while i × scale fits: the largest here, 159 × 100 = 15900, does.
        const u16 l = u16(s16(int(i) * scale)), r = u16(s16(-int(i) * scale));
        b[4 * i] = u8(l >> 8);
        b[4 * i + 1] = u8(l);
        b[4 * i + 2] = u8(r >> 8);
        b[4 * i + 3] = u8(r);
    }
    return b;
}

// The time is passed in, so no test waits on a real clock. With the default the clock stands still
// at 1000, and an over-full queue can't run into its one-second limit unless a test passes later
// times.
void push(const std::vector<u8>& b, u64 now = 1000, u32 rate = 32'000)
{
    rt::audio::pushAt(b.data(), u32(b.size() / 4), rate, now);
}

// Queues blocks until the output starts playing; returns how many it took.
int fillUntilPlaying(AudioOutput& out)
{
    const std::vector<u8> b = block();
    // The count is compared with its value at entry, so the helper also works for a second start
    // in the same test, after an underrun or a flush.
    const int before = out.device.resumes;
    // 100 blocks are 500 ms, well beyond the largest target of 120 ms. An output that never starts
    // gives -1 and a failed expectation instead of an endless loop.
    for (int n = 1; n <= 100; ++n) {
        push(b);
        if (out.device.resumes != before)
            return n;
    }
    return -1;
}

TEST(AudioOut, QueueTarget)
{
    struct Case {
        const char* name;
        const char* ms;
        int blocksToStart;
    };
    // The output starts with the block that brings the queue to the target: 50 / 5 = 10 blocks, 10
    // / 5 = 2, 120 / 5 = 24. For 35.5 ms seven blocks hold only 35 ms, so it takes an eighth; a
    // parser that cut the fraction off would start at seven.
    const Case kCases[] = {
        {"default 50 ms", nullptr, 10},
        {"5 clamps to 10 ms", "5", 2},
        {"500 clamps to 120 ms", "500", 24},
        {"a decimal number", "35.5", 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AudioOutput::Env env = {{"QX_AUDIO_MS", c.ms}};
        // The default row passes an empty environment, so the output has to come up with 50 ms by
        // itself.
        AudioOutput out(1, c.ms ? env : AudioOutput::Env{});
        EXPECT_EQ(fillUntilPlaying(out), c.blocksToStart);
        EXPECT_EQ(out.device.puts.size(), size_t(c.blocksToStart));  // nothing dropped while filling
        EXPECT_FALSE(out.device.paused);
    }
}

TEST(AudioOut, UnderrunPausesUntilTheTargetIsQueuedAgain)
{
    AudioOutput out;
    ASSERT_EQ(fillUntilPlaying(out), 10);
    // perfText() reports what happened since the previous call. This one throws away the ten
    // filling blocks, so that the text below counts a single block.
    rt::audio::perfText();
    out.device.drain(out.device.queued - 1 * kBytesPerMs32k);  // 1 ms left
    push(block());
    EXPECT_TRUE(out.device.paused);
    EXPECT_EQ(out.device.pauses, 1);
    EXPECT_EQ(rt::audio::perfText(), "sound 1 blocks, peak 0%, 1 gaps, 0 dropped");
    // Eight more blocks would make 6 + 40 = 46 ms, still short of the target; the ninth makes 51
    // ms.
    EXPECT_EQ(fillUntilPlaying(out), 9);  // 1 ms + 6 ms queued, then 5 ms a block to 50 ms
}

TEST(AudioOut, OverfullQueueDropsAndReopensAfterASecond)
{
    AudioOutput out;
    ASSERT_EQ(fillUntilPlaying(out), 10);
    rt::audio::perfText();
    const size_t queuedBlocks = out.device.puts.size();
    // The level is set by hand, far above the 50 ms target, so that the next blocks find no room.
    out.device.queued = 151 * kBytesPerMs32k;
    const u64 t0 = 50 * rt::kTicksPerSecond;
    testing::internal::CaptureStderr();
    // This block starts the over-full stretch at t0. The limit must be exceeded, not just reached:
    // a block at t0 plus one second is still only dropped, and one tick later the device is
    // reopened.
    push(block(), t0);
    push(block(), t0 + rt::kTicksPerSecond);  // exactly a second: not yet
    EXPECT_EQ(out.device.puts.size(), queuedBlocks);
    EXPECT_EQ(out.device.opens, 1);
    push(block(), t0 + rt::kTicksPerSecond + 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.device.opens, 2);
    EXPECT_TRUE(out.device.paused);
    EXPECT_NE(log.find("output stopped taking sound for a second: opening the default device again"),
              std::string::npos)
        << log;
    // The block that triggers the reopening is itself dropped, hence three of three. The peak is
    // 0% because the largest sample in these blocks is 159 of 32768.
    EXPECT_EQ(rt::audio::perfText(), "sound 3 blocks, peak 0%, 0 gaps, 3 dropped, output reopened");

    // A block that finds room again ends the over-full stretch.
    push(block(), t0 + 3 * rt::kTicksPerSecond);
    EXPECT_EQ(out.device.puts.size(), queuedBlocks + 1);
    out.device.queued = 151 * kBytesPerMs32k;
    // A new stretch starts here, and the next block comes half a second into it. Had the output
    // kept the old start at t0, 4.5 seconds would have passed and it would open the device a third
    // time.
    push(block(), t0 + 4 * rt::kTicksPerSecond);
    push(block(), t0 + 4 * rt::kTicksPerSecond + rt::kTicksPerSecond / 2);
    EXPECT_EQ(out.device.opens, 2);
}

TEST(AudioOut, RateChangesOnceAt48k)
{
    AudioOutput out;
    EXPECT_EQ(out.device.rate, 32'000u);
    push(block());
    push(block());
    for (int i = 0; i < 3; ++i)
        push(block(240), 1000, 48'000);
    // The device is told the new input rate once, at the first 48 kHz block; the two that follow
    // at the same rate add no entry.
    EXPECT_EQ(out.device.inputRates, std::vector<u32>{48'000});
    // 240 frames at 48 kHz are 5 ms: two such blocks plus the two before
    // make 20 ms, not the 25 ms they would be at 32 kHz.
    EXPECT_EQ(out.device.queued, 2 * 640 + 3 * 960);
}

// The speed follows the smoothed queue: faster when it is long, at most
// half a percent; a flush stops the output and restores the speed.
TEST(AudioOut, PacingNudgesTheSpeed)
{
    AudioOutput out;
    ASSERT_EQ(fillUntilPlaying(out), 10);
    // The output smooths the queue level, so one long reading is not enough. Many blocks in a row
    // have to find 95 ms for the smoothed value to get near it.
    for (int i = 0; i < 300; ++i) {
        // Each push adds its own 5 ms to the fake's queue, so the level is put back before every
        // block.
        out.device.queued = 95 * kBytesPerMs32k;
        push(block());
    }
    ASSERT_FALSE(out.device.ratios.empty());
    // While the queue stays long the speed only rises, and a change is passed on only when it is
    // at least 0.0002. Going from 1 to the limit of 1.005 thus takes some 25 changes at most, not
    // one for each of the 300 blocks.
    for (size_t i = 1; i < out.device.ratios.size(); ++i) {
        EXPECT_GT(out.device.ratios[i], out.device.ratios[i - 1]);
        EXPECT_GE(out.device.ratios[i] - out.device.ratios[i - 1], 0.0002f);
    }
    EXPECT_GT(out.device.ratios.back(), 1.004f);
    EXPECT_LE(out.device.ratios.back(), 1.005f);

    rt::audio::flush();
    EXPECT_EQ(out.device.queued, 0);
    EXPECT_TRUE(out.device.paused);
    EXPECT_EQ(out.device.ratios.back(), 1.0f);
    // The flush emptied the queue, so playing starts only after the full ten blocks again.
    EXPECT_EQ(fillUntilPlaying(out), 10);
}

TEST(AudioOut, SpeakerLayouts)
{
    struct Case {
        const char* name;
        int speakers, deviceChannels, channels;
    };
    // A setting of 1, 2 or 3 asks for 2, 6 or 8 channels whatever the device has. Setting 0 takes
    // the largest of these layouts that fits the device, so 7 channels give 6, and falls back to
    // stereo when the count is 0.
    const Case kCases[] = {
        {"7.1 on a stereo device", 3, 2, 8},
        {"5.1 on a 7.1 device", 2, 8, 6},
        {"stereo on a 7.1 device", 1, 8, 2},
        {"auto on a 6-channel device", 0, 6, 6},
        {"auto on a 7-channel device", 0, 7, 6},
        {"auto on an 8-channel device", 0, 8, 8},
        {"auto when the device cannot say", 0, 0, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AudioOutput out(c.speakers, {}, c.deviceChannels);
        EXPECT_EQ(out.device.channels, c.channels);
        EXPECT_EQ(rt::audio::outputChannels(), c.channels);
    }

    AudioOutput out(1);
    // Setting the layout already in use must not reopen the device, since that would interrupt the
    // sound.
    rt::audio::setSpeakers(1);
    EXPECT_EQ(out.device.opens, 1);
    testing::internal::CaptureStderr();
    rt::audio::setSpeakers(3);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.device.opens, 2);
    EXPECT_EQ(out.device.channels, 8);
    EXPECT_NE(log.find("output speakers changed: opening the default device again"), std::string::npos) << log;
}

TEST(AudioOut, Compose)
{
    const std::vector<u8> b = block(2, 1000);  // L 0, 1000; R 0, -1000
    // Two frames of eight channels, each sample being 100 plus its index, so a result names its
    // source. Frame 1 starts at index 8: front 108 and 109, rear pair 110 and 111, back 112 and
    // 113, side 114 and 115. Channels 2 and 3 of the output, centre and low frequency in SDL's
    // order, stay silent.
    std::vector<s16> discrete(16);
    for (int i = 0; i < 16; ++i)
        discrete[size_t(i)] = s16(100 + i);
    struct Case {
        const char* name;
        int channels;
        bool withDiscrete;
        std::vector<s16> frame1;
    };
    const Case kCases[] = {
        {"stereo", 2, false, {1000, -1000}},
        {"5.1 without discrete samples: silent surround", 6, false, {1000, -1000, 0, 0, 0, 0}},
        {"5.1: the rear pair on SDL's back pair", 6, true, {108, 109, 0, 0, 110, 111}},
        {"7.1: back, then side", 8, true, {108, 109, 0, 0, 112, 113, 114, 115}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<s16> out;
        EXPECT_EQ(rt::audio::compose(b.data(), 2, c.channels, c.withDiscrete ? discrete.data() : nullptr, out), 8u);
        ASSERT_EQ(out.size(), size_t(2 * c.channels));
        // Only frame 1 is compared: frame 0 of the stereo block is all zero and would not show
        // swapped or missing channels.
        EXPECT_EQ(std::vector<s16>(out.begin() + c.channels, out.end()), c.frame1);
    }
}

// A block the sound program did not mix has no discrete samples: on a 5.1
// output it plays as stereo with the other channels silent.
TEST(AudioOut, UnknownBlockOnSurroundPlaysAsStereo)
{
    GuestFixture fx;  // the DSP emulation looks the block up
    AudioOutput out(2);
    push(block(kFrames, 50));
    ASSERT_EQ(out.device.samples.size(), size_t(kFrames * 6));
    for (u32 i = 0; i < kFrames; ++i) {
        const s16* f = out.device.samples.data() + 6 * i;
        ASSERT_EQ(f[0], s16(50 * int(i)));
        ASSERT_EQ(f[1], s16(-50 * int(i)));
        for (int ch = 2; ch < 6; ++ch)
            ASSERT_EQ(f[ch], 0);
    }
}

TEST(AudioOut, DeviceEvents)
{
    using rt::audio::DeviceEvent;
    AudioOutput out(0);
    testing::internal::CaptureStderr();
    // The event holds the kind, the device id and whether it is a recording device. Another
    // playback device is logged but leaves the output alone; a recording device is not even
    // logged.
    rt::audio::deviceChanged({DeviceEvent::Removed, 3, false});  // another device
    rt::audio::deviceChanged({DeviceEvent::Added, 9, true});     // a microphone
    EXPECT_EQ(out.device.opens, 1);
    rt::audio::deviceChanged({DeviceEvent::Removed, out.device.deviceId, false});
    EXPECT_EQ(out.device.opens, 2);
    // The layout is automatic here and is chosen again when the device opens, so the new channel
    // count has to be in place before the event arrives.
    out.device.deviceChannels = 6;
    rt::audio::deviceChanged({DeviceEvent::FormatChanged, out.device.deviceId, false});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.device.opens, 3);
    EXPECT_EQ(out.device.channels, 6);
    EXPECT_NE(log.find("playback device 3 removed: \n"), std::string::npos) << log;
    EXPECT_EQ(log.find("device 9"), std::string::npos) << log;
    EXPECT_NE(log.find("playback device 7 removed:  (the game's output)"), std::string::npos) << log;
    EXPECT_NE(log.find("output device removed: opening the default device again"), std::string::npos) << log;
    EXPECT_NE(log.find("playback device 7 format changed: Fake Speakers (the game's output)"), std::string::npos);
    EXPECT_NE(log.find("output speaker setup changed: opening the default device again"), std::string::npos);
    EXPECT_NE(rt::audio::perfText().find(", output reopened"), std::string::npos);
}

TEST(AudioOut, DeviceAddedLaterIsOpened)
{
    AudioOutput::Env env = {};
    AudioOutput out(1, env);
    // The fake counts only opens that succeed, so the failed reopen below leaves the count at 1.
    out.device.openOk = false;
    rt::audio::deviceChanged({rt::audio::DeviceEvent::Removed, out.device.deviceId, false});
    EXPECT_EQ(out.device.opens, 1);  // the reopen failed: no stream
    push(block());                   // nothing to play on, nothing breaks
    out.device.openOk = true;
    // Without a stream, a new playback device is reason enough to try again, although its id is
    // not the one the output had.
    rt::audio::deviceChanged({rt::audio::DeviceEvent::Added, 12, false});
    EXPECT_EQ(out.device.opens, 2);
}

TEST(AudioOut, NoAudioDriverIsNotFatal)
{
    FakeAudioDevice device;
    device.startOk = false;
    rt::audio::setDevice(&device);
    testing::internal::CaptureStderr();
    rt::audio::init(3);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no audio: no audio driver"), std::string::npos) << log;
    // With no device to ask, the channel count comes from the setting: 3 means 7.1.
    EXPECT_EQ(rt::audio::outputChannels(), 8);
    push(block());
    EXPECT_EQ(device.opens, 0);
    // The fake lives on this test's stack, so the output must let go of it before the test
    // returns. The init under QX_NO_AUDIO then leaves the sound off, and the variable is removed
    // again so that later tests don't inherit it.
    rt::audio::setDevice(nullptr);
    setenv("QX_NO_AUDIO", "1", 1);
    rt::audio::init(0);
    unsetenv("QX_NO_AUDIO");
}

TEST(AudioOut, PeakStatistics)
{
    AudioOutput out;
    rt::audio::perfText();
    push(block(kFrames, 100));  // largest sample 15900
    std::vector<u8> loud = block(4);
    // Frame 1 starts at byte 4, high byte first. The magnitude of -32768 does not fit in 16 signed
    // bits, so this sample also checks that the peak is taken in a wider type.
    loud[4] = 0x80;  // -32768 in frame 1's left sample
    loud[5] = 0x00;
    push(loud);
    EXPECT_EQ(rt::audio::perfText(), "sound 2 blocks, peak 100%, 0 gaps, 0 dropped");
    push(block(kFrames, 100));
    // The peak starts over after each report, so the loud sample no longer counts. 15900 of 32768
    // is 48.5%, cut down to 48.
    EXPECT_EQ(rt::audio::perfText(), "sound 1 blocks, peak 48%, 0 gaps, 0 dropped");
}

// parseWav() fills this by position, so the order of the fields here must match its return list:
// first the four tags, then the 32-bit values, then the 16-bit ones.
struct WavHeader {
    std::string riff, wave, fmt, data;
    u32 riffSize, fmtSize, rate, byteRate, dataSize;
    u16 format, channels, blockAlign, bits;
};

std::vector<u8> readFile(const std::string& path)
{
    // The file is opened anew on each call while the dump still has it open, so the test sees only
    // what the output has really passed on to the file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// Reads the fixed 44-byte PCM header without checking the length; the caller first asserts the
// file size.
WavHeader parseWav(const std::vector<u8>& f)
{
    auto u16at = [&f](size_t at) { return u16(f[at] | f[at + 1] << 8); };
    // The top byte is made unsigned before the shift, as a u8 would otherwise be promoted to int
    // and could be shifted into the sign bit.
    auto u32at = [&f](size_t at) { return u32(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | u32(f[at + 3]) << 24); };
    auto text = [&f](size_t at) { return std::string(f.begin() + long(at), f.begin() + long(at) + 4); };
    return {text(0), text(8), text(12), text(36), u32at(4), u32at(16), u32at(24), u32at(28), u32at(40),
            u16at(20), u16at(22), u16at(32), u16at(34)};
}

// The dump is playable at every moment: its header is rewritten after each
// block. Without a device the dump takes its layout from the setting.
TEST(AudioOut, WavDumpHeaderAfterEveryBlock)
{
    struct Case {
        const char* name;
        int speakers, channels;
    };
    const Case kCases[] = {{"stereo", 1, 2}, {"7.1 without a device", 3, 8}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        // The process id keeps test runs going on at the same time from writing to one file. Both
        // rows use the same path, so the second also checks that a new dump starts from an empty
        // file.
        const std::string path = testing::TempDir() + "audio_dump_test_" + std::to_string(getpid()) + ".wav";
        AudioOutput out(c.speakers, {{"QX_AUDIO_DUMP", path.c_str()}, {"QX_NO_AUDIO", "1"}});
        // The header is there before the first block: a dump without any sound is 44 bytes long.
        EXPECT_EQ(readFile(path).size(), 44u);
        for (u32 n = 1; n <= 3; ++n) {
            push(block(kFrames, int(n)), 1000, 48'000);
            const std::vector<u8> f = readFile(path);
            // Three blocks on 7.1 are 3 × 160 × 2 × 8 = 7680 bytes, so the file has 7724. The RIFF
            // size leaves out its own tag and size field, 8 bytes, which gives the data size plus
            // 36.
            const u32 data = n * kFrames * 2 * u32(c.channels);
            ASSERT_EQ(f.size(), 44 + data);
            const WavHeader h = parseWav(f);
            EXPECT_EQ(h.riff, "RIFF");
            EXPECT_EQ(h.riffSize, data + 36);
            EXPECT_EQ(h.wave, "WAVE");
            EXPECT_EQ(h.fmt, "fmt ");
            EXPECT_EQ(h.fmtSize, 16u);
            EXPECT_EQ(h.format, 1);
            EXPECT_EQ(h.channels, c.channels);
            EXPECT_EQ(h.rate, 48'000u);
            EXPECT_EQ(h.byteRate, 48'000u * 2 * u32(c.channels));
            EXPECT_EQ(h.blockAlign, 2 * c.channels);
            EXPECT_EQ(h.bits, 16);
            EXPECT_EQ(h.data, "data");
            EXPECT_EQ(h.dataSize, data);
            // Little-endian samples; frame 3 of this block: L = 3n, R = -3n.
            const size_t frame3 = 44 + (n - 1) * kFrames * 2 * size_t(c.channels) + 3 * 2 * size_t(c.channels);
            // Each block is scaled by its number, which shows that it was added behind the earlier
            // ones. For the second stereo block frame 3 is at 44 + 640 + 12 = 696 and holds 6 and
            // -6.
            EXPECT_EQ(s16(f[frame3] | f[frame3 + 1] << 8), s16(3 * n));
            EXPECT_EQ(s16(f[frame3 + 2] | f[frame3 + 3] << 8), s16(-3 * int(n)));
        }
    }
}

TEST(AudioOut, CommandListHookNeedsItsSymbol)
{
    GuestFixture fx;
    // The call ends the process, so gtest runs it in a child and checks the exit code and the
    // message there; the remaining tests go on.
    EXPECT_EXIT(rt::hle_salBuildCommandList(fx.ctx), testing::ExitedWithCode(1),
                "hle_salBuildCommandList: salBuildCommandList is not hooked at its symbols.txt address");
}

}  // namespace
