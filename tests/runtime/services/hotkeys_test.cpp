// Hotkeys driven through the input router: a virtual gamepad and keyboard
// stand in for the user's, and what fired is read from the toasts and the
// save-state requests the actions make.
#include "runtime/services/hotkeys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lumen/input/router.h"
#include "lumen/input/sources.h"
#include "runtime/host.h"
#include "runtime/input/settings.h"
#include "runtime/services/savestate.h"
#include "runtime/threads.h"

using namespace rt::hotkeys;
using lumen::input::InputEvent;
using lumen::input::InputSource;

namespace {

// SDL's gamepad buttons and the keys these tests press.
constexpr u32 kA = 0, kY = 3, kBack = 4, kLeftShoulder = 9, kRightShoulder = 10, kUp = 11, kRight = 14;
// Scancodes number the letters on from A = 4 and the function keys on from F1 = 58, which makes F5
// 62. The capture test relies on this order.
constexpr u32 kKeyA = 4, kKeyB = 5, kKeyC = 6, kKeyD = 7, kKeyE = 8, kKeyEscape = 41, kKeyF1 = 58, kKeyF5 = 62;

// Filled by the toast hook. frame() empties it before each tick, whereas a test that calls run()
// directly sees the toasts pile up in order.
std::vector<std::string> s_toasts;
bool s_menu = false;
// The inputs reported as driving the game, once a test installs the callbacks with
// setPortBindings().
std::vector<int> s_gameInputs;

// Hotkey state, settings and host hooks are shared by the whole process, so each test starts from
// default settings and two new virtual devices, and settles what the one before it left behind.
class Hotkeys : public testing::Test {
protected:
    void SetUp() override
    {
        rt::settings::get() = rt::settings::Settings{};
        rt::settings::get().state_slot = 8;
        // Without a file in slot 8 a load answers with a fixed text, and the slot's label says it
        // is empty.
        std::remove(rt::state::slotPath(8).c_str());
        rt::HostServices& h = rt::host();
        h.toast = [](const std::string& text, double) { s_toasts.push_back(text); };
        h.menuOpen = [] { return s_menu; };
        h.cinematicSkip = [] { return true; };  // a save then tells the test it was asked for
        h.toggleTexturesShown = [] { return std::string("TEXTURE PACKS HIDDEN"); };
        s_menu = false;
        s_gameInputs.clear();
        // Drops the callbacks an earlier test may have installed; they would otherwise outlive it.
        setPortBindings(nullptr, nullptr);
        m_pad = lumen::input::create_source(InputSource::Kind::Gamepad, "test pad").id;
        m_keys = lumen::input::create_source(InputSource::Kind::Keyboard, "test keys").id;
        // Has to come before the tick, since a running capture holds hotkeys back.
        captureCancel();
        tick();  // forget the previous test's combinations
        // Cleared after the tick, so that nothing it may have set off is counted as the new test's
        // doing.
        rt::state::g_pending = false;
        s_toasts.clear();
    }
    void TearDown() override
    {
        // Both devices go before the tick, which then runs without them and whatever they still
        // held down.
        lumen::input::destroy_source(m_pad);
        lumen::input::destroy_source(m_keys);
        tick();
    }

    void button(u32 b, bool down) { send(m_pad, InputEvent::ButtonChanged{b, down}); }
    void trigger(u32 axis, float value) { send(m_pad, InputEvent::AxisChanged{axis, value}); }
    void key(u32 scancode, bool down) { send(m_keys, InputEvent::KeyChanged{scancode, 0, 0, down, false}); }

    // One retrace; what the actions it fired showed, with a requested save
    // or load served so that its toast says which.
    std::vector<std::string> frame()
    {
        // The order matters: old toasts go first, then tick() fires the actions, and a save or
        // load they requested is served at once, so its toast lands in the same list.
        s_toasts.clear();
        tick();
        if (rt::state::g_pending) {
            rt::Ctx ctx{};
            rt::state::service(ctx);
        }
        return s_toasts;
    }

