// The events that open, close and step back in the menu: F1 and the AC Back
// key, Esc, and the controller's Back alone (the radio during play with the
// second game's layout), with Start, or used with another button or a
// trigger. Events are SDL's own records, as the event pump passes them.
#include <SDL3/SDL_events.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "runtime/game/game_state.h"
#include "runtime/input/settings.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "tests/runtime/ui/menu_fixture.h"

namespace rt::gfx {
namespace {

SDL_Event keyDown(SDL_Keycode key, bool repeat = false)
{
    // Zeroed first, so fields not set here, such as the timestamp and the device id, are 0 in
    // every event.
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = key;
    e.key.repeat = repeat;
    return e;
}

SDL_Event button(SDL_GamepadButton which, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.gbutton.button = Uint8(which);
    e.gbutton.down = down;
    return e;
}

// The value is stored as a signed 16-bit number, so callers have to stay within -32768 to 32767.
SDL_Event axis(SDL_GamepadAxis which, int value)
{
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.axis = Uint8(which);
    e.gaxis.value = Sint16(value);
    return e;
}

// menuEvent takes a pointer, so these serve both as entries in the case tables and as events
// passed directly.
const SDL_Event kF1 = keyDown(SDLK_F1);
const SDL_Event kEsc = keyDown(SDLK_ESCAPE);
const SDL_Event kBackDown = button(SDL_GAMEPAD_BUTTON_BACK, true);
const SDL_Event kBackUp = button(SDL_GAMEPAD_BUTTON_BACK, false);
const SDL_Event kStartDown = button(SDL_GAMEPAD_BUTTON_START, true);

int s_radioPresses = 0;

// Built on the plain gtest class, not on MenuFixture: opening, closing and event handling are
// exercised here without an ImGui context.
class MenuEvents : public testing::Test {
protected:
    void SetUp() override
    {
        test::resetMenu();
        s_radioPresses = 0;
        menuLinks().radioPress = [] { ++s_radioPresses; };
    }
    void TearDown() override { test::resetMenu(); }
};

// One sequence of events. `before` sets the state up after the reset; `open` and `radio` are the
// expected menu state and number of radio presses once the last event is handled.
struct Case {
    const char* name;
    std::function<void()> before;
    std::vector<SDL_Event> events;
    bool open;
    int radio;
};

// Each case starts from a full reset, so cases in a table do not depend on one another. The reset
// also restores the default links, so the radio counter has to be installed again after it, and
// `before` comes last so that it can override either.
void run(const Case& c)
{
    SCOPED_TRACE(c.name);
    test::resetMenu();
    s_radioPresses = 0;
    menuLinks().radioPress = [] { ++s_radioPresses; };
    // A nullptr in the table becomes an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (c.before)
        c.before();
    for (const SDL_Event& e : c.events)
        menuEvent(&e);
    EXPECT_EQ(s_open, c.open);
    EXPECT_EQ(s_radioPresses, c.radio);
}

void inPlay()
{
    rt::s_inPlay = true;
}

void openInPlay()
{
    rt::s_inPlay = true;
    setOpen(true);
}

TEST_F(MenuEvents, TheKeyboardOpensAndClosesTheMenu)
{
    // Esc takes off one layer per press. With the disc page open, the first press leaves the page
    // and the menu stays open; the second closes the menu. F1 toggles instead, but only on a fresh
    // press, not on a key repeat.
    const Case kCases[] = {
        {"F1 opens", nullptr, {kF1}, true, 0},
        {"F1 again closes", nullptr, {kF1, kF1}, false, 0},
        {"a key repeat does nothing", nullptr, {keyDown(SDLK_F1, true)}, false, 0},
        {"the AC Back key toggles", nullptr, {keyDown(SDLK_AC_BACK)}, true, 0},
        {"Esc closes", openInPlay, {kEsc}, false, 0},
        {"Esc on a closed menu", nullptr, {kEsc}, false, 0},
        {"Esc with a text field open", [] { openInPlay(); s_textEditing = true; }, {kEsc}, true, 0},
        {"Esc leaves the file browser first", [] { openInPlay(); s_browsing = true; }, {kEsc}, true, 0},
        {"Esc leaves the disc page first", [] { openInPlay(); s_discPage = true; }, {kEsc}, true, 0},
        {"Esc twice: the page, then the menu", [] { openInPlay(); s_discPage = true; }, {kEsc, kEsc}, false, 0},
    };
    for (const Case& c : kCases)
        run(c);
}

TEST_F(MenuEvents, TheControllersBackAloneOpensTheMenuOrTheRadio)
{
    // Builds the `before` step for a button layout. n is captured by value because the returned
    // lambda runs long after this call has ended.
    const auto layout = [](int n) {
        return [n] {
            inPlay();
            settings::get().button_layout = n;
        };
    };
    // Back acts when it is released, and only if nothing else was used while it was held. A
    // trigger counts as used above 16000, so 16001 spoils the press and 16000 does not; a stick
    // never does. Start acts at once while Back is held, which is why that case opens the menu
    // without a release, and the release that follows must not toggle it again.
    const Case kCases[] = {
        {"second game's layout in play: the radio", layout(0), {kBackDown, kBackUp}, false, 1},
        {"console layout in play: the menu", layout(1), {kBackDown, kBackUp}, true, 0},
        {"not in play: the menu", nullptr, {kBackDown, kBackUp}, true, 0},
        {"menu open: closes it", [] { openInPlay(); }, {kBackDown, kBackUp}, false, 0},
        {"released without a press", layout(1), {kBackUp}, false, 0},
        {"used with a button", layout(1), {kBackDown, button(SDL_GAMEPAD_BUTTON_SOUTH, true), kBackUp}, false, 0},
        {"with a trigger past 16000", layout(1), {kBackDown, axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16001), kBackUp},
         false, 0},
        {"a trigger at 16000 is not pulled", layout(1),
         {kBackDown, axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16000), kBackUp}, true, 0},
        {"a stick is no chord", layout(1), {kBackDown, axis(SDL_GAMEPAD_AXIS_LEFTX, 30000), kBackUp}, true, 0},
        {"Back + Start toggles, either layout", layout(0), {kBackDown, kStartDown}, true, 0},
        {"Back + Start, then Back released: nothing more", layout(1), {kBackDown, kStartDown, kBackUp}, true, 0},
        {"Back + Start closes", [] { openInPlay(); }, {kBackDown, kStartDown, kBackUp}, false, 0},
    };
    for (const Case& c : kCases)
        run(c);
}

