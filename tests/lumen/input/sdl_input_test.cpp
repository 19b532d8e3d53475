// SDL3 events through the translation into the router, on a real SDL window
// of the test's own X server: event fields, the cursor, the SDL text-input
// backend and an SDL virtual gamepad.
#include "lumen/input/sdl_input.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "lumen/input/cursor.h"
#include "lumen/input/device_sensors.h"
#include "lumen/window.h"
#include "tests/lumen/input/recorder.h"
#include "tests/support/display.h"

namespace lumen::input::test {
namespace {

using Kind = InputSource::Kind;

// The number is made up and no SDL gamepad stands behind it. It only has to match the one given to
// add_gamepad(), and kPad + 1 then serves as an unknown pad.
constexpr u32 kPad = 21;

// Created once for the suite and shared by all its tests.
SDL_Window* s_window = nullptr;
bool s_haveWindow = true;  // what the window layer answers
int s_managed = -1;        // the last cursor-managed answer, -1 for none

void install_window()
{
    window::Calls calls;
    // Reads the flag at each call, so a test can take the window away or give it back without
    // installing the calls again.
    calls.sdl_window = [] { return s_haveWindow ? s_window : nullptr; };
    // Reports the real size of the SDL window. Finger positions are scaled by it, so the 640 by
    // 480 chosen at creation shows in the expected touch coordinates.
    calls.get_window_size = [] {
        LumenWindowSize size{};
        int w = 0, h = 0;
        SDL_GetWindowSize(s_window, &w, &h);
        size.window_width = u32(w);
        size.window_height = u32(h);
        return size;
    };
    window::install(calls);
}

// Every field of a translated event, and its source's kind.
std::string detailed(const InputEvent& event)
{
    // Taken from the event's source rather than its data, so a case also fails when an event is
    // credited to the wrong device.
    const std::string kind = kind_name(event.source.kind) + " ";
    const InputEvent::Data& data = event.data;
    // get_if() gives null unless the event holds that type, so exactly one of these branches or
    // the fallback at the end applies.
    if (const auto* key = data.get_if<InputEvent::KeyChanged>())
        return kind + fmt::format("key {} {} {} {}{}", key->scancode, key->key, key->mods, key->down ? "down" : "up",
                                  key->repeat ? " repeat" : "");
    // fmt prints a float in its shortest form, so 10.f appears as 10 and 0.75f as 0.75 in the
    // expected strings.
    if (const auto* p = data.get_if<InputEvent::PointerChanged>())
        return kind + fmt::format("pointer {} phase {} at {},{} by {},{} button {} pressure {} mods {}", p->pointer,
                                  p->phase, p->x, p->y, p->dx, p->dy, p->button, p->pressure, p->mods);
    if (const auto* s = data.get_if<InputEvent::Scroll>())
        return kind + fmt::format("scroll at {},{} by {},{}", s->x, s->y, s->dx, s->dy);
    if (const auto* s = data.get_if<InputEvent::SensorChanged>())
        return kind + fmt::format("sensor {} {},{},{} at {}", u32(s->kind), s->data[0], s->data[1], s->data[2],
                                  s->timestamp);
    // The other kinds use the short form of the log, such as "axis 5 0.00" or "editing ka 1 2". It
    // rounds axes to two decimals, so finer checks on them need raw_axis().
    return kind + describe(event);
}

// SDL and its window last for the whole suite, while the router, the log and the one registered
// layer start afresh for each test.
class SdlInput : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The display must be up before SDL_Init, as the video part of SDL connects to it there.
        const VirtualDisplay& display = VirtualDisplay::get();
        ASSERT_TRUE(display.ok()) << display.error();
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) << SDL_GetError();
        s_window = SDL_CreateWindow("input", 640, 480, 0);
        ASSERT_NE(s_window, nullptr) << SDL_GetError();
    }
    // Undone from the top down: first the router, then the calls that hand out s_window, and only
    // then the window and SDL itself.
    static void TearDownTestSuite()
    {
        detail::reset();
        window::install({});
        SDL_DestroyWindow(s_window);
        s_window = nullptr;
        SDL_Quit();
    }

    void SetUp() override
    {
        // A failed assertion in the suite's set-up leaves only that function. This one keeps the
        // body of a test from running without a window.
        ASSERT_NE(s_window, nullptr);
        // A test that takes the window away may end early on a failure, so the flag is restored
        // here rather than trusted to that test.
        s_haveWindow = true;
        install_window();
        // Must come before register_self() below, because a reset also drops the registered
        // layers.
        detail::reset();
        log().clear();
        requests().clear();
        // Each log line of this layer begins with this name, as in "L gamepad added".
        layer.name = "L";
        layer.register_self();
    }
    void TearDown() override
    {
        // The fixture's members are destroyed only after TearDown, so the router lets go of
        // `layer` while it still exists.
        detail::reset();
        // The cursor test installs a function of its own; taking it out keeps later tests from
        // calling it.
        sdl::set_cursor_managed_function(nullptr);
    }

    Recorder layer;
};

