/*
 * Builds one frame of menu input from the gamepads and the keyboard and acts on part of it. The
 * main entry, navigate, takes held states from readPads, turns them into presses and repeats with
 * navRepeat, then lays keyboard presses over the result. It uses up the presses in a fixed order:
 * back, start, page switch, row move; what is left goes into s_in. Repeat times and the last pad
 * reading persist between calls, so the timing depends on one call per frame, inside an ImGui
 * frame.
 */
#include "runtime/ui/navigation.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdlib>
#include <cstring>

#include "lumen/input/sources.h"
#include "lumen/pad/port_assignment.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/services/hotkeys.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"

namespace rt::gfx {
namespace {

bool controllerTestOn()
{
    // The flags are read at the first call and kept, so changing the environment later has no
    // effect.
    static const bool s_on = envFlag("QX_MENU_PAD_TEST") || envFlag("QX_HOTKEY_TEST");
    return s_on;
}

int port1Type()
{
    const u64 source = lumen::pad::port_controller(0);
    if (!source)
        return SDL_GAMEPAD_TYPE_UNKNOWN;
    // Zero stands for no gamepad here too, as SDL never hands out instance ID 0.
    const u32 id = lumen::input::gamepad_for_source(source);
    return id ? int(SDL_GetGamepadTypeForID(id)) : int(SDL_GAMEPAD_TYPE_UNKNOWN);
}

void readGamepad(SDL_Gamepad* pad, bool held[kNavCount])
{
    const int x = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
    const int y = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY);
    // Only the dominant axis counts, so a diagonal gives one direction: x 20000 with y -18000 is
    // right, not right and up. A tie goes to the vertical axis.
    const bool vertical = std::abs(y) >= std::abs(x);
    const auto button = [pad](SDL_GamepadButton b) { return SDL_GetGamepadButton(pad, b); };
    held[kNavUp] = button(SDL_GAMEPAD_BUTTON_DPAD_UP) || (vertical && y < -kStickThreshold);
    held[kNavDown] = button(SDL_GAMEPAD_BUTTON_DPAD_DOWN) || (vertical && y > kStickThreshold);
    held[kNavLeft] = button(SDL_GAMEPAD_BUTTON_DPAD_LEFT) || (!vertical && x < -kStickThreshold);
    held[kNavRight] = button(SDL_GAMEPAD_BUTTON_DPAD_RIGHT) || (!vertical && x > kStickThreshold);
    held[kNavActivate] = button(SDL_GAMEPAD_BUTTON_SOUTH);
    held[kNavBack] = button(SDL_GAMEPAD_BUTTON_EAST);
    held[kNavClear] = button(SDL_GAMEPAD_BUTTON_WEST);
    held[kNavPreviousPage] = button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
    held[kNavNextPage] = button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER);
    held[kNavStart] = button(SDL_GAMEPAD_BUTTON_START);
}

// A keyboard press of a navigation index; the arrows repeat with ImGui's
// key repeat, their first press also counting as a first press.
void keyPress(int index, bool pressed, bool firstPress)
{
    if (pressed) {
        // Sets flags but does not clear them, so a key adds to a pad press of the same frame.
        s_nav[index] = true;
        s_usingPad = false;
    }
    if (firstPress)
        s_navFirst[index] = true;
}

void readKeyboard()
{
    const ImGuiKey arrows[4] = {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow};
    // The loop index doubles as the navigation index, so the arrows must stand in the order up,
    // down, left, right.
    for (int i = 0; i < 4; ++i)
        keyPress(i, ImGui::IsKeyPressed(arrows[i], true), ImGui::IsKeyPressed(arrows[i], false));
    const auto once = [](ImGuiKey key) { return ImGui::IsKeyPressed(key, false); };
    const bool activate = once(ImGuiKey_Enter) || once(ImGuiKey_KeypadEnter) || once(ImGuiKey_Space);
    keyPress(kNavActivate, activate, activate);
    const bool clear = once(ImGuiKey_Delete) || once(ImGuiKey_Backspace);
    keyPress(kNavClear, clear, clear);
    const bool shift = ImGui::GetIO().KeyShift;
    const bool tab = once(ImGuiKey_Tab);
    const bool previous = once(ImGuiKey_Q) || (tab && shift);
    keyPress(kNavPreviousPage, previous, previous);
    const bool next = once(ImGuiKey_E) || (tab && !shift);
    keyPress(kNavNextPage, next, next);
}

}  // namespace

