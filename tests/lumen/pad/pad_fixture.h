// A fresh profile store and router per test, with SDL virtual gamepads
// connected and disconnected through the real SDL gamepad path.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lumen/input/controls.h"
#include "lumen/input/router.h"
#include "lumen/pad/pad.h"
#include "lumen/pad/port.h"
#include "lumen/pad/profile_store.h"
#include "tests/lumen/input/virtual_pad.h"
#include "tests/lumen/log_capture.h"

namespace lumen::pad::test {

using lumen::test::pump_events;
using lumen::test::VirtualPad;
using binding::AxisDirection;
using binding::PhysicalInput;
using Kind = ProfileTarget::Kind;

// Both numbers matter: the tests expect vendor 0x057E with product 0x2073 not to count as an
// adapter.
constexpr u16 kAdapterVendor = 0x057E, kAdapterProduct = 0x0337;

class PadTest : public testing::Test {
protected:
    static void SetUpTestSuite() { gamepad::initialize(); }
    static void TearDownTestSuite()
    {
        // Runs once after a suite's last test, so the next suite goes through
        // gamepad::initialize() again.
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR);
    }

    void SetUp() override
    {
        // The router and the store outlive a test object, so both start over here; otherwise
        // bindings made in one test would carry into the next.
        input::detail::reset();
        detail::g_store = detail::Store{};
    }
    void TearDown() override
    {
        // Destroying the pads only queues their removal in SDL. The pump has to follow, or the
        // count below would still include them.
        pads.clear();
        pump_events();
        EXPECT_EQ(gamepad::controller_count(), 0u);
    }

    // Attaches a pad and pumps, so the controller is registered and source() is nonzero on return.
    // The vector owns the pad through a pointer, so the reference survives later connects.
    VirtualPad& connect(const VirtualPad::Options& options = {})
    {
        pads.push_back(VirtualPad::attach(options));
        EXPECT_NE(pads.back(), nullptr) << SDL_GetError();
        pump_events();
        EXPECT_NE(pads.back()->source(), 0u);
        return *pads.back();
    }
    // Destroys the pad that the reference names, so the caller must not use it afterwards.
    void disconnect(const VirtualPad& pad)
    {
        std::erase_if(pads, [&](const auto& p) { return p.get() == &pad; });
        pump_events();
    }

    static ProfileTarget controller(const VirtualPad& pad) { return {Kind::Controller, pad.source()}; }
    static ProfileTarget keyboard(u64 port) { return {Kind::Keyboard, port}; }
    // SetUp installs a new Store, so values of this counter are comparable only within one test.
    static u64 generation() { return detail::g_store.generation; }

    std::vector<std::unique_ptr<VirtualPad>> pads;
    lumen::test::LogCapture logs{LUMEN_LOG_WARNING};
};

// The pad ports on top, with their layers in the fresh router.
class PortTest : public PadTest {
protected:
    // The base goes first because it resets the router and store that the ports are then set up
    // on.
    void SetUp() override
    {
        PadTest::SetUp();
        detail::reset_ports();
        PADInit();
        detail::initialize();
    }

    // Goes straight to the router as the keyboard source, bypassing SDL's queue, so the change
    // needs no pump_events().
    static void key_event(s32 scancode, bool down)
    {
        input::detail::dispatch(
            input::InputEvent{input::keyboard_source(), 0, input::InputEvent::KeyChanged{u32(scancode), 0, 0, down}},
            nullptr);
    }
    // Turns a false result into error -1, which describe() shows as " err-1".
    static PADStatus read(unsigned port)
    {
        PADStatus status{};
        if (!detail::read(port, status))
            status.error = -1;
        return status;
    }
};

// "b0100 s-127,0 c0,0 t0,180 x8000000", with " err-1" for an absent port.
inline std::string describe(const PADStatus& s)
{
    std::string text = fmt::format("b{:04x} s{},{} c{},{} t{},{}", s.buttons, s.stickX, s.stickY, s.cStickX,
                                   s.cStickY, s.triggerL, s.triggerR);
    if (s.extButtons)
        text += fmt::format(" x{:x}", s.extButtons);
    if (s.analogA || s.analogB)
        text += fmt::format(" a{},{}", s.analogA, s.analogB);
    if (s.error)
        text += fmt::format(" err{}", s.error);
    return text;
}