    u64 m_pad = 0, m_keys = 0;

private:
    // The source id ties an event to one of the two virtual devices. Events sent with no frame()
    // between them count as one retrace.
    static void send(u64 source, InputEvent::Data data)
    {
        InputEvent event;
        event.source.id = source;
        event.data = std::move(data);
        lumen::input::inject(std::move(event));
    }
};

using Toasts = std::vector<std::string>;
const Toasts kNothing;
// A refused save and a load from an empty slot have different texts, so one comparison shows both
// that an action fired and which one it was.
const Toasts kSaved{"NO SAVE STATE BEFORE THE TITLE SCREEN"};
const Toasts kLoaded{"NO STATE IN SLOT 8"};
const Toasts kTextures{"TEXTURE PACKS HIDDEN"};

}  // namespace

// Uses the default bindings: back + right shoulder saves, back + left shoulder loads.
TEST_F(Hotkeys, AControllerCombinationFiresOnceAndMutesUntilReleased)
{
    button(kBack, true);
    EXPECT_EQ(frame(), kNothing);
    EXPECT_TRUE(muteGame()) << "back drives no GameCube control: a modifier";
    button(kRightShoulder, true);
    EXPECT_EQ(frame(), kSaved);
    // The combination is still held. It fires when it is completed, not on each retrace it lasts.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frame(), kNothing);
    button(kBack, false);
    EXPECT_EQ(frame(), kNothing);
    EXPECT_TRUE(muteGame()) << "right shoulder of the fired combination is still down";
    button(kRightShoulder, false);
    EXPECT_EQ(frame(), kNothing);
    EXPECT_FALSE(muteGame());

    button(kBack, true);
    button(kLeftShoulder, true);
    EXPECT_EQ(frame(), kLoaded);
    // Back stays down throughout; changing the shoulder button is enough to complete the other
    // combination.
    button(kLeftShoulder, false);
    button(kRightShoulder, true);
    EXPECT_EQ(frame(), kSaved) << "again once its input went down again";
    button(kBack, false);
    button(kRightShoulder, false);
    frame();
}

TEST_F(Hotkeys, OnlyTheLongerOfTwoNestedCombinationsFires)
{
    // The save binding is wholly contained in the texture binding, so pressing all three inputs
    // completes both.
    rt::settings::get().hotkeyPad[SaveState] = "back + dpup";
    rt::settings::get().hotkeyPad[ToggleTextures] = "back + dpup + a";
    button(kBack, true);
    button(kUp, true);
    button(kA, true);
    EXPECT_EQ(frame(), kTextures) << "all three within one retrace";
    for (u32 b : {kBack, kUp, kA})
        button(b, false);
    frame();

    // Pressed one after the other, the shorter one is complete first and fires, and adding A then
    // fires the longer one as well.
    button(kBack, true);
    button(kUp, true);
    EXPECT_EQ(frame(), kSaved);
    button(kA, true);
    EXPECT_EQ(frame(), kTextures);
}

TEST_F(Hotkeys, ASingleInputFiresAndMutesUntilReleasedWithoutBeingAModifier)
{
    rt::settings::get().hotkeyPad[SaveState] = "y";
    // The default load binding holds the left shoulder. Emptying it leaves that button in no
    // combination, which the last check needs.
    rt::settings::get().hotkeyPad[LoadState] = "";
    button(kY, true);
    EXPECT_EQ(frame(), kSaved);
    EXPECT_TRUE(muteGame());
    button(kY, false);
    EXPECT_EQ(frame(), kNothing);
    EXPECT_FALSE(muteGame());
    button(kLeftShoulder, true);
    EXPECT_EQ(frame(), kNothing);
    EXPECT_FALSE(muteGame()) << "no binding of two or more inputs holds it";
}

TEST_F(Hotkeys, InputsThatDriveTheGameAreNoModifiers)
{
    // Back now drives the game, so holding it alone must not mute, unlike in the first test.
    s_gameInputs = {int(kBack)};
    static int s_identity;
    setPortBindings([] { return static_cast<const void*>(&s_identity); }, [] { return s_gameInputs; });
    button(kBack, true);
    EXPECT_EQ(frame(), kNothing);
    EXPECT_FALSE(muteGame());
    button(kRightShoulder, true);
    EXPECT_EQ(frame(), kSaved);
    EXPECT_TRUE(muteGame()) << "muted after firing all the same";
}

