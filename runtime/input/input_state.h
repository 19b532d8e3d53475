// The input unit's state, shared by its files (the poll, controller setup,
// keyboard and mouse, the joystick thread and the test switches); private to
// runtime/input and its tests. Main thread only, except the joystick lock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lumen/pad/pad_status.h"
#include "runtime/input/scripts.h"
#include "runtime/types.h"

namespace rt::input::detail {

// Game buttons of the controller record.
constexpr u16 kLeft = 0x0001, kRight = 0x0002, kDown = 0x0004, kUp = 0x0008;
constexpr u16 kZ = 0x0010, kR = 0x0020, kL = 0x0040, kA = 0x0100, kB = 0x0200, kX = 0x0400, kY = 0x0800;
constexpr u16 kStart = 0x1000;
constexpr u16 kGameButtons = 0x1F7F;
constexpr u16 kAlwaysSet = 0x0080;

// The physical-button set of port 1's controller.
constexpr u32 kPhysSouth = 0x001, kPhysEast = 0x002, kPhysWest = 0x004, kPhysNorth = 0x008;
constexpr u32 kPhysStart = 0x010, kPhysRightShoulder = 0x020, kPhysLeftStick = 0x080, kPhysRightStick = 0x100;

// The record of a port nothing drives.
inline PADStatus noController()
{
    PADStatus p{};
    p.error = -1;
    return p;
}

// The start and the second button of the radio and pause combinations, held
// for twelve frames.
struct Pulse {
    int frame = -1;  // -1: idle
    u16 second = 0;
};

// Test switches, read once by init.
struct Switches {
    bool padLog = false;                // QX_PAD_LOG
    double layoutTest = -1;             // QX_LAYOUT_TEST delay in seconds; < 0 off
    double triggerTest = -1;            // QX_TRIGGER_TEST
    double stickTest = -1;              // QX_STICK_TEST
    double scanTest = -1;               // QX_JOY_SCAN_TEST
    std::string padScript;              // QX_PAD_SCRIPT
};

// Keyboard and mouse play's own memory.
struct Kbm {
    int layout = -1;  // the keyboard_layout last applied; -1 none yet
    bool pauseWas = false, radioWas = false, lowerWas = false, enterWas = false;
    int titleEnter = -1;  // frame of the title screen's Enter sequence
    int changesLogged = 0;
};

struct Unit {
    bool ready = false;
    bool pads = false;
    u64 vblank = 0;
    Switches switches;

    PADStatus lastPads[4] = {noController(), noController(), noController(), noController()};
    PADStatus port1Game{};
    u64 port1Tb = 0;
    bool curveTriggers[4] = {};

    u32 phys = 0;
    bool physValid = false;
    bool physScripted = false;  // the layout test or the controller script sets the buttons
    bool startWas = false;      // the physical start of the last poll
    u32 clickWas = 0;           // the stick clicks of the last poll that lower the weapon

    Pulse pulse;
    bool kbmActive = false;
    bool relative = false;
    float lookX = 0, lookY = 0;
    bool kbmLower = false;
    int lowerFrame = -1;
    bool holdStart = false;
    bool heldFromMenu[4] = {};
    int gamePort = 1;
    Kbm kbm;

    // Controllers: port 1's as last logged, the activity of each gamepad at
    // the last poll, the ones already set up.
    u64 port1Source = ~0ull;
    bool port1PlayStation = false;
    std::map<u64, bool> wasActive;
    std::vector<u64> setUp;
    s32 rumbleWant[4] = {};
    s32 rumbleSent[4] = {};

    // Scripts.
    std::vector<ScriptEntry> script;
    double scriptClock = 0;
    std::vector<KeyEntry> keyScript;
    u64 keyScriptOrigin = 0;  // 0: no query yet
    std::vector<PadScriptEntry> padScript;
    bool padScriptRead = false;
    u64 padScriptOrigin = 0;
    std::vector<bool> padScriptViewFired;

    // The layout test.
    u64 layoutOrigin = 0;
    int layoutLoggedWindow = -1;
    bool layoutPulseDone = false;
    const char* layoutQueued = nullptr;

    void (*touchMerge)(PADStatus& port1) = nullptr;
};

Unit& unit();

// The joystick lock; the joystick thread holds it while SDL updates.
std::mutex& joystickMutex();
// Taken by the joystick thread around each of its turns. Whoever holds it
// keeps the turns out, so every poll meanwhile finds the joystick lock free:
// tests hold it to read each frame's controller state in that frame.
std::mutex& joystickTurnGate();

// Shaping of one record (sticks through the game's units, port 1's invert,
// the trigger curve).
void shape(PADStatus& pad, int port, bool invertY);
// The analog trigger below its click: 0..170.
u8 curveTrigger(u8 value);

// Controller setup of the ports' controllers (profile dead zones and the
// trigger clicks), for the poll and the trigger readout.
void setUpControllers();
void defaultKeyboard(bool gamecube);
void applyRumble();
// Under the joystick lock.
void followActiveController();
void logPort1Controller();
void readPhysical();

// Keyboard and mouse play on port 1.
void kbmApply(PADStatus& port1, bool padActive, bool muted, bool inPlay3D);
bool scriptHeld(int key);
float scriptMotion(int key);

// Starts a pulse: restart replaces a running one, otherwise a running one
// drops the request.
void startPulse(u16 second, bool restart, const char* what, const char* buttons);

// The test pads of the test switches; under the joystick lock.
void triggerTest(const PADStatus& port1);
void stickTest();

// The joystick thread: a turn every 2 ms on an absolute schedule.
constexpr u64 kJoystickPeriodNs = 2'000'000;
// The first mark of the grid through `mark` that lies after both `mark` and
// `now`: a turn that overran sleeps to the next mark, not a burst of them.
u64 nextJoystickMark(u64 mark, u64 now);
// One turn; false when skipped because SDL holds unhandled device events.
bool joystickTurn();
void startJoystickThread();
void startScanTest(double delay);

}  // namespace rt::input::detail
