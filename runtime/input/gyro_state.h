// The gyro unit's state; private to runtime/input and its tests.
#pragma once

#include <string>
#include <vector>

#include "runtime/input/gyro_fusion.h"
#include "runtime/types.h"

struct SDL_Joystick;

namespace rt::gyro::detail {

// QX_GYRO_TEST: fixed rates in windows of seconds since the first frame.
struct TestWindow {
    double start = 0, end = 0;
    float yaw = 0, pitch = 0;
};

// Parsing stops at the first malformed entry.
std::vector<TestWindow> parseTestWindows(const std::string& text);

struct State {
    u64 source = 0;
    std::string name;
    bool sensorsOn = false;
    Fusion fusion;

    bool flight = false;
    bool buttonHeld = false;
    bool buttonWas = false;
    bool toggle = false;
    float carry[2] = {};

    std::string buttonSetting;  // the gyro_button last evaluated
    u32 available = 0x1FFF;
    int effective = -1;

    u64 freshCalls = 0;
    u64 calls = 0;
    u64 applications = 0;
    bool noSourceLogged = false;

    bool log = false;  // QX_GYRO_LOG
    std::vector<TestWindow> tests;
    u64 testOrigin = 0;

    // QX_GYRO_PAD_TEST: delay in seconds, < 0 off.
    double padTest = -1;
    bool padTestAttached = false;
    SDL_Joystick* padTestJoystick = nullptr;
    u64 padTestOrigin = 0;
    u64 padTestSentNs = 0;
    int padTestPhase = -1;
    double padTestSum[2] = {};
    u64 padTestCount = 0;
};

State& state();

}  // namespace rt::gyro::detail