TEST_F(Hotkeys, TriggersAndKeys)
{
    rt::settings::get().hotkeyPad[SaveState] = "back + righttrigger";
    button(kBack, true);
    // 0.45 of 32767 is about 14745, below the limit of 16000; 0.5 gives about 16383 and counts.
    trigger(5, 0.45f);
    EXPECT_EQ(frame(), kNothing) << "a trigger counts from 16000 of 32767";
    trigger(5, 0.5f);
    EXPECT_EQ(frame(), kSaved);
    // Releases the controller and lets a frame see it, so that its muting cannot spill into the
    // keyboard checks.
    trigger(5, 0.f);
    button(kBack, false);
    frame();

    key(kKeyF5, true);
    EXPECT_EQ(frame(), kSaved);
    EXPECT_EQ(frame(), kNothing);
    EXPECT_FALSE(muteGame()) << "keys mute nothing";
    // The release needs a frame of its own; only then does the next press count as new.
    key(kKeyF5, false);
    frame();
    key(kKeyF5, true);
    EXPECT_EQ(frame(), kSaved);
    key(kKeyF5, false);
}

TEST_F(Hotkeys, NothingFiresWhileTheMenuIsOpenAndAHeldCombinationFiresAfter)
{
    // A combination completed under the open menu is not used up: it fires at the first retrace
    // after the menu closes, without a new press.
    s_menu = true;
    button(kBack, true);
    button(kRightShoulder, true);
    EXPECT_EQ(frame(), kNothing);
    EXPECT_FALSE(muteGame());
    s_menu = false;
    EXPECT_EQ(frame(), kSaved);
    button(kBack, false);
    button(kRightShoulder, false);
}

