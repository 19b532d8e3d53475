// Controller setup: the profile of each controller the first time it drives
// a port, the keyboard's default bindings, rumble, following the controller
// the user picks up, the log of port 1's controller, the physical buttons of
// port 1 and the trigger readout of the controls page.
#include <SDL3/SDL_gamepad.h>

#include <algorithm>
#include <cmath>

#include "lumen/input/gamepad.h"
#include "lumen/input/sources.h"
#include "lumen/pad/controls.h"
#include "lumen/pad/pad.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles.h"
#include "lumen/pad/rebind.h"
#include "runtime/events.h"
#include "runtime/input/input.h"
#include "runtime/input/input_state.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"

namespace rt::input {
namespace detail {
namespace {

using lumen::binding::Binding;
using lumen::binding::PhysicalInput;
using lumen::pad::ProfileSettings;
using lumen::pad::ProfileTarget;

// About 95 % of the travel. Only a trigger without a profile uses it, since a profile brings its
// own threshold.
constexpr float kClickThreshold = 31151.f / 32767.f;
// In SDL axis units, where full deflection is 32767: about 73 % for a stick, and 49 % for a
// trigger below, so drift or a resting finger does not count as picking a controller up.
constexpr int kStickActive = 24000;
constexpr int kTriggerActive = 16000;
constexpr u64 kFreshPort1Ticks = 4'050'001;  // 0.1 s

ProfileTarget controllerTarget(u64 source) { return {ProfileTarget::Kind::Controller, source}; }

// Null when the source has no SDL instance (0) or SDL has not opened that gamepad, so callers must
// test the result. The handle is looked up anew on each call and is not closed here.
SDL_Gamepad* gamepadOf(u64 source)
{
    const u32 instance = lumen::input::gamepad_for_source(source);
    return instance ? SDL_GetGamepadFromID(instance) : nullptr;
}

// The settings of a controller without a profile, as its first profile
// would have them.
ProfileSettings firstSettings()
{
    // useDeadzones is left as the type sets it; setUpControllers clears it before these settings
    // are stored.
    ProfileSettings s;
    s.leftStickDeadZone = s.rightStickDeadZone = 8000.f / 32767.f;
    s.emulateTriggers = true;
    s.leftTriggerThreshold = s.rightTriggerThreshold = kClickThreshold;
    s.rumbleIntensityLow = s.rumbleIntensityHigh = 0.5f;
    s.forceDeviceRumble = false;
    s.wpadExtension = 1;
    return s;
}

// Any input that is not a gamepad axis makes get_if return null and counts as no trigger, so a
// click bound to a button or a stick keeps its threshold.
bool isTriggerAxis(const PhysicalInput& input)
{
    const auto* axis = input.input.get_if<PhysicalInput::GamepadAxis>();
    return axis && (axis->axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis->axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
}

// A click rebound at half a trigger's travel fires long before the game's
// analog range ends; it goes back to the profile's click threshold.
void raiseTriggerClicks(u32 port, u64 source, const lumen::pad::Profile* profile)
{
    // Thresholds are only ever raised: with a target of 0.95 a binding at 0.5 moves to 0.95, while
    // one at 0.97 stays. The control indexes the pad layer's table of controls, and a null profile
    // selects kClickThreshold for both sides.
    const auto& ids = lumen::pad::controls();
    struct Side {
        u32 control;
        const char* name;
        float threshold;
    };
    const Side sides[] = {
        {lumen::pad::kL, "left", profile ? profile->settings.leftTriggerThreshold : kClickThreshold},
        {lumen::pad::kR, "right", profile ? profile->settings.rightTriggerThreshold : kClickThreshold},
    };
    for (const Side& side : sides) {
        std::vector<Binding> list = lumen::pad::bindings_for_control(controllerTarget(source), ids[side.control]);
        bool changed = false;
        for (Binding& b : list) {
            if (isTriggerAxis(b.input) && b.threshold < side.threshold) {
                b.threshold = side.threshold;
                changed = true;
            }
        }
        // Without a change nothing is stored or logged. The list edited above is a local copy, so
        // a change takes effect only through set_binding.
        if (!changed)
            continue;
        lumen::pad::set_binding(controllerTarget(source), ids[side.control], std::move(list));
        logf("input", "port %u: the %s trigger's click moved to %.0f%% of its travel (was a rebind at half)", port + 1,
             side.name, double(side.threshold) * 100.0);
    }
}

// The sign of scale picks the direction when the control is a stick axis: defaultKeyboard binds A
// to the left stick's X with -1 and D to the same axis with 1.
Binding keyBinding(SDL_Scancode key, u32 control, float scale)
{
    Binding b;
    b.input = PhysicalInput{0, PhysicalInput::Key{s32(key)}};
    b.control = lumen::pad::controls()[control];
    b.scale = scale;
    b.threshold = 0.5f;
    return b;
}

// True while any button is held or an axis is past its limit. This is a level and not an edge;
// followActiveController compares it with the previous pass to find the moment of a press.
bool gamepadActive(SDL_Gamepad* gamepad)
{
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) {
        if (SDL_GetGamepadButton(gamepad, SDL_GamepadButton(b)))
            return true;
    }
    for (const SDL_GamepadAxis axis :
         {SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY, SDL_GAMEPAD_AXIS_RIGHTX, SDL_GAMEPAD_AXIS_RIGHTY}) {
        if (std::abs(int(SDL_GetGamepadAxis(gamepad, axis))) > kStickActive)
            return true;
    }
    // Triggers rest at 0 and travel only upward, so they need no absolute value as the sticks do.
    return SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > kTriggerActive ||
           SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > kTriggerActive;
}

// SDL's unknown and invalid states both end in the default text.
const char* connectionText(SDL_Gamepad* gamepad)
{
    switch (SDL_GetGamepadConnectionState(gamepad)) {
    case SDL_JOYSTICK_CONNECTION_WIRED: return "wired";
    case SDL_JOYSTICK_CONNECTION_WIRELESS: return "wireless";
    default: return "connection unknown";
    }
}

// Seconds since the first call.
double secondsSince(u64& origin)
{
    // Zero in origin means the clock has not started: the first call stores the current time and
    // returns 0. Each caller keeps its own origin, so the layout test and the script run on
    // separate clocks.
    const u64 now = tbNow();
    if (origin == 0)
        origin = now;
    return double(now - origin) / double(kTicksPerSecond);
}

// Both arrays are indexed by the second of the test, so entry k of one must describe entry k of
// the other.
constexpr u32 kLayoutTestBits[6] = {kPhysSouth, kPhysWest, kPhysEast, kPhysNorth, kPhysRightShoulder, kPhysStart};
constexpr const char* kLayoutTestNames[6] = {"A (south)", "X (west)", "B (east)", "Y (north)", "RB", "Menu (Start)"};

// The layout test's buttons; false when it is not running.
bool layoutTestButtons(Unit& u)
{
    // The switch is the delay in seconds before the test, and a negative value turns it off. With
    // a delay of 10, a call at 12.3 s gives t = 2.3, so k = 2 and the east button is down until
    // 12.5 s.
    if (u.switches.layoutTest < 0)
        return false;
    const double t = secondsSince(u.layoutOrigin) - u.switches.layoutTest;
    // The real controller stays in use until the delay is over. The clock is already running,
    // because secondsSince was called above.
    if (t < 0)
        return false;
    u.phys = 0;
    const int k = int(std::floor(t));
    const double within = t - k;
    if (k <= 5 && within < 0.5) {
        u.phys = kLayoutTestBits[k];
        // The name is queued once per press, from its middle on. layoutLoggedWindow holds back the
        // later calls that fall into the same window.
        if (within >= 0.25 && u.layoutLoggedWindow != k) {
            u.layoutLoggedWindow = k;
            u.layoutQueued = kLayoutTestNames[k];
        }
    }
    // The flag keeps this to one pulse, though t stays above 6 from here on.
    if (t >= 6 && !u.layoutPulseDone) {
        u.layoutPulseDone = true;
        startPulse(kA, false, nullptr, nullptr);
    }
    // True also between the presses and after the last one, so once begun the test keeps the real
    // controller's buttons out for good.
    return true;
}

// The controller script's buttons; false before its first entry is due or
// without a script.
bool padScriptButtons(Unit& u)
{
    // The script is parsed on the first call only, and one fired flag per entry is set up with it.
    // The two vectors must keep the same length, as the loop below uses one index for both.
    if (!u.padScriptRead) {
        u.padScriptRead = true;
        u.padScript = parsePadScript(u.switches.padScript);
        u.padScriptViewFired.assign(u.padScript.size(), false);
        if (!u.padScript.empty())
            logf("input", "%zu scripted controller presses (QX_PAD_SCRIPT)", u.padScript.size());
    }
    if (u.padScript.empty())
        return false;
    const double now = secondsSince(u.padScriptOrigin);
    // Entries need not be in order of time, so the earliest start is searched for. From that
    // moment the script owns the buttons: with entries at 5 s and 10 s lasting 1 s each, a call at
    // 7 s reports no button but still returns true.
    double earliest = u.padScript[0].start;
    for (const PadScriptEntry& e : u.padScript)
        earliest = std::min(earliest, e.start);
    if (now < earliest)
        return false;
    u.phys = 0;
    for (size_t i = 0; i < u.padScript.size(); ++i) {
        const PadScriptEntry& e = u.padScript[i];
        // The start belongs to the window and the end does not. Entries that overlap are combined,
        // as their bits are ORed into phys.
        if (now < e.start || now >= e.start + e.duration)
            continue;
        if (!e.view) {
            // A View entry sets no bit in phys. It starts a pulse on the first call inside its
            // window, and the flag stops the following calls from starting another.
            u.phys |= e.bits;
        } else if (!u.padScriptViewFired[i]) {
            u.padScriptViewFired[i] = true;
            logf("input", "script: View");
            startPulse(kA, false, nullptr, nullptr);
        }
    }
    return true;
}

}  // namespace

// Runs in two parts: curveTriggers is refreshed for every port on every call, while the profile
// and the click thresholds are handled once per source. A source that moves to another port is
// therefore not set up again.
void setUpControllers()
{
    Unit& u = unit();
    for (u32 port = 0; port < 4; ++port) {
        const u64 source = lumen::pad::port_controller(port);
        if (source == 0) {
            u.curveTriggers[port] = false;
            continue;
        }
        const lumen::pad::Profile* profile = lumen::pad::profile(controllerTarget(source));
        u.curveTriggers[port] = profile && profile->settings.emulateTriggers;
        if (std::find(u.setUp.begin(), u.setUp.end(), source) != u.setUp.end())
            continue;
        // Entered before the work is done, so a failing set_settings is logged once and not
        // retried on each call.
        u.setUp.push_back(source);
        // The unit's own round dead zone takes the place of the pad layer's.
        if (!profile || profile->settings.useDeadzones) {
            // An existing profile is copied and loses only its dead zone switch; its other
            // settings are stored back as they were.
            ProfileSettings settings = profile ? profile->settings : firstSettings();
            settings.useDeadzones = false;
            if (!lumen::pad::set_settings(controllerTarget(source), settings))
                logf("input", "port %u: Lumen's stick deadzone could not be turned off", port + 1);
        }
        raiseTriggerClicks(port, source, profile);
    }
}

void defaultKeyboard(bool gamecube)
{
    // The pad layer's control positions; this unit's kA... are button bits.
    namespace pad = lumen::pad;
    std::vector<Binding> list;
    // Without gamecube the list stays empty and is still handed over, so port 0 then has no
    // default keys. The keys 1 and 2 are each bound twice, to the click and to the analog travel
    // of one trigger.
    if (gamecube) {
        list = {
            keyBinding(SDL_SCANCODE_A, pad::kLeftX, -1),    keyBinding(SDL_SCANCODE_LEFT, pad::kLeftX, -1),
            keyBinding(SDL_SCANCODE_D, pad::kLeftX, 1),     keyBinding(SDL_SCANCODE_RIGHT, pad::kLeftX, 1),
            keyBinding(SDL_SCANCODE_W, pad::kLeftY, 1),     keyBinding(SDL_SCANCODE_UP, pad::kLeftY, 1),
            keyBinding(SDL_SCANCODE_S, pad::kLeftY, -1),    keyBinding(SDL_SCANCODE_DOWN, pad::kLeftY, -1),
            keyBinding(SDL_SCANCODE_J, pad::kRightX, -1),   keyBinding(SDL_SCANCODE_L, pad::kRightX, 1),
            keyBinding(SDL_SCANCODE_I, pad::kRightY, 1),    keyBinding(SDL_SCANCODE_K, pad::kRightY, -1),
            keyBinding(SDL_SCANCODE_SPACE, pad::kA, 1),     keyBinding(SDL_SCANCODE_LSHIFT, pad::kB, 1),
            keyBinding(SDL_SCANCODE_E, pad::kX, 1),         keyBinding(SDL_SCANCODE_Q, pad::kY, 1),
            keyBinding(SDL_SCANCODE_R, pad::kZ, 1),         keyBinding(SDL_SCANCODE_1, pad::kL, 1),
            keyBinding(SDL_SCANCODE_1, pad::kTriggerL, 1),  keyBinding(SDL_SCANCODE_2, pad::kR, 1),
            keyBinding(SDL_SCANCODE_2, pad::kTriggerR, 1),  keyBinding(SDL_SCANCODE_RETURN, pad::kStart, 1),
            keyBinding(SDL_SCANCODE_T, pad::kUp, 1),        keyBinding(SDL_SCANCODE_G, pad::kDown, 1),
            keyBinding(SDL_SCANCODE_F, pad::kLeft, 1),      keyBinding(SDL_SCANCODE_H, pad::kRight, 1),
        };
    }
    lumen::pad::set_default_keyboard_bindings(0, std::move(list));
}

// Sends only what differs from the last command sent to each port. A command that could not go out
// when rumble was called remains different and is sent by the next call here. The caller must hold
// joystick access, as rumble does.
void applyRumble()
{
    Unit& u = unit();
    for (int port = 0; port < 4; ++port) {
        if (u.rumbleWant[port] == u.rumbleSent[port])
            continue;
        PADControlMotor(port, u32(u.rumbleWant[port]));
        u.rumbleSent[port] = u.rumbleWant[port];
    }
}

// Moves port 1 to an unassigned controller when it goes from idle to active. If two of them do so
// in the same pass, both are assigned in turn and the later one keeps the port.
void followActiveController()
{
    Unit& u = unit();
    std::map<u64, bool> seen;
    for (const auto& [instance, controller] : lumen::gamepad::g_GameControllers) {
        const u64 source = lumen::input::source_for_gamepad(instance);
        // Skipped controllers are not entered in seen, so they count as new once they do have a
        // source and a handle.
        if (source == 0 || !controller.gamepad)
            continue;
        const bool active = gamepadActive(controller.gamepad);
        seen[source] = active;
        // A gamepad seen for the first time counts as active before, so one
        // plugged in with a button held takes nothing over.
        const auto was = u.wasActive.find(source);
        if (!active || was == u.wasActive.end() || was->second)
            continue;
        // A controller that already drives any of the four ports is left there: a press on the one
        // at port 3 does not move it to port 1.
        bool bound = lumen::pad::port_controller(0) == source;
        for (u32 port = 1; port < 4; ++port)
            bound = bound || lumen::pad::port_controller(port) == source;
        if (bound || !lumen::pad::set_port_controller(0, source))
            continue;
        const char* name = SDL_GetGamepadName(controller.gamepad);
        logf("input", "port 1: '%s' (vid %04x, pid %04x) took over, a button was pressed", name ? name : "",
             controller.vid, controller.pid);
    }
    // Replacing the whole map forgets controllers that are gone, so one plugged in again counts as
    // seen for the first time.
    u.wasActive = std::move(seen);
}

// Does its work only when port 1's source changes, so it can be called often. It also refreshes
// the flag that port1PlayStation returns without asking SDL.
void logPort1Controller()
{
    Unit& u = unit();
    const u64 source = lumen::pad::port_controller(0);
    if (source == u.port1Source)
        return;
    // Stored before the gamepad is looked up, so a source without an open gamepad is reported once
    // as no controller.
    u.port1Source = source;
    SDL_Gamepad* gamepad = source ? gamepadOf(source) : nullptr;
    if (!gamepad) {
        u.port1PlayStation = false;
        logf("input", "port 1 controller: none (keyboard only)");
        return;
    }
    const SDL_GamepadType type = SDL_GetGamepadType(gamepad);
    u.port1PlayStation = isPlayStation(int(type));
    const char* name = SDL_GetGamepadName(gamepad);
    const char* typeName = SDL_GetGamepadStringForType(type);
    const u16 vid = SDL_GetGamepadVendor(gamepad), pid = SDL_GetGamepadProduct(gamepad);
    logf("input", "port 1 controller: '%s' (vid %04x, pid %04x, type %s, %s)%s", name ? name : "", vid, pid,
         typeName ? typeName : "standard", connectionText(gamepad),
         vid == 0x28DE && pid == 0x11FF ? "; Steam Input's virtual pad (Steam reads the real controller)" : "");
}

void readPhysical()
{
    Unit& u = unit();
    // The layout test comes first, and while it supplies the buttons the script is not even
    // called. Both write phys themselves, so the real controller must not be read after either
    // returns true.
    u.physScripted = layoutTestButtons(u) || padScriptButtons(u);
    if (u.physScripted) {
        u.physValid = true;
        return;
    }
    SDL_Gamepad* gamepad = gamepadOf(lumen::pad::port_controller(0));
    // physValid tells a missing controller from one with no button held; phys is 0 in both cases.
    u.physValid = gamepad != nullptr;
    u.phys = 0;
    if (!gamepad)
        return;
    struct Row {
        SDL_GamepadButton button;
        u32 bit;
    };
    // SDL names the face buttons by position, so the bits mean the same place on the pad whatever
    // letter or symbol is printed there.
    constexpr Row kRows[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, kPhysSouth},        {SDL_GAMEPAD_BUTTON_EAST, kPhysEast},
        {SDL_GAMEPAD_BUTTON_WEST, kPhysWest},          {SDL_GAMEPAD_BUTTON_NORTH, kPhysNorth},
        {SDL_GAMEPAD_BUTTON_START, kPhysStart},        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, kPhysRightShoulder},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK, kPhysLeftStick}, {SDL_GAMEPAD_BUTTON_RIGHT_STICK, kPhysRightStick},
    };
    for (const Row& row : kRows) {
        if (SDL_GetGamepadButton(gamepad, row.button))
            u.phys |= row.bit;
    }
}

}  // namespace detail

