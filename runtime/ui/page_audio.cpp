// The AUDIO page: the master volume, the speaker layout and sound while the
// window is in the background.
#include <algorithm>

#include "runtime/hw/audio_out.h"
#include "runtime/input/settings.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/pages.h"
#include "runtime/ui/stepper.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

constexpr const char* kSpeakerNames[] = {"", "Stereo", "5.1 surround", "7.1 surround"};

// Automatic is named after what the output plays now.
const char* speakersText(int speakers)
{
    if (speakers != 0)
        return kSpeakerNames[speakers];
    switch (audio::outputChannels()) {
    case 8:
        return "Automatic (7.1)";
    case 6:
        return "Automatic (5.1)";
    default:
        return "Automatic (stereo)";
    }
}

}  // namespace

void pageAudio(settings::Settings& settings)
{
    heading("VOLUME");
    // The gain follows on the next frame.
    if (percentRow("Master volume", settings.volume,
                   "Everything the game plays. Music, effects and speech have their own levels in the game's pause "
                   "menu (Sound Settings).",
                   0, 100, 5))
        s_changed = true;

    heading("OUTPUT");
    const int p = std::clamp(int(settings.speakers), 0, 3);
    const int q = stepperRow("Speakers", "Speakers", speakersText(p), p, 4, p >= 1, p < 3,
                             "Stereo plays the game's Pro Logic II surround matrix-encoded, for a receiver's decoder. "
                             "5.1 and 7.1 play it on speakers of their own (the game's sound setting must be STEREO, "
                             "not MONO).");
    if (q != p) {
        settings.speakers = settings::Speakers(q);
        audio::setSpeakers(q);
        s_changed = true;
    }
    if (toggleRow("Sound in background", settings.background_audio,
                  "Keep playing sound while another window has the focus. Off: silent until you come back."))
        s_changed = true;
}

}  // namespace rt::gfx
