// The CONTROLS page: touch controls, button and keyboard layouts, the two
// sticks and the triggers with live meters of port 1's controller, prompts,
// gyro aiming, save states, and at its end the device whose hotkeys and
// bindings are shown.
#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_touch.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "lumen/input/binding_capture.h"
#include "lumen/input/sources.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles.h"
#include "lumen/pad/profiles_file.h"
#include "runtime/events.h"
#include "runtime/input/gyro.h"
#include "runtime/input/input.h"
#include "runtime/input/settings.h"
#include "runtime/input/stick.h"
#include "runtime/log.h"
#include "runtime/services/hotkeys.h"
#include "runtime/services/savestate.h"
#include "runtime/ui/bindings.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/overlays.h"
#include "runtime/ui/page_controls.h"
#include "runtime/ui/touch.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

// Draws the page from top to bottom in each frame, with rows that edit the Settings passed in and
// two meters that show what the controller is doing now. The meters take their readings apart from
// the rows, keep the last ones in statics for frames without a new one, and paint straight onto
// the window's draw list before reserving the space they used. Binding captures live in shared
// menu state, so they are stepped before any row and cancelled when the page gives way to the
// touch editor. The device section comes last because it decides whether the binding rows follow.
constexpr const char* kLayouts[] = {"VTR2", "GAMECUBE"};
// The position in the list is the value kept in lower_weapon. The other choice lists here work the
// same way, so their order cannot change without changing what a saved setting means.
constexpr const char* kLowerWeapon[] = {"OFF", "L3", "R3", "L3 OR R3"};
constexpr const char* kKeyboardLayouts[] = {"LAYOUT B (KEYS + MOUSE)", "LAYOUT A (KEYBOARD)", "GAMECUBE KEYS"};
constexpr const char* kPrompts[] = {"AUTOMATIC", "XBOX", "PLAYSTATION", "GAMECUBE"};
constexpr const char* kResponses[] = {"Smooth", "Linear", "GameCube"};
constexpr const char* kTriggerNames[] = {"L trigger (items)", "R trigger (weapons)"};
constexpr const char* kDevices[] = {"KEYBOARD", "CONTROLLER"};

// 1/120 s of the time base: the trigger meter reads the pad outside the
// game's own polling, so no more often than that.
constexpr u64 kTriggerPollTicks = 337501;
constexpr ImU32 kTrack = rgba(24, 60, 40, 255);
constexpr ImU32 kFillLeft = rgba(110, 220, 210, 200);
constexpr ImU32 kFillRight = rgba(150, 255, 180, 255);
constexpr ImU32 kSlotLine = rgba(70, 200, 125, 255);

// Ports count from 0 here, so 0 is port 1. Gives null when the port has no controller or SDL has
// not opened it. The pointer belongs to whoever opened the gamepad, and callers must not close it.
SDL_Gamepad* port1Gamepad()
{
    const u32 instance = lumen::input::gamepad_for_source(lumen::pad::port_controller(0));
    return instance ? SDL_GetGamepadFromID(instance) : nullptr;
}

// The window's left edge, where the value column is counted from.
float rowStartX()
{
    // The screen position less the position within the window leaves the window's origin, whatever
    // the indent: 340 on screen at 40 in the window gives 300.
    return ImGui::GetCursorScreenPos().x - ImGui::GetCursorPosX();
}

// Draw list calls do not move ImGui's cursor. Without this empty item the next row would be drawn
// over the meter and the page's scroll range would come out too short.
void advance(float height)
{
    ImGui::Dummy(ImVec2(1, height));
}

// Takes a screen position and uses no layout space, so the caller has to advance by itself.
void dimText(ImDrawList* dl, ImVec2 pos, const char* text)
{
    dl->AddText(pos, kDim, text);
}

bool touchSectionShown()
{
    // The environment is read on the first call and the answer kept for the rest of the run.
    static const bool s_forced = envFlag("QX_TOUCH");
    if (s_forced)
        return true;
    int count = 0;
    // Asked again on each draw, so a touch screen connected later brings the section up. The list
    // is the caller's to free even though the count is all that is used; count stays 0 if SDL
    // fails.
    SDL_TouchID* devices = SDL_GetTouchDevices(&count);
    SDL_free(devices);
    return count > 0;
}

// The values the meters show in tests in place of a controller.
struct MeterTest {
    // How many numbers were read. An unset variable leaves 0 and an empty text gives sscanf's
    // negative result, so users compare with >= and not for being nonzero.
    int count = 0;
    float v[4] = {};
};

