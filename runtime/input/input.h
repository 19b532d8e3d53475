// The game's four controller ports, built once per emulated frame from the
// controllers bound to them, keyboard and mouse play, gyro aiming, the touch
// controls, scripted input and a few synthetic button sequences, and handed
// to the serial interface. Also the unit's start-up, rumble, the port-1
// trigger readout for the menu and the joystick lock. Main thread only,
// except the joystick lock.
#pragma once

#include "runtime/types.h"

struct PADStatus;

namespace rt::input {

// Once, after the settings are loaded: with pads once the window exists,
// without when the program runs without one.
void init(bool pads);
// Once per video retrace.
void poll();

// The game's motor command for a console port (from the serial interface).
void rumble(int port, u32 command);

// Start + A (the radio) and Start + B (pause) as a twelve-frame pulse on
// port 1, unless a combination is running.
void radioPress();
void pausePress();
// While set, port 1 holds Start (the intro skipper).
void holdStartForGame(bool held);

// What the on-screen prompts follow.
bool kbmPromptsInUse();
bool kbmLayout();
bool vtr2LayoutInUse();
bool port1PlayStation();
bool isPlayStation(int sdlType);

// Port 1's triggers as the controls page shows them.
struct TriggerView {
    float leftAxis = 0, rightAxis = 0;  // SDL's trigger axes / 32767
    u8 left = 0, right = 0;             // the game's analog values
    bool leftClick = false, rightClick = false;
    float leftThreshold = 0, rightThreshold = 0;  // 0 without trigger emulation
};
// 1 filled; 0 without pads or a port-1 controller; -1 when the joystick lock
// is busy (keep the last view).
int port1Triggers(TriggerView& view);

// The joystick lock for code outside this unit: taken if free, never waited
// for. Skip the SDL joystick work when held() is false.
class JoystickAccess {
public:
    JoystickAccess();
    ~JoystickAccess();
    JoystickAccess(const JoystickAccess&) = delete;
    JoystickAccess& operator=(const JoystickAccess&) = delete;
    bool held() const { return m_held; }

private:
    bool m_held;
};

// The touch controls' merge into port 1, installed by the layer that draws
// them; none by default.
void setTouchMerge(void (*merge)(PADStatus& port1));

}  // namespace rt::input
