// Builds without SDL3 have no host audio device: the game runs silently
// and the WAV dump still works.
#include "runtime/hw/audio_device.h"
#include "runtime/hw/audio_out.h"

namespace rt::audio {

Device* builtInDevice() { return nullptr; }

void deviceEvent(const void*) {}

}  // namespace rt::audio