SDL_Event sdl_event(SDL_EventType type)
{
    SDL_Event event{};
    event.type = type;
    return event;
}

// In the expected strings "key 4 97 1" is the scancode of A, the key code of a lower-case a, and
// left shift as the modifier.
SDL_Event key(bool down, u16 mod)
{
    SDL_Event event = sdl_event(down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP);
    event.key.scancode = SDL_SCANCODE_A;
    event.key.key = SDLK_A;
    event.key.mod = mod;
    event.key.down = down;
    return event;
}

// `which` decides whether the event counts: with SDL_TOUCH_MOUSEID it is a copy SDL made of a
// touch and is dropped, as the finger event already reports it.
SDL_Event motion(SDL_MouseID which, float x, float y, float dx, float dy)
{
    SDL_Event event = sdl_event(SDL_EVENT_MOUSE_MOTION);
    event.motion.which = which;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    return event;
}

// The position is fixed at 5,6, and a button event carries no movement, hence "at 5,6 by 0,0" in
// the results.
SDL_Event mouse_button(SDL_MouseID which, u8 button, bool down)
{
    SDL_Event event = sdl_event(down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP);
    event.button.which = which;
    event.button.button = button;
    event.button.down = down;
    event.button.x = 5;
    event.button.y = 6;
    return event;
}

// x and y are the amount turned, while the pointer's place is fixed at 7,8. A turn of 2,1 scrolls
// by 2,-1, because SDL counts away from the user as positive and the router's dy points the other
// way. Flipped, both signs change and it becomes -2,1.
SDL_Event wheel(SDL_MouseID which, float x, float y, SDL_MouseWheelDirection direction)
{
    SDL_Event event = sdl_event(SDL_EVENT_MOUSE_WHEEL);
    event.wheel.which = which;
    event.wheel.x = x;
    event.wheel.y = y;
    event.wheel.direction = direction;
    event.wheel.mouse_x = 7;
    event.wheel.mouse_y = 8;
    return event;
}

// The instance is a parameter here, unlike in pad_button() and pad_sensor(), so that a case can
// name a pad the router does not know.
SDL_Event pad_axis(u32 instance, SDL_GamepadAxis axis, s16 value)
{
    SDL_Event event = sdl_event(SDL_EVENT_GAMEPAD_AXIS_MOTION);
    event.gaxis.which = instance;
    event.gaxis.axis = u8(axis);
    event.gaxis.value = value;
    return event;
}

SDL_Event pad_button(SDL_GamepadButton button, bool down)
{
    SDL_Event event = sdl_event(down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP);
    event.gbutton.which = kPad;
    event.gbutton.button = u8(button);
    event.gbutton.down = down;
    return event;
}

// Takes a plain number instead of SDL's enum so that a case can send 7, one past the last real
// sensor type.
SDL_Event pad_sensor(s32 type)
{
    SDL_Event event = sdl_event(SDL_EVENT_GAMEPAD_SENSOR_UPDATE);
    event.gsensor.which = kPad;
    event.gsensor.sensor = type;
    event.gsensor.data[0] = 1;
    event.gsensor.data[1] = 2;
    event.gsensor.data[2] = 3;
    // The reading's own time, not the event's; the expected "at 55" shows that it is the one
    // passed on.
    event.gsensor.sensor_timestamp = 55;
    return event;
}

// SDL gives fingers as fractions of the window. The fixed movement of 0.5 and -0.25 becomes 0.5 *
// 640 = 320 and -0.25 * 480 = -120 on each finger event, lifts and cancels included.
SDL_Event finger(SDL_EventType type, float x, float y)
{
    SDL_Event event = sdl_event(type);
    event.tfinger.fingerID = 9;
    event.tfinger.x = x;
    event.tfinger.y = y;
    event.tfinger.dx = 0.5f;
    event.tfinger.dy = -0.25f;
    event.tfinger.pressure = 0.75f;
    return event;
}

