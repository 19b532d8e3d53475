// The audio output on SDL3's dummy driver, which plays in real time without
// a sound card: the stream opens in the layout asked for, a removed device
// is reopened, and the queue drains once the output plays.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/hw/audio_device.h"
#include "runtime/hw/audio_out.h"
#include "tests/support/guest_fixture.h"

namespace {

std::vector<u8> silentBlock() { return std::vector<u8>(160 * 4); }

struct DummyDriver {
    DummyDriver()
    {
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        rt::audio::setDevice(nullptr);
    }
    ~DummyDriver()
    {
        setenv("QX_NO_AUDIO", "1", 1);
        rt::audio::init(0);
        unsetenv("QX_NO_AUDIO");
    }
};

TEST(AudioSdl, OpensAndReopensOnTheDummyDriver)
{
    DummyDriver driver;
    testing::internal::CaptureStderr();
    rt::audio::init(3);
    EXPECT_EQ(rt::audio::outputChannels(), 8);
    SDL_Event removed{};
    removed.type = SDL_EVENT_AUDIO_DEVICE_REMOVED;
    removed.adevice.which = rt::audio::builtInDevice()->streamDevice();
    rt::audio::deviceEvent(&removed);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("(the game's output)"), std::string::npos) << log;
    EXPECT_NE(log.find("output device removed: opening the default device again"), std::string::npos) << log;
    EXPECT_NE(log.find("output: 32000 Hz 7.1, 50 ms buffered, on "), std::string::npos) << log;
    EXPECT_EQ(log.find("no audio"), std::string::npos) << log;
    EXPECT_EQ(rt::audio::outputChannels(), 8);
}

TEST(AudioSdl, QueueDrainsWhilePlaying)
{
    GuestFixture fx;  // the DSP emulation's lookups need guest memory
    DummyDriver driver;
    rt::audio::init(1);
    const std::vector<u8> block = silentBlock();
    for (int i = 0; i < 10; ++i)
        rt::audio::push(block.data(), 160, 32'000);  // 50 ms: the output starts
    rt::audio::perfText();
    // Fed at half the rate it plays, the queue runs dry: an underrun shows
    // that SDL took the samples.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (bool gap = false; !gap;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the dummy device took nothing";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rt::audio::push(block.data(), 160, 32'000);
        gap = rt::audio::perfText().find(", 1 gaps") != std::string::npos;
    }
}

}  // namespace
