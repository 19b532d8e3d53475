// The console's controller library as host calls with C linkage, plus what a
// PC host needs beyond it: controller lists, port assignment, native button
// and axis queries, sensors, rumble strength, LED colour, battery and type.
// Ports are 0-3; truth values are 32-bit 1 or 0.
#pragma once

#include <SDL3/SDL_gamepad.h>

#include "lumen/input/gamepad.h"
#include "lumen/pad/pad_status.h"

namespace lumen::pad {

// The console's motor commands; any other value does nothing.
enum MotorCommand : u32 {
    kMotorStop = 0,
    kMotorRumble = 1,
    kMotorStopHard = 2,
};

}  // namespace lumen::pad

struct PADAxisPull {
    s32 axis;       // SDL gamepad axis, -1 for none
    s32 direction;  // +1 or -1
};

extern "C" {

u32 PADInit();
// Bit 31 - p: port p's controller rumbles.
u32 PADRead(PADStatus status[4]);
void PADControlMotor(int port, u32 command);
void PADControlAllMotors(const u32 commands[4]);
// Records with an error are left alone.
void PADClamp(PADStatus status[4]);
void PADClampCircle(PADStatus status[4]);

void PADSetSpec(u32 spec);
void PADSetAnalogMode(u32 mode);
u32 PADRecalibrate(u32 mask);
u32 PADReset(u32 mask);

// Indexes are positions in the gamepad registry, an order that changes as
// controllers come and go.
u32 PADCount();
lumen::gamepad::GameController* __PADGetControllerForIndex(u32 index);
SDL_Gamepad* PADGetSDLGamepadForIndex(u32 index);
const char* PADGetNameForControllerIndex(u32 index);
// 12 for the NSO GameCube controller that SDL types as a Switch Pro Controller.
int PADGetControllerTypeForIndex(u32 index);
void PADSetPortForIndex(u32 index, u32 port);
int PADGetIndexForPort(u32 port);
void PADClearPort(u32 port);

void PADSetVirtualStatus(u32 port, const PADStatus* status);
void PADClearVirtualStatus(u32 port);
void PADClearAllVirtualStatus();
u32 PADConsumeCancellation(u32 port);
u32 PADIsInputCaptured(u32 port);
void PADBlockInput(u32 block);

void PADGetVidPid(u32 port, u32* vid, u32* pid);
const char* PADGetName(u32 port);
const char* PADGetButtonName(u32 button);
const char* PADGetNativeButtonName(SDL_GamepadButton button);
const char* PADGetAxisName(u32 axis);
const char* PADGetAxisDirectionLabel(u32 axis);
const char* PADGetNativeAxisName(SDL_GamepadAxis axis);
int PADGetNativeButtonPressed(u32 port);
PADAxisPull PADGetNativeAxisPulled(u32 port);

u32 PADSetColor(u32 port, u8 r, u8 g, u8 b);
u32 PADGetColor(u32 port, u8* r, u8* g, u8* b);
u32 PADHasLED(u32 port);
u32 PADIsGCAdapter(u32 port);
int PADGetControllerType(u32 port);
int PADGetBatteryState(u32 port, float* level);

// Sensors 1-6 are SDL's sensor types.
u32 PADHasSensor(u32 port, int sensor);
u32 PADSetSensorEnabled(u32 port, int sensor, u32 on);
u32 PADGetSensorData(u32 port, int sensor, float* data, int count);

u32 PADSupportsRumbleIntensity(u32 port);
u32 PADGetRumbleIntensity(u32 port, u16* low, u16* high);
u32 PADSetRumbleIntensity(u32 port, u16 low, u16 high);
u32 PADCanForceDeviceRumble(u32 port);
u32 PADGetForceDeviceRumble(u32 port);
u32 PADSetForceDeviceRumble(u32 port, u32 on);

}
