// The SDL events that open, close or step back in the menu: F1 and the AC
// Back key, Esc, and the controller's Back alone, with Start, or held while
// another button or a trigger is used.
#include <SDL3/SDL_events.h>

#include "lumen/pad/port_assignment.h"
#include "runtime/events.h"
#include "runtime/game/game_state.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/hotkeys.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/navigation.h"

namespace rt::gfx {
namespace {

// The controller shortcuts stay out of automated runs unless the hotkey
// test drives them.
bool controllerShortcutsOn()
{
    // The answer is fixed at the first call, so changing QX_HOTKEY_TEST later in the run has no
    // effect.
    static const bool s_on = !automatedRun() || envFlag("QX_HOTKEY_TEST");
    return s_on;
}

// Asked by menuEvent before it looks at the event, so while this holds neither the keyboard nor
// the controller can open, close or step back in the menu.
bool ignored()
{
    if (menuLinks().touchEditing())
        return true;
    // During a capture the pressed key or button is the new binding; without this check, binding
    // Esc or Back would also act on the menu.
    if (s_captureRow >= 0 || s_pendingCapture >= 0 || s_pendingHotkey >= 0 || hotkeys::capturing())
        return true;
    // Zero means no pause is set; otherwise events are dropped until the time base reaches the
    // stored tick.
    return s_navBackTb != 0 && tbNow() < s_navBackTb;
}

// `format` must hold exactly one %s. It is filled in before s_open changes, so the log names the
// action about to happen.
void toggleFromController(const char* format)
{
    logf("menu", format, s_open ? "close" : "open");
    s_usingPad = true;
    if (s_open) {
        setOpen(false);
        return;
    }
    s_padDevice = lumen::pad::port_controller(0) != 0;
    setOpen(true);
}

void keyDown(const SDL_KeyboardEvent& key)
{
    // A held F1 would otherwise open and close the menu at the keyboard's repeat rate.
    if (key.repeat)
        return;
    if (key.key == SDLK_ESCAPE) {
        // The order of the tests matters: menuStepBack has side effects and runs only with the
        // menu open and no text field in use. It returns true when it left the browser or the disc
        // page, so Esc closes the menu only when there was nothing to leave.
        if (s_open && !s_textEditing && !menuStepBack()) {
            logf("menu", "Esc: close");
            setOpen(false);
        }
        return;
    }
    if (key.key == SDLK_F1 || key.key == SDLK_AC_BACK) {
        logf("menu", "F1: %s", s_open ? "close" : "open");
        s_usingPad = false;
        if (!s_open)
            s_padDevice = false;
        setOpen(!s_open);
    }
}

// Back acts on release, because only then is it known whether it was pressed alone or as part of a
// chord.
void backReleased()
{
    if (!s_backDown || s_backChord) {
        s_backDown = false;
        return;
    }
    s_backDown = false;
    if (!controllerShortcutsOn())
        return;
    // With button layout 0, a lone Back during play presses the radio combination instead of
    // opening the menu; with the menu already open it still closes it.
    if (!s_open && !s_launcher && settings::get().button_layout == 0 && gameInPlay()) {
        logf("menu", "controller Back: the radio");
        menuLinks().radioPress();
        return;
    }
    toggleFromController("controller Back: %s");
}

}  // namespace

void menuEvent(const void* event)
{
    if (ignored())
        return;
    const SDL_Event& e = *static_cast<const SDL_Event*>(event);
    // The launcher takes nothing but Esc here, and the result of the step back is ignored, so Esc
    // never closes the launcher.
    if (s_launcher) {
        if (e.type == SDL_EVENT_KEY_DOWN && !e.key.repeat && e.key.key == SDLK_ESCAPE && !s_textEditing)
            menuStepBack();
        return;
    }
    switch (e.type) {
    case SDL_EVENT_KEY_DOWN:
        keyDown(e.key);
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        if (e.gbutton.button == SDL_GAMEPAD_BUTTON_BACK) {
            s_backDown = true;
            s_backChord = false;
        } else if (s_backDown) {
            // Set for Start too: the toggle happens at the press, and the later release of Back
            // must not toggle the menu a second time.
            s_backChord = true;
            if (e.gbutton.button == SDL_GAMEPAD_BUTTON_START && controllerShortcutsOn())
                toggleFromController("controller Back + Start: %s");
        }
        break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        // Small trigger movements up to kStickThreshold do not count, so a resting trigger's
        // jitter leaves Back a lone press.
        if (s_backDown && (e.gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || e.gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) &&
            e.gaxis.value > kStickThreshold)
            s_backChord = true;
        break;
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
        if (e.gbutton.button == SDL_GAMEPAD_BUTTON_BACK)
            backReleased();
        break;
    default:
        break;
    }
}

}  // namespace rt::gfx