// The order is control stick X and Y, then C-stick X and Y. Reading stops at the first number that
// does not parse, so "0.5,0.2" gives a count of 2 and replaces the control stick alone.
const MeterTest& stickTest()
{
    static const MeterTest s_test = [] {
        MeterTest t;
        if (const char* text = std::getenv("QX_STICK_METER_TEST"))
            t.count = std::sscanf(text, "%f,%f,%f,%f", &t.v[0], &t.v[1], &t.v[2], &t.v[3]);
        return t;
    }();
    return s_test;
}

// Left trigger, then right. The meter needs both numbers and ignores the variable otherwise.
const MeterTest& triggerTest()
{
    static const MeterTest s_test = [] {
        MeterTest t;
        if (const char* text = std::getenv("QX_TRIGGER_METER_TEST"))
            t.count = std::sscanf(text, "%f,%f", &t.v[0], &t.v[1]);
        return t;
    }();
    return s_test;
}

// Turns a stick position from -1 to 1 into a screen point. Anything longer than 1.05 is pulled
// back along its own direction, so a dot may sit just past the ring but not wander off: (1.2, 1.6)
// has length 2 and becomes (0.63, 0.84).
ImVec2 onDisc(ImVec2 centre, float r, float x, float y)
{
    const float length = std::hypot(x, y);
    if (length > 1.05f) {
        x *= 1.05f / length;
        y *= 1.05f / length;
    }
    return ImVec2(centre.x + r * x, centre.y + r * y);
}

void cancelCaptures()
{
    // Has to be tested before the next line sets the row to -1, which means none. The library's
    // capture is cancelled just when a row has one running.
    if (s_captureRow >= 0)
        lumen::binding::cancel_capture();
    s_pendingCapture = s_captureRow = s_pendingHotkey = -1;
    hotkeys::captureCancel();
}

void changed()
{
    s_changed = true;
}

void touchSection(settings::Settings& st)
{
    heading("TOUCH CONTROLS");
    if (toggleRow("On-screen controls", st.touch_controls,
                  "Buttons over the picture for playing by touch. They show when the screen is touched and hide "
                  "while a controller or the keyboard is used."))
        changed();
    if (percentRow("Size", st.touch_size,
                   "How big the on-screen controls are (each one can be sized on its own in Arrange controls).", 60,
                   160, 10))
        changed();
    if (percentRow("Opacity", st.touch_opacity, "How much of the picture shows through the on-screen controls.", 20,
                   100, 5))
        changed();
    // In the launcher there is no game picture to arrange over, so the row can be focused for its
    // help but handles no press.
    if (s_launcher) {
        const bool focused = rowBegin("Arrange controls",
                                      "Start the game, then open this page with the menu button: the controls are "
                                      "arranged over the picture.");
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(focused ? kLit : kDim), "IN GAME");
    } else if (buttonRow("Arrange controls", "ARRANGE",
                         "Move, size or hide each control over the picture: drag one to move it; tap one, then "
                         "SMALLER, BIGGER or HIDE. DONE (or Back) keeps the layout.",
                         kText)) {
        // Everything the menu may have open is put away before it closes: captures, the browser,
        // the disc page, pending confirmations and text entry. Otherwise a question or a half-made
        // binding would still be standing when the menu is opened again.
        cancelCaptures();
        leaveBrowser();
        closeDiscPage();
        s_confirmSave = s_confirmQuit = s_confirmReset = s_confirmLauncher = s_confirmLogout = false;
        s_textEditing = false;
        // Clears the whole buffer and not just its first byte, so none of the typed text is left
        // behind.
        std::memset(s_textBuf, 0, sizeof s_textBuf);
        setOpen(false);
        // Comes after the menu is closed, since the editor works over the picture the menu would
        // cover.
        touchEditStart();
    }
    // An empty touch_layout means nothing has been rearranged. The row is drawn either way, which
    // is why buttonRow stands first in the condition; with nothing moved a press has no effect.
    const bool moved = !st.touch_layout.empty();
    if (buttonRow("Default layout", moved ? "RESET" : "AS IS",
                  "Every on-screen control back where it started, at its first size, and shown.", kText) &&
        moved) {
        touchLayoutReset();
        toast("TOUCH CONTROLS: THE DEFAULT LAYOUT", 2.5);
    }
}