TEST_F(MenuEvents, OpeningFromTheControllerNamesItsDevice)
{
    menuEvent(&kBackDown);
    menuEvent(&kBackUp);
    EXPECT_TRUE(s_open);
    EXPECT_TRUE(s_usingPad);
    // Using the pad and having a device are separate facts: the events carry the controller's
    // input, but no controller is connected for the menu to find.
    EXPECT_FALSE(s_padDevice) << "port 1 has no controller";
    EXPECT_FALSE(s_navFresh);
    EXPECT_TRUE(s_focus);
    // The menu is already open, so the first F1 closes it and the second opens it again, this time
    // from the keyboard, which clears s_usingPad.
    menuEvent(&kF1);
    menuEvent(&kF1);
    EXPECT_TRUE(s_open);
    EXPECT_FALSE(s_usingPad);
}

TEST_F(MenuEvents, CapturesTheTouchEditorAndTheLauncherKeepTheirEvents)
{
    // The idle value of the capture variables is -1, so s_pendingCapture = 0 is a real row and
    // must block F1 as much as 3 does. For s_navBackTb, the largest 64-bit value is a time that
    // has not come yet and keeps F1 off, while 1 has long passed and lets it through.
    const Case kCases[] = {
        {"binding capture", [] { s_captureRow = 3; }, {kF1}, false, 0},
        {"pending capture", [] { s_pendingCapture = 0; }, {kF1}, false, 0},
        {"pending hotkey", [] { s_pendingHotkey = 1; }, {kF1}, false, 0},
        {"navigation paused after a capture", [] { s_navBackTb = ~0ull; }, {kF1}, false, 0},
        {"a pause that has passed", [] { s_navBackTb = 1; }, {kF1}, true, 0},
        {"touch-control editor", [] { menuLinks().touchEditing = [] { return true; }; }, {kF1}, false, 0},
        {"launcher: F1 does nothing", [] { s_launcher = s_open = true; }, {kF1}, true, 0},
        {"launcher: Esc never closes", [] { s_launcher = s_open = true; }, {kEsc}, true, 0},
        {"launcher: no controller shortcuts", [] { s_launcher = s_open = true; }, {kBackDown, kStartDown, kBackDown, kBackUp},
         true, 0},
    };
    for (const Case& c : kCases)
        run(c);

    // Esc in the launcher steps back from the disc page when disc 1 is usable.
    test::resetMenu();
    // Run step by step, not through the table, because the answer of discUsable changes between
    // the two presses. With the default link the disc page has to stay, since disc 1 cannot be
    // used yet.
    s_launcher = s_open = s_discPage = true;
    menuEvent(&kEsc);
    EXPECT_TRUE(s_discPage) << "disc 1 unusable";
    menuLinks().discUsable = [] { return true; };
    menuEvent(&kEsc);
    EXPECT_FALSE(s_discPage);
}