// Records the wanted command and sends it at once if joystick access is available. Ports outside 0
// to 3 are ignored, as are calls before the pads are in use.
void rumble(int port, u32 command)
{
    detail::Unit& u = detail::unit();
    if (port < 0 || port > 3 || !u.pads)
        return;
    // The game's port is fed by the controller on physical port 1.
    const int gamePort = std::clamp(settings::get().controller_port, 1, 4);
    // With controller_port 3, a command for the game's port index 2 goes to index 0, where the
    // player's controller is, and one for index 0 is dropped so it cannot shake that controller.
    // Index 1 passes through unchanged.
    if (gamePort > 1) {
        if (port == 0)
            return;
        if (port == gamePort - 1)
            port = 0;
    }
    // Stored even when access is not obtained below, so the newest command is kept for a later
    // applyRumble.
    u.rumbleWant[port] = s32(command);
    JoystickAccess access;
    if (access.held())
        detail::applyRumble();
}

// Judges by the type SDL reports, so a PlayStation controller presented as another type is not
// recognized.
bool isPlayStation(int sdlType)
{
    return sdlType == SDL_GAMEPAD_TYPE_PS3 || sdlType == SDL_GAMEPAD_TYPE_PS4 || sdlType == SDL_GAMEPAD_TYPE_PS5;
}

