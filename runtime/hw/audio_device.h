// The host's audio API as the audio output uses it: one playback stream on
// the default device, fed 16-bit little-endian samples, with the queries the
// pacing needs. The program uses SDL3 (audio_sdl.cpp); tests install a fake.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt::audio {

class Device {
public:
    virtual ~Device() = default;

    // Starts the audio subsystem; false with the reason.
    virtual bool start(std::string& error) = 0;
    // Channels of the default playback device's format; 0 when unknown.
    virtual int defaultChannels() = 0;
    // Opens the stream, paused; false with the reason. At most one is open.
    virtual bool open(int channels, u32 rate, std::string& error) = 0;
    virtual void close() = 0;
    // The device the open stream plays on, and any device's name ("" unknown).
    virtual u32 streamDevice() = 0;
    virtual std::string deviceName(u32 device) = 0;

    virtual void setGain(float gain) = 0;
    virtual void setInputRate(u32 rate, int channels) = 0;
    virtual void setRatio(float ratio) = 0;
    virtual int queuedBytes() = 0;
    virtual void put(const void* data, int bytes) = 0;
    virtual void clear() = 0;
    virtual bool resume(std::string& error) = 0;
    virtual void pause() = 0;
};

// A change of the host's audio devices, as the window's event pump sees it.
struct DeviceEvent {
    enum Kind { Added, Removed, FormatChanged } kind;
    u32 device;
    bool recording;
};

// The device this build plays on: SDL3, or none when it is built without.
Device* builtInDevice();

}  // namespace rt::audio
