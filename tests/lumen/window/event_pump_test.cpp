// The event pump on the test's own X server: the records each SDL event
// produces, queued size records, what reaches the input router and the
// gamepad registry (with SDL's virtual gamepads), and the strings of drop
// events.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumen/config.h"
#include "lumen/gpu/efb.h"
#include "lumen/input/gamepad.h"
#include "lumen/input/router.h"
#include "lumen/input/sources.h"
#include "lumen/window/sdl_window.h"
#include "tests/lumen/input/recorder.h"
#include "tests/lumen/input/virtual_pad.h"
#include "tests/lumen/log_capture.h"
#include "tests/lumen/window/event_list.h"
#include "tests/support/display.h"

namespace lumen::window {
namespace {

using test::produced_by;
using test::records;
using test::types;

// Window and pixel size are set alike whatever the scale, and the remaining fields are zero.
LumenWindowSize size_of(u32 width, u32 height, float scale)
{
    LumenWindowSize size{};
    size.window_width = width;
    size.window_height = height;
    size.pixel_width = width;
    size.pixel_height = height;
    size.display_scale = scale;
    return size;
}

// `SDL_Event` is a union. Only the type and the window id are set here, so a caller fills in the
// members of its own kind of event.
SDL_Event sdl_event(u32 type, SDL_WindowID window = 0)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    event.window.windowID = window;
    return event;
}

class EventPump : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(VirtualDisplay::get().ok()) << VirtualDisplay::get().error();
        g_config.app_name = "Quellbrook";
        // Router and input log outlive a test, so both are emptied before the next one uses them.
        input::detail::reset();
        input::test::log().clear();
    }
    void TearDown() override
    {
        // The router forgets the tests' layers before the window goes.
        input::detail::reset();
        // The extra window is destroyed while the window layer is still up, before `shutdown()`.
        if (m_other)
            SDL_DestroyWindow(m_other);
        shutdown();
        install({});
    }

    void start(LumenSurfaceType type)
    {
        // The surface has to be in the configuration before the frame buffer and the window layer
        // start from it. Only the SDL window type creates a window; headless and X11 surfaces stop
        // after `initialize()`.
        g_config.surface = {type, 640, 480, 1.0f, nullptr, 0};
        gfx::efb::initialize(g_config.surface);
        ASSERT_TRUE(initialize());
        if (type == LUMEN_SURFACE_SDL_WINDOW) {
            ASSERT_TRUE(create_window(LUMEN_BACKEND_VULKAN));
        }
    }

    // Lets the window system's own events of the set-up go by.
    static void drain()
    {
        poll_events();
        poll_events();
    }

    // SDL copies the event into its queue, but not what its pointers refer to. `records` copies
    // the list out, so it can be kept across later pumps, though strings that its records point to
    // may not last that long.
    static std::vector<LumenEvent> pump_with(SDL_Event event)
    {
        EXPECT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
        return records(poll_events());
    }

    // Stays null unless a test opens a second window; `TearDown` destroys it.
    SDL_Window* m_other = nullptr;
    input::test::Recorder m_layer;
    test::LogCapture m_log{LUMEN_LOG_WARNING};
};

