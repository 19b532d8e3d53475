// Keyboard and mouse play on port 1, from real X key and mouse events: the
// two built-in layouts, the menus and the title, the pause and radio keys,
// mouse look, focus, which input the prompts follow, and the "gamecube"
// layout's bindings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/input/kbm_fixture.h"

namespace input_test {
namespace {

using Strings = std::vector<std::string>;

// Values of the keyboard_layout setting. kGameCube differs in kind from the other two: it plays
// through bindings, so its L reads 180 on the analog trigger where the built-in layouts give 200.
constexpr int kLayoutB = 0, kLayoutA = 1, kGameCube = 2;

// One set of inputs held for one frame, and the exact port 1 record it must give: "b" with four
// hex digits of buttons, then the stick, the C-stick and analog L and R. Bit 0x0080 is set with no
// button down too, so A (0x0100) reads b0180, and Start with A (0x1000 + 0x0100) reads b1180.
struct Case {
    const char* name;
    int layout;
    std::vector<Key> keys;
    unsigned mouseButton;  // X button, 0 for none
    const char* port1;
};

class Kbm : public KbmTest {
protected:
    // Holds all inputs of the case together for one frame, then runs a second frame after letting
    // go, so the poll sees them up and the next case starts clean. The mode flags in g_world are
    // the caller's to set first; only the layout is switched here.
    void play(const Case& c)
    {
        SCOPED_TRACE(c.name);
        if (rt::settings::get().keyboard_layout != c.layout) {
            rt::settings::get().keyboard_layout = c.layout;
            frame();  // a new layout plays from the next poll
        }
        for (const Key& k : c.keys)
            key(k, true);
        if (c.mouseButton)
            button(c.mouseButton, true);
        frame();
        EXPECT_EQ(guest(0), c.port1);
        for (const Key& k : c.keys)
            key(k, false);
        if (c.mouseButton)
            button(c.mouseButton, false);
        frame();
    }
    // Keeps the "b" and its four digits, for sequences where only the buttons matter.
    static std::string buttons(const std::string& record) { return record.substr(0, 5); }
};

TEST_F(Kbm, TheTwoLayoutsIn3DPlay)
{
    // The stick numbers fit 72 units of travel plus 15 for the game's dead zone: W alone is 72 +
    // 15 = 87. On a diagonal the 72 is shared, 72 / 1.414 = 51 per axis, and 51 + 15 = 66. The
    // C-stick keeps its full 74 on both axes.
    const Case kCases[] = {
        {"W", kLayoutB, {kW}, 0, "b0080 s0,87 c0,0 t0,0"},
        {"Shift walks", kLayoutB, {kShift, kW}, 0, "b0080 s0,44 c0,0 t0,0"},
        {"W + D is normalised", kLayoutB, {kW, kD}, 0, "b0080 s66,66 c0,0 t0,0"},
        {"S + A", kLayoutB, {kS, kA}, 0, "b0080 s-66,-66 c0,0 t0,0"},
        {"the C-stick is not normalised", kLayoutB, {kK, kL}, 0, "b0080 s0,0 c74,-74 t0,0"},
        {"I, J", kLayoutB, {kI, kJ}, 0, "b0080 s0,0 c-74,74 t0,0"},
        {"B: the left mouse button is A", kLayoutB, {}, 1, "b0180 s0,0 c0,0 t0,0"},
        {"B: F is B", kLayoutB, {kF}, 0, "b0280 s0,0 c0,0 t0,0"},
        {"B: Space is X", kLayoutB, {kSpace}, 0, "b0480 s0,0 c0,0 t0,0"},
        {"B: E is Y", kLayoutB, {kE}, 0, "b0880 s0,0 c0,0 t0,0"},
        {"B: C is Z", kLayoutB, {kC}, 0, "b0090 s0,0 c0,0 t0,0"},
        {"B: the middle mouse button is Z", kLayoutB, {}, 2, "b0090 s0,0 c0,0 t0,0"},
        {"B: Q is L and analog L", kLayoutB, {kQ}, 0, "b00C0 s0,0 c0,0 t200,0"},
        {"B: R is R and analog R", kLayoutB, {kR}, 0, "b00A0 s0,0 c0,0 t0,200"},
        {"A: U is A", kLayoutA, {kU}, 0, "b0180 s0,0 c0,0 t0,0"},
        {"A: H is B", kLayoutA, {kH}, 0, "b0280 s0,0 c0,0 t0,0"},
        {"A: Space is X", kLayoutA, {kSpace}, 0, "b0480 s0,0 c0,0 t0,0"},
        {"A: E is Y", kLayoutA, {kE}, 0, "b0880 s0,0 c0,0 t0,0"},
        {"A: F is Z", kLayoutA, {kF}, 0, "b0090 s0,0 c0,0 t0,0"},
        {"A: 1 is L", kLayoutA, {k1}, 0, "b00C0 s0,0 c0,0 t200,0"},
        {"A: 9 is L", kLayoutA, {k9}, 0, "b00C0 s0,0 c0,0 t200,0"},
        {"A: 2 is R", kLayoutA, {k2}, 0, "b00A0 s0,0 c0,0 t0,200"},
        {"A: 0 is R", kLayoutA, {k0}, 0, "b00A0 s0,0 c0,0 t0,200"},
        {"A: the mouse buttons do nothing", kLayoutA, {}, 1, kIdle},
        {"A: W", kLayoutA, {kW}, 0, "b0080 s0,87 c0,0 t0,0"},
    };
    // Selects the play keys. Space is X in this test but B in the menu test, so the table holds
    // only with this flag set.
    g_world.inPlay = true;
    for (const Case& c : kCases)
        play(c);
}

TEST_F(Kbm, TheMenusAndTheTitle)
{
    const Case kCases[] = {
        {"H is A", kLayoutB, {kH}, 0, "b0180 s0,0 c0,0 t0,0"},
        {"Return is A", kLayoutA, {kReturn}, 0, "b0180 s0,0 c0,0 t0,0"},
        {"Space is B", kLayoutA, {kSpace}, 0, "b0280 s0,0 c0,0 t0,0"},
        {"Backspace is B", kLayoutB, {kBackspace}, 0, "b0280 s0,0 c0,0 t0,0"},
        {"B: the pause key holds Start", kLayoutB, {k2}, 0, "b1080 s0,0 c0,0 t0,0"},
        {"A: the pause key holds Start", kLayoutA, {kTab}, 0, "b1080 s0,0 c0,0 t0,0"},
        {"the play keys do nothing here", kLayoutB, {kF, kQ}, 1, kIdle},
    };
    // inPlay is not set in this test, so these cases run with the menu keys. There the pause key
    // is a plain held Start and not the timed pulse it gives in play.
    for (const Case& c : kCases)
        play(c);

    // The title screen: Return is Start, a pause, then A.
    g_world.title = true;
    key(kReturn, true);
    Strings title;
    for (const std::string& r : record(14))
        title.push_back(buttons(r));
    // Four frames of Start, two of nothing and seven of A make the thirteen. The fourteenth is
    // idle although Return is still down; in the menu table above the same key would read b0180.
    const Strings kTitle = {"b1080", "b1080", "b1080", "b1080", "b0080", "b0080", "b0180",
                            "b0180", "b0180", "b0180", "b0180", "b0180", "b0180", "b0080"};
    EXPECT_EQ(title, kTitle) << "thirteen frames, and Return held is no A on the title";
}

TEST_F(Kbm, PauseAndRadioKeys)
{
    g_world.inPlay = true;
    rt::settings::get().keyboard_layout = kLayoutA;
    {
        LogCapture log;
        key(kTab, true);
        Strings pulse;
        for (const std::string& r : record(13))
            pulse.push_back(buttons(r));
        // One press plays a fixed sequence: Start for frames 1 to 12, with B added for frames 4 to
        // 10. The thirteenth record is idle with Tab still held, so a held key does not repeat the
        // pulse.
        const Strings kPause = {"b1080", "b1080", "b1080", "b1280", "b1280", "b1280", "b1280",
                                "b1280", "b1280", "b1280", "b1080", "b1080", "b0080"};
        EXPECT_EQ(pulse, kPause);
        EXPECT_NE(log.text().find("pause key: pause (the game's Start + B)"), std::string::npos);
        key(kTab, false);
    }
    keys({kAlt, kTab}, true);
    EXPECT_EQ(record(5), Strings(5, kIdle)) << "Alt + Tab is left to the desktop";
    keys({kTab, kAlt}, false);
    {
        // The radio, then the pause key restarts the pulse as a pause.
        LogCapture log;
        key(kEscape, true);
        EXPECT_EQ(buttons(record(4)[3]), "b1180");
        EXPECT_NE(log.text().find("View: radio (the game's Start + A)"), std::string::npos);
        // The radio pulse has played four frames here. Had it gone on, the fourth record from now
        // would be its eighth frame, with A; B there shows that the pause began again from its
        // first frame.
        key(kTab, true);
        EXPECT_EQ(buttons(record(4)[3]), "b1280");
        keys({kTab, kEscape}, false);
        // Four frames of the pause pulse are over and eight remain. Twelve frames run it out, so
        // the next key press is checked on a pulse of its own.
        frames(12);
    }
    rt::settings::get().keyboard_layout = kLayoutB;
    key(k1, true);
    EXPECT_EQ(buttons(record(4)[3]), "b1180") << "B: 1 is the radio";
    key(k1, false);
    frames(12);
    key(k2, true);
    EXPECT_EQ(buttons(record(4)[3]), "b1280") << "B: 2 pauses";
    key(k2, false);
    frames(12);

    // With the radio open, outside play, either key closes it.
    g_world.inPlay = false;
    // The same key 2 that gave Start + B in play must now give Start + A, because an open radio
    // decides what the pulse carries.
    g_world.radio = true;
    LogCapture log;
    key(k2, true);
    EXPECT_EQ(buttons(record(4)[3]), "b1180");
    EXPECT_NE(log.text().find("close the radio (the game's Start + A)"), std::string::npos);
}

TEST_F(Kbm, TheWeaponLowerKey)
{
    g_world.inPlay = true;
    rt::settings::get().keyboard_layout = kLayoutA;
    key(kU, true);  // A: the weapon is held
    // The poll must see A down before the lower key arrives, since the sequence starts from a held
    // weapon.
    frame();
    key(kN, true);
    Strings lowered;
    for (const std::string& r : record(6))
        lowered.push_back(buttons(r));
    // Y (0x0800) joins A for four frames, then stays alone. U is never let go, so A missing from
    // the fifth frame on is the poll holding it back.
    EXPECT_EQ(lowered, (Strings{"b0980", "b0980", "b0980", "b0980", "b0880", "b0880"}));
}

TEST_F(Kbm, MouseLook)
{
    struct Look {
        const char* name;
        int speed;
        bool invert;
        int dx, dy;
        const char* port1;
        float remainderX;
    };
    // Ten counts at 100 % are 5 units; 5 / 0.644 = 7.76 rounds to 8 steps, and 8 + 15 for the dead
    // zone is 23. What rounding leaves stays in lookX: 5 - 8 x 0.644 = -0.15. In the last case 300
    // counts at 400 % ask for 600 units, but only 152 are kept, four frames at the limit of 59 x
    // 0.644 = 38, and one frame uses 38 of them.
    const Look kCases[] = {
        {"10 counts at 100 %: 5 units of 0.644", 100, false, 10, 0, "b0080 s23,0 c0,0 t0,0", 5.f - 8 * 0.6440678f},
        {"down is down", 100, false, 0, 10, "b0080 s0,-23 c0,0 t0,0", 0},
        {"inverted", 100, true, 0, 10, "b0080 s0,23 c0,0 t0,0", 0},
        {"at most 400 %", 1000, false, 10, 0, "b0080 s46,0 c0,0 t0,0", 20.f - 31 * 0.6440678f},
        {"at least 25 %", 10, false, -10, 0, "b0080 s-17,0 c0,0 t0,0", -1.25f + 2 * 0.6440678f},
        {"at most 59 units", 400, false, 300, 0, "b0080 s74,0 c0,0 t0,0", 152.f - 59 * 0.6440678f},
    };
    g_world.inPlay = true;
    g_world.firstPerson = true;
    rt::input::detail::Unit& u = rt::input::detail::unit();
    for (const Look& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::settings::get().mouse_speed = c.speed;
        rt::settings::get().invert_y = c.invert;
        u.lookX = u.lookY = 0;
        // Reading SDL's relative motion also resets it, so counts from an earlier case cannot add
        // to this one's.
        SDL_GetRelativeMouseState(nullptr, nullptr);
        motion(c.dx, c.dy);
        frame();
        EXPECT_EQ(guest(0), c.port1);
        EXPECT_NEAR(u.lookX, c.remainderX, 1e-4f);
        EXPECT_TRUE(SDL_GetWindowRelativeMouseMode(s_window)) << "captured while the keyboard and mouse play";
    }

    // The remainder carries: two frames of 10 counts make 8, then 8 again
    // with 0.30 left.
    rt::settings::get().mouse_speed = 100;
    rt::settings::get().invert_y = false;
    u.lookX = u.lookY = 0;
    motion(10, 0);
    frame();
    motion(10, 0);
    frame();
    EXPECT_EQ(guest(0), "b0080 s23,0 c0,0 t0,0");
    // The first frame leaves -0.15, so the second has 4.85 units to spend; that is 7.53 steps,
    // rounded to 8 again, and leaves -0.305. The remainder is negative because both frames rounded
    // up.
    EXPECT_NEAR(u.lookX, 10.f - 16 * 0.6440678f, 1e-4f);

    // Out of the first-person view the mouse is let go and the remainders
    // are dropped.
    g_world.firstPerson = false;
    motion(10, 0);
    frame();
    EXPECT_EQ(guest(0), kIdle);
    EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(s_window));
    // Exactly zero, so the ten counts moved outside the view are not saved up to turn the camera
    // on the way back in.
    EXPECT_EQ(u.lookX, 0.f);
}

TEST_F(Kbm, AnUnfocusedWindowPlaysOnlyScriptedKeys)
{
    g_world.inPlay = true;
    focus(false);
    // The real W goes down as well. If it counted, W and D together would read s66,66 and not
    // s87,0.
    rt::input::detail::unit().keyScript = rt::input::parseKeyScript("0:D*60");
    key(kW, true);
    frame();
    EXPECT_EQ(guest(0), "b0080 s87,0 c0,0 t0,0") << "D from the script, no W";
    // The unit is shared state reached by reference, and the script still has frames left to play.
    rt::input::detail::unit().keyScript.clear();
}

TEST_F(Kbm, PromptsFollowTheInputInUse)
{
    rt::settings::get().button_layout = 1;
    TestPad& pad = connect();
    LogCapture log;
    std::string follows;
    // Each round changes the input in use twice, so 45 rounds make 90 changes, well past the forty
    // that are logged. The prompts must go on switching after the log has stopped. The third frame
    // has both inputs up, so each press is a new one.
    for (int i = 0; i < 45; ++i) {
        key(kW, true);
        frame();
        follows += rt::input::kbmPromptsInUse() ? 'k' : 'c';
        key(kW, false);
        pad.press(SDL_GAMEPAD_BUTTON_SOUTH, true);
        frame();
        follows += rt::input::kbmPromptsInUse() ? 'k' : 'c';
        pad.press(SDL_GAMEPAD_BUTTON_SOUTH, false);
        frame();
    }
    std::string expected;
    for (int i = 0; i < 45; ++i)
        expected += "kc";
    EXPECT_EQ(follows, expected);
    const std::string text = log.text();
    size_t lines = 0;
    for (size_t at = text.find("prompts and controls follow the "); at != std::string::npos;
         at = text.find("prompts and controls follow the ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 40u) << "the first forty changes are logged";

    key(kW, true);
    frame();
    // No frame runs between this and the check: the answer must follow the setting at once,
    // although W has just made the keyboard the input in use.
    rt::settings::get().keyboard_layout = kGameCube;
    EXPECT_FALSE(rt::input::kbmPromptsInUse());
}

TEST_F(Kbm, TheGameCubeLayoutPlaysThroughBindings)
{
    g_world.inPlay = true;
    g_world.firstPerson = true;
    motion(10, 0);
    frame();
    // The mouse has to be captured first, or the check that it is let go would pass without
    // showing anything.
    ASSERT_TRUE(SDL_GetWindowRelativeMouseMode(s_window));
    LogCapture log;
    rt::settings::get().keyboard_layout = kGameCube;
    frame();
    EXPECT_NE(log.text().find("keyboard and mouse: the GameCube buttons as bound"), std::string::npos);
    EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(s_window)) << "the mouse is let go";

    const Case kCases[] = {
        {"1: the L click and analog L", kGameCube, {k1}, 0, "b00C0 s0,0 c0,0 t180,0"},
        {"W: up", kGameCube, {kW}, 0, "b0080 s0,87 c0,0 t0,0"},
        {"Space: A", kGameCube, {kSpace}, 0, "b0180 s0,0 c0,0 t0,0"},
        {"the mouse looks no more", kGameCube, {}, 1, kIdle},
    };
    for (const Case& c : kCases)
        play(c);

    // Back to a built-in layout: the bindings are gone and F is B again.
    play({"B: F", kLayoutB, {kF}, 0, "b0280 s0,0 c0,0 t0,0"});
    // play() sees the layout already switched by the case before, so no extra frame runs here.
    play({"B: T is no d-pad", kLayoutB, {kT}, 0, kIdle});
}

}  // namespace
}  // namespace input_test