TEST_F(Hotkeys, BindingsAndTheirLabels)
{
    // Names are separated by a plus with spaces around it, so "back+start" is read as one unknown
    // name. Extra spaces are dropped and repeated inputs merged. One unusable part, such as a
    // stick axis, voids the whole binding, which is then shown as "-".
    struct Case {
        const char* text;
        bool pad;
        const char* label;
    };
    const Case kCases[] = {
        {"back + start", true, "back + start"},
        {"back+start", true, "-"},
        {"  back  +  start ", true, "back + start"},
        {"back + back", true, "back"},
        {"back + lefttrigger", true, "back + lefttrigger"},
        {"back + leftx", true, "-"},
        {"back + nothing", true, "-"},
        {"", true, "-"},
        {"F5", false, "F5"},
        {"Left Shift + F5", false, "Left Shift + F5"},
        {"F5 + Nope", false, "-"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        (c.pad ? rt::settings::get().hotkeyPad : rt::settings::get().hotkeyKeys)[LogMarker] = c.text;
        EXPECT_EQ(label(LogMarker, c.pad), c.label);
    }

    // Clearing and resetting work on one device at a time: the controller's defaults return while
    // the cleared keyboard binding stays empty.
    clear(SaveState, true);
    EXPECT_EQ(label(SaveState, true), "-");
    clear(LoadState, false);
    EXPECT_EQ(label(LoadState, false), "-");
    resetDefaults(true);
    EXPECT_EQ(label(SaveState, true), "back + rightshoulder");
    EXPECT_EQ(label(LogMarker, true), "back + dpdown");
    EXPECT_EQ(label(LoadState, false), "-") << "the keyboard's bindings stay";
}

TEST_F(Hotkeys, SlotsAndMarkers)
{
    // SetUp chose slot 8, so the next slot wraps round to 1 and the previous one from there back
    // to 8.
    run(NextSlot);
    EXPECT_EQ(rt::settings::get().state_slot, 1);
    run(PreviousSlot);
    EXPECT_EQ(rt::settings::get().state_slot, 8);
    EXPECT_EQ(s_toasts[1], "SLOT 8  (EMPTY)");
    run(LogMarker);
    run(LogMarker);
    // The marker count runs on through the process, so the two numbers are compared with each
    // other and not with fixed values.
    int first = 0, second = 0;
    ASSERT_EQ(std::sscanf(s_toasts[2].c_str(), "MARKER %d IN THE LOG", &first), 1);
    ASSERT_EQ(std::sscanf(s_toasts[3].c_str(), "MARKER %d IN THE LOG", &second), 1);
    EXPECT_EQ(second, first + 1);
    run(ToggleTextures);
    EXPECT_EQ(s_toasts.back(), kTextures[0]);
    // No action has this number: the list stays at two slot toasts, two markers and one texture
    // toast.
    run(6);
    EXPECT_EQ(s_toasts.size(), 5u);
}

TEST_F(Hotkeys, AKeyboardCaptureTakesTheFirstFourKeysAtTheFirstRelease)
{
    key(kKeyF1, true);  // the menu key opened the page
    // F1 is still down and must not be recorded. The capture takes keys only after a tick has seen
    // everything released.
    captureStart(LoadState, false);
    EXPECT_TRUE(capturing());
    EXPECT_EQ(captureAction(), LoadState);
    captureTick();
    EXPECT_TRUE(capturing());
    key(kKeyF1, false);
    captureTick();  // armed
    // Keys are listed by the tick that first saw them, and by scancode within one tick: C comes
    // first, then A (4) before B (5), although B was pressed earlier.
    key(kKeyC, true);
    captureTick();
    key(kKeyB, true);
    key(kKeyA, true);
    captureTick();
    // One place of four is left for three new keys. D (7) has the lowest scancode and takes it; E
    // (8) and F1 (58) are dropped.
    key(kKeyF1, true);
    key(kKeyE, true);
    key(kKeyD, true);
    captureTick();
    EXPECT_EQ(frame(), kNothing) << "no hotkey fires while capturing";
    // The first release ends the capture and stores the binding, though the other keys are still
    // held.
    key(kKeyB, false);
    captureTick();
    EXPECT_FALSE(capturing());
    EXPECT_EQ(rt::settings::get().hotkeyKeys[LoadState], "C + A + B + D");
    for (u32 k : {kKeyA, kKeyC, kKeyD, kKeyE, kKeyF1})
        key(k, false);

    // Everything is up, so the first tick arms this capture at once. Escape then discards the A
    // already taken and leaves the stored binding alone.
    captureStart(LoadState, false);
    captureTick();
    key(kKeyA, true);
    captureTick();
    key(kKeyEscape, true);
    captureTick();
    EXPECT_FALSE(capturing());
    EXPECT_EQ(captureAction(), -1);
    EXPECT_EQ(rt::settings::get().hotkeyKeys[LoadState], "C + A + B + D") << "cancelled";
    key(kKeyA, false);
    key(kKeyEscape, false);
}

TEST_F(Hotkeys, AControllerCaptureWaitsForThePressThatStartedIt)
{
    // A stands for the button that chose the menu entry. It is held over two ticks and does not
    // appear in the result.
    button(kA, true);
    captureStart(SaveState, true);
    captureTick();
    captureTick();
    button(kA, false);
    captureTick();
    button(kBack, true);
    captureTick();
    trigger(4, 1.f);
    captureTick();
    // Letting go of the trigger ends the capture while back is still down; both inputs are stored.
    trigger(4, 0.f);
    captureTick();
    EXPECT_FALSE(capturing());
    EXPECT_EQ(rt::settings::get().hotkeyPad[SaveState], "back + lefttrigger");
    EXPECT_EQ(label(SaveState, true), "back + lefttrigger");
    button(kBack, false);
    captureStart(SaveState, true);
    captureCancel();
    EXPECT_FALSE(capturing());
}

TEST(HotkeySelfTests, TheTextureToggleAndTheVirtualGamepadStartOnTime)
{
    // This style runs the death test in a newly started process, so the variables and hooks set
    // below do not reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QX_TEXTURE_TOGGLE_TEST", "0", 1);
            setenv("QX_HOTKEY_TEST", "0", 1);
            rt::host().toggleTexturesShown = [] { return std::string("TEXTURE PACKS SHOWN"); };
            rt::host().toast = [](const std::string& text, double seconds) {
                std::fprintf(stderr, "[toast %s for %.1f s]", text.c_str(), seconds);
            };
            tick();
            tick();
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "texture toggle test.*\\[toast TEXTURE PACKS SHOWN for 2.5 s\\].*test: virtual gamepad attached");
}