NavFires navRepeat(NavKey keys[kNavCount], const bool held[kNavCount], double now)
{
    NavFires fires{};
    for (int i = 0; i < kNavCount; ++i) {
        NavKey& key = keys[i];
        if (held[i] && !key.held) {
            // A press at 10.0 s fires at once and next in the first frame at or after 10.4 s.
            key.nextRepeat = now + kRepeatDelay;
            fires.fire[i] = fires.first[i] = true;
        } else if (held[i] && i <= kNavRight && now >= key.nextRepeat) {
            // Counted from now, not from the missed time, so a slow frame yields one repeat
            // instead of a burst.
            key.nextRepeat = now + kRepeatInterval;
            fires.fire[i] = true;
        }
        key.held = held[i];
    }
    return fires;
}

void readPads(bool held[kNavCount])
{
    static bool s_last[kNavCount] = {};
    if (automatedRun() && !controllerTestOn()) {
        std::memset(s_last, 0, sizeof s_last);
        std::memcpy(held, s_last, sizeof s_last);
        return;
    }
    const JoystickLock lock;
    if (!lock.owns()) {
        // Reporting a release here would make a button that is still held fire as a new press once
        // the lock is free again.
        std::memcpy(held, s_last, sizeof s_last);
        return;
    }
    bool all[kNavCount] = {};
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    for (int n = 0; ids && n < count; ++n) {
        // SDL returns null for a gamepad that is not open.
        SDL_Gamepad* pad = SDL_GetGamepadFromID(ids[n]);
        if (!pad)
            continue;
        bool buttons[kNavCount] = {};
        readGamepad(pad, buttons);
        bool any = false;
        for (int i = 0; i < kNavCount; ++i) {
            any |= buttons[i];
            all[i] |= buttons[i];
        }
        if (any) {
            // With buttons held on several pads, the last one listed decides the type.
            s_padType = int(SDL_GetGamepadType(pad));
            s_padPsPressed = true;
        }
    }
    SDL_free(ids);
    if (!s_padPsPressed)
        s_padType = port1Type();
    std::memcpy(s_last, all, sizeof all);
    std::memcpy(held, all, sizeof all);
}

bool navigate(double now)
{
    // Blocking mutes s_nav but not the pad reading below, so a button held through it is not a new
    // press afterwards. s_padPress still reports it.
    const bool blocked = s_captureRow >= 0 || s_pendingCapture >= 0 || s_pendingHotkey >= 0 ||
                         hotkeys::capturing() || (s_navBackTb != 0 && tbNow() < s_navBackTb) || s_textEditing;
    bool held[kNavCount];
    readPads(held);
    const NavFires fires = navRepeat(s_navKey, held, now);
    for (int i = 0; i < kNavCount; ++i) {
        // While s_navFresh is false one frame's presses are dropped but recorded as held, so a
        // button already down does not act.
        const bool fire = fires.fire[i] && s_navFresh;
        const bool first = fires.first[i] && s_navFresh;
        s_padPress[i] = fire;
        s_nav[i] = fire && !blocked;
        s_navFirst[i] = first && !blocked;
        if (s_nav[i])
            s_usingPad = true;
    }
    s_navFresh = true;
    // Must follow the loop above, which overwrites s_nav.
    if (!blocked)
        readKeyboard();

    // Returning here leaves s_in unfilled for this frame.
    if (s_nav[kNavBack] && !menuStepBack() && !s_launcher)
        return false;
    s_nav[kNavBack] = false;

    if (s_launcher && s_nav[kNavStart] && !s_textEditing) {
        logf("menu", "launcher: controller START");
        if (menuLinks().discUsable())
            s_launch = true;
        else if (!s_discPage)
            menuLinks().openDiscPage();
    }
    if (s_nav[kNavPreviousPage])
        switchSection((s_section + kSectionCount - 1) % kSectionCount);
    if (s_nav[kNavNextPage])
        switchSection((s_section + 1) % kSectionCount);

    const int rows = s_rowCount[s_section];
    if (rows > 0 && (s_nav[kNavUp] || s_nav[kNavDown])) {
        int& sel = s_rowSel[s_section];
        // Wraps both ways: with 5 rows, up from 0 gives (0 + 4) % 5 = 4 and down from 4 gives 0.
        // Adding rows - 1 avoids a negative remainder.
        sel = (sel + (s_nav[kNavUp] ? rows - 1 : 1)) % rows;
        s_scrollToSel = true;
    }
    // Left and right together cancel to 0.
    s_in.step = int(s_nav[kNavRight]) - int(s_nav[kNavLeft]);
    s_in.stepFirst = int(s_navFirst[kNavRight]) - int(s_navFirst[kNavLeft]);
    s_in.activate = s_nav[kNavActivate];
    s_in.clear = s_nav[kNavClear];
    s_ui = menuScale(ImGui::GetIO().DisplaySize.y);
    return true;
}

}  // namespace rt::gfx