void buttonLayoutSection(settings::Settings& st)
{
    heading("BUTTON LAYOUT");
    // Any positive stored value counts as the second layout, so the index stays within the two
    // names.
    int layout = st.button_layout > 0 ? 1 : 0;
    if (choiceRow("Controller layout", kLayouts, 2, layout,
                  "VTR2: as in Vantorr 2 (Corvane Collection). In play A crouches and crawls, B punches, X uses the "
                  "weapon, Y is the action button, RB first person view, LT / RT items / weapons, Menu pauses, a tap "
                  "of View opens the radio (Back + Start opens this menu), and Menu closes the pause screen and the "
                  "radio; in menus A confirms and B cancels. GameCube: the GameCube buttons as bound below."))
        st.button_layout = layout;
    if (choiceRow("Lower weapon", kLowerWeapon, 4, st.lower_weapon,
                  "A click of the stick while holding the weapon puts it down without firing, as L3 does in the "
                  "Corvane Collection. It is the game's own move (Y while holding the weapon button, the weapon "
                  "button let go first): the click does both for you. Keyboard: N (layout A) or the right click "
                  "(layout B)."))
        changed();
    choiceRow("Keyboard layout", kKeyboardLayouts, 3, st.keyboard_layout,
              "The keyboard and mouse as in Vantorr 2 (Corvane Collection). Layout B: Space crawl, F punch, E action, "
              "left click weapon, wheel click or C first person view, Q / R items / weapons (tap to switch, hold for "
              "the window), right click lowers the weapon, 2 pause, 1 or Tab radio. Layout A: Space crawl, H punch, E "
              "action, U weapon, N lowers it, F first person view, 1 / 2 items / weapons, Tab pause, Esc radio. Both: "
              "WASD move, Left Shift + WASD walk, I / J / K / L corner view, the mouse looks around in first person; "
              "in menus H or Enter confirms, Space or Backspace cancels. GameCube keys: the GameCube buttons as bound "
              "below. The game's prompts show the keys while you play with the keyboard.");
    // Tested after the layout row, so choosing GameCube keys takes the mouse row away in the same
    // frame. The && also keeps percentRow from drawing it.
    if (st.keyboard_layout != 2 &&
        percentRow("Mouse look speed", st.mouse_speed,
                   "How far the view turns for a move of the mouse in first-person view (up to the game's own most, "
                   "about 200 degrees a second; a faster move catches up over the next frames). Invert Y axis below "
                   "flips the mouse's up and down too.",
                   25, 400, 5))
        changed();
}

void stickSections(settings::Settings& st)
{
    heading("CONTROL STICK");
    if (percentRow("Sensitivity", st.stick_sensitivity,
                   "How much the control stick (your left stick) steers: below 100% finer aiming (full deflection is "
                   "never reached), above it full deflection comes sooner. The meter below shows the result.",
                   25, 200, 5))
        changed();
    // Edited as a clamped copy, because the row needs an int that is a valid index into
    // kResponses; the enum is written back on a choice.
    int curve = std::clamp(int(st.stick_curve), 0, 2);
    if (choiceRow("Response", kResponses, 3, curve,
                  "How fast the view turns for how far the stick goes when you aim in first person. GameCube "
                  "(default): the stick as the game reads it - in proportion up to 80% of the stick, then full speed. "
                  "Linear: in proportion over the whole stick. Smooth: gentle near the center, building up to full "
                  "speed. A full push is full in all three."))
        st.stick_curve = settings::StickCurve(curve);
    if (percentRow("Deadzone", st.stick_deadzone,
                   "How far the control stick moves before anything happens (round, and the output grows from zero at "
                   "its edge). Raise it if Dorran drifts with the stick let go.",
                   0, 50, 1))
        changed();
    if (toggleRow("Run on diagonals", st.diagonal_run,
                  "On: a full push of the stick runs in every direction, as on the PlayStation 2. Off: as on the "
                  "GameCube, where a full push straight to a diagonal walks (the stick reaches less far there; a "
                  "known bug of the original). Works for the keyboard's diagonals too."))
        changed();
    if (toggleRow("Invert Y axis", st.invert_y,
                  "First-person view (RB held, or the GameCube Z button): stick up looks down and down looks up. "
                  "Walking, crawling and menus keep up = up. (Gyro aiming has its own Invert setting.)"))
        changed();
    // Placed under the rows it illustrates. It looks up the deadzone through settings::get() and
    // not through st.
    stickMeter(true);

    heading("C-STICK");
    if (percentRow("C-stick sensitivity", st.cstick_sensitivity,
                   "How much the C-stick (your right stick) moves: below 100% it never reaches the edge, above it the "
                   "edge comes sooner. The meter below shows the result.",
                   25, 200, 5))
        changed();
    if (percentRow("C-stick deadzone", st.cstick_deadzone,
                   "How far the C-stick moves before anything happens (round, and the output grows from zero at its "
                   "edge).",
                   0, 50, 1))
        changed();
    stickMeter(false);

    heading("TRIGGERS");
    triggerMeter();
}

