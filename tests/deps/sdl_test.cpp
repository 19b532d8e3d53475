// SDL3: a window on the test display, and audio streams on the dummy driver.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "tests/support/display.h"

namespace {

// Exercises SDL3 on a virtual X display and without a sound card. The window test checks that the
// X11 driver is in use and that the window exposes its native display and window number. The audio
// tests push samples through a bare conversion stream and through a stream bound to a playback
// device. Each test initialises the one subsystem it needs and finishes with SDL_Quit.
TEST(Sdl, OpensAnX11WindowOnTheTestDisplay)
{
    const VirtualDisplay& display = VirtualDisplay::get();
    ASSERT_TRUE(display.ok()) << display.error();
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");

    SDL_Window* window = SDL_CreateWindow("deps", 320, 240, SDL_WINDOW_HIGH_PIXEL_DENSITY);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    int width = 0, height = 0;
    EXPECT_TRUE(SDL_GetWindowSizeInPixels(window, &width, &height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    const SDL_PropertiesID props = SDL_GetWindowProperties(window);
    EXPECT_NE(SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr), nullptr);
    EXPECT_NE(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0), 0);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

// A stream converts between formats on the way: 16-bit samples come out as
// floats scaled to [-1, 1).
TEST(Sdl, AudioStreamConvertsSamples)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
    const SDL_AudioSpec in{SDL_AUDIO_S16, 2, 48000};
    const SDL_AudioSpec out{SDL_AUDIO_F32, 2, 48000};
    SDL_AudioStream* stream = SDL_CreateAudioStream(&in, &out);
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    // Two stereo frames. Dividing by 32768 gives the expected floats: 16384 becomes 0.5, -32768
    // becomes -1 and 8192 becomes 0.25.
    const Sint16 samples[] = {16384, -32768, 0, 8192};
    ASSERT_TRUE(SDL_PutAudioStreamData(stream, samples, sizeof samples));
    // Flushing marks the end of the input, so the stream holds nothing back and the read below can
    // ask for all four samples at once.
    ASSERT_TRUE(SDL_FlushAudioStream(stream));
    float converted[4] = {};
    ASSERT_EQ(SDL_GetAudioStreamData(stream, converted, sizeof converted), int(sizeof converted));
    EXPECT_FLOAT_EQ(converted[0], 0.5f);
    EXPECT_FLOAT_EQ(converted[1], -1.0f);
    EXPECT_FLOAT_EQ(converted[2], 0.0f);
    EXPECT_FLOAT_EQ(converted[3], 0.25f);
    SDL_DestroyAudioStream(stream);
    SDL_Quit();
}

// The dummy driver plays in real time without a sound card: queued audio
// drains once the device runs.
TEST(Sdl, AudioDeviceStreamPlaysOnTheDummyDriver)
{
    // The hint is read when the audio subsystem starts, so it has to be set before SDL_Init.
    ASSERT_TRUE(SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy"));
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    const SDL_AudioSpec spec{SDL_AUDIO_S16, 2, 48000};
    // A stream opened this way starts with its device paused. Nothing is consumed until the resume
    // below, which is why the queued size can be compared exactly: 480 frames * 2 channels * 2
    // bytes = 1920.
    SDL_AudioStream* stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    static Sint16 silence[480 * 2] = {};  // 10 ms
    ASSERT_TRUE(SDL_PutAudioStreamData(stream, silence, sizeof silence));
    const int queued = SDL_GetAudioStreamQueued(stream);
    EXPECT_EQ(queued, int(sizeof silence));
    ASSERT_TRUE(SDL_ResumeAudioStreamDevice(stream));
    // The device drains the queue on its own schedule, so the loop polls for a change. The
    // five-second limit turns a device that never runs into a failed check rather than a hang.
    const Uint64 deadline = SDL_GetTicks() + 5000;
    while (SDL_GetAudioStreamQueued(stream) == queued && SDL_GetTicks() < deadline)
        SDL_Delay(1);
    EXPECT_LT(SDL_GetAudioStreamQueued(stream), queued);
    // Also closes the device, which SDL_OpenAudioDeviceStream opened together with the stream.
    SDL_DestroyAudioStream(stream);
    SDL_Quit();
}

}  // namespace
