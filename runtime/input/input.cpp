// The pad poll: once per emulated frame the four controller records are read
// from the pad layer, reshaped into the game's units and joined by keyboard
// and mouse, gyro aiming, the touch controls, scripts and the synthetic
// button sequences, then handed to the serial interface.
#include "runtime/input/input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lumen/input/router.h"
#include "lumen/pad/pad.h"
#include "lumen/pad/port_assignment.h"
#include "runtime/events.h"
#include "runtime/host.h"
#include "runtime/hw/si.h"
#include "runtime/input/gyro.h"
#include "runtime/input/input_state.h"
#include "runtime/input/settings.h"
#include "runtime/input/stick.h"
#include "runtime/log.h"

namespace rt::input {
namespace detail {
namespace {

// All stages share s_unit, and poll does nothing until init has set its ready flag. Port 1 is
// worked on as pads[0] from start to end; only after the last stage is it moved to the port the
// game expects. Order decides who wins: muting clears the buttons before the pulses, touch and
// script add theirs, so those still get through. The pad layer's records are kept unshaped, so a
// frame that misses the joystick lock can shape them afresh.
constexpr int kStickActive = 51;
constexpr u8 kTriggerActive = 101;
constexpr int kPulseFrames = 12;
constexpr int kPulseSecondFrom = 3, kPulseSecondTo = 9;
constexpr int kPadLogEvery = 30;
// Frames of the 59.94 Hz the script counts in, whatever the retrace rate.
constexpr double kScriptRate = 59.94005994;

Unit s_unit;

// Unset or empty gives -1, which the switches treat as off. Text that is not a number gives 0,
// which counts as on.
double envSeconds(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : -1.0;
}

Switches readSwitches()
{
    Switches s;
    s.padLog = envFlag("QX_PAD_LOG");
    s.layoutTest = envSeconds("QX_LAYOUT_TEST");
    s.triggerTest = envSeconds("QX_TRIGGER_TEST");
    s.stickTest = envSeconds("QX_STICK_TEST");
    s.scanTest = envSeconds("QX_JOY_SCAN_TEST");
    const char* script = std::getenv("QX_PAD_SCRIPT");
    s.padScript = script ? script : "";
    return s;
}

bool passOn(const lumen::input::InputEvent&, void*) { return false; }
int autoHidePointer(void*) { return int(lumen::input::PointerMode::AutoHide); }

void shapeAll(PADStatus (&pads)[4], bool invertNow)
{
    for (int port = 0; port < 4; ++port)
        shape(pads[port], port, invertNow);
    // Port 1 is recorded here before gyro, keyboard, touch or script change it.
    s_unit.port1Game = pads[0];
    s_unit.port1Tb = tbNow();
}

// The joystick lock is taken, or the last frame's records stand in.
void readPads(PADStatus (&pads)[4], bool invertNow)
{
    Unit& u = s_unit;
    // Only a try: the poll must not stall the frame while another thread holds the lock.
    std::unique_lock lock(joystickMutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
        std::copy(std::begin(u.lastPads), std::end(u.lastPads), pads);
        shapeAll(pads, invertNow);
        gyro::apply(pads[0], false);
        return;
    }
    // A preference for a particular controller falls back to automatic choice when port 1 has
    // none, so the port does not stay empty.
    if (lumen::pad::port_controller(0) == 0 &&
        lumen::pad::port_preference(0).state == lumen::pad::PortPreference::State::Controller)
        lumen::pad::set_port_auto(0);
    followActiveController();
    logPort1Controller();
    setUpControllers();
    PADRead(pads);
    readPhysical();
    // The test gets its own copy with only the right trigger curved. Curving pads itself here
    // would apply the curve twice, as shapeAll does it below.
    PADStatus forTest = pads[0];
    if (u.curveTriggers[0] && forTest.error == 0) {
        if (!(forTest.buttons & kR))
            forTest.triggerR = curveTrigger(forTest.triggerR);
    }
    triggerTest(forTest);
    // Saved before shapeAll, because the path without the lock shapes these records itself; saving
    // them later would invert and curve them twice.
    std::copy(std::begin(pads), std::end(pads), u.lastPads);
    applyRumble();
    shapeAll(pads, invertNow);
    stickTest();
    gyro::apply(pads[0], true);
}

bool padActive(const PADStatus& p1)
{
    const Unit& u = s_unit;
    if (!u.physValid || p1.error != 0)
        return false;
    // Widened to int first, so -128 gives 128 rather than a value that does not fit s8.
    const auto big = [](s8 v) { return std::abs(int(v)) >= kStickActive; };
    return u.phys != 0 || (p1.buttons & kGameButtons) != 0 || big(p1.stickX) || big(p1.stickY) ||
           big(p1.cStickX) || big(p1.cStickY) || p1.triggerL >= kTriggerActive || p1.triggerR >= kTriggerActive;
}

// The console's face-button layout on a PC controller: in 3D play the
// bottom button shoots (the game's X) and the left one acts (A).
void consoleLayout(PADStatus& p1, bool muted, bool inPlay3D)
{
    Unit& u = s_unit;
    const bool startNow = u.physValid && (u.phys & kPhysStart);
    const bool startPressed = startNow && !u.startWas;
    // Updated before the early return, so a Start press made while muted is not taken for a new
    // one when muting ends.
    u.startWas = startNow;
    if (settings::get().button_layout != 0 || !u.physValid || muted || p1.error != 0)
        return;
    // These six buttons are rebuilt from the physical bits; the others, such as L and R, keep the
    // pad layer's state.
    p1.buttons &= u16(~(kZ | kA | kB | kX | kY | kStart));
    if (u.phys & kPhysSouth)
        p1.buttons |= inPlay3D ? kX : kA;
    if (u.phys & kPhysWest)
        p1.buttons |= inPlay3D ? kA : kX;
    if (u.phys & kPhysEast)
        p1.buttons |= kB;
    if (u.phys & kPhysNorth)
        p1.buttons |= kY;
    if (u.phys & kPhysRightShoulder)
        p1.buttons |= kZ;
    // In play a Start press yields one pulse however long it is held. Elsewhere the held button
    // passes straight through, unless the radio is open, where a press again gives a single pulse.
    if (inPlay3D) {
        if (startPressed)
            startPulse(kB, true, "Menu: pause", "Start + B");
    } else if (!host().radioOpen()) {
        if (startNow)
            p1.buttons |= kStart;
    } else if (startPressed) {
        startPulse(kA, true, "Menu: close the radio", "Start + A");
    }
}

// The game lowers a held weapon on Y while A is held, then A let go.
void lowerWeapon(PADStatus& p1, bool muted)
{
    Unit& u = s_unit;
    const int choice = settings::get().lower_weapon;
    const u32 clicks = ((choice == 1 || choice == 3) ? kPhysLeftStick : 0) |
                       ((choice == 2 || choice == 3) ? kPhysRightStick : 0);
    const u32 now = u.physValid ? u.phys & clicks : 0;
    // A stick click counts only on the poll where it goes down. The keyboard request lasts one
    // poll and is dropped if the conditions below refuse it.
    const bool request = (now & ~u.clickWas) != 0 || u.kbmLower;
    u.clickWas = now;
    u.kbmLower = false;
    if (u.lowerFrame < 0) {
        if (!request || muted || !(p1.buttons & kA) || !host().gameInPlay() || p1.error != 0)
            return;
        u.lowerFrame = 0;
        logf("input", "lower weapon (the game's Y with the weapon held, then the weapon let go)");
    }
    const int f = u.lowerFrame;
    // Frames 0 to 3 send Y with A still held, and frames 4 to 9 send Y alone. From then on the
    // counter stays at 10 and A is withheld until the player lets go, or the weapon would be
    // raised again.
    if (f < 10) {
        p1.buttons |= kY;
        if (f >= 4)
            p1.buttons &= u16(~kA);
        u.lowerFrame = f + 1;
        return;
    }
    if (!(p1.buttons & kA)) {
        u.lowerFrame = -1;
        return;
    }
    p1.buttons &= u16(~kA);
}

// Returns whether the pulse reached frame 6 this poll.
bool pulseStep(PADStatus& p1)
{
    // A pulse holds Start for frames 0 to 11 and the second button for frames 3 to 9, so Start is
    // down before and after it. An errored record gets no buttons, but the count still advances.
    Pulse& pulse = s_unit.pulse;
    if (pulse.frame < 0)
        return false;
    const int c = pulse.frame;
    if (p1.error == 0) {
        p1.buttons |= kStart;
        if (c >= kPulseSecondFrom && c <= kPulseSecondTo)
            p1.buttons |= pulse.second;
    }
    pulse.frame = c + 1 < kPulseFrames ? c + 1 : -1;
    return c == 6;
}

void applyScript(PADStatus& p1, bool invertNow)
{
    Unit& u = s_unit;
    if (u.script.empty())
        return;
    const double clock = u.scriptClock;
    // The clock is read before it advances, so the first poll is at 0. At a retrace rate of 50 Hz
    // each poll adds about 1.2 script frames.
    u.scriptClock += kScriptRate / host().viRate();
    u32 bits = 0;
    u8 left = 0, right = 0;
    for (const ScriptEntry& e : u.script) {
        // The end is exclusive: start 10 with length 5 is active from 10 up to but not including
        // 15. Overlapping entries combine their bits, and the larger trigger value wins.
        if (clock < double(e.start) || clock >= double(e.start) + double(e.length))
            continue;
        bits |= e.bits;
        if (e.bits & kScriptTriggerL)
            left = std::max(left, e.analog);
        if (e.bits & kScriptTriggerR)
            right = std::max(right, e.analog);
    }
    if (bits == 0)
        return;
    // A blank record replaces an errored one, so scripts work with no controller attached.
    if (p1.error != 0)
        p1 = PADStatus{};
    p1.buttons |= u16(bits & 0xFFFF);
    if (bits & kScriptTriggerL)
        p1.triggerL = left;
    if (bits & kScriptTriggerR)
        p1.triggerR = right;
    // The script writes after shape has run, so it must apply the inversion itself. If opposite
    // directions are both set, the later test wins: down over up, right over left.
    if (bits & kScriptStickUp)
        p1.stickY = invertNow ? -127 : 127;
    if (bits & kScriptStickDown)
        p1.stickY = invertNow ? 127 : -127;
    if (bits & kScriptStickLeft)
        p1.stickX = -127;
    if (bits & kScriptStickRight)
        p1.stickX = 127;
    if (bits & kScriptCUp)
        p1.cStickY = 127;
    if (bits & kScriptCDown)
        p1.cStickY = -127;
    if (bits & kScriptCLeft)
        p1.cStickX = -127;
    if (bits & kScriptCRight)
        p1.cStickX = 127;
}

void padLog(const PADStatus (&pads)[4])
{
    const Unit& u = s_unit;
    if (!u.switches.padLog || u.vblank % kPadLogEvery != 0)
        return;
    for (int port = 0; port < 2; ++port) {
        const PADStatus& p = pads[port];
        const unsigned long long controller = u.pads ? lumen::pad::port_controller(u32(port)) : 0;
        logf("pad", "port %d: err %d buttons %04X stick %d,%d c %d,%d triggers %u,%u controller %llu", port + 1,
             p.error, p.buttons, p.stickX, p.stickY, p.cStickX, p.cStickY, p.triggerL, p.triggerR, controller);
    }
}

void handOver(const PADStatus (&pads)[4], int gamePort)
{
    Unit& u = s_unit;
    const bool menu = host().menuOpen();
    for (int port = 0; port < 4; ++port) {
        const PADStatus& in = pads[port];
        PadPort& out = padState(port);
        const bool game = port == gamePort - 1;
        // Centred sticks and released triggers; the flag alone tells the game whether something is
        // plugged in.
        const auto idle = [&](bool connected) { out = PadPort{u8(connected), kAlwaysSet, 0x80, 0x80, 0x80, 0x80, 0, 0}; };
        if (menu) {
            // Every port is marked while the menu is open, then each is released on its own once a
            // poll finds none of its game buttons down.
            u.heldFromMenu[port] = true;
            idle(game || in.error != -1);
            continue;
        }
        // The button that closed the menu does not reach the game.
        if (u.heldFromMenu[port]) {
            if (in.buttons & kGameButtons) {
                idle(game || in.error != -1);
                continue;
            }
            u.heldFromMenu[port] = false;
        }
        // The game's chosen port still reports as connected without a controller; the other ports
        // report empty.
        if (in.error == -1) {
            idle(game);
            continue;
        }
        // Adding 0x80 moves the signed axes to unsigned bytes: -128 becomes 0, 0 becomes 128 and
        // 127 becomes 255.
        out = PadPort{1,
                      u16((in.buttons & kGameButtons) | kAlwaysSet),
                      u8(in.stickX + 0x80),
                      u8(in.stickY + 0x80),
                      u8(in.cStickX + 0x80),
                      u8(in.cStickY + 0x80),
                      in.triggerL,
                      in.triggerR};
    }
}

}  // namespace

Unit& unit() { return s_unit; }

// Travel up to 4 percent gives 0, then the output jumps to 30 and rises linearly. An input of 10
// gives 0, 11 gives 30, and 242 or more gives the limit of 170.
u8 curveTrigger(u8 value)
{
    const float v = float(value) / 255.f;
    if (v <= 0.04f)
        return 0;
    return u8(std::min(lroundf((v - 0.04f) / 0.9106821f * 140.f + 30.f), 170l));
}

// Works in place on a record fresh from the pad layer, so it must run once per record. Errored
// records stay untouched.
void shape(PADStatus& pad, int port, bool invertY)
{
    if (pad.error != 0)
        return;
    signed char x = 0, y = 0;
    mainStickToGame(float(pad.stickX) / 127.f, float(pad.stickY) / 127.f, x, y, nullptr, nullptr);
    pad.stickX = x;
    pad.stickY = y;
    cStickToGame(float(pad.cStickX) / 127.f, float(pad.cStickY) / 127.f, x, y, nullptr, nullptr);
    pad.cStickX = x;
    pad.cStickY = y;
    // Negating -128 would give 128, which does not fit s8, hence the special case.
    if (port == 0 && invertY)
        pad.stickY = pad.stickY == -128 ? s8(127) : s8(-pad.stickY);
    // Below its click a trigger ends at 170; the click (the pad layer's 180)
    // is one more step.
    if (s_unit.curveTriggers[port]) {
        if (!(pad.buttons & kL))
            pad.triggerL = curveTrigger(pad.triggerL);
        if (!(pad.buttons & kR))
            pad.triggerR = curveTrigger(pad.triggerR);
    }
}

// With restart, a running pulse begins again at frame 0 with the new second button; without it,
// the running one finishes and the request is dropped. A null `what` skips the log line.
void startPulse(u16 second, bool restart, const char* what, const char* buttons)
{
    Pulse& pulse = s_unit.pulse;
    if (pulse.frame >= 0 && !restart)
        return;
    pulse = Pulse{0, second};
    if (what)
        logf("input", "%s (the game's %s)", what, buttons);
}

}  // namespace detail

void init(bool pads)
{
    detail::Unit& u = detail::unit();
    u.pads = pads;
    // If the very first poll misses the lock, it finds absent controllers here rather than zeroed
    // records that look connected.
    for (PADStatus& p : u.lastPads)
        p = detail::noController();
    u.switches = detail::readSwitches();
    if (pads) {
        detail::defaultKeyboard(true);
        PADInit();
        if (lumen::pad::port_preference(0).state == lumen::pad::PortPreference::State::Controller)
            lumen::pad::set_port_auto(0);
        lumen::input::LayerDescriptor layer;
        layer.name = "vtr_quell.pointer";
        layer.priority = -1;
        layer.on_event = detail::passOn;
        layer.pointer_mode = detail::autoHidePointer;
        lumen::input::register_layer(layer);
        gyro::init();
        detail::startJoystickThread();
        if (u.switches.scanTest >= 0)
            detail::startScanTest(u.switches.scanTest);
    }
    // Scripts are parsed even when pads are off, so scripted input can drive the game alone.
    const char* script = std::getenv("QX_INPUT");
    u.script = parseInputScript(script ? script : "");
    logf("input", "%zu scripted presses", u.script.size());
    const char* keys = std::getenv("QX_KEY_SCRIPT");
    u.keyScript = parseKeyScript(keys ? keys : "");
    if (!u.keyScript.empty())
        logf("input", "%zu scripted keys (QX_KEY_SCRIPT)", u.keyScript.size());
    u.ready = true;
}

void poll()
{
    using namespace detail;
    Unit& u = s_unit;
    if (!u.ready)
        return;
    ++u.vblank;
    PADStatus pads[4] = {};
    const settings::Settings& s = settings::get();
    // Taken once per frame, so the stick shaping and the script agree on the inversion.
    const bool invertNow = s.invert_y && host().firstPersonAim();
    const bool inPlay3D = host().gameInPlay() && host().gfxFrameHadWorld();

    if (u.pads)
        readPads(pads, invertNow);
    else
        for (PADStatus& p : pads)
            p.error = -1;

    // Measured before muting clears the buttons, so a pad in use still counts as active while
    // muted.
    const bool active = padActive(pads[0]);
    const bool muted = host().hotkeysMuteGame();
    // Muting clears buttons and triggers only; the stick values stay.
    if (muted) {
        for (PADStatus& p : pads) {
            p.buttons = 0;
            p.triggerL = p.triggerR = 0;
        }
    }
    if (u.pads) {
        // Scripted physical buttons need a record without an error, or consoleLayout would return
        // early.
        if (u.physScripted && u.physValid && pads[0].error == -1)
            pads[0] = PADStatus{};
        consoleLayout(pads[0], muted, inPlay3D);
        kbmApply(pads[0], active, muted, inPlay3D);
        lowerWeapon(pads[0], muted);
    }
    // The pulse follows consoleLayout, which would otherwise strip its Start, A or B again.
    const bool pulseAtSix = pulseStep(pads[0]);
    const bool layoutTest = u.physScripted && u.switches.layoutTest >= 0;
    if (u.layoutQueued || (layoutTest && pulseAtSix)) {
        logf("input", "layout test: %s -> the game's buttons %04X (in play %d, the 3D scene %d)",
             u.layoutQueued ? u.layoutQueued : "pulse", pads[0].buttons, int(host().gameInPlay()),
             int(host().gfxFrameHadWorld()));
        u.layoutQueued = nullptr;
    }
    if (u.touchMerge)
        u.touchMerge(pads[0]);
    applyScript(pads[0], invertNow);
    if (u.holdStart) {
        if (pads[0].error != 0)
            pads[0] = PADStatus{};
        pads[0].buttons |= kStart;
    }

    const int gamePort = std::clamp(s.controller_port, 1, 4);
    if (gamePort != u.gamePort) {
        u.gamePort = gamePort;
        logf("input", "the controller is on port %d for the game%s", gamePort, gamePort == 1 ? "" : " (port 1 empty)");
        // Rumble requests made for the old port must not carry over to the new one.
        std::fill(std::begin(u.rumbleWant), std::end(u.rumbleWant), 0);
    }
    // Whatever was read for the target port is overwritten, and port 1 then looks unplugged to the
    // game.
    if (gamePort > 1) {
        pads[gamePort - 1] = pads[0];
        pads[0] = noController();
    }
    // Logged after the port move but before handOver, so input that the open menu holds back still
    // shows.
    padLog(pads);
    handOver(pads, gamePort);
}

// These two do not restart a running pulse, unlike the Start button in consoleLayout.
void radioPress() { detail::startPulse(detail::kA, false, "View: radio", "Start + A"); }
void pausePress() { detail::startPulse(detail::kB, false, "pause", "Start + B"); }
void holdStartForGame(bool held) { detail::unit().holdStart = held; }

bool vtr2LayoutInUse() { return settings::get().button_layout == 0 && detail::unit().physValid; }

void setTouchMerge(void (*merge)(PADStatus& port1)) { detail::unit().touchMerge = merge; }

}  // namespace rt::input