TEST_F(MenuEvents, ClosingLeavesThePagesOverlaysAndConfirmations)
{
    openInPlay();
    s_browsing = true;
    s_browseSection = kMods;
    // The two return rows differ and belong to different sections, so the test can tell that
    // closing puts 4 back into the browser's section and 2 into kGame.
    s_browseReturnRow = 4;
    s_discPage = true;
    s_discReturnRow = 2;
    s_confirmQuit = s_confirmSave = s_confirmLogout = true;
    s_textEditing = true;
    s_pendingHotkey = s_pendingCapture = 1;
    s_dolphinStale = true;
    setOpen(false);
    EXPECT_FALSE(s_open || s_focus || s_scrollToSel);
    EXPECT_FALSE(s_browsing || s_discPage);
    EXPECT_EQ(s_rowSel[kMods], 4);
    EXPECT_EQ(s_rowSel[kGame], 2);
    EXPECT_FALSE(s_confirmQuit || s_confirmSave || s_confirmLogout || s_textEditing);
    // Back to -1, not 0, as 0 would still name a row and leave a capture pending.
    EXPECT_EQ(s_pendingHotkey, -1);
    EXPECT_EQ(s_pendingCapture, -1);
    EXPECT_TRUE(s_dolphinStale) << "kept by closing";
    // Set after closing, to values that differ from the idle ones, so that the checks below can
    // only pass if opening itself resets them. s_dolphinStale likewise survives the close and is
    // dropped on opening.
    s_raDolphin = 1;
    s_padPsPressed = true;
    setOpen(true);
    EXPECT_FALSE(s_dolphinStale);
    EXPECT_EQ(s_raDolphin, -1);
    EXPECT_FALSE(s_padPsPressed);
    EXPECT_TRUE(s_open && s_focus && s_scrollToSel);
    EXPECT_FALSE(s_navFresh);
}

// An automated run (QX_INPUT set) keeps the controller's shortcuts off unless
// QX_HOTKEY_TEST asks for them; ctest runs these two with their switches.
TEST_F(MenuEvents, AutomatedRunsIgnoreTheControllersShortcuts)
{
    // The environment belongs to the whole process, so the test skips itself when started with
    // other switches. The next test asks for the opposite state of QX_HOTKEY_TEST, so at most one
    // of the two runs.
    if (!automatedRun() || std::getenv("QX_HOTKEY_TEST"))
        GTEST_SKIP() << "runs with QX_INPUT set and QX_HOTKEY_TEST unset";
    const Case kCases[] = {
        {"Back alone", nullptr, {kBackDown, kBackUp}, false, 0},
        {"Back alone, radio layout in play", inPlay, {kBackDown, kBackUp}, false, 0},
        {"Back + Start", nullptr, {kBackDown, kStartDown, kBackUp}, false, 0},
        {"F1 still works", nullptr, {kF1}, true, 0},
    };
    for (const Case& c : kCases)
        run(c);
}

TEST_F(MenuEvents, TheHotkeyTestTurnsTheShortcutsOnInAutomatedRuns)
{
    if (!automatedRun() || !std::getenv("QX_HOTKEY_TEST"))
        GTEST_SKIP() << "runs with QX_INPUT and QX_HOTKEY_TEST set";
    // Neither case is in play, so Back alone leads to the menu and not to the radio.
    const Case kCases[] = {
        {"Back alone", nullptr, {kBackDown, kBackUp}, true, 0},
        {"Back + Start", nullptr, {kBackDown, kStartDown, kBackUp}, true, 0},
    };
    for (const Case& c : kCases)
        run(c);
}

}  // namespace
}  // namespace rt::gfx