// The gyro button over the buttons the controller offers.
void gyroButtonRow(settings::Settings& st)
{
    const char* help =
        "The button for While held, Button toggles and Off while held, from those the gyro's controller has. "
        "Touches keep the gyro on while a finger rests: the Steam Deck's left stick touch (the stick you look "
        "around with), a DualSense's or DualShock 4's touchpad.";
    // Holds indexes into gyro::kButtons for the buttons on offer. The stepping below moves through
    // positions in this list, so it skips buttons the controller lacks.
    std::vector<int> list;
    const u32 available = gyro::availableButtons();
    // The mask has 32 bits, and a shift by 32 or more would be undefined, hence the second bound.
    for (int i = 0; i < int(std::size(gyro::kButtons)) && i < 32; ++i)
        if (available & (1u << i))
            list.push_back(i);
    const bool focused = rowBegin("Gyro button", help);
    // Must leave before the arithmetic below: with no entries, last would be -1, giving clamp a
    // reversed range and the wrap a division by zero. NewLine finishes the row that rowBegin
    // started.
    if (list.empty()) {
        ImGui::NewLine();
        return;
    }
    const int effective = gyro::effectiveButton();
    const auto found = std::find(list.begin(), list.end(), effective);
    // -1 when the button in effect is not among those on offer. Its label is still shown, or the
    // stored name if the index is outside the table.
    const int position = found == list.end() ? -1 : int(found - list.begin());
    const int last = int(list.size()) - 1;
    const char* text = effective >= 0 && effective < int(std::size(gyro::kButtons)) ? gyro::kButtons[effective].label
                                                                                     : st.gyro_button.c_str();
    const int click = selector("gyrobutton", text, position > 0, position < last, focused);
    // Arrow steps belong to the focused row; without this test one key press would move every row
    // that reads s_in.
    const int step = focused ? s_in.step : 0;
    int next = std::clamp(std::max(position, 0) + click + step, 0, last);
    const bool pressed = focused && s_in.activate;
    // A press goes round where the arrows stop at the ends: of three buttons, the third is
    // followed by the first. From -1 it lands on the first.
    if (pressed)
        next = (position + 1) % int(list.size());
    const bool moved = next != position;
    // With a position of -1, next differs from it even when nothing was pressed, so the plain
    // comparison would overwrite the player's setting on the first draw. In that case real input
    // is required.
    if (position >= 0 ? moved : (click != 0 || step != 0 || pressed)) {
        // The name is stored and not the index, so the setting does not depend on the table's
        // order.
        st.gyro_button = gyro::kButtons[list[next]].name;
        changed();
    }
}

// Steps by 10 between 10 and 400: from 395 a step up gives 405 and is held to 400. A stored value
// outside the range is pulled in and reported as changed on the first draw, without any input. The
// label also goes to selector, where other rows pass a short id, so two steppers should not share
// one.
void gyroStepper(const char* label, int& value, const char* help)
{
    const bool focused = rowBegin(label, help);
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", value);
    const int click = selector(label, text, value >= 11, value < 400, focused);
    const int next = std::clamp(value + 10 * (click + (focused ? s_in.step : 0)), 10, 400);
    if (next == value)
        return;
    value = next;
    changed();
}

