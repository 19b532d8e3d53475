// Host audio output: plays the blocks the audio interface hands over through
// one stream on the default playback device, in stereo, 5.1 or 7.1. The
// emulated audio clock and the device's drift apart, so the queue is kept
// near a target length by nudging the playback speed; the device pauses when
// the queue runs dry, blocks are dropped when it stops taking sound, and it
// is reopened when it disappears, stalls or the speaker layout changes.
// Everything it plays can also be written to a WAV file (QX_AUDIO_DUMP).
#pragma once

#include <string>
#include <vector>

#include "runtime/ctx.h"
#include "runtime/types.h"

namespace rt::audio {

class Device;
struct DeviceEvent;

// Before init: the device to play on (tests pass a fake); null restores the
// built-in one.
void setDevice(Device* device);

// Once at start-up, before the hardware starts; speakers is the setting
// (0 auto, 1 stereo, 2 5.1, 3 7.1). A second call starts over.
void init(int speakers);
void setSpeakers(int speakers);
int outputChannels();
void setGain(float gain);

// An SDL audio-device event (an SDL_Event), and the same in our own terms.
void deviceEvent(const void* event);
void deviceChanged(const DeviceEvent& event);

// "sound %llu blocks, peak %d%%, %llu gaps, %llu dropped%s" since the last
// call; any thread.
std::string perfText();

// The output samples of one block of big-endian stereo frames; discrete (8
// samples a frame, or null) carries the surround channels. Returns the input
// bytes consumed.
u32 compose(const u8* data, u32 frames, int channels, const s16* discrete, std::vector<s16>& out);

// Plays one block of big-endian stereo frames; pushAt takes the time base.
void push(const u8* data, u32 frames, u32 rate);
void pushAt(const u8* data, u32 frames, u32 rate, u64 now);

// Drops everything queued (after a save state is loaded).
void flush();

}  // namespace rt::audio

namespace rt {
// Replaces MusyX's salBuildCommandList: the list is built as if it started
// right at the audio interrupt.
void hle_salBuildCommandList(Ctx& ctx);
}  // namespace rt
