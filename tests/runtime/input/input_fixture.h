// The input unit under test: started once with pads, SDL virtual gamepads
// standing in for controllers (with touchpads and motion sensors where a
// test asks for them), the game state and the menu as the test sets them,
// and each port read back through the serial interface's registers as the
// guest reads it.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumen/input/gamepad.h"
#include "lumen/input/sdl_input.h"
#include "lumen/input/sources.h"
#include "runtime/host.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/hw.h"
#include "runtime/input/gyro_state.h"
#include "runtime/input/input.h"
#include "runtime/input/input_state.h"
#include "runtime/input/settings.h"
#include "runtime/io.h"

namespace input_test {

// A virtual gamepad: 6 axes and 26 buttons unless the mask says otherwise.
class TestPad {
public:
    struct Options {
        const char* name = "Test Pad";
        u16 vendor = 0x1234, product = 0x5678;
        u32 buttonMask = 0;  // 0: all 26
        int touchpads = 0;
        bool sensors = false;  // a gyro and an accelerometer
    };

    static std::unique_ptr<TestPad> attach(const Options& options)
    {
        std::unique_ptr<TestPad> pad(new TestPad);
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.vendor_id = options.vendor;
        desc.product_id = options.product;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.button_mask = options.buttonMask;
        desc.name = options.name;
        SDL_VirtualJoystickTouchpadDesc touchpad{};
        touchpad.nfingers = 2;
        desc.ntouchpads = u16(options.touchpads);
        desc.touchpads = options.touchpads ? &touchpad : nullptr;
        const SDL_VirtualJoystickSensorDesc sensors[2] = {{SDL_SENSOR_GYRO, 250.f}, {SDL_SENSOR_ACCEL, 250.f}};
        desc.nsensors = options.sensors ? 2 : 0;
        desc.sensors = options.sensors ? sensors : nullptr;
        desc.userdata = pad.get();
        desc.Update = [](void* user) { ++static_cast<TestPad*>(user)->updates; };
        desc.Rumble = [](void* user, Uint16 low, Uint16 high) {
            auto* self = static_cast<TestPad*>(user);
            self->rumbles.push_back({low, high});
            return true;
        };
        desc.SetSensorsEnabled = [](void* user, bool on) {
            static_cast<TestPad*>(user)->sensorsOn = on;
            return true;
        };
        pad->id = SDL_AttachVirtualJoystick(&desc);
        if (pad->id == 0)
            return nullptr;
        pad->joystick = SDL_OpenJoystick(pad->id);
        return pad;
    }

    ~TestPad()
    {
        if (joystick)
            SDL_CloseJoystick(joystick);
        if (id)
            SDL_DetachVirtualJoystick(id);
    }

    void press(SDL_GamepadButton button, bool down) { SDL_SetJoystickVirtualButton(joystick, button, down); }
    void move(SDL_GamepadAxis axis, s16 value) { SDL_SetJoystickVirtualAxis(joystick, axis, value); }
    // A trigger pulled by `depth` of its travel.
    void pull(SDL_GamepadAxis axis, float depth) { move(axis, s16(depth * 65535.f - 32768.f)); }
    void touch(bool down) { SDL_SetJoystickVirtualTouchpad(joystick, 0, 0, down, 0.5f, 0.5f, down ? 1.f : 0.f); }
    // A motion sample as the gamepad event SDL makes of it, sent only while
    // the sensors are on, as SDL does. (SDL 3.2.10's own queue of virtual
    // sensor data overruns its buffer.)
    void sensor(SDL_SensorType type, u64 stamp, float x, float y, float z)
    {
        if (!sensorsOn)
            return;
        SDL_Event event{};
        event.type = SDL_EVENT_GAMEPAD_SENSOR_UPDATE;
        event.gsensor.timestamp = SDL_GetTicksNS();
        event.gsensor.which = id;
        event.gsensor.sensor = type;
        event.gsensor.data[0] = x;
        event.gsensor.data[1] = y;
        event.gsensor.data[2] = z;
        event.gsensor.sensor_timestamp = stamp;
        SDL_PushEvent(&event);
    }
    u64 source() const { return lumen::input::source_for_gamepad(id); }

    struct Rumble {
        u16 low, high;
    };
    SDL_JoystickID id = 0;
    SDL_Joystick* joystick = nullptr;
    std::atomic<int> updates = 0;  // counted on the joystick thread
    bool sensorsOn = false;
    std::vector<Rumble> rumbles;

private:
    TestPad() = default;
};

// SDL's joystick update (under the joystick lock, as the joystick thread
// does it) and the event pump, handing SDL's gamepad and input events on as
// the window's pump does.
inline void pump()
{
    {
        std::lock_guard lock(rt::input::detail::joystickMutex());
        SDL_UpdateJoysticks();
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_EVENT_GAMEPAD_ADDED: {
            const u32 id = lumen::gamepad::add_controller(event.gdevice.which);
            if (id != 0 && id != lumen::gamepad::kNotAdded)
                lumen::input::sdl::gamepad_added(id);
            break;
        }
        case SDL_EVENT_GAMEPAD_REMOVED:
            lumen::input::sdl::gamepad_removed(event.gdevice.which);
            lumen::gamepad::remove_controller(event.gdevice.which);
            break;
        case SDL_EVENT_GAMEPAD_REMAPPED: lumen::input::sdl::gamepad_remapped(event.gdevice.which); break;
        default:
            if (lumen::input::sdl::is_routed_event(event))
                lumen::input::sdl::dispatch(event);
            break;
        }
    }
}

