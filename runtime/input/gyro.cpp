// Gyro aiming: the sensor layer, the choice of controller, its sensors, the
// gyro button and mode, and the rates added to port 1's main stick; the test
// rates and the virtual test pad of QX_GYRO_TEST and QX_GYRO_PAD_TEST.
#include "runtime/input/gyro.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_joystick.h>
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lumen/input/device_sensors.h"
#include "lumen/input/router.h"
#include "lumen/input/sources.h"
#include "lumen/pad/pad_status.h"
#include "lumen/pad/port_assignment.h"
#include "runtime/events.h"
#include "runtime/input/gyro_state.h"
#include "runtime/input/input.h"
#include "runtime/input/settings.h"
#include "runtime/input/stick.h"
#include "runtime/log.h"

namespace rt::gyro {

// The index of a row is also its bit in the available mask and the value of effectiveButton, so
// the order must agree with kTouchRow and kFallbacks. The names are SDL's button strings, except
// "touch", which SDL has no button for and which is read from the touchpad's fingers.
const ButtonRow kButtons[13] = {
    {"misc3", "Left stick touch"},
    {"misc4", "Right stick touch"},
    {"touch", "Touchpad touch"},
    {"touchpad", "Touchpad click"},
    {"paddle1", "R4 / P1 paddle"},
    {"paddle2", "L4 / P3 paddle"},
    {"paddle3", "R5 / P2 paddle"},
    {"paddle4", "L5 / P4 paddle"},
    {"rightshoulder", "RB / R1"},
    {"leftshoulder", "LB / L1"},
    {"rightstick", "Right stick click"},
    {"leftstick", "Left stick click"},
    {"misc1", "Mic / Capture / Share"},
};

namespace detail {
namespace {

using lumen::input::InputEvent;
using lumen::input::SensorKind;
using settings::GyroMode;

constexpr u32 kAllRows = (1u << 13) - 1;
constexpr int kTouchRow = 2;
// In order of preference, used when the chosen button is missing on the controller.
constexpr int kFallbacks[] = {0, kTouchRow};  // misc3, touch
// Counted in fresh calls of apply, while kStateLogEvery counts all its calls and kAimLogEvery only
// those that moved the stick.
constexpr int kRecheckEvery = 30;
constexpr int kStateLogEvery = 120;
constexpr int kAimLogEvery = 30;
constexpr float kFullTurn = 200.f;  // deg/s at 100 %: the game's full turn rate
constexpr int kRange = rt::input::kMainStickRange;
constexpr float kReach = 0.8f * float(kRange);  // the game's curve is full at 80 %

// The one state of this unit: onEvent feeds samples into its fusion, and apply takes the rates out
// again.
State s_state;

const char* kPadTestPhases[4] = {
    "turning right, no touch",
    "turning right, finger on the touchpad",
    "raising the far edge, finger on the touchpad",
    "still",
};

// Source 0 means no controller and gives null, as does a gamepad SDL has not opened.
SDL_Gamepad* gamepadOf(u64 source)
{
    const u32 instance = source ? lumen::input::gamepad_for_source(source) : 0;
    return instance ? SDL_GetGamepadFromID(instance) : nullptr;
}

// Falls back to the input layer's name when the gamepad is not open or SDL has no name for it.
std::string nameOf(u64 source)
{
    SDL_Gamepad* gamepad = gamepadOf(source);
    const char* name = gamepad ? SDL_GetGamepadName(gamepad) : nullptr;
    return name ? name : lumen::input::source_name(source);
}

// Takes only sensor samples of the chosen source, so a second controller with a gyro cannot
// disturb the fusion. It returns false whether or not it used the event.
bool onEvent(const InputEvent& event, void*)
{
    State& s = s_state;
    const auto* sensor = event.data.get_if<InputEvent::SensorChanged>();
    if (!sensor || s.source == 0 || event.source.id != s.source)
        return false;
    const float data[3] = {sensor->data[0], sensor->data[1], sensor->data[2]};
    // The gyro needs two times: the sensor's own stamp and the time of arrival. The latter falls
    // back to SDL_GetTicksNS, the clock that apply later hands to recentRates.
    if (sensor->kind == SensorKind::Accel)
        s.fusion.accel(data);
    else if (sensor->kind == SensorKind::Gyro)
        s.fusion.gyro(data, sensor->timestamp, event.timestamp ? event.timestamp : SDL_GetTicksNS());
    return false;
}

// The accelerometer is optional and is asked for first; the gyro is not, because chooseSource
// picks only sources that have one.
void switchSensors(u64 source, bool on)
{
    lumen::input::set_sensor_enabled(source, SensorKind::Gyro, on);
    if (lumen::input::has_sensor(source, SensorKind::Accel))
        lumen::input::set_sensor_enabled(source, SensorKind::Accel, on);
}

// Returns whether the source changed.
bool chooseSource(bool aiming)
{
    // Port 1's controller is preferred. Failing that, the first gamepad in the list with a gyro is
    // taken, even if it drives no port, so the gyro may come from a different controller than the
    // buttons.
    State& s = s_state;
    u64 want = 0;
    const u64 port1 = lumen::pad::port_controller(0);
    if (port1 && lumen::input::has_sensor(port1, SensorKind::Gyro)) {
        want = port1;
    } else {
        for (const lumen::input::InputSource& source : lumen::input::sources()) {
            if (source.kind == lumen::input::InputSource::Kind::Gamepad &&
                lumen::input::has_sensor(source.id, SensorKind::Gyro)) {
                want = source.id;
                break;
            }
        }
    }
    // Logged once only, since apply may search again on every fresh call while no gyro is found.
    if (aiming && want == 0 && !s.noSourceLogged) {
        s.noSourceLogged = true;
        logf("gyro", "no controller with a gyro (Xbox controllers have none; Steam Input hides one: turn it off for "
                     "Quellbrook Recomp)");
    }
    bool changed = false;
    if (want != s.source) {
        changed = true;
        if (s.source)
            switchSensors(s.source, false);
        const bool hadSource = s.source != 0;
        s.source = want;
        // Marks the new source's sensors as off, so the block below switches them on if aiming is
        // wanted. The old source's sensors had to be switched off before s.source was overwritten.
        s.sensorsOn = false;
        s.fusion.reset();
        if (want) {
            s.name = nameOf(want);
            logf("gyro", "gyro of '%s'", s.name.c_str());
        } else {
            s.name.clear();
            if (hadSource)
                logf("gyro", "the controller with the gyro went away");
        }
    }
    // Also handles a change of mode with the same controller. The fusion is reset so that samples
    // from before the pause are not joined to those after it.
    if (s.source && s.sensorsOn != aiming) {
        switchSensors(s.source, aiming);
        s.sensorsOn = aiming;
        s.fusion.reset();
    }
    return changed;
}

int rowNamed(const std::string& name)
{
    for (int i = 0; i < 13; ++i) {
        if (name == kButtons[i].name)
            return i;
    }
    return -1;
}

// Works out which rows the controller offers and which one serves as the gyro button, then stores
// both for readButton and the settings page.
void evaluateButton()
{
    State& s = s_state;
    const std::string& setting = settings::get().gyro_button;
    SDL_Gamepad* gamepad = gamepadOf(s.source);
    // Without an open gamepad nothing can be ruled out, so every row counts as available and the
    // setting is taken as it is.
    u32 available = kAllRows;
    if (gamepad) {
        available = 0;
        for (int i = 0; i < 13; ++i) {
            const bool offered = i == kTouchRow
                                     ? SDL_GetNumGamepadTouchpads(gamepad) > 0
                                     : SDL_GamepadHasButton(gamepad, SDL_GetGamepadButtonFromString(kButtons[i].name));
            if (offered)
                available |= 1u << i;
        }
    }
    const int chosen = rowNamed(setting);
    // The setting wins if it names a known row that the controller has. With "paddle1" chosen on a
    // controller that has a touchpad but neither paddles nor misc3, the mask lacks bits 4 and 0,
    // so bit 2 makes touch the button. If no fallback fits either, -1 remains.
    int effective = chosen >= 0 && (available & (1u << chosen)) ? chosen : -1;
    if (effective < 0) {
        for (const int row : kFallbacks) {
            if (available & (1u << row)) {
                effective = row;
                break;
            }
        }
        // Comparing with the previous result keeps the periodic recheck from repeating this
        // message.
        if (effective >= 0 && effective != s.effective)
            logf("gyro", "'%s' has no %s: the gyro button is %s", s.name.c_str(), setting.c_str(),
                 kButtons[effective].label);
    }
    s.available = available;
    s.effective = effective;
    // Lets apply and effectiveButton notice that the setting has changed since this evaluation.
    s.buttonSetting = setting;
}

// Without a controller or a usable button this reads as not held, which in the mode OffWhileHeld
// leaves aiming on.
bool readButton()
{
    const State& s = s_state;
    SDL_Gamepad* gamepad = gamepadOf(s.source);
    if (!gamepad || s.effective < 0)
        return false;
    if (s.effective != kTouchRow)
        return SDL_GetGamepadButton(gamepad, SDL_GetGamepadButtonFromString(kButtons[s.effective].name));
    // One finger on any of the touchpads is enough; the position is not needed, so null is passed
    // for it.
    for (int pad = 0; pad < SDL_GetNumGamepadTouchpads(gamepad); ++pad) {
        for (int finger = 0; finger < SDL_GetNumGamepadTouchpadFingers(gamepad, pad); ++finger) {
            bool down = false;
            if (SDL_GetGamepadTouchpadFinger(gamepad, pad, finger, &down, nullptr, nullptr, nullptr) && down)
                return true;
        }
    }
    return false;
}

// Call it once for each call of apply, as it compares the button with the state left by the call
// before.
bool aimingOn(GyroMode mode, bool held)
{
    State& s = s_state;
    const bool pressed = held && !s.buttonWas;
    // Updated in every mode, so switching to ButtonToggles while the button is held is not taken
    // for a press.
    s.buttonWas = held;
    // Leaving the toggle mode clears the toggle, so returning to it starts with aiming off.
    if (mode != GyroMode::ButtonToggles)
        s.toggle = false;
    switch (mode) {
    case GyroMode::AlwaysOn: return true;
    case GyroMode::WhileHeld: return held;
    case GyroMode::ButtonToggles:
        if (pressed) {
            s.toggle = !s.toggle;
            logf("gyro", "toggled %s", s.toggle ? "on" : "off");
        }
        return s.toggle;
    case GyroMode::OffWhileHeld: return !held;
    default: return false;
    }
}

// Rates of a test window, if one covers now.
bool testRates(float& yaw, float& pitch)
{
    State& s = s_state;
    if (s.tests.empty())
        return false;
    const u64 now = tbNow();
    // The clock starts on the first call and not at program start, so window times count from
    // then.
    if (s.testOrigin == 0)
        s.testOrigin = now;
    const double t = double(now - s.testOrigin) / double(kTicksPerSecond);
    // The start is included and the end is not, so windows that touch do not overlap. If several
    // cover the moment, the first in the list wins.
    for (const TestWindow& w : s.tests) {
        if (w.start <= t && t < w.end) {
            yaw = w.yaw;
            pitch = w.pitch;
            return true;
        }
    }
    return false;
}

s8 rawOf(int n)
{
    // Steps over the 15 units on either side of the center: 10 becomes 25 and -10 becomes -25,
    // while 0 stays centered. The sum must fit in an s8, which holds for n up to 112, so kRange
    // must not exceed that.
    if (n == 0)
        return 0;
    return s8(n < 0 ? n - 15 : n + 15);
}

// The rates added to the stick the game already sees, in its own units.
void inject(PADStatus& port1, float rx, float ry)
{
    State& s = s_state;
    int x = port1.stickX, y = port1.stickY;
    // Reduces the raw stick to the position the game would work with. The rates are then added to
    // the turn rate that position yields, so stick and gyro combine as speeds and not as
    // positions.
    rt::input::gameStickClamp(x, y, kRange, rt::input::kMainStickDiagonal);
    const int game[2] = {x, y};
    const float add[2] = {rx, ry};
    s8* out[2] = {&port1.stickX, &port1.stickY};
    for (int axis = 0; axis < 2; ++axis) {
        const float rate = rt::input::gameStickResponse(float(game[axis]) / float(kRange)) + add[axis];
        const float sign = rate > 0 ? 1.f : (rate < 0 ? -1.f : 0.f);
        // The summed rate is limited to full speed and scaled to a stick position, then the
        // rounding remainder of the last call is added. A steady 2.4 gives 2, 3, 2, 3, 2 over five
        // calls, a mean of 2.4, where plain rounding would give 2 each time.
        const float value = sign * std::min(std::fabs(rate), 1.f) * kReach + s.carry[axis];
        const int n = std::clamp(int(lroundf(value)), -kRange, kRange);
        // At the end of the range the remainder is dropped, so clipped movement does not build up
        // and come out later.
        s.carry[axis] = std::abs(n) < kRange ? value - float(n) : 0.f;
        *out[axis] = rawOf(n);
    }
}

bool attachPadTest()
{
    State& s = s_state;
    SDL_VirtualJoystickTouchpadDesc touchpad{};
    touchpad.nfingers = 2;
    SDL_VirtualJoystickSensorDesc sensors[2] = {{SDL_SENSOR_GYRO, 250.f}, {SDL_SENSOR_ACCEL, 250.f}};
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 26;
    desc.ntouchpads = 1;
    desc.touchpads = &touchpad;
    desc.nsensors = 2;
    desc.sensors = sensors;
    desc.name = "Quellbrook Recomp gyro test pad";
    desc.SetSensorsEnabled = [](void*, bool) { return true; };
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    // The joystick stays open for the whole test, since the simulated finger and the samples both
    // go through this handle. Null tells drivePadTest to give up.
    s.padTestJoystick = id ? SDL_OpenJoystick(id) : nullptr;
    logf("gyro", "pad test: virtual controller %s", s.padTestJoystick ? "attached" : SDL_GetError());
    return s.padTestJoystick != nullptr;
}

// SDL 3.2.10 overruns its queue of virtual sensor data, so the test pad's
// samples go out as the gamepad sensor events SDL would make of them, and,
// as SDL does, only while that sensor is on.
void sendPadTestSample(SDL_SensorType type, u64 stamp, const float (&data)[3])
{
    const SDL_JoystickID id = SDL_GetJoystickID(s_state.padTestJoystick);
    SDL_Gamepad* gamepad = SDL_GetGamepadFromID(id);
    // Nothing is sent until chooseSource has picked this pad and switched its sensors on, so the
    // test also exercises that path.
    if (!gamepad || !SDL_GamepadSensorEnabled(gamepad, type))
        return;
    SDL_Event event{};
    event.type = SDL_EVENT_GAMEPAD_SENSOR_UPDATE;
    event.gsensor.timestamp = SDL_GetTicksNS();
    event.gsensor.which = id;
    event.gsensor.sensor = type;
    std::copy(std::begin(data), std::end(data), event.gsensor.data);
    // The sample's own stamp lies on an even 4 ms grid, while the event's timestamp above is the
    // moment of sending. Samples sent in one burst thus still have the right spacing.
    event.gsensor.sensor_timestamp = stamp;
    SDL_PushEvent(&event);
}

void padTestLogPhase()
{
    State& s = s_state;
    // A phase without samples divides by 1, giving a mean of 0.
    const double n = s.padTestCount ? double(s.padTestCount) : 1.0;
    logf("gyro", "pad test: %-44s -> port 1 stick %+.0f, %+.0f (mean)", kPadTestPhases[s.padTestPhase],
         s.padTestSum[0] / n, s.padTestSum[1] / n);
    s.padTestSum[0] = s.padTestSum[1] = 0;
    s.padTestCount = 0;
}

void drivePadTest()
{
    State& s = s_state;
    // padTest is the delay in seconds after attaching, and any negative value means the test is
    // off or finished.
    if (s.padTest < 0)
        return;
    if (!s.padTestAttached) {
        s.padTestAttached = true;
        s.padTestOrigin = SDL_GetTicksNS();
        if (!attachPadTest())
            s.padTest = -1;
        // The first call only attaches the pad; the phases begin on a later one.
        return;
    }
    const u64 now = SDL_GetTicksNS();
    const double t = double(now - s.padTestOrigin) * 1e-9 - s.padTest;
    if (t < 0)
        return;
    // Each phase lasts two seconds. With a delay of 5, a call 8.5 s after attaching gives t = 3.5
    // and phase 1, the turn with a finger on the touchpad.
    const int phase = int(t / 2.0);
    if (phase != s.padTestPhase) {
        if (s.padTestPhase >= 0)
            padTestLogPhase();
        s.padTestPhase = phase;
        // All four phases are logged by now; the finger is lifted and the test turned off, so this
        // branch runs only once.
        if (phase >= 4) {
            s.padTest = -1;
            SDL_SetJoystickVirtualTouchpad(s.padTestJoystick, 0, 0, false, 0, 0, 0);
            return;
        }
        const bool finger = phase == 1 || phase == 2;
        SDL_SetJoystickVirtualTouchpad(s.padTestJoystick, 0, 0, finger, 0.5f, 0.5f, finger ? 1.f : 0.f);
    }
    // SDL gives gyro rates in rad/s, with a turn to the right negative about Y: these are 40 deg/s
    // to the right in the first two phases and 30 deg/s of pitch in the third.
    const float gyro[3] = {phase == 2 ? 0.5235988f : 0.f, phase <= 1 ? -0.6981317f : 0.f, 0.f};
    // Gravity along Y alone, as from a controller lying flat and at rest.
    const float accel[3] = {0.f, 9.80665f, 0.f};
    if (s.padTestSentNs == 0)
        s.padTestSentNs = now;
    // Sends every 4 ms sample that has come due, so a gap of 16 ms yields four. The stamp advances
    // in whole steps and not to now, which carries the rest over to the next call.
    for (; s.padTestSentNs + 4'000'000 <= now; s.padTestSentNs += 4'000'000) {
        sendPadTestSample(SDL_SENSOR_ACCEL, s.padTestSentNs, accel);
        sendPadTestSample(SDL_SENSOR_GYRO, s.padTestSentNs, gyro);
    }
}

}  // namespace

State& state() { return s_state; }

// Reads windows of the form start-end:yaw with an optional ,pitch, separated by semicolons:
// "2-4:40,-10;5-6:20" gives two. Parsing stops at the first malformed entry and keeps the ones
// before it.
std::vector<TestWindow> parseTestWindows(const std::string& text)
{
    std::vector<TestWindow> out;
    const char* p = text.c_str();
    while (*p) {
        while (*p == ';')
            ++p;
        if (!*p)
            break;
        char* end = nullptr;
        TestWindow w;
        w.start = std::strtod(p, &end);
        // strtod leaves end at p when it finds no number. A space before the separator also ends
        // the parsing, as the character right after the number must match.
        if (end == p || *end != '-')
            break;
        p = end + 1;
        w.end = std::strtod(p, &end);
        if (end == p || *end != ':')
            break;
        p = end + 1;
        w.yaw = std::strtof(p, &end);
        if (end == p)
            break;
        p = end;
        if (*p == ',') {
            w.pitch = std::strtof(p + 1, &end);
            if (end == p + 1)
                break;
            p = end;
        }
        if (*p && *p != ';')
            break;
        out.push_back(w);
    }
    return out;
}

}  // namespace detail

void init()
{
    detail::State& s = detail::state();
    lumen::input::LayerDescriptor layer;
    layer.name = "vtr_quell.gyro";
    layer.priority = -2;
    layer.on_event = detail::onEvent;
    lumen::input::register_layer(layer);
    s.log = envFlag("QX_GYRO_LOG");
    const char* tests = std::getenv("QX_GYRO_TEST");
    s.tests = detail::parseTestWindows(tests ? tests : "");
    if (!s.tests.empty())
        logf("gyro", "%zu test windows", s.tests.size());
    const char* padTest = std::getenv("QX_GYRO_PAD_TEST");
    // Unset or empty leaves the test off. Text that atof cannot read gives 0, which means no
    // delay.
    s.padTest = padTest && *padTest ? std::atof(padTest) : -1.0;
}

// While this is off, apply leaves the stick alone but still looks after the sensors, the button
// and the toggle.
void setFlight(bool on) { detail::state().flight = on; }

// Changes port1 in place. Choosing the controller and reading its button happen on fresh calls
// only; the other calls reuse the stored button state but still add the rates.
void apply(PADStatus& port1, bool fresh)
{
    using namespace detail;
    State& s = s_state;
    const settings::Settings& set = settings::get();
    const GyroMode mode = set.gyro;
    if (fresh)
        drivePadTest();
    ++s.calls;

    float yaw = 0, pitch = 0;
    const bool testing = testRates(yaw, pitch);
    if (fresh) {
        // The counter is increased after the test, so the very first fresh call is a recheck.
        const bool recheck = s.freshCalls++ % kRecheckEvery == 0;
        bool changed = false;
        // With a mode on but no sensors running, the search is repeated on every fresh call, so a
        // controller plugged in later is picked up without waiting for the recheck.
        if (recheck || (mode != GyroMode::Off && !s.sensorsOn))
            changed = chooseSource(mode != GyroMode::Off);
        if (changed || recheck || set.gyro_button != s.buttonSetting)
            evaluateButton();
        s.buttonHeld = readButton();
    }
    const bool on = aimingOn(mode, s.buttonHeld);
    if (s.log && s.source && s.calls % kStateLogEvery == 0) {
        const Vec3& up = s.fusion.up();
        const Vec3& bias = s.fusion.bias();
        logf("gyro", "'%s': sensors %s, %u samples, button %s, first person %d, up %.2f %.2f %.2f, bias %.2f %.2f %.2f",
             s.name.c_str(), s.sensorsOn ? "on" : "off", unsigned(s.fusion.count()), s.buttonHeld ? "held" : "up",
             int(s.flight), double(up.x), double(up.y), double(up.z), double(bias.x), double(bias.y), double(bias.z));
    }

    // A test window wins and skips recentRates, which would otherwise overwrite its yaw and pitch.
    // It needs neither a controller nor the gyro button, though the conditions below still apply.
    const bool aim = testing || (on && s.fusion.recentRates(SDL_GetTicksNS(), yaw, pitch));
    if (aim && s.flight && port1.error == 0) {
        // Below 1 deg/s the rates fade out, so sensor noise leaves the stick alone.
        const float f = std::min(std::sqrt(yaw * yaw + pitch * pitch), 1.f);
        // At 100 % speed a yaw of 40 deg/s gives 40 / 200 = 0.2 of the full turn rate. At 0.5
        // deg/s the fade factor is also 0.5, so only 0.25 deg/s takes effect.
        const float rx = f * yaw * float(set.gyro_speed_x) / 100.f / kFullTurn;
        float ry = f * pitch * float(set.gyro_speed_y) / 100.f / kFullTurn;
        if (set.gyro_invert_y)
            ry = -ry;
        // Copied for the log before inject overwrites the stick.
        const int physicalX = port1.stickX, physicalY = port1.stickY;
        inject(port1, rx, ry);
        if (s.log && ++s.applications % kAimLogEvery == 0) {
            const Vec3& up = s.fusion.up();
            logf("gyro", "%s%.1f right %.1f up deg/s -> stick %d,%d (physical %d,%d) up %.2f %.2f %.2f",
                 testing ? "test " : "", double(yaw), double(pitch), port1.stickX, port1.stickY, physicalX, physicalY,
                 double(up.x), double(up.y), double(up.z));
        }
    } else {
        // A remainder from the last aiming must not nudge the stick when aiming starts again.
        s.carry[0] = s.carry[1] = 0;
    }
    // Sums the stick as it leaves this function, including calls without aiming, so the logged
    // mean shows what the whole path delivered in that phase.
    if (s.padTestPhase >= 0 && s.padTest >= 0) {
        s.padTestSum[0] += port1.stickX;
        s.padTestSum[1] += port1.stickY;
        ++s.padTestCount;
    }
}

std::string controllerName()
{
    detail::State& s = detail::state();
    if (s.source == 0)
        return {};
    rt::input::JoystickAccess access;
    // Without joystick access the name found last is returned, as asking SDL for it is then not
    // allowed.
    if (access.held())
        s.name = detail::nameOf(s.source);
    return s.name;
}

// Bit i stands for row i of kButtons. The mask is that of the last evaluateButton and does not ask
// the controller.
u32 availableButtons() { return detail::state().available; }

int effectiveButton()
{
    const detail::State& s = detail::state();
    const std::string& setting = settings::get().gyro_button;
    // Once the setting differs from the one evaluated, the stored row is out of date, so the
    // setting's own row is returned without checking that the controller has it. It is -1 for an
    // unknown name.
    return setting == s.buttonSetting ? s.effective : detail::rowNamed(setting);
}

}  // namespace rt::gyro