// Typed text and a composition are different members of the SDL_Event union, so only the one
// matching the type may be filled in. `typed` is borrowed, not copied, and may be null.
SDL_Event text(SDL_EventType type, const char* typed)
{
    SDL_Event event = sdl_event(type);
    if (type == SDL_EVENT_TEXT_INPUT) {
        event.text.text = typed;
    } else {
        event.edit.text = typed;
        // The start and length of the selection within the composition, seen as the final "1 2" of
        // the expected line.
        event.edit.start = 1;
        event.edit.length = 2;
    }
    return event;
}

TEST_F(SdlInput, TranslatesEachEventKind)
{
    // Any id will do, as long as it is not SDL_TOUCH_MOUSEID.
    const SDL_MouseID kMouse = 1;
    // `expected` holds at most one line for each SDL event. An event that is dropped adds none, so
    // an empty list says that nothing got through.
    struct Case {
        const char* name;
        std::vector<SDL_Event> events;
        std::vector<std::string> expected;
    };
    // Within a case the events share one router, so their order counts: a finger's motion or lift
    // is delivered only because its press came first. For sensors the kind is SDL's type less one:
    // SDL_SENSOR_GYRO is 2 and reads 1, SDL_SENSOR_GYRO_R is 6 and reads 5.
    const Case kCases[] = {
        {"a key", {key(true, SDL_KMOD_LSHIFT), key(false, 0)}, {"keyboard key 4 97 1 down", "keyboard key 4 97 0 up"}},
        {"text, an absent text being empty", {text(SDL_EVENT_TEXT_INPUT, "hé"), text(SDL_EVENT_TEXT_INPUT, nullptr)},
         {"keyboard text hé", "keyboard text "}},
        {"an input method's composition comes from the keyboard", {text(SDL_EVENT_TEXT_EDITING, "ka")},
         {"keyboard editing ka 1 2"}},
        {"mouse motion", {motion(kMouse, 10, 20, 1, -2)},
         {"mouse pointer 0 phase 0 at 10,20 by 1,-2 button 0 pressure 0 mods 0"}},
        {"mouse buttons", {mouse_button(kMouse, 3, true), mouse_button(kMouse, 3, false)},
         {"mouse pointer 0 phase 1 at 5,6 by 0,0 button 3 pressure 0 mods 0",
          "mouse pointer 0 phase 2 at 5,6 by 0,0 button 3 pressure 0 mods 0"}},
        {"mouse events made from touches are dropped",
         {motion(SDL_TOUCH_MOUSEID, 1, 1, 1, 1), mouse_button(SDL_TOUCH_MOUSEID, 1, true),
          wheel(SDL_TOUCH_MOUSEID, 0, 1, SDL_MOUSEWHEEL_NORMAL)},
         {}},
        {"a wheel turned away from the user scrolls by a negative dy",
         {wheel(kMouse, 2, 1, SDL_MOUSEWHEEL_NORMAL)}, {"mouse scroll at 7,8 by 2,-1"}},
        {"a flipped wheel inverts both signs", {wheel(kMouse, 2, 1, SDL_MOUSEWHEEL_FLIPPED)},
         {"mouse scroll at 7,8 by -2,1"}},
        {"a trigger reporting a negative value reads 0",
         {pad_axis(kPad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -100)}, {"gamepad axis 5 0.00"}},
        {"a stick at -32768 reads -1, at 32767 reads 1",
         {pad_axis(kPad, SDL_GAMEPAD_AXIS_LEFTY, -32768), pad_axis(kPad, SDL_GAMEPAD_AXIS_LEFTY, 32767)},
         {"gamepad axis 1 -1.00", "gamepad axis 1 1.00"}},
        {"gamepad buttons", {pad_button(SDL_GAMEPAD_BUTTON_EAST, true), pad_button(SDL_GAMEPAD_BUTTON_EAST, false)},
         {"gamepad button 1 down", "gamepad button 1 up"}},
        {"gamepad sensors of the six kinds only",
         {pad_sensor(SDL_SENSOR_GYRO), pad_sensor(SDL_SENSOR_GYRO_R), pad_sensor(SDL_SENSOR_UNKNOWN), pad_sensor(7)},
         {"gamepad sensor 1 1,2,3 at 55", "gamepad sensor 5 1,2,3 at 55"}},
        {"a gamepad SDL does not know as a source", {pad_axis(kPad + 1, SDL_GAMEPAD_AXIS_LEFTX, 100)}, {}},
        {"a finger at the right edge is at the window's width",
         {finger(SDL_EVENT_FINGER_DOWN, 1.f, 0.5f), finger(SDL_EVENT_FINGER_MOTION, 0.25f, 0.f),
          finger(SDL_EVENT_FINGER_CANCELED, 0.f, 0.f)},
         {"touch pointer 9 phase 1 at 640,240 by 320,-120 button 0 pressure 0.75 mods 0",
          "touch pointer 9 phase 0 at 160,0 by 320,-120 button 0 pressure 0.75 mods 0",
          "touch pointer 9 phase 3 at 0,0 by 320,-120 button 0 pressure 0.75 mods 0"}},
        {"a finger lifted", {finger(SDL_EVENT_FINGER_DOWN, 0.f, 0.f), finger(SDL_EVENT_FINGER_UP, 0.f, 0.f)},
         {"touch pointer 9 phase 1 at 0,0 by 320,-120 button 0 pressure 0.75 mods 0",
          "touch pointer 9 phase 2 at 0,0 by 320,-120 button 0 pressure 0.75 mods 0"}},
        {"a device sensor SDL has not opened", {[] {
             // Built in place because it needs an instance id that none of the helpers sets. No
             // open sensor has this id, so there is no source to credit and nothing is delivered.
             SDL_Event event = sdl_event(SDL_EVENT_SENSOR_UPDATE);
             event.sensor.which = 12345;
             return event;
         }()},
         {}},
        {"events that are not input", {sdl_event(SDL_EVENT_WINDOW_MOVED), sdl_event(SDL_EVENT_GAMEPAD_ADDED)}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh router each time, so no route outlives its case.
        detail::reset();
        detail::add_gamepad(kPad, "Pad", {});
        // Stands in for the SDL backend, so that beginning text below does not start text input on
        // the real window.
        RecordingBackend backend;
        detail::set_text_input_backend(&backend);
        // The reset above also dropped the fixture's layer, so this recorder is the only one
        // listening.
        Recorder recorder;
        recorder.name = "L";
        recorder.register_self();
        // Text is delivered only to a layer with an active request. Without this the text cases
        // would come out empty.
        begin_text_input(recorder.id, {});
        // Beginning the request has already logged lines of its own, which are not part of the
        // case.
        log().clear();
        std::vector<std::string> translated;
        for (const SDL_Event& event : c.events) {
            // recorder.last keeps the previous event when a new one is dropped. Only growth of the
            // log proves that something arrived; without the check a dropped event would repeat
            // the line before it.
            const size_t before = log().size();
            sdl::dispatch(event);
            if (log().size() > before)
                translated.push_back(detailed(recorder.last));
        }
        EXPECT_EQ(translated, c.expected);
        // The backend and the recorder go out of scope at the end of this round, so the router
        // must forget them first.
        detail::reset();
    }
}

TEST_F(SdlInput, EventsCarryTheirSdlTimestampAndTheSdlEventItself)
{
    // The callback has to be a plain function, so the result travels through `user`, which points
    // at `seen` below. The SDL event is noted during the call because it can be asked for only
    // then. Returning false lets the key go on to the fixture's layer, whose copy is checked as
    // well.
    struct Probe {
        static bool on_event(const InputEvent& event, void* user)
        {
            *static_cast<const SDL_Event**>(user) = detail::current_sdl_event();
            return false;
        }
    };
    const SDL_Event* seen = nullptr;
    LayerDescriptor descriptor;
    descriptor.priority = 10;
    descriptor.on_event = Probe::on_event;
    descriptor.user = &seen;
    register_layer(descriptor);

    SDL_Event event = key(true, 0);
    event.key.timestamp = 777;
    sdl::dispatch(event);
    EXPECT_EQ(layer.last.timestamp, 777u);
    // The very same object, not a copy: the addresses are compared.
    EXPECT_EQ(seen, &event);
    // Once dispatch has returned there is no current event, so a layer must not count on finding
    // it later.
    EXPECT_EQ(detail::current_sdl_event(), nullptr);
}

TEST_F(SdlInput, FingersNeedTheWindow)
{
    // A fraction has no position in pixels without a window size, so the finger is dropped rather
    // than placed at 0,0.
    s_haveWindow = false;
    sdl::dispatch(finger(SDL_EVENT_FINGER_DOWN, 0.5f, 0.5f));
    EXPECT_TRUE(log().empty());
}

TEST_F(SdlInput, RoutedEventsAreTheInputEvents)
{
    // The answer depends on the type alone. These events carry nothing else, and a sensor update
    // counts as routed even though one from an unopened sensor is later dropped.
    const SDL_EventType kRouted[] = {
        SDL_EVENT_KEY_DOWN, SDL_EVENT_KEY_UP, SDL_EVENT_TEXT_EDITING, SDL_EVENT_TEXT_INPUT,
        SDL_EVENT_MOUSE_MOTION, SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_EVENT_MOUSE_BUTTON_UP, SDL_EVENT_MOUSE_WHEEL,
        SDL_EVENT_GAMEPAD_AXIS_MOTION, SDL_EVENT_GAMEPAD_BUTTON_DOWN, SDL_EVENT_GAMEPAD_BUTTON_UP,
        SDL_EVENT_GAMEPAD_SENSOR_UPDATE, SDL_EVENT_FINGER_DOWN, SDL_EVENT_FINGER_UP, SDL_EVENT_FINGER_MOTION,
        SDL_EVENT_FINGER_CANCELED, SDL_EVENT_SENSOR_UPDATE,
    };
    // A pad being added or remapped reaches the router through calls such as gamepad_added(), not
    // as a routed event. Joystick motion stays out because SDL reports a gamepad's stick as
    // gamepad motion too, and it would arrive twice.
    const SDL_EventType kOthers[] = {
        SDL_EVENT_QUIT, SDL_EVENT_WINDOW_FOCUS_LOST, SDL_EVENT_GAMEPAD_ADDED, SDL_EVENT_GAMEPAD_REMAPPED,
        SDL_EVENT_JOYSTICK_AXIS_MOTION, SDL_EVENT_TEXT_EDITING_CANDIDATES, SDL_EVENT_DROP_FILE,
    };
    for (const SDL_EventType type : kRouted)
        EXPECT_TRUE(sdl::is_routed_event(sdl_event(type))) << type;
    for (const SDL_EventType type : kOthers)
        EXPECT_FALSE(sdl::is_routed_event(sdl_event(type))) << type;
}

TEST_F(SdlInput, CursorFollowsThePointerMode)
{
    // The answer is stored as 0 or 1, which leaves -1 to mean that the function has not been
    // called.
    sdl::set_cursor_managed_function([](bool managed) { s_managed = managed; });
    sdl::Cursor& cursor = sdl::g_cursor;
    // The cursor is a global that a router reset need not touch, so the test replaces whatever
    // mode and motion time earlier events left in it.
    cursor = sdl::Cursor{};
    ASSERT_TRUE(SDL_ShowCursor());
    // Ten seconds in nanoseconds. It lies well past the 2 s limit counted from zero, so auto-hide
    // takes effect in a step with no motion before it.
    const u64 t = 10'000'000'000;

    // The steps build on each other. `managed` is the last answer given, not one given in this
    // step: it stays -1 in the first, where a visible cursor remains visible and there is nothing
    // to report.
    struct Step {
        const char* name;
        int layerMode;
        u64 motionAt;  // a mouse event at this time first, 0 for none
        u64 now;
        bool shown, relative;
        int managed;
    };
    // The motion at t also counts for the two steps after it. With 1,999,999,999 ns gone the
    // cursor is still shown, and at exactly 2,000,000,000 ns it is hidden, so the limit itself
    // already hides.
    const Step kSteps[] = {
        {"visible", int(PointerMode::Visible), 0, t, true, false, -1},
        {"auto-hide long after the last motion hides", int(PointerMode::AutoHide), 0, t, false, false, 1},
        {"a motion shows it at once", int(PointerMode::AutoHide), t, t, true, false, 0},
        {"still shown just before 2 s", int(PointerMode::AutoHide), 0, t + 1'999'999'999, true, false, 0},
        {"hidden at 2 s", int(PointerMode::AutoHide), 0, t + 2'000'000'000, false, false, 1},
        {"relative hides and captures", int(PointerMode::Relative), 0, t, false, true, 1},
        {"back to visible restores both", int(PointerMode::Visible), 0, t, true, false, 0},
        {"hidden", int(PointerMode::Hidden), 0, t, false, false, 1},
        {"no preference anywhere is visible", int(PointerMode::NoPreference), 0, t, true, false, 0},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        layer.pointer = step.layerMode;
        // Sets the mode by hand and calls apply() with a chosen time, since update_cursor() takes
        // no time and could not hit the 2 s edge exactly.
        cursor.mode = pointer_mode();
        // The motion has to be dispatched before apply(), which measures from the latest one.
        if (step.motionAt) {
            SDL_Event moved = motion(1, 0, 0, 1, 1);
            moved.motion.timestamp = step.motionAt;
            sdl::dispatch(moved);
        }
        cursor.apply(step.now);
        // SDL's own state is checked next to the cursor's record of it, so the two cannot drift
        // apart unnoticed.
        EXPECT_EQ(SDL_CursorVisible(), step.shown);
        EXPECT_EQ(SDL_GetWindowRelativeMouseMode(s_window), step.relative);
        EXPECT_EQ(cursor.shown, step.shown);
        EXPECT_EQ(s_managed, step.managed);
    }
    // update_cursor asks the layers.
    layer.pointer = int(PointerMode::Hidden);
    sdl::update_cursor();
    EXPECT_EQ(cursor.mode, int(PointerMode::Hidden));
    layer.pointer = int(PointerMode::Visible);
    sdl::update_cursor();
    EXPECT_TRUE(SDL_CursorVisible());
}

TEST_F(SdlInput, TextInputStartsOnTheWindow)
{
    // Brings in the real SDL backend, so the checks below can ask SDL itself about the window.
    sdl::initialize_text_input();
    detail::focus_gained();  // a window of a bare X server need not have the focus
    TextInputOptions literal;
    literal.type = TextInputOptions::Literal;
    literal.area = TextInputArea{10, 20, 1, 16, 0};
    const u64 request = begin_text_input(layer.id, literal);
    EXPECT_EQ(text_input_state(request), TextInputState::Active);
    EXPECT_TRUE(SDL_TextInputActive(s_window));
    SDL_Rect area{};
    int cursor = -1;
    // Reads the area back from SDL, which shows that it reached the window and not merely the
    // request.
    ASSERT_TRUE(SDL_GetTextInputArea(s_window, &area, &cursor));
    EXPECT_EQ(area.x, 10);
    EXPECT_EQ(area.h, 16);

    end_text_input(request);
    EXPECT_EQ(text_input_state(request), TextInputState::Ended);
    EXPECT_FALSE(SDL_TextInputActive(s_window));

    // Without a window the start fails.
    s_haveWindow = false;
    // A failed start still yields a request. It reads Failed, not Ended, because it lives on and
    // may be tried again.
    const u64 failed = begin_text_input(layer.id, {});
    EXPECT_EQ(text_input_state(failed), TextInputState::Failed);
    s_haveWindow = true;

    // The window going ends every request.
    detail::text_window_destroyed();
    // Even the request that never started is ended, so nothing is left to retry on a window that
    // is gone.
    EXPECT_EQ(text_input_state(failed), TextInputState::Ended);
    // An id that was never handed out reads the same as one that is over.
    EXPECT_EQ(text_input_state(12345678), TextInputState::Ended);
}

// An SDL virtual gamepad: its source starts with the state SDL reports, and
// its sensors are SDL's gamepad sensors.
TEST_F(SdlInput, VirtualGamepadBecomesASource)
{
    // The description below only points at this, so it must exist until the joystick has been
    // attached.
    const SDL_VirtualJoystickSensorDesc gyro{SDL_SENSOR_GYRO, 0.f};
    SDL_VirtualJoystickDesc desc;
    // Clears the whole description and records its size for SDL, so it has to run before any field
    // is set.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.nsensors = 1;
    desc.sensors = &gyro;
    desc.name = "Test Pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
    ASSERT_NE(gamepad, nullptr) << SDL_GetError();
    SDL_Joystick* joystick = SDL_GetGamepadJoystick(gamepad);
    // The button and sticks are moved before the router hears of the pad. No input event is
    // dispatched for them, so the values checked below can only come from the state read when the
    // source is made.
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, -32768);
    SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_RIGHTY, 16384);
    // The calls above merely store the values; SDL takes them over at this update.
    SDL_UpdateJoysticks();

    sdl::gamepad_added(id);
    const u64 source = source_for_gamepad(id);
    // Zero means that the pad has no source.
    ASSERT_NE(source, 0u);
    EXPECT_EQ(source_name(source), SDL_GetGamepadName(gamepad));
    EXPECT_TRUE(raw_button_pressed(source, SDL_GAMEPAD_BUTTON_SOUTH));
    EXPECT_FALSE(raw_button_pressed(source, SDL_GAMEPAD_BUTTON_NORTH));
    // -32768 / 32767 is slightly beyond -1, so an exact -1 shows that the value is capped. The two
    // decimals of the log would hide the difference.
    EXPECT_FLOAT_EQ(raw_axis(source, SDL_GAMEPAD_AXIS_LEFTX), -1.f);
    // About 0.50002 and not 0.5, which pins the divisor to 32767.
    EXPECT_FLOAT_EQ(raw_axis(source, SDL_GAMEPAD_AXIS_RIGHTY), 16384.f / 32767.f);

    EXPECT_TRUE(has_sensor(source, SensorKind::Gyro));
    EXPECT_FALSE(has_sensor(source, SensorKind::Accel));
    // The six kinds run from 0 to 5, so 6 is the first value out of range and must simply be
    // answered with no.
    EXPECT_FALSE(has_sensor(source, SensorKind(6)));
    EXPECT_TRUE(set_sensor_enabled(source, SensorKind::Gyro, true));
    // Asks SDL as well, since a true answer alone would not prove that the sensor was switched on.
    EXPECT_TRUE(SDL_GamepadSensorEnabled(gamepad, SDL_SENSOR_GYRO));
    EXPECT_FALSE(set_sensor_enabled(source, SensorKind::Accel, true));

    sdl::gamepad_remapped(id);
    sdl::gamepad_removed(id);
    // The Cancelled comes before the removal, so a layer can let go of its presses while it still
    // knows the source. The button held since the start adds no line of its own.
    EXPECT_EQ(log(), (std::vector<std::string>{"L gamepad added", "L gamepad remapped", "L cancelled gamepad",
                                                "L gamepad removed"}));
    // After the removal the SDL id leads to no source, and the old source number, though still in
    // hand, has no sensors.
    EXPECT_EQ(source_for_gamepad(id), 0u);
    EXPECT_FALSE(has_sensor(source, SensorKind::Gyro));

    // The opened gamepad is closed before the device beneath it is taken away.
    SDL_CloseGamepad(gamepad);
    SDL_DetachVirtualJoystick(id);
}

// This machine has no motion sensors of its own: every answer is no, and
// asking again lists the sensors again rather than keeping a failure.
TEST_F(SdlInput, DeviceWithoutSensors)
{
    float values[3] = {1, 2, 3};
    EXPECT_FALSE(device::gyro_available());
    EXPECT_FALSE(device::accel_available());
    // A refused reading must leave the buffer alone; the comparison at the end would show any
    // change.
    EXPECT_FALSE(device::gyro(values, 3));
    EXPECT_FALSE(device::accel(nullptr, 3));
    EXPECT_EQ(device::sensor(SDL_SENSOR_ACCEL_L), nullptr);
    EXPECT_FALSE(has_sensor(device_source().id, SensorKind::Gyro));
    EXPECT_FALSE(has_sensor(device_source().id, SensorKind::GyroLeft));
    // Switching off a sensor that is not there is refused too, rather than passed off as done.
    EXPECT_FALSE(set_sensor_enabled(device_source().id, SensorKind::Gyro, false));
    EXPECT_FALSE(device::rumble_available());
    // Nothing has been opened at this point, so this also covers a shutdown with no sensor to
    // close.
    device::shutdown();

    // The display of the test's X server is in its natural orientation.
    device::rotate_sensor(values, 3);
    // In the natural orientation the axes stay as they are. The values being still 1, 2, 3 also
    // shows that the failed reading wrote nothing.
    EXPECT_EQ(std::vector<float>(values, values + 3), (std::vector<float>{1, 2, 3}));
}

}  // namespace
}  // namespace lumen::input::test
