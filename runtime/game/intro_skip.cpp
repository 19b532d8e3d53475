// The logo and intro skipper's state machine.
#include "runtime/game/intro_skip.h"

#include <string>

#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/game/game_state.h"
#include "runtime/hw/ai.h"
#include "runtime/hw/card.h"
#include "runtime/hw/dvd.h"
#include "runtime/hw/vi.h"
#include "runtime/input/settings.h"

namespace rt {

// Takes the game from its logos to the title screen fast, hidden and muted, as a state machine
// stepped by bootSkipTick. A step looks at the stage names in two slots, the memory card command
// count and the retraces since the last state change, then moves on, waits or gives up through
// bootShow. The flags reach speed and sound only when bootApply passes them on, while s_hide is
// read through cinematicSkip. Once s_boot is kDone, steps do nothing more.
int s_boot = 0;
bool s_hide = false;
bool s_fast = false;
bool s_mute = false;

namespace {

enum State { kStart = 0, kLogos = 1, kCardCheck = 2, kIntro = 3, kTitleLoading = 4, kDone = 5 };

constexpr int kFastRetraceRate = 600;
constexpr int kNormalRetraceRate = 60;  // 59.94 Hz
// 600 retraces a second against 59.94 is 10.01 times the normal pace, so sound and disc are sped
// up by the same factor as the picture.
constexpr double kFastFactor = 10.01;
// The limits count retraces, not real time: 3000 are about 50 s of the game's time but 5 s at the
// fast rate.
constexpr u32 kLogosLimit = 3000;
constexpr u32 kQuestionAfter = 91;
constexpr u32 kPressCycle = 30;
constexpr u32 kPressHeld = 8;
constexpr u32 kPressLimit = 20;
constexpr u32 kTitleLimit = 601;
constexpr const char* kIntroStage = "demo50a";

u32 s_since = 0;
u32 s_startCard = 0;
u32 s_presses = 0;
bool s_asked = false;

bool bootLike(const std::string& stage) { return stage.empty() || stage == "n_title" || stage == "init"; }

void fastSpeed()
{
    s_mute = s_fast = s_hide = true;
    bootApply();
}

void normalSpeed()
{
    // Only s_fast is cleared: s_hide and s_mute keep their values, so the card check can run at
    // normal speed unseen and unheard.
    s_fast = false;
    bootApply();
}

void enter(int state, u32 now)
{
    s_boot = state;
    s_since = now;
}

void nothingToSkip(const std::string& stage) { bootShow(("stage " + stage + " before the intro: nothing to skip").c_str()); }

}  // namespace

bool cinematicSkip() { return s_hide; }

void bootApply()
{
    viSetRate(s_fast ? kFastRetraceRate : kNormalRetraceRate);
    const double factor = s_fast ? kFastFactor : 1.0;
    setAudioSpeed(factor, s_mute);
    setDvdBoost(factor);
}

void bootShow(const char* reason)
{
    host().inputHoldStartForGame(false);
    s_mute = s_fast = s_hide = false;
    normalSpeed();
    s_boot = kDone;
    logf("skip", "%s", reason);
}

void bootSkipTick()
{
    if (s_boot == kDone)
        return;
    const u32 now = viRetraceCount();
    const u32 retraces = now - s_since;

    if (s_boot == kStart) {
        // The setting counts on the first step only; switched on later, it finds the state already
        // kDone.
        if (!settings::get().skip_logos) {
            s_boot = kDone;
            return;
        }
        enter(kLogos, now);
        s_startCard = cardCommandCount();
        s_presses = 0;
        s_asked = false;
        fastSpeed();
        logf("skip", "skipping the logos and the intro (Skip intro logos)");
        return;
    }

    const std::string a = stageName("StageSlotA");
    const std::string b = stageName("StageSlotB");
    switch (s_boot) {
    case kLogos:
        // Any card command since the count taken at kStart ends the logos, whatever the stage name
        // says.
        if (cardCommandCount() != s_startCard) {
            logf("skip", "logos skipped: the memory card check after %u retraces (%.1f s of the game's time)", retraces,
                 double(retraces) * 1001 / 60000);
            normalSpeed();
            enter(kCardCheck, now);
        } else if (bootLike(a) || a == kIntroStage) {
            if (retraces > kLogosLimit)
                bootShow("the logos did not end in time: left to play");
            else if (a == kIntroStage)
                enter(kCardCheck, now);
        } else {
            nothingToSkip(a);
        }
        return;

    case kCardCheck:
        if (a == kIntroStage) {
            enter(kIntro, now);
            s_presses = 0;
            fastSpeed();
        } else if (bootLike(a)) {
            // The game asks the player about the memory card: it is shown,
            // and the skipper goes on once the intro begins.
            if (!s_asked && retraces >= kQuestionAfter) {
                // s_asked keeps this to one time; fastSpeed hides and mutes again when the intro
                // begins.
                s_asked = true;
                s_mute = s_hide = false;
                bootApply();
                logf("skip", "the memory card check is asking something: shown");
            }
        } else {
            nothingToSkip(a);
        }
        return;

    case kIntro:
        if (a != kIntroStage) {
            host().inputHoldStartForGame(false);
            logf("skip", "intro skipped (Start pressed %d time%s): stage %s", int(s_presses), s_presses == 1 ? "" : "s",
                 a.c_str());
            // Sound and normal speed return now, but s_hide stays set until both slots name the
            // same stage or the wait runs out.
            s_mute = false;
            normalSpeed();
            enter(kTitleLoading, now);
        } else if (b == kIntroStage) {
            // Start is down for remainders 0 to 7 and up for 8 to 29. The count rises at multiples
            // of 30, so with a step on every retrace the 20th counted press falls at 600 and the
            // skipper gives up at 630.
            const u32 m = retraces % kPressCycle;
            if (m == 0) {
                if (s_presses == kPressLimit) {
                    bootShow("the intro did not take Start: left to play");
                    return;
                }
                ++s_presses;
            }
            host().inputHoldStartForGame(m < kPressHeld);
        }
        return;

    case kTitleLoading:
        if (a == b) {
            host().inputHoldStartForGame(false);
            s_mute = s_fast = s_hide = false;
            normalSpeed();
            s_boot = kDone;
            logf("skip", "title screen shown: stage %s", a.c_str());
        } else if (retraces >= kTitleLimit) {
            bootShow("the title took long to load: shown");
        }
        return;

    default: return;
    }
}

}  // namespace rt