// What the test says the game and the menu are doing.
struct World {
    bool inPlay = false, world = true, title = false, radio = false, firstPerson = false;
    bool menu = false, muted = false;
};
inline World g_world;

constexpr u32 kSi = 0xCC006400;
constexpr const char* kIdle = "b0080 s0,0 c0,0 t0,0";

// The port as the guest reads it after the serial interface's poll:
// "b0180 s87,0 c0,0 t0,0" (sticks signed around the centre), or "none".
inline std::string guest(int port)
{
    rt::ioWrite(kSi + 0x38, 0xFFFFFFFF, 4);  // clears the status bits
    rt::ioWrite(kSi + 0x30, 0xF0, 4);       // polls all four ports
    rt::siPollAll();
    const u32 status = rt::ioRead(kSi + 0x38, 4);
    if (status & (0x08u << (24 - 8 * port)))
        return "none";
    const u32 high = rt::ioRead(kSi + 0x04 + 12 * u32(port), 4);
    const u32 low = rt::ioRead(kSi + 0x08 + 12 * u32(port), 4);
    char text[64];
    std::snprintf(text, sizeof text, "b%04X s%d,%d c%d,%d t%u,%u", high >> 16, int((high >> 8) & 0xFF) - 0x80,
                  int(high & 0xFF) - 0x80, int(low >> 24) - 0x80, int((low >> 16) & 0xFF) - 0x80, (low >> 8) & 0xFF,
                  low & 0xFF);
    return text;
}

class InputTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool started = false;
        if (started)
            return;
        started = true;
        // SDL's event pump leaves the joysticks alone, as in the program:
        // the joystick thread updates them, or the fixture's pump while a
        // test holds the thread off.
        SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
        lumen::gamepad::initialize();
        rt::setIoBus(rt::hwRead, rt::hwWrite);
        rt::input::init(true);
    }

    void SetUp() override
    {
        rt::settings::get() = rt::settings::Settings{};
        g_world = World{};
        rt::HostServices& h = rt::host();
        h.gameInPlay = [] { return g_world.inPlay; };
        h.gfxFrameHadWorld = [] { return g_world.world; };
        h.gameInTitle = [] { return g_world.title; };
        h.radioOpen = [] { return g_world.radio; };
        h.firstPersonAim = [] { return g_world.firstPerson; };
        h.menuOpen = [] { return g_world.menu; };
        h.hotkeysMuteGame = [] { return g_world.muted; };
        rt::input::detail::Unit& u = rt::input::detail::unit();
        rt::input::detail::Unit fresh;
        fresh.ready = u.ready;
        fresh.pads = u.pads;
        fresh.setUp = u.setUp;
        fresh.port1Source = u.port1Source;
        fresh.wasActive = u.wasActive;
        u = std::move(fresh);
        rt::gyro::detail::state() = rt::gyro::detail::State{};
        frames(1);
    }

    void TearDown() override
    {
        pads.clear();
        pump();
    }

    TestPad& connect(const TestPad::Options& options = {})
    {
        pads.push_back(TestPad::attach(options));
        EXPECT_NE(pads.back(), nullptr) << SDL_GetError();
        // A port takes its controller at the next poll; presses before that
        // reach no port.
        frame();
        EXPECT_NE(pads.back()->source(), 0u);
        return *pads.back();
    }

    // One retrace: SDL's update and the pump, then the poll.
    static void frame()
    {
        pump();
        rt::input::poll();
    }
    static void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }
    // Port 1's record as the guest reads it after each of n frames.
    static std::vector<std::string> record(int n, int port = 0)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            frame();
            out.push_back(guest(port));
        }
        return out;
    }

    std::vector<std::unique_ptr<TestPad>> pads;
    // The joystick thread's turns wait for the test: a turn holding the
    // joystick lock at a poll would give that frame the last frame's records,
    // and the try-locks outside the poll (rumble, the trigger view, the gyro's
    // name) would find it busy.
    std::unique_lock<std::mutex> joystickThreadOff{rt::input::detail::joystickTurnGate()};
};

// The log lines written while it lives.
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStderr(); }
    std::string text()
    {
        if (!m_done) {
            m_text = testing::internal::GetCapturedStderr();
            m_done = true;
        }
        return m_text;
    }
    ~LogCapture() { text(); }

private:
    bool m_done = false;
    std::string m_text;
};

}  // namespace input_test
