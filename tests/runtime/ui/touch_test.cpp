// The on-screen touch controls on a 1280 x 800 window: the default places,
// the touch_layout text both ways, what touches give port 1, the editor's
// tools, and touches in the open menu.
#include "runtime/ui/touch.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "lumen/pad/pad_status.h"
#include "runtime/input/settings.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/overlays.h"

namespace rt::gfx {
namespace {

using touch::place;

// Control numbers as place() and hit() use them, so the order here must stay the same as in the
// touch code.
enum : int { kStick, kCStick, kDpad, kA, kB, kX, kY, kZ, kL, kR, kStart, kRadio, kPause, kSave, kLoad, kMenu };
constexpr float kW = 1280, kH = 800;
// Nanoseconds in a millisecond, for SDL's event times.
constexpr u64 kMs = 1000000;

// The touch state and the settings are global, so both are reset before and after each test. The
// menu starts closed, which sends touches to the pad.
class Touch : public testing::Test {
protected:
    void SetUp() override
    {
        settings::get() = settings::Settings();
        touch::reset();
        touch::setWindowSize(kW, kH);
        s_open = false;
    }
    void TearDown() override
    {
        touch::reset();
        settings::get() = settings::Settings();
    }

    // A finger event at window pixels (x, y), `agoMs` before now.
    static void finger(SDL_EventType type, SDL_FingerID id, float x, float y, u64 agoMs = 0)
    {
        SDL_Event ev{};
        ev.type = type;
        // Dating the event back makes a finger look long held without the test having to wait.
        ev.tfinger.timestamp = SDL_GetTicksNS() - agoMs * kMs;
        ev.tfinger.touchID = 1;
        ev.tfinger.fingerID = id;
        // SDL gives finger positions as fractions of the window, so 640 pixels across becomes 0.5.
        ev.tfinger.x = x / kW;
        ev.tfinger.y = y / kH;
        touchEvent(&ev);
    }
    static void down(SDL_FingerID id, int control, u64 agoMs = 0)
    {
        // Places are worked out afresh first, so the finger lands where the current settings put
        // the control.
        touch::placeAll();
        finger(SDL_EVENT_FINGER_DOWN, id, place(control).x, place(control).y, agoMs);
    }
    static void up(SDL_FingerID id, float x, float y) { finger(SDL_EVENT_FINGER_UP, id, x, y); }
    static PADStatus poll()
    {
        PADStatus pad{};
        // Starts as an error, so that a test can see touchApply() write the 0 of a connected pad.
        // The controls must be showing, or the check below fails.
        pad.error = -1;
        EXPECT_TRUE(touchApply(&pad));
        return pad;
    }
};

TEST_F(Touch, DefaultPlacesFollowTheWindowAndTheSize)
{
    struct Case {
        const char* name;
        int control;
        float x, y, radius;
    };
    // m = 800, e = 32.
    const Case kCases[] = {
        {"A", kA, 1024, 592, 84},     {"START", kStart, 640, 80, 48}, {"stick", kStick, 200, 600, 136},
        {"menu", kMenu, 72, 128, 36}, {"B", kB, 872, 680, 56},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        touch::placeAll();
        EXPECT_NEAR(place(c.control).x, c.x, 1e-3);
        EXPECT_NEAR(place(c.control).y, c.y, 1e-3);
        EXPECT_NEAR(place(c.control).radius, c.radius, 1e-3);
        // At 150 percent A's radius goes from 84 to 126. The size is put back to 100 below, or the
        // next case would start enlarged.
        settings::get().touch_size = 150;
        touch::placeAll();
        EXPECT_NEAR(place(c.control).radius, 1.5f * c.radius, 1e-3);
        settings::get().touch_size = 100;
    }
}

TEST_F(Touch, LayoutTextIsReadWithItsRulesAndWrittenBack)
{
    struct Case {
        const char* name;
        const char* layout;
        float x, y, radius;
        bool hidden;
        const char* written;
    };
    // An entry is a name, x and y as fractions of the window, a scale and an optional 1 for
    // hidden. With "a=0.5,0.5,3" the centre is 640, 400, the scale is held at 2.5 and the radius
    // is 84 * 2.5 = 210. Ignored entries leave A at its default place, and it is then not written
    // back.
    const Case kCases[] = {
        {"scale clamped", "a=0.5,0.5,3", 640, 400, 210, false, "a=0.5000,0.5000,2.50"},
        {"two values ignored", "a=0.5,0.5", 1024, 592, 84, false, ""},
        {"hidden", "a=0.5,0.5,1,1", 640, 400, 84, true, "a=0.5000,0.5000,1.00,1"},
        {"place clamped", "a=2,-1,1", 1280, 0, 84, false, "a=1.0000,0.0000,1.00"},
        {"later wins, junk skipped", "a=0.1,0.1,1;zz=0.5,0.5,1;b;a=0.25,0.75,0.5", 320, 600, 42, false,
         "a=0.2500,0.7500,0.50"},
        {"not a number", "a=x,0.5,1", 1024, 592, 84, false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        settings::get().touch_layout = c.layout;
        touch::placeAll();
        EXPECT_NEAR(place(kA).x, c.x, 1e-3);
        EXPECT_NEAR(place(kA).y, c.y, 1e-3);
        EXPECT_NEAR(place(kA).radius, c.radius, 1e-3);
        EXPECT_EQ(place(kA).hidden, c.hidden);
        EXPECT_EQ(touch::layoutText(), c.written);
    }
    // The text comes back in the code's own order, not in the order it was read, and controls at
    // their defaults are left out.
    settings::get().touch_layout = "start=0.5,0.5,1;a=0.25,0.75,0.5,1";
    touch::placeAll();
    EXPECT_EQ(touch::layoutText(), "a=0.2500,0.7500,0.50,1;start=0.5000,0.5000,1.00");
}

TEST_F(Touch, HitsPickTheRelativelyNearestControlAndTheFloatingStick)
{
    touch::placeAll();
    const float ax = place(kA).x, ay = place(kA).y;
    EXPECT_EQ(touch::hit(ax, ay, false), kA);
    // On the line to B, nearer B's edge relative to B's smaller radius.
    const float bx = place(kB).x, by = place(kB).y;
    // The centres are about 176 px apart. At 0.62 of the way the point is 109 / 84 = 1.30 radii
    // from A and 67 / 56 = 1.19 from B, so B wins. At 0.45 it is 0.94 from A and 1.72 from B, so A
    // does.
    EXPECT_EQ(touch::hit(ax + 0.62f * (bx - ax), ay + 0.62f * (by - ay), false), kB);
    EXPECT_EQ(touch::hit(ax + 0.45f * (bx - ax), ay + 0.45f * (by - ay), false), kA);
    // 1.25 radii is the reach.
    EXPECT_EQ(touch::hit(ax, ay + 1.24f * 84, false), kA);
    EXPECT_EQ(touch::hit(ax, ay + 1.26f * 84, false), -1);
    // The stick is never hit; its zone is 2.6 of its radii.
    EXPECT_EQ(touch::hit(place(kStick).x, place(kStick).y, false), -1);
    // The zone reaches 2.6 * 136 = 353.6 px: 340 is inside and 367 is outside.
    EXPECT_TRUE(touch::inStickZone(place(kStick).x + 2.5f * 136, place(kStick).y));
    EXPECT_FALSE(touch::inStickZone(place(kStick).x + 2.7f * 136, place(kStick).y));
    settings::get().touch_layout = "a=0.8,0.74,1,1";
    touch::placeAll();
    // A hidden control takes no touches unless the last argument asks for hidden ones too.
    EXPECT_EQ(touch::hit(place(kA).x, place(kA).y, false), -1);
    EXPECT_EQ(touch::hit(place(kA).x, place(kA).y, true), kA);
}

TEST_F(Touch, DpadSectorsGiveOneOrTwoDirections)
{
    const touch::Place pad{100, 100, 40, false};
    struct Case {
        const char* name;
        float dx, dy;
        u16 bits;
    };
    // Screen y grows downwards, so a negative dy is up. Near the centre nothing is pressed. Each
    // direction has a sector of 45 degrees: 30, -11 lies about 20 degrees above right, under the
    // 22.5 limit, and gives right alone, while 20, -20 gives right and up together.
    const Case kCases[] = {
        {"centre", 5, -5, 0},          {"right", 30, 0, 0x0002},      {"up", 0, -30, 0x0008},
        {"up right", 20, -20, 0x000A}, {"left", -30, 2, 0x0001},      {"down left", -20, 20, 0x0005},
        {"down", 0, 30, 0x0004},       {"just right of 22.5", 30, -11, 0x0002},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(touch::dpadBits(pad, 100 + c.dx, 100 + c.dy), c.bits);
    }
}

TEST_F(Touch, TouchesDrivePortOne)
{
    PADStatus idle{};
    EXPECT_FALSE(touchApply(&idle)) << "hidden until the screen is touched";

    // The stick floats to the touch and pulls towards the finger, as far
    // as one radius; halves round away from zero.
    finger(SDL_EVENT_FINGER_DOWN, 1, 300, 500);
    // 68 px is half the radius of 136, and 127 / 2 = 63.5 rounds to 64.
    finger(SDL_EVENT_FINGER_MOTION, 1, 300 + 68, 500);
    PADStatus pad = poll();
    EXPECT_EQ(pad.error, 0);
    EXPECT_EQ(pad.stickX, 64);
    EXPECT_EQ(pad.stickY, 0);
    // 400 px is far beyond one radius, so the stick stops at 127. The pad's y grows upwards, the
    // window's downwards.
    finger(SDL_EVENT_FINGER_MOTION, 1, 300, 100);
    pad = poll();
    EXPECT_EQ(pad.stickX, 0);
    EXPECT_EQ(pad.stickY, 127);
    finger(SDL_EVENT_FINGER_UP, 1, 300, 100);

    // A held L also gives the analog trigger; sliding from A onto B swaps
    // them in the same poll; from the d-pad onto A nothing changes.
    down(2, kL);
    down(3, kA);
    pad = poll();
    EXPECT_EQ(pad.buttons, 0x0040 | 0x0100);
    EXPECT_EQ(pad.triggerL, 255);
    finger(SDL_EVENT_FINGER_MOTION, 3, place(kB).x, place(kB).y);
    pad = poll();
    EXPECT_EQ(pad.buttons, 0x0040 | 0x0200);
    up(2, place(kL).x, place(kL).y);
    up(3, place(kB).x, place(kB).y);
    EXPECT_EQ(poll().buttons, 0);
    down(4, kDpad);
    finger(SDL_EVENT_FINGER_MOTION, 4, place(kDpad).x + 60, place(kDpad).y);
    finger(SDL_EVENT_FINGER_MOTION, 4, place(kA).x, place(kA).y);
    EXPECT_EQ(poll().buttons, 0x0006) << "the d-pad keeps the finger: right and down towards A, no A";
    up(4, place(kA).x, place(kA).y);

    // A tap shorter than a poll is seen once.
    down(5, kStart);
    // The finger is up again before any poll has run, so the press has to be kept for the next
    // poll and dropped after it.
    up(5, place(kStart).x, place(kStart).y);
    EXPECT_EQ(poll().buttons, 0x1000);
    EXPECT_EQ(poll().buttons, 0);

    // A key hides the controls again.
    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    key.key.key = SDLK_W;
    touchEvent(&key);
    // With the controls hidden, touchApply() gives no pad at all, not an idle one.
    EXPECT_FALSE(touchApply(&pad));
    EXPECT_FALSE(touchShown());
}

TEST_F(Touch, SaveFiresOnceAfterHalfASecond)
{
    struct Case {
        const char* name;
        u64 heldMs;
        bool fires;
    };
    // The second case is dated 20 ms past the limit, and the first leaves 100 ms for the polls to
    // run before it would fire too.
    const Case kCases[] = {{"0.4 s", 400, false}, {"0.5 s", 520, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        down(7, kSave, c.heldMs);
        // Polls twice with the finger still down: the second must not fire again.
        poll();
        poll();
        up(7, place(kSave).x, place(kSave).y);
        const std::string log = testing::internal::GetCapturedStderr();
        size_t count = 0;
        // The log line is the only sign of firing that is looked at, so its occurrences are
        // counted.
        for (size_t at = log.find("touch: SAVE held"); at != std::string::npos; at = log.find("touch: SAVE held", at + 1))
            ++count;
        EXPECT_EQ(count, c.fires ? 1u : 0u) << log;
    }
}

TEST_F(Touch, TheEditorMovesSizesHidesAndStoresTheLayout)
{
    touchEditStart();
    ASSERT_TRUE(touchEditing());
    EXPECT_TRUE(touchShown());
    touch::placeAll();
    // Drag A by its edge to the middle of the top half.
    const float ax = place(kA).x, ay = place(kA).y;
    // The finger takes A 10 px right of its centre and the editor keeps that offset, so a finger
    // at 650 leaves the centre at 640.
    finger(SDL_EVENT_FINGER_DOWN, 1, ax + 10, ay);
    finger(SDL_EVENT_FINGER_MOTION, 1, 650, 200);
    up(1, 650, 200);
    touch::placeAll();
    EXPECT_NEAR(place(kA).x, 640, 1e-3);
    EXPECT_NEAR(place(kA).y, 200, 1e-3);

    // The tool bar: five buttons of 208 x 68 with 20 between, centred.
    const auto tool = [](int k) {
        // The bar is 5 * 208 + 4 * 20 = 1120 px wide, so it starts at 80, and each button begins
        // 228 px after the last. The tap lands 100 px into the button at half the window's height.
        const float x0 = (kW - (5 * 208 + 4 * 20)) / 2 + float(k) * 228;
        finger(SDL_EVENT_FINGER_DOWN, 9, x0 + 100, kH / 2);
        up(9, x0 + 100, kH / 2);
    };
    tool(1);  // BIGGER
    tool(1);
    touch::placeAll();
    // A is still selected after the drag. Each press adds 0.1 to the scale; multiplying by 1.1
    // twice would give 1.21 and miss the tolerance.
    EXPECT_NEAR(place(kA).radius, 84 * 1.2f, 1e-2);
    tool(2);  // HIDE
    touch::placeAll();
    EXPECT_TRUE(place(kA).hidden);

    // The menu control cannot be hidden.
    finger(SDL_EVENT_FINGER_DOWN, 1, place(kMenu).x, place(kMenu).y);
    up(1, place(kMenu).x, place(kMenu).y);
    tool(2);
    touch::placeAll();
    EXPECT_FALSE(place(kMenu).hidden);

    tool(4);  // DONE
    EXPECT_FALSE(touchEditing());
    // A's centre 640, 200 is stored as 0.5 and 0.25 of the window, with the scale 1.2 and the
    // hidden mark. The menu control is written too, at its default place.
    EXPECT_EQ(settings::get().touch_layout, "a=0.5000,0.2500,1.20,1;menu=0.0562,0.1600,1.00");
    EXPECT_EQ(toastText(), "TOUCH CONTROLS ARRANGED");

    // RESET ALL, then Escape, stores the default layout.
    touchEditStart();
    // Every control is back at its default, so there is nothing to write: the stored text is empty
    // and the message differs from the one above.
    tool(3);
    SDL_Event esc{};
    esc.type = SDL_EVENT_KEY_DOWN;
    esc.key.key = SDLK_ESCAPE;
    touchEvent(&esc);
    EXPECT_FALSE(touchEditing());
    EXPECT_EQ(settings::get().touch_layout, "");
    EXPECT_EQ(toastText(), "TOUCH CONTROLS: THE DEFAULT LAYOUT");
}

TEST_F(Touch, InTheOpenMenuATapClicksAndADragScrolls)
{
    // Menu touches are passed on as ImGui mouse events, so a context must exist. No frame is
    // drawn, and the events stay in its queue to be counted.
    ImGui::CreateContext();
    s_open = true;
    s_touchScroll = 0;
    const auto queued = [] { return ImGui::GetCurrentContext()->InputEventsQueue.Size; };
    finger(SDL_EVENT_FINGER_DOWN, 1, 600, 400);
    up(1, 600, 400);
    EXPECT_GE(queued(), 4) << "the press and the release as the mouse";
    // While the menu is open the game gets no pad from the touches.
    EXPECT_FALSE(touchApply(&*std::make_unique<PADStatus>()));

    ImGui::GetCurrentContext()->InputEventsQueue.clear();
    finger(SDL_EVENT_FINGER_DOWN, 2, 600, 400);
    finger(SDL_EVENT_FINGER_MOTION, 2, 603, 415);
    EXPECT_EQ(s_touchScroll, 0) << "15 px is under 2.5% of 800";
    // 30 px from the start is over the limit of 20 px, so the touch is now a drag and its movement
    // scrolls.
    finger(SDL_EVENT_FINGER_MOTION, 2, 603, 430);
    finger(SDL_EVENT_FINGER_MOTION, 2, 603, 470);
    EXPECT_NE(s_touchScroll, 0);
    up(2, 603, 470);
    s_open = false;
    ImGui::DestroyContext();
}

// Run with QX_HEADLESS=1 and the script below: the touches come back through
// SDL's event queue as finger events.
TEST_F(Touch, ScriptedTouchesArriveAsFingerEvents)
{
    if (!std::getenv("QX_TOUCH_SCRIPT"))
        GTEST_SKIP() << "needs QX_HEADLESS and QX_TOUCH_SCRIPT";
    // "0:quick:0.8:0.74,0.05:hold:0.5:0.1:0.3,0.1:drag:0.15:0.75:0.3:0.75:0.2,junk,1:spin:0.5:0.5"
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    testing::internal::CaptureStderr();
    u16 buttons = 0;
    int startPolls = 0;
    int maxStickX = 0;
    // The last accepted touch ends 0.35 s into the script, so 0.7 s leaves room for a slow start.
    const u64 until = SDL_GetTicksNS() + 700 * kMs;
    while (SDL_GetTicksNS() < until) {
        // Each round puts due touches into SDL's queue, drains the queue into touchEvent(), then
        // polls the pad as a game would.
        touchScriptTick();
        SDL_Event ev;
        while (SDL_PollEvent(&ev))
            touchEvent(&ev);
        PADStatus pad{};
        if (touchApply(&pad)) {
            // Gathered over all polls, because the quick tap shows in one of them only.
            buttons |= pad.buttons;
            startPolls += (pad.buttons & 0x1000) ? 1 : 0;
            maxStickX = std::max(maxStickX, int(pad.stickX));
        }
        SDL_Delay(10);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    // The script has five entries; the one without fields and the one of unknown kind are not
    // counted.
    EXPECT_NE(log.find("3 scripted touches"), std::string::npos) << log;
    EXPECT_EQ(buttons, 0x0100 | 0x1000) << "the quick tap on A is seen once, START is held";
    // At about 10 ms a round 0.3 s would give some 30 polls; asking for 10 allows for a slow
    // machine.
    EXPECT_GE(startPolls, 10) << "0.3 s of START";
    // The drag covers 0.15 of 1280 = 192 px, more than the stick's radius of 136.
    EXPECT_EQ(maxStickX, 127) << "the drag pulls the stick fully right";
}

}  // namespace
}  // namespace rt::gfx
