// A host audio device for tests: a byte queue that drains only when the
// test says so, and a record of every call the output made.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/hw/audio_device.h"

// The audio output drives the overrides while the test sets the answers beforehand and reads the
// records afterwards. No time passes in here: the queue grows in put() and shrinks only through
// drain(), clear() or a new open(), so buffer levels are exact.
class FakeAudioDevice final : public rt::audio::Device {
public:
    // What the fake answers.
    bool startOk = true;
    bool openOk = true;
    bool resumeOk = true;
    int deviceChannels = 2;
    u32 deviceId = 7;

    // What the output did.
    int opens = 0, closes = 0, pauses = 0, resumes = 0, clears = 0;
    // The trailing underscore keeps the field apart from the open() method, as a class cannot use
    // one name for both.
    bool open_ = false, paused = true;
    int channels = 0;
    u32 rate = 0;
    float gain = 1.0f;
    std::vector<u32> inputRates;
    std::vector<float> ratios;
    std::vector<int> puts;  // byte counts
    std::vector<s16> samples;
    int queued = 0;

    // Draining more than is queued stops at zero, as a real device running dry would: 100 queued
    // bytes less 400 leaves 0.
    void drain(int bytes) { queued = std::max(0, queued - bytes); }
    void drainAll() { queued = 0; }

    bool start(std::string& error) override
    {
        if (!startOk)
            error = "no audio driver";
        return startOk;
    }
    int defaultChannels() override { return deviceChannels; }
    bool open(int ch, u32 r, std::string& error) override
    {
        // A refused open returns before anything is recorded, so opens counts successes and the
        // earlier stream state stays as it was.
        if (!openOk) {
            error = "device busy";
            return false;
        }
        ++opens;
        open_ = true;
        paused = true;
        channels = ch;
        rate = r;
        queued = 0;
        return true;
    }
    void close() override
    {
        ++closes;
        open_ = false;
    }
    u32 streamDevice() override { return open_ ? deviceId : 0; }
    std::string deviceName(u32 device) override { return device == deviceId ? "Fake Speakers" : "Other Speakers"; }
    void setGain(float g) override { gain = g; }
    // This overwrites the rate given to open(); inputRates keeps the whole sequence of changes.
    void setInputRate(u32 r, int) override
    {
        rate = r;
        inputRates.push_back(r);
    }
    void setRatio(float ratio) override { ratios.push_back(ratio); }
    int queuedBytes() override { return queued; }
    void put(const void* data, int bytes) override
    {
        puts.push_back(bytes);
        // The samples are copied, so the caller may reuse its buffer. Sizes are in bytes: 8 bytes
        // add four 16-bit samples, or two stereo frames.
        const s16* s = static_cast<const s16*>(data);
        samples.insert(samples.end(), s, s + bytes / 2);
        queued += bytes;
    }
    void clear() override
    {
        ++clears;
        // Queued bytes are dropped, but samples and puts still hold what was sent earlier.
        queued = 0;
    }
    bool resume(std::string& error) override
    {
        ++resumes;
        // The attempt is counted and paused is cleared even when resumeOk makes the call fail.
        paused = false;
        if (!resumeOk)
            error = "device lost";
        return resumeOk;
    }
    void pause() override
    {
        ++pauses;
        paused = true;
    }
};

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "runtime/hw/audio_out.h"

// The audio output started on a fake device, with the given environment
// switches set for its init; the destructor leaves the output closed.
class AudioOutput {
public:
    using Env = std::initializer_list<std::pair<const char*, const char*>>;

    FakeAudioDevice device;

    explicit AudioOutput(int speakers = 1, Env env = {}, int deviceChannels = 2)
    {
        device.deviceChannels = deviceChannels;
        for (const auto& [name, value] : env) {
            setenv(name, value, 1);
            m_env.push_back(name);
        }
        // The switches above must be set and the device installed before init runs, since init is
        // what uses them.
        rt::audio::setDevice(&device);
        rt::audio::init(speakers);
    }

    ~AudioOutput()
    {
        for (const char* name : m_env)
            unsetenv(name);
        // Initialising again with audio switched off closes the output. The device pointer is then
        // withdrawn while the member still exists; otherwise the output would keep a dangling
        // pointer.
        setenv("QX_NO_AUDIO", "1", 1);
        rt::audio::init(0);
        unsetenv("QX_NO_AUDIO");
        rt::audio::setDevice(nullptr);
    }

    // The output holds the address of the device member, and a copy's destructor would shut down
    // the output under the original.
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

private:
    // Only the pointers are kept, so the names must outlive this object; string literals do.
    std::vector<const char*> m_env;
};