void gyroSection(settings::Settings& st)
{
    heading("GYRO AIMING");
    const char* modes[5];
    for (int i = 0; i < 5; ++i)
        modes[i] = settings::gyroModeName(settings::GyroMode(i));
    const std::string name = gyro::controllerName();
    const std::string help =
        "Turn and tilt the controller to look around and aim in first-person view (RB held, or the GameCube Z "
        "button), on top of the stick. Walking, crawling, menus and cutscenes are left alone. " +
        (name.empty() ? std::string("No controller with a gyro found (a Steam Deck, DualSense, DualShock 4 or Switch "
                                    "Pro Controller has one; Xbox controllers do not). Steam Input hides it: turn "
                                    "Steam Input off for Quellbrook Recomp (Properties > Controller).")
                      : "Gyro: " + name + ".");
    // Clamped to the five modes, so an odd stored value cannot index past the names.
    int mode = std::clamp(int(st.gyro), 0, 4);
    if (choiceRow("Gyro aiming", modes, 5, mode, help.c_str()))
        st.gyro = settings::GyroMode(mode);
    gyroButtonRow(st);
    gyroStepper("Gyro turning", st.gyro_speed_x,
                "How far the view turns left / right for a turn of the controller: 100% as far as the controller (up "
                "to the game's own limit, about 200 degrees a second).");
    gyroStepper("Gyro pitch", st.gyro_speed_y,
                "How far the view goes up / down for a tilt of the controller: 100% as far as the controller.");
    if (toggleRow("Invert gyro pitch", st.gyro_invert_y,
                  "Off: tilting the top of the controller toward you looks up. On: it looks down."))
        changed();
}

void saveStateSection(settings::Settings& st)
{
    heading("SAVE STATES");
    // The slot shown, held to 1 to 8 even if the stored one is not.
    const int slot = std::clamp(st.state_slot, 1, 8);
    const std::string info = state::slotInfo(slot);
    char text[96];
    std::snprintf(text, sizeof text, "SLOT %d   %s", slot, info.empty() ? "EMPTY" : info.c_str());
    const bool focused = rowBegin("State slot",
                                  "The slot the save state hotkeys use (the next / previous slot hotkeys change it "
                                  "too). States are kept in your Quellbrook Recomp folder, states.");
    const int click = selector("slot", text, slot > 1, slot < 8, focused);
    int next = std::clamp(slot + click + (focused ? s_in.step : 0), 1, 8);
    // A press moves on by one and goes round: slot 3 gives 4, and slot 8 gives 8 % 8 + 1 = 1. It
    // replaces whatever an arrow did in the same frame.
    if (focused && s_in.activate)
        next = slot % 8 + 1;
    // Compared with the stored value and not the clamped one, so a stored 0 is put right to 1 on
    // the first draw. The two buttons below rely on this when they pass state_slot on as it is.
    if (next != st.state_slot) {
        st.state_slot = next;
        changed();
    }
    if (buttonRow("Save state now", "SAVE", "Saves the game as it is right now into the slot.", kText))
        state::request(state::Op::Save, st.state_slot);
    if (buttonRow("Load state now", "LOAD", "Puts the game back the way it was saved in the slot.", kText))
        state::request(state::Op::Load, st.state_slot);
    char line[256];
    // Action 0 is save and 1 is load; the flag picks the controller or the keyboard. The labels
    // are temporary strings, which live until the call ends, so their c_str() must not be kept
    // beyond it.
    std::snprintf(line, sizeof line, "   Controller: %s saves, %s loads        Keyboard: %s saves, %s loads",
                  hotkeys::label(0, true).c_str(), hotkeys::label(1, true).c_str(), hotkeys::label(0, false).c_str(),
                  hotkeys::label(1, false).c_str());
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kSlotLine), "%s", line);
}

// False when the page ends here (the controller shown, none on port 1).
bool inputDeviceSection()
{
    heading("INPUT DEVICE");
    const bool focused = rowBegin("Remap", "Which device's bindings this page shows and changes.");
    const int click = selector("device", kDevices[s_padDevice ? 1 : 0], s_padDevice, !s_padDevice, focused);
    // One kind of input is used per frame, a click before a step before a press. Clicks and steps
    // pick a side, so stepping right on CONTROLLER stays there, while a press switches over.
    if (click != 0)
        s_padDevice = click > 0;
    else if (focused && s_in.step != 0)
        s_padDevice = s_in.step > 0;
    else if (focused && s_in.activate)
        s_padDevice = !s_padDevice;

    // Worked out after the selector, so a switch to CONTROLLER takes effect in this frame. The
    // reset row is still drawn without a controller, but its press is ignored.
    const bool none = s_padDevice && lumen::pad::port_controller(0) == 0;
    if (buttonRow("Reset to defaults", "RESET", "Puts back the original bindings and hotkeys of the device shown.",
                  kText) &&
        !none) {
        // The port bindings and the hotkeys are kept apart, so both have to be reset; the profiles
        // are written out right after their own reset.
        lumen::pad::reset_to_defaults(shownTarget());
        lumen::pad::save_profiles();
        hotkeys::resetDefaults(s_padDevice);
    }
    if (none) {
        ImGui::TextDisabled("No controller connected.");
        return false;
    }
    if (s_padDevice) {
        SDL_Gamepad* gamepad = port1Gamepad();
        // There may be no name, either because the gamepad is not open or because SDL knows none,
        // and then a plain word stands in. Printing through "%s" keeps a percent sign in a name
        // from being read as a format.
        const char* name = gamepad ? SDL_GetGamepadName(gamepad) : nullptr;
        ImGui::TextDisabled("%s", name ? name : "Controller");
    }
    return true;
}

}  // namespace

