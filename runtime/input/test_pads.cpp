// The virtual test pads of QX_TRIGGER_TEST and QX_STICK_TEST: a gamepad
// attached at run time whose trigger or stick walks through set depths,
// logging what port 1 made of each.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_joystick.h>

#include "lumen/input/binding.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles.h"
#include "runtime/events.h"
#include "runtime/input/input_state.h"
#include "runtime/input/settings.h"
#include "runtime/input/stick.h"
#include "runtime/log.h"

namespace rt::input::detail {
namespace {

// Drives two virtual gamepads through fixed tables of trigger depths and stick deflections, with
// the step index worked out from elapsed time. ready holds a pad back for its delay, attaches it
// once and restarts its clock. On each change of step the test logs the step that is ending and
// then sets the next axis value, so the input has had the whole step to take effect. Both tests
// have to be called repeatedly, because nothing here advances on its own.
constexpr float kTriggerDepths[14] = {1.0f, 0.0f, 0.02f, 0.25f, 0.5f, 0.75f, 0.9f,
                                      0.94f, 0.97f, 0.0f, 0.0f, 0.6f, 0.97f, 0.0f};
constexpr float kDeflections[9] = {0.f, 0.2f, 0.35f, 0.5f, 0.65f, 0.8f, 0.9f, 1.0f, 0.f};
// Step 9 holds the trigger at 0, so the binding changes while it is released; the depths 0.6 and
// 0.97 at steps 11 and 12 then show which threshold applies.
constexpr int kRebindStep = 9;

// origin first times the delay and, after the attach, the steps. step is the table entry now
// applied, with -1 before the first, and over ends the test for good.
struct TestPad {
    bool started = false;
    bool over = false;
    u64 origin = 0;
    SDL_Joystick* joystick = nullptr;
    int step = -1;
};

TestPad s_trigger, s_stick;

double secondsFrom(u64 origin) { return double(tbNow() - origin) / double(kTicksPerSecond); }

SDL_Joystick* attach(const char* name, const char* what)
{
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 26;
    desc.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    SDL_Joystick* joystick = id ? SDL_OpenJoystick(id) : nullptr;
    logf("input", "%s: virtual gamepad %s", what, joystick ? "attached" : SDL_GetError());
    return joystick;
}

// Starts the pad once the delay has passed; false while there is nothing to do.
bool ready(TestPad& pad, double delay, const char* name, const char* what)
{
    if (delay < 0 || pad.over)
        return false;
    if (pad.origin == 0)
        pad.origin = tbNow();
    if (secondsFrom(pad.origin) < delay)
        return false;
    if (!pad.started) {
        pad.started = true;
        pad.joystick = attach(name, what);
        // A failed attach ends the test here instead of being tried again on the next call.
        pad.over = pad.joystick == nullptr;
        pad.origin = tbNow();
    }
    return !pad.over;
}

// Rebinds R at half travel, as a user might, to check that setup moves it back.
void rebindRAtHalf()
{
    const u64 source = lumen::pad::port_controller(0);
    lumen::binding::Binding b;
    b.input = lumen::binding::PhysicalInput{
        0, lumen::binding::PhysicalInput::GamepadAxis{SDL_GAMEPAD_AXIS_RIGHT_TRIGGER,
                                                      lumen::binding::AxisDirection::Positive}};
    b.scale = 1.0f;
    b.threshold = 0.5f;
    b.control = lumen::pad::controls()[lumen::pad::kR];
    const bool ok = source != 0 && lumen::pad::set_binding({lumen::pad::ProfileTarget::Kind::Controller, source},
                                                           b.control, {b});
    // Taking the controller off the list of those already set up lets setup handle it again.
    std::erase(unit().setUp, source);
    logf("input", "trigger test: R click bound at half travel (%s), controller %llu", ok ? "ok" : "failed",
         static_cast<unsigned long long>(source));
}

}  // namespace

void triggerTest(const PADStatus& port1)
{
    TestPad& pad = s_trigger;
    if (!ready(pad, unit().switches.triggerTest, "Quellbrook Recomp trigger test pad", "trigger test"))
        return;
    // Steps last half a second. The cast truncates toward zero, so step 0 begins just after 0.5 s
    // and runs to 1.5 s.
    const int step = int(2.0 * (secondsFrom(pad.origin) - 1.0));
    if (step < 0 || step == pad.step)
        return;
    if (pad.step >= 0)
        logf("input", "trigger test: right trigger at %3.0f%%: port 1 trigger R %3u, R click %d",
             double(kTriggerDepths[pad.step]) * 100.0, port1.triggerR, int((port1.buttons & kR) != 0));
    pad.step = step;
    if (step >= 14) {
        // The last depth was 0, so the pad stays attached with its trigger released.
        pad.over = true;
        return;
    }
    // Maps 0..1 onto the whole signed axis: 0 gives -32768 and 1 gives 32767.
    SDL_SetJoystickVirtualAxis(pad.joystick, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER,
                               s16(kTriggerDepths[step] * 65535.f - 32768.f));
    if (step == kRebindStep)
        rebindRAtHalf();
}

void stickTest()
{
    TestPad& pad = s_stick;
    if (!ready(pad, unit().switches.stickTest, "Quellbrook Recomp stick test pad", "stick test"))
        return;
    const int step = int(secondsFrom(pad.origin) / 3.0);
    if (step == pad.step)
        return;
    if (pad.step >= 0) {
        const float deflection = kDeflections[pad.step];
        signed char x = 0, y = 0;
        float rate = 0;
        // x and rate are computed here from the deflection, not read back from the port.
        mainStickToGame(deflection, 0.f, x, y, &rate, nullptr);
        logf("input", "stick test (%s): stick %3.0f%% -> port 1 x %d, turn rate expected %3.0f%%",
             settings::stickCurveName(settings::get().stick_curve), double(deflection) * 100.0, x,
             double(rate) * 100.0);
    }
    pad.step = step;
    if (step >= 9) {
        pad.over = true;
        return;
    }
    SDL_SetJoystickVirtualAxis(pad.joystick, SDL_GAMEPAD_AXIS_LEFTX, s16(kDeflections[step] * 32767.f));
}

}  // namespace rt::input::detail
