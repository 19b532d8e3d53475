// The audio output's device on SDL3: one audio stream on the default
// playback device, without a callback; SDL's audio thread drains it.
#include <SDL3/SDL.h>

#include "runtime/hw/audio_device.h"
#include "runtime/hw/audio_out.h"

namespace rt::audio {
namespace {

// Turns the output's device calls into SDL stream calls and SDL's device events into DeviceEvent
// values. Everything hangs on one stream handle: start must succeed first, open then creates the
// stream paused, and put only queues sound until resume lets the device take it. open overwrites
// the handle, so an earlier stream has to be closed before. Failures of start, open and resume
// come back as false with SDL's text in error.
class SdlDevice final : public Device {
public:
    bool start(std::string& error) override
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO))
            return true;
        error = SDL_GetError();
        return false;
    }

    int defaultChannels() override
    {
        SDL_AudioSpec spec{};
        if (!SDL_GetAudioDeviceFormat(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr))
            return 0;
        return spec.channels;
    }

    bool open(int channels, u32 rate, std::string& error) override
    {
        const SDL_AudioSpec spec{SDL_AUDIO_S16LE, channels, int(rate)};
        m_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
        if (m_stream)
            return true;
        error = SDL_GetError();
        return false;
    }

    void close() override
    {
        SDL_DestroyAudioStream(m_stream);
        m_stream = nullptr;
    }

    u32 streamDevice() override { return m_stream ? SDL_GetAudioStreamDevice(m_stream) : 0; }

    std::string deviceName(u32 device) override
    {
        const char* name = SDL_GetAudioDeviceName(device);
        return name ? name : "";
    }

    void setGain(float gain) override { SDL_SetAudioStreamGain(m_stream, gain); }

    // The null third argument leaves the device side alone; sound already queued keeps the format
    // it was put in with.
    void setInputRate(u32 rate, int channels) override
    {
        const SDL_AudioSpec spec{SDL_AUDIO_S16LE, channels, int(rate)};
        SDL_SetAudioStreamFormat(m_stream, &spec, nullptr);
    }

    void setRatio(float ratio) override { SDL_SetAudioStreamFrequencyRatio(m_stream, ratio); }
    // Counted in the input format: with six channels a frame is 12 bytes, so 4800 bytes are 400
    // frames.
    int queuedBytes() override { return SDL_GetAudioStreamQueued(m_stream); }
    void put(const void* data, int bytes) override { SDL_PutAudioStreamData(m_stream, data, bytes); }
    void clear() override { SDL_ClearAudioStream(m_stream); }

    bool resume(std::string& error) override
    {
        if (SDL_ResumeAudioStreamDevice(m_stream))
            return true;
        error = SDL_GetError();
        return false;
    }

    void pause() override { SDL_PauseAudioStreamDevice(m_stream); }

private:
    SDL_AudioStream* m_stream = nullptr;
};

}  // namespace

Device* builtInDevice()
{
    static SdlDevice s_device;
    return &s_device;
}

void deviceEvent(const void* event)
{
    const SDL_Event& e = *static_cast<const SDL_Event*>(event);
    DeviceEvent::Kind kind;
    // adevice is one member of the event union and holds data only for audio-device events, so
    // other types must return before it is read.
    switch (e.type) {
    case SDL_EVENT_AUDIO_DEVICE_ADDED: kind = DeviceEvent::Added; break;
    case SDL_EVENT_AUDIO_DEVICE_REMOVED: kind = DeviceEvent::Removed; break;
    case SDL_EVENT_AUDIO_DEVICE_FORMAT_CHANGED: kind = DeviceEvent::FormatChanged; break;
    default: return;
    }
    deviceChanged({kind, e.adevice.which, e.adevice.recording});
}

}  // namespace rt::audio