void stickMeter(bool mainStick)
{
    // The last reading of each stick, index 0 for the control stick and 1 for the C-stick. A frame
    // that cannot get at the joysticks draws these again, so the meter does not flicker.
    static float s_x[2] = {}, s_y[2] = {};
    static bool s_present[2] = {};
    const int k = mainStick ? 0 : 1;
    {
        // The inner braces end this object's life as soon as the axes are read, so the access is
        // not held through the drawing.
        const input::JoystickAccess access;
        if (access.held()) {
            SDL_Gamepad* gamepad = port1Gamepad();
            s_present[k] = gamepad != nullptr;
            if (gamepad) {
                // SDL numbers each stick's Y axis right after its X axis, which the axis + 1 below
                // depends on.
                const int axis = mainStick ? SDL_GAMEPAD_AXIS_LEFTX : SDL_GAMEPAD_AXIS_RIGHTX;
                // SDL's axes run from -32768 to 32767, so a full push left comes out a hair beyond
                // -1. The drawing and the percentages cap it later.
                s_x[k] = float(SDL_GetGamepadAxis(gamepad, SDL_GamepadAxis(axis))) / 32767;
                s_y[k] = float(SDL_GetGamepadAxis(gamepad, SDL_GamepadAxis(axis + 1))) / 32767;
            }
        }
    }
    const MeterTest& test = stickTest();
    // The C-stick's values are the third and fourth, so it needs all four. Test values are applied
    // after the real reading and win over it.
    if (test.count >= (mainStick ? 2 : 4)) {
        s_x[k] = test.v[2 * k];
        s_y[k] = test.v[2 * k + 1];
        s_present[k] = true;
    }

    const float s = s_ui;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float left = rowStartX();
    if (!s_present[k]) {
        const float h = ImGui::GetFrameHeight();
        dimText(dl, ImVec2(top.x + 18 * s, top.y + (h - ImGui::GetFontSize()) / 2),
                mainStick ? "Connect a controller to see its control stick here."
                          : "Connect a controller to see its C-stick here.");
        advance(h);
        return;
    }

    const float x = s_x[k];
    const float y = s_y[k];
    const float r = 54 * s;
    const float height = 16 * s + 2 * r;
    // The disc starts 8 units into the value column and is centred in its height: at scale 1 the
    // radius is 54 and the height 16 + 108 = 124.
    const ImVec2 c(left + s_valueX + 8 * s + r, top.y + height / 2);
    // The meter draws from tx and ty; gameX and gameY are there because the conversion calls write
    // to them.
    signed char gameX = 0, gameY = 0;
    float tx = 0, ty = 0;
    if (mainStick)
        input::mainStickToGame(x, y, gameX, gameY, &tx, &ty);
    else
        input::cStickToGame(x, y, gameX, gameY, &tx, &ty);

    // Later shapes cover earlier ones, so the order runs from the background and the cross to the
    // ring, the deadzone and finally the dots.
    dl->AddCircleFilled(c, r, rgba(8, 26, 16, 220), 64);
    dl->AddLine(ImVec2(c.x - r, c.y), ImVec2(c.x + r, c.y), rgba(112, 146, 124, 50), 1);
    dl->AddLine(ImVec2(c.x, c.y - r), ImVec2(c.x, c.y + r), rgba(112, 146, 124, 50), 1);
    dl->AddCircle(c, r, rgba(150, 255, 180, 110), 64, 1.5f);
    const settings::Settings& st = settings::get();
    // From percent to a share of the radius: a deadzone of 20 gives 0.2, drawn at scale 1 with a
    // radius of 10.8. At 0 no circle is drawn.
    const float d = float(mainStick ? st.stick_deadzone : st.cstick_deadzone) / 100;
    if (d > 0) {
        dl->AddCircleFilled(c, d * r, rgba(110, 220, 210, 45), 48);
        dl->AddCircle(c, d * r, rgba(110, 220, 210, 150), 48, 1);
    }
    const ImVec2 output = onDisc(c, r, tx, ty);
    dl->AddLine(c, output, rgba(150, 255, 180, 140), 2 * s);
    // The pale dot is the stick itself and the larger one, drawn last, the converted output. Where
    // both agree the larger one hides it.
    dl->AddCircleFilled(onDisc(c, r, x, y), 4 * s, rgba(214, 232, 220, 255));
    dl->AddCircleFilled(output, 6 * s, kLit);

    // Capped at 1 because a corner reading of (1, 1) has length 1.41 and would show as 141%.
    const float stick = std::min(std::hypot(x, y), 1.0f) * 100;
    char text[96];
    // The control stick's two directions are shown apart, as turning and pitch, while the C-stick
    // gets the length of its output.
    if (mainStick)
        std::snprintf(text, sizeof text, "STICK %3.0f%%   TURN %3.0f%%   PITCH %3.0f%%", stick, std::fabs(tx) * 100,
                      std::fabs(ty) * 100);
    else
        std::snprintf(text, sizeof text, "STICK %3.0f%%   TO THE GAME %3.0f%%", stick,
                      std::min(std::hypot(tx, ty), 1.0f) * 100);
    dimText(dl, ImVec2(c.x + r + 24 * s, c.y - ImGui::GetFontSize() / 2), text);
    advance(height);
}