TEST_F(EventPump, HeadlessListsHoldTheQueuedRecordsAndTheEnd)
{
    start(LUMEN_SURFACE_HEADLESS);
    const LumenWindowSize base = size_of(640, 480, 1.0f);
    struct Case {
        const char* name;
        LumenWindowSize after;
        std::vector<u32> types;
    };
    // Equal sizes queue nothing. A new scale queues two records, the scale first and then the
    // size, even though width and height are the same.
    const Case kCases[] = {
        {"unchanged", base, {LUMEN_EVENT_END}},
        {"new size", size_of(800, 600, 1.0f), {LUMEN_EVENT_SIZE_CHANGED, LUMEN_EVENT_END}},
        {"new scale", size_of(640, 480, 2.0f), {LUMEN_EVENT_SCALE_CHANGED, LUMEN_EVENT_SIZE_CHANGED, LUMEN_EVENT_END}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        queue_size_events(base, c.after);
        const std::vector<LumenEvent> list = records(poll_events());
        EXPECT_EQ(types(list), c.types);
        for (const LumenEvent& event : list) {
            if (event.type != LUMEN_EVENT_END) {
                EXPECT_TRUE(same_size(event.window_size, c.after));
            }
        }
    }
    // The records are handed out once: the next pump has only the end record.
    EXPECT_EQ(types(records(poll_events())), std::vector<u32>{LUMEN_EVENT_END});
}

TEST_F(EventPump, QueuedSizeRecordsComeBeforeTheSdlRecords)
{
    start(LUMEN_SURFACE_X11);
    // A registered user event means nothing to the pump, so it adds just its own SDL record and
    // the order is easy to see. Zero means SDL had no number left.
    const u32 user = SDL_RegisterEvents(1);
    ASSERT_NE(user, 0u);
    lumen_set_surface_size(800, 600, 1.0f);
    std::vector<LumenEvent> list = pump_with(sdl_event(user));
    ASSERT_EQ(types(list), (std::vector<u32>{LUMEN_EVENT_SIZE_CHANGED, LUMEN_EVENT_SDL, LUMEN_EVENT_END}));
    EXPECT_EQ(list[0].window_size.pixel_width, 800u);
    EXPECT_EQ(list[0].window_size.pixel_height, 600u);
    EXPECT_EQ(list[1].sdl.type, user);

    // The pixel size stays 800x600, but at scale 2 the window measures 400 units across. A size
    // record therefore follows the scale record.
    lumen_set_surface_size(800, 600, 2.0f);
    list = records(poll_events());
    EXPECT_EQ(types(list), (std::vector<u32>{LUMEN_EVENT_SCALE_CHANGED, LUMEN_EVENT_SIZE_CHANGED, LUMEN_EVENT_END}));
    EXPECT_EQ(list[0].window_size.window_width, 400u);
}

TEST_F(EventPump, EventsOfAnotherWindowGoNowhere)
{
    start(LUMEN_SURFACE_SDL_WINDOW);
    m_other = SDL_CreateWindow("other", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(m_other, nullptr) << SDL_GetError();
    const SDL_WindowID ours = SDL_GetWindowID(sdl_window());
    // The pump tells its own window from others by this id. Events that carry the other id still
    // reach the host as SDL records, but may not cause a quit, a move or a key.
    const SDL_WindowID other = SDL_GetWindowID(m_other);
    input::test::Recorder& layer = m_layer;
    layer.name = "L";
    layer.register_self();

    struct Case {
        const char* name;
        u32 type;
        SDL_WindowID window;
        std::vector<u32> produced;
        std::vector<std::string> routed;
    };
    const Case kCases[] = {
        {"quit", SDL_EVENT_QUIT, 0, {LUMEN_EVENT_QUIT, LUMEN_EVENT_SDL}, {}},
        {"close of ours", SDL_EVENT_WINDOW_CLOSE_REQUESTED, ours, {LUMEN_EVENT_QUIT, LUMEN_EVENT_SDL}, {}},
        {"close of another", SDL_EVENT_WINDOW_CLOSE_REQUESTED, other, {LUMEN_EVENT_SDL}, {}},
        {"moved, ours", SDL_EVENT_WINDOW_MOVED, ours, {LUMEN_EVENT_WINDOW_MOVED, LUMEN_EVENT_SDL}, {}},
        {"moved, another", SDL_EVENT_WINDOW_MOVED, other, {LUMEN_EVENT_SDL}, {}},
        {"key of ours", SDL_EVENT_KEY_DOWN, ours, {LUMEN_EVENT_SDL}, {"L key 4 down"}},
        {"key of another", SDL_EVENT_KEY_DOWN, other, {LUMEN_EVENT_SDL}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Events of the real windows must be gone, and the log emptied after that, or they would
        // mix with those of the case.
        drain();
        input::test::log().clear();
        SDL_Event event = sdl_event(c.type, c.window);
        if (c.type == SDL_EVENT_KEY_DOWN) {
            event.key.windowID = c.window;
            // SDL numbers this scancode 4, which is the "key 4" in the expected log.
            event.key.scancode = SDL_SCANCODE_A;
            event.key.down = true;
        } else {
            // For a move these are the new x and y, checked below in the record's position. The
            // quit and close cases carry them without effect.
            event.window.data1 = 12;
            event.window.data2 = 34;
        }
        const std::vector<LumenEvent> list = pump_with(event);
        EXPECT_EQ(produced_by(list, c.type), c.produced);
        EXPECT_EQ(input::test::log(), c.routed);
        for (const LumenEvent& record : list) {
            if (record.type == LUMEN_EVENT_WINDOW_MOVED) {
                EXPECT_EQ(record.position.x, 12);
                EXPECT_EQ(record.position.y, 34);
            }
        }
        EXPECT_EQ(list.back().type, LUMEN_EVENT_END);
    }
}

TEST_F(EventPump, DropStringsLiveUntilTheNextPump)
{
    start(LUMEN_SURFACE_SDL_WINDOW);
    drain();
    std::string path = "/discs/disc2.rvz";
    SDL_Event event = sdl_event(SDL_EVENT_DROP_FILE);
    event.drop.windowID = SDL_GetWindowID(sdl_window());
    event.drop.data = path.c_str();
    const std::vector<LumenEvent> list = pump_with(event);
    // Overwrites the characters in place, as the length stays the same. Had the pump kept the
    // caller's pointer, the comparison below would see a row of x.
    path.assign(path.size(), 'x');
    const LumenEvent* drop = nullptr;
    for (const LumenEvent& record : list) {
        if (record.type == LUMEN_EVENT_SDL && record.sdl.type == SDL_EVENT_DROP_FILE)
            drop = &record;
    }
    ASSERT_NE(drop, nullptr);
    EXPECT_STREQ(drop->sdl.drop.data, "/discs/disc2.rvz");
    // The event was zeroed and named no source, so the null must come through as null.
    EXPECT_EQ(drop->sdl.drop.source, nullptr);
}

// The records of the first SDL event of `sdlType` that a pump handles, pumping
// until one comes.
std::vector<LumenEvent> pump_until(u32 sdlType, std::vector<u32>& produced)
{
    // Devices come and go with some delay, so this pumps up to 100 times, 2 ms apart. If nothing
    // comes, the list and `produced` are both empty and the caller's comparison fails instead of
    // the test hanging.
    for (int i = 0; i < 100; ++i) {
        const std::vector<LumenEvent> list = records(poll_events());
        produced = produced_by(list, sdlType);
        if (!produced.empty())
            return list;
        SDL_Delay(2);
    }
    return {};
}

// The result points into `list`, so it is valid only until that list is assigned again or
// destroyed.
const LumenEvent* find_record(const std::vector<LumenEvent>& list, LumenEventType type)
{
    for (const LumenEvent& record : list) {
        if (record.type == type)
            return &record;
    }
    return nullptr;
}

TEST_F(EventPump, GamepadsComeAndGoThroughTheRegistry)
{
    start(LUMEN_SURFACE_SDL_WINDOW);
    gamepad::initialize();
    std::unique_ptr<test::VirtualPad> pad = test::VirtualPad::attach({});
    ASSERT_NE(pad, nullptr) << SDL_GetError();

    std::vector<u32> produced;
    std::vector<LumenEvent> list = pump_until(SDL_EVENT_GAMEPAD_ADDED, produced);
    EXPECT_EQ(produced, (std::vector<u32>{LUMEN_EVENT_GAMEPAD_ADDED, LUMEN_EVENT_SDL}));
    const LumenEvent* added = find_record(list, LUMEN_EVENT_GAMEPAD_ADDED);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->controller_id, pad->id);
    EXPECT_NE(pad->source(), 0u);
    EXPECT_EQ(gamepad::controller_count(), 1u);

    // Kept because `pad.reset()` destroys the object, and the checks after the removal still need
    // the id.
    const u32 id = pad->id;
    pad.reset();
    list = pump_until(SDL_EVENT_GAMEPAD_REMOVED, produced);
    EXPECT_EQ(produced, (std::vector<u32>{LUMEN_EVENT_GAMEPAD_REMOVED, LUMEN_EVENT_SDL}));
    const LumenEvent* removed = find_record(list, LUMEN_EVENT_GAMEPAD_REMOVED);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->controller_id, id);
    // Zero stands for no source, so the router has forgotten the gamepad along with the registry.
    EXPECT_EQ(input::source_for_gamepad(id), 0u);
    EXPECT_EQ(gamepad::controller_count(), 0u);

    // A gamepad SDL cannot open is told to the host as not registered.
    SDL_Event unknown = sdl_event(SDL_EVENT_GAMEPAD_ADDED);
    // An id that belongs to no device, so opening it fails. The host still gets the added record,
    // with `kNotAdded` in place of an id, and no input source appears.
    unknown.gdevice.which = 4321;
    list = pump_with(unknown);
    EXPECT_EQ(produced_by(list, SDL_EVENT_GAMEPAD_ADDED),
              (std::vector<u32>{LUMEN_EVENT_GAMEPAD_ADDED, LUMEN_EVENT_SDL}));
    ASSERT_NE(find_record(list, LUMEN_EVENT_GAMEPAD_ADDED), nullptr);
    EXPECT_EQ(find_record(list, LUMEN_EVENT_GAMEPAD_ADDED)->controller_id, gamepad::kNotAdded);
    EXPECT_EQ(input::source_for_gamepad(4321), 0u);
    gamepad::shutdown();
}

TEST_F(EventPump, TheWheelMovesForOnePump)
{
    start(LUMEN_SURFACE_SDL_WINDOW);
    drain();
    SDL_Event wheel = sdl_event(SDL_EVENT_MOUSE_WHEEL);
    wheel.wheel.windowID = SDL_GetWindowID(sdl_window());
    wheel.wheel.x = 1.5f;
    wheel.wheel.y = -2.0f;
    // One event with both axes set; the values must arrive unscaled and with their signs.
    pump_with(wheel);
    float x = 0, y = 0;
    gamepad::get_mouse_scroll(&x, &y);
    EXPECT_EQ(x, 1.5f);
    EXPECT_EQ(y, -2.0f);

    // Another window's wheel is not ours, and each pump starts at rest.
    m_other = SDL_CreateWindow("other", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(m_other, nullptr) << SDL_GetError();
    // The same movement is sent again under the other window's id. Zero on both axes shows two
    // things at once: the 1.5 and -2.0 of the last pump are gone, and the new event was not
    // counted.
    wheel.wheel.windowID = SDL_GetWindowID(m_other);
    pump_with(wheel);
    gamepad::get_mouse_scroll(&x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

}  // namespace
}  // namespace lumen::window