bool port1PlayStation() { return detail::unit().port1PlayStation; }

// Returns 1 with view filled in, 0 when there is no controller to show, and -1 when joystick
// access was not obtained. With 0 or -1 the view is left untouched.
int port1Triggers(TriggerView& view)
{
    detail::Unit& u = detail::unit();
    if (!u.ready || !u.pads)
        return 0;
    JoystickAccess access;
    if (!access.held())
        return -1;
    const u64 source = lumen::pad::port_controller(0);
    SDL_Gamepad* gamepad = source ? detail::gamepadOf(source) : nullptr;
    if (!gamepad)
        return 0;
    PADStatus port1 = u.port1Game;
    // The state last passed to the game is used while it is fresh, so the page shows what the game
    // sees. If there is none yet or it is too old, the pads are read here instead.
    if (u.port1Tb == 0 || tbNow() - u.port1Tb >= detail::kFreshPort1Ticks) {
        // Must come before the test of curveTriggers[0] below, which it brings up to date for the
        // controller now on port 1.
        detail::setUpControllers();
        PADStatus pads[4];
        PADRead(pads);
        port1 = pads[0];
        if (u.curveTriggers[0] && port1.error == 0) {
            // A trigger whose click bit is set keeps its reading; only partial travel goes through
            // the curve.
            if (!(port1.buttons & detail::kL))
                port1.triggerL = detail::curveTrigger(port1.triggerL);
            if (!(port1.buttons & detail::kR))
                port1.triggerR = detail::curveTrigger(port1.triggerR);
        }
    }
    // Taken straight from SDL, before bindings and curve, so the page can set the physical travel
    // beside the resulting value: 16384 gives about 0.5.
    view.leftAxis = float(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER)) / 32767.f;
    view.rightAxis = float(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)) / 32767.f;
    view.left = port1.triggerL;
    view.right = port1.triggerR;
    view.leftClick = (port1.buttons & detail::kL) != 0;
    view.rightClick = (port1.buttons & detail::kR) != 0;
    const lumen::pad::Profile* profile = lumen::pad::profile(detail::controllerTarget(source));
    const bool emulated = profile && profile->settings.emulateTriggers;
    // A threshold of 0 says that no click is derived from the travel for this controller.
    view.leftThreshold = emulated ? profile->settings.leftTriggerThreshold : 0.f;
    view.rightThreshold = emulated ? profile->settings.rightTriggerThreshold : 0.f;
    return 1;
}

}  // namespace rt::input