void triggerMeter()
{
    static input::TriggerView s_view;
    static bool s_pad = false;
    static u64 s_lastPoll = 0;
    static bool s_polled = false;
    const u64 now = tbNow();
    // s_polled makes the first draw read the pad at once, since the starting 0 in s_lastPoll is
    // not a real time. Later draws between polls reuse s_view.
    if (!s_polled || now - s_lastPoll >= kTriggerPollTicks) {
        s_polled = true;
        s_lastPoll = now;
        input::TriggerView view;
        const int result = input::port1Triggers(view);
        // Above 0 is a fresh reading and 0 means no controller. A negative result changes nothing,
        // so the last view stays on screen.
        if (result > 0) {
            s_view = view;
            s_pad = true;
        } else if (result == 0) {
            s_pad = false;
        }
    }
    const MeterTest& test = triggerTest();
    if (test.count >= 2) {
        // Makes up the values for a test position: up to 0.04 the game gets 0, then 30 rising to
        // 170, and from 0.95 the click with 180. For example, 0.5 gives 0.46 / 0.91 * 140 + 30,
        // rounded to 101.
        const auto fill = [](float v, float& raw, u8& game, bool& click, float& threshold) {
            raw = v;
            threshold = 0.95f;
            click = v >= 0.95f;
            game = click ? 180 : v <= 0.04f ? 0 : u8(std::lround((v - 0.04f) / 0.91f * 140 + 30));
        };
        fill(test.v[0], s_view.leftAxis, s_view.left, s_view.leftClick, s_view.leftThreshold);
        fill(test.v[1], s_view.rightAxis, s_view.right, s_view.rightClick, s_view.rightThreshold);
        s_pad = true;
    }

    const float s = s_ui;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    const float fontSize = ImGui::GetFontSize();
    if (!s_pad) {
        dimText(dl, ImVec2(top.x + 18 * s, top.y + (h - fontSize) / 2),
                "Connect a controller to see its triggers here.");
        advance(h);
        return;
    }
    const float left = rowStartX();
    // The bar is inset 14 units at both ends of a 300 unit field, which leaves 272 at scale 1. The
    // text starts 10 units after the field.
    const float x0 = left + s_valueX + 14 * s;
    const float x1 = left + s_valueX + 300 * s - 14 * s;
    for (int k = 0; k < 2; ++k) {
        const float raw = k == 0 ? s_view.leftAxis : s_view.rightAxis;
        const u8 game = k == 0 ? s_view.left : s_view.right;
        const bool click = k == 0 ? s_view.leftClick : s_view.rightClick;
        const float threshold = k == 0 ? s_view.leftThreshold : s_view.rightThreshold;
        // The middle of this trigger's line; the second lies one frame height and a gap of 6 units
        // lower. The advance at the end must match this spacing.
        const float cy = top.y + float(k) * (h + 6 * s) + h / 2;
        dl->AddText(ImVec2(top.x + 18 * s, cy - fontSize / 2), kText, kTriggerNames[k]);
        const ImVec2 barMin(x0, cy - 6 * s);
        const ImVec2 barMax(x1, cy + 6 * s);
        dl->AddRectFilled(barMin, barMax, kTrack, 3.6f * s);
        const float f = std::clamp(raw, 0.0f, 1.0f);
        if (f > 0) {
            const ImVec2 fillMax(x0 + f * (x1 - x0), barMax.y);
            // The colours go round from the top left corner, so giving the first and fourth the
            // same colour makes the fade run from left to right. A clicked trigger turns from
            // green to orange and red.
            if (click)
                dl->AddRectFilledMultiColor(barMin, fillMax, rgba(255, 120, 60), rgba(255, 70, 40),
                                            rgba(255, 70, 40), rgba(255, 120, 60));
            else
                dl->AddRectFilledMultiColor(barMin, fillMax, kFillLeft, kFillRight, kFillRight, kFillLeft);
        }
        // The mark stands where the click comes, on the same scale as the fill. A threshold of 0
        // draws none.
        if (threshold > 0) {
            const float tx = x0 + threshold * (x1 - x0);
            dl->AddLine(ImVec2(tx, cy - 13.2f * s), ImVec2(tx, cy + 13.2f * s), rgba(214, 232, 220, 200), 2 * s);
        }
        dl->AddRect(barMin, barMax, rgba(150, 255, 180, 90), 3.6f * s, 0, 1);

        char text[48];
        // The game's value is shown with 30 as 0% and 170 as 100%. The 101 from a half pull reads
        // 51%, and a click's 180 is capped at 100%.
        std::snprintf(text, sizeof text, "%3.0f%%   GAME %3.0f%%", f * 100,
                      std::clamp((float(game) - 30) / 140, 0.0f, 1.0f) * 100);
        const float textX = left + s_valueX + 300 * s + 10 * s;
        dimText(dl, ImVec2(textX, cy - fontSize / 2), text);
        const float badgeX = textX + ImGui::CalcTextSize(text).x + 14 * s;
        const ImVec2 word = ImGui::CalcTextSize("CLICK");
        const ImVec2 bMin(badgeX, cy - word.y / 2 - 2 * s);
        const ImVec2 bMax(badgeX + word.x + 12 * s, cy + word.y / 2 + 2 * s);
        // The badge keeps its place and size in both states, filled when clicked and a faint
        // outline otherwise, so the line does not jump.
        if (click) {
            dl->AddRectFilled(bMin, bMax, rgba(255, 90, 50, 230), 3 * s);
            dl->AddRect(bMin, bMax, rgba(255, 160, 120, 255), 3 * s);
            dl->AddText(ImVec2(badgeX + 6 * s, cy - word.y / 2), rgba(255, 255, 255), "CLICK");
        } else {
            dl->AddRect(bMin, bMax, rgba(112, 146, 124, 90), 3 * s);
            dl->AddText(ImVec2(badgeX + 6 * s, cy - word.y / 2), rgba(112, 146, 124, 140), "CLICK");
        }
    }
    // Two lines and the one gap between them, as laid out in the loop.
    advance(2 * h + 6 * s);
}

void pageControls(settings::Settings& st)
{
    captureSteps();
    if (touchSectionShown())
        touchSection(st);
    buttonLayoutSection(st);
    stickSections(st);

    heading("ON-SCREEN BUTTONS");
    int prompts = std::clamp(int(st.button_prompts), 0, 3);
    if (choiceRow("Button prompts", kPrompts, 4, prompts,
                  "The buttons the game shows in its prompts (the button each GameCube button is bound to; with the "
                  "VTR2 layout an incoming call shows View or Create): Automatic shows PlayStation symbols with a "
                  "PlayStation controller and Xbox buttons otherwise; or the original GameCube ones.")) {
        st.button_prompts = settings::ButtonPrompts(prompts);
        // Called after the new choice is stored, so the icons can be brought up to date with it.
        menuLinks().buttonIconsUpdate();
    }
    gyroSection(st);
    saveStateSection(st);
    // Without a controller to show there are no bindings to list, so the page stops after the
    // section's own message.
    if (!inputDeviceSection())
        return;
    bindingRows();
}

}  // namespace rt::gfx
