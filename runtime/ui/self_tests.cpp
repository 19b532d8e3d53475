// The menu's self-tests. Keys go through SDL's event queue, so they reach
// the menu exactly as real ones do.
#include "runtime/ui/self_tests.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_joystick.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_stdinc.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lumen/input/binding_capture.h"
#include "lumen/pad/profiles.h"
#include "lumen/pad/profiles_file.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/ui/bindings.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_achievements.h"

namespace rt::gfx {
namespace {

// SDL scancodes, not keycodes; pushKey works out the keycode from them.
constexpr int kReturn = 40;
constexpr int kEscape = 41;
constexpr int kI = 12;
constexpr int kK = 14;
constexpr int kDown = 81;
constexpr int kUp = 82;

// Button numbers in SDL's gamepad order, handed straight to the virtual joystick.
constexpr int kSouth = 0;
constexpr int kEast = 1;
constexpr int kStart = 6;
constexpr int kLeftShoulder = 9;
constexpr int kRightShoulder = 10;
constexpr int kDpadUp = 11;
constexpr int kDpadDown = 12;
constexpr int kDpadLeft = 13;

// The first window SDL lists, or 0 when there is none. The array belongs to the caller and is
// freed here; the windows in it are not.
SDL_WindowID windowId()
{
    int count = 0;
    SDL_Window** windows = SDL_GetWindows(&count);
    const SDL_WindowID id = windows && count > 0 ? SDL_GetWindowID(windows[0]) : 0;
    SDL_free(windows);
    return id;
}

bool scriptedInput()
{
    static const bool s_input = std::getenv("QX_INPUT") != nullptr;
    return s_input;
}

// The first round opens the field with Enter, types two pieces and ends with Enter; the second
// types x and ends with Escape. The user logged at 69 and 99 shows what each ending kept. The
// steps stand ten calls apart because queued events reach the menu only after this returns.
void textSelfTest()
{
    static const bool s_on = envFlag("QX_MENU_TEXT_TEST") && scriptedInput();
    static int k = 0;
    if (!s_on)
        return;
    const int count = k++;
    const auto logUser = [] {
        logf("menu", "text test: user '%s', editing %d", achievementsUser().c_str(), int(s_textEditing));
    };
    switch (count) {
    case 29:
    case 69:
        logUser();
        pushKey(kReturn);
        break;
    case 39:
        logf("menu", "text test: editing %d after Enter", int(s_textEditing));
        pushText("Tobrin");
        break;
    case 49:
        pushText("Vastell");
        break;
    case 59:
        pushKey(kReturn);
        break;
    case 79:
        pushText("x");
        break;
    case 89:
        pushKey(kEscape);
        break;
    case 99:
        logf("menu", "text test: after Esc: user '%s', editing %d, menu open %d", achievementsUser().c_str(),
             int(s_textEditing), int(s_open));
        break;
    default:
        break;
    }
}

// A press is logged 30 calls after it is pushed, once the menu has had time to handle it: Enter at
// 29 shows in the line at 59, Enter at 119 in the one at 149. Going Down at 269 and Up at 289
// tests what leaving the row does to a first press.
void cheatSelfTest()
{
    static const bool s_on = envFlag("QX_MENU_CHEAT_TEST") && scriptedInput();
    static int k = 0;
    if (!s_on)
        return;
    const int count = k++;
    // Read before the switch pushes anything, so a line logged together with a new Enter still
    // shows the result of the one before.
    const u32 weapons = settings::get().cheat_weapons;
    switch (count) {
    case 29:
    case 119:
    case 309:
        pushKey(kReturn);
        break;
    case 59:
        logf("menu", "cheat test: Sniper rifle pressed once: weapons %X", weapons);
        break;
    case 149:
        logf("menu", "cheat test: Sniper rifle pressed again: weapons %X", weapons);
        pushKey(kReturn);
        break;
    case 179:
        logf("menu", "cheat test: Sniper rifle pressed a third time: weapons %X", weapons);
        break;
    case 199:
    case 204:
    case 209:
    case 289:
        pushKey(kUp);
        break;
    case 239:
        logf("menu", "cheat test: on row %d", s_rowSel[s_section]);
        pushKey(kReturn);
        break;
    case 269:
        logf("menu", "cheat test: Every weapon pressed once: weapons %X", weapons);
        pushKey(kDown);
        break;
    case 339:
        logf("menu", "cheat test: after moving off and back, pressed once: weapons %X", weapons);
        pushKey(kReturn);
        break;
    case 369:
        logf("menu", "cheat test: pressed again: weapons %X", weapons);
        break;
    default:
        break;
    }
}

// Reads rows 0, 12 and 13, so the control list must hold at least 14 rows, in the order the labels
// here assume.
void checkLine(const char* stage)
{
    const std::vector<ControlRow>& rows = controlRows();
    logf("menu", "bind test %s: A = %s, STICK UP = %s, STICK DOWN = %s", stage, bindingText(rows[0]).c_str(),
         bindingText(rows[12]).c_str(), bindingText(rows[13]).c_str());
}

void bindingSelfTest()
{
    static const bool s_on = envFlag("QX_MENU_BIND_TEST") && scriptedInput();
    static int k = 0;
    if (!s_on)
        return;
    const int count = k++;
    switch (count) {
    case 29:
        // The captures are answered with keys, so the pad device is switched off first.
        s_padDevice = false;
        checkLine("before");
        startCapture(0);
        break;
    case 39:
        pushKey(kK);
        break;
    case 59:
        checkLine("after A=K");
        startCapture(12);
        break;
    case 69:
        pushKey(kI);
        break;
    case 89:
        checkLine("after STICK UP=I");
        startCapture(1);
        break;
    case 99:
        pushKey(kEscape);
        break;
    case 119:
        checkLine("after Esc (B unchanged)");
        logf("menu", "bind test: B = %s, menu open %d", bindingText(controlRows()[1]).c_str(), int(s_open));
        break;
    case 129:
        // The test ends with the shown target's defaults saved, whatever was bound before it.
        lumen::pad::reset_to_defaults(shownTarget());
        lumen::pad::save_profiles();
        checkLine("after reset");
        break;
    default:
        break;
    }
}

void logPadState(const char* word)
{
    const settings::Settings& st = settings::get();
    logf("menu", "pad test %-22s: open %d tab %s row %d volume %d background %d", word, int(s_open),
         kSectionNames[s_section], s_rowSel[s_section], st.volume, int(st.background_audio));
}

}  // namespace

// Down and up are queued in the same call, so the menu sees a press with no hold. Scancode and
// keycode are both filled in, for readers of either.
void pushKey(int scancode)
{
    const SDL_WindowID window = windowId();
    for (const bool down : {true, false}) {
        SDL_Event ev{};
        ev.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        ev.key.timestamp = SDL_GetTicksNS();
        ev.key.windowID = window;
        ev.key.scancode = SDL_Scancode(scancode);
        ev.key.key = SDL_GetKeyFromScancode(SDL_Scancode(scancode), SDL_KMOD_NONE, false);
        ev.key.down = down;
        SDL_PushEvent(&ev);
    }
}

void pushText(const char* text)
{
    SDL_Event ev{};
    ev.type = SDL_EVENT_TEXT_INPUT;
    ev.text.timestamp = SDL_GetTicksNS();
    ev.text.windowID = windowId();
    // The event is read after this returns, so it carries its own heap copy of the text.
    ev.text.text = SDL_strdup(text);
    SDL_PushEvent(&ev);
}

// The tests have separate switches and counters. All three act at step 29, so with more than one
// switched on their input would mix.
void bindSelfTest()
{
    textSelfTest();
    cheatSelfTest();
    bindingSelfTest();
}

// The counter moves only once the virtual pad is attached, and its first value is 1; a failed
// attach is logged and tried again on the next call. Apart from Start, inputs are logged 15 frames
// after they begin, such as the press at 40 in the line at 55.
void padSelfTest()
{
    static const bool s_on = envFlag("QX_MENU_PAD_TEST") && automatedRun();
    static int k = 0;
    static SDL_Joystick* joy = nullptr;
    static bool launcherStart = false;
    if (!s_on)
        return;
    if (!joy) {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = 6;
        desc.nbuttons = 26;
        desc.name = "Quellbrook Recomp test pad";
        const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        joy = id ? SDL_OpenJoystick(id) : nullptr;
        if (!joy) {
            logf("menu", "pad test: virtual gamepad %u %s", unsigned(id), SDL_GetError());
            return;
        }
        logf("menu", "pad test: virtual gamepad %u %s", unsigned(id), "attached");
    }
    const int count = ++k;
    const auto button = [](int b, bool down) { SDL_SetJoystickVirtualButton(joy, b, down); };
    const auto axis = [](int a, s16 value) { SDL_SetJoystickVirtualAxis(joy, a, value); };
    struct Press {
        int down;
        int button;
    };
    // The release follows four frames after the press, so {40, kRightShoulder} is held from 40 to
    // 44, well before the log line at 55.
    constexpr Press kPresses[] = {
        {40, kRightShoulder}, {60, kRightShoulder}, {80, kLeftShoulder}, {100, kRightShoulder},
        {140, kDpadUp},       {160, kDpadLeft},     {200, kDpadDown},    {220, kSouth},
        {260, kEast},
    };
    for (const Press& p : kPresses) {
        if (count == p.down)
            button(p.button, true);
        else if (count == p.down + 4)
            button(p.button, false);
    }
    switch (count) {
    case 30:
        logPadState("start");
        break;
    case 55:
    case 75:
    case 115:
        logPadState("RB");
        break;
    case 95:
        logPadState("LB");
        break;
    case 120:
        // Full deflection for four frames, then back to the centre, so the stick is at rest before
        // the next input.
        axis(1, 32767);
        break;
    case 124:
        axis(1, 0);
        break;
    case 135:
        logPadState("stick down");
        break;
    case 155:
        logPadState("d-pad up");
        break;
    case 175:
        logPadState("d-pad left");
        break;
    case 180:
        axis(0, -32768);
        break;
    case 184:
        axis(0, 0);
        break;
    case 195:
        logPadState("stick left");
        break;
    case 215:
        logPadState("d-pad down");
        break;
    case 235:
        logPadState("A");
        break;
    case 275:
        logPadState("B");
        break;
    case 300:
        // Start is pressed in the launcher alone. The flag remembers that, because s_launcher may
        // already be false when the button has to be released at 304 and the outcome logged at
        // 310.
        if (s_launcher) {
            launcherStart = true;
            button(kStart, true);
        }
        break;
    case 304:
        if (launcherStart)
            button(kStart, false);
        break;
    case 310:
        if (launcherStart)
            logf("menu", "pad test START: launcher %s", s_launcher ? "still open" : "closed, game started");
        break;
    default:
        break;
    }
}

}  // namespace rt::gfx