// A folder of its own for the test, removed afterwards.
class ScratchFolder {
public:
    // Needs a running test, since the folder takes its name from it. The process id keeps parallel
    // runs apart, but a second ScratchFolder in the same test would get the same path and empty
    // the first.
    ScratchFolder()
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        m_path = std::filesystem::temp_directory_path() /
                 fmt::format("lumen-pad-{}-{}-{}", getpid(), test->test_suite_name(), test->name());
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(m_path); }

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const char* name) const { return m_path / name; }
    void put(const char* name, const std::string& bytes) const
    {
        // Replaces an existing file. The temporary stream closes at the end of the statement, so
        // the bytes can be read back at once.
        std::ofstream(m_path / name, std::ios::binary) << bytes;
    }
    std::string get(const char* name) const
    {
        // A missing file reads as an empty string, so use has() to tell it from an empty one.
        std::ifstream in(m_path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool has(const char* name) const { return std::filesystem::exists(m_path / name); }
    // Every name in the folder, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(m_path))
            out.push_back(entry.path().filename().string());
        // Directory iteration has no set order, so a test could not compare the list without this.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path m_path;
};

// In this helper and the next three, the alternative chosen decides the letter describe() prints:
// k, m, b or a.
inline PhysicalInput key(s32 scancode)
{
    return PhysicalInput{0, PhysicalInput::Key{scancode}};
}
inline PhysicalInput mouse(u8 b)
{
    return PhysicalInput{0, PhysicalInput::MouseButton{b}};
}
inline PhysicalInput button(s32 b)
{
    return PhysicalInput{0, PhysicalInput::GamepadButton{b}};
}
inline PhysicalInput axis(s32 a, AxisDirection direction)
{
    return PhysicalInput{0, PhysicalInput::GamepadAxis{a, direction}};
}

// The control can stay 0 where the call names it separately, as set_binding() does. Fields not
// assigned here keep their defaults.
inline Binding bind(PhysicalInput input, u64 control = 0, float scale = 1.f)
{
    Binding b;
    b.input = input;
    b.control = control;
    b.scale = scale;
    return b;
}

inline u64 control(const char* name)
{
    return binding::find_control(name);
}

// "a b0", "left_x a0+ x-1", "z k29": the control without "lumen.pad.", the
// input, and the scale when it is not 1.
inline std::string describe(const Binding& b)
{
    const binding::ControlDescriptor* descriptor = binding::describe_control(b.control);
    // A control without a descriptor prints as "?", so a wrong id shows up in the compared text
    // instead of crashing.
    std::string name = descriptor ? descriptor->name : "?";
    if (name.starts_with("lumen.pad."))
        name = name.substr(10);
    const PhysicalInput::Input& in = b.input.input;
    std::string what;
    if (const auto* k = in.get_if<PhysicalInput::Key>())
        what = fmt::format("k{}", k->scancode);
    else if (const auto* m = in.get_if<PhysicalInput::MouseButton>())
        what = fmt::format("m{}", m->button);
    else if (const auto* g = in.get_if<PhysicalInput::GamepadButton>())
        what = fmt::format("b{}", g->button);
    else {
        // Reached when the three tests above fail, so the input has to be an axis; another
        // alternative would need its own branch before this.
        const auto& a = *in.get_if<PhysicalInput::GamepadAxis>();
        static const char* const kDirections[] = {"", "+", "-"};
        // The remainder keeps the index inside the three strings: axis 0 with direction 1 gives
        // "a0+", with direction 2 "a0-".
        what = fmt::format("a{}{}", a.axis, kDirections[u32(a.direction) % 3]);
    }
    std::string line = name + " " + what;
    if (b.scale != 1.f)
        line += fmt::format(" x{:g}", b.scale);
    return line;
}

// Keeps the order of the list, so comparing the result checks order as well as content.
inline std::vector<std::string> describe(const std::vector<Binding>& list)
{
    std::vector<std::string> out;
    for (const Binding& b : list)
        out.push_back(describe(b));
    return out;
}

}  // namespace lumen::pad::test
