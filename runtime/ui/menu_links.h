// What the menu core calls in the parts of the program built around it: the
// pages, the launcher's disc choice, the self-tests, the display settings,
// the touch controls, the button icons, the controller layer, the update
// service and the texture-pack copy. Each entry has a harmless default, so
// the core and its tests run without them; each layer installs its own.
#pragma once

#include <string>

#include "runtime/ui/menu_state.h"

namespace rt::settings {
struct Settings;
}

namespace rt::gfx {

using PageFunction = void (*)(rt::settings::Settings& settings);

struct MenuLinks {
    // One page per section, drawn in the page region each frame; a null
    // page has no rows.
    PageFunction pages[kSectionCount];
    // Launcher: disc 1 has a path and no problem; the disc page opens over
    // the GAME page; the update test hook of every frame.
    bool (*discUsable)();
    void (*openDiscPage)();
    void (*updatePoll)();
    // The scripted self-tests of automated runs, one step a frame.
    void (*bindSelfTest)();
    void (*padSelfTest)();
    // Display settings: the display aspect sent to the renderer (and the
    // value sent, ≤ 0 when the picture follows the window), and all of them.
    void (*applyDisplayAspect)();
    float (*appliedDisplayAspect)();
    void (*applyDisplaySettings)();
    // Touch controls: the layout editor is open; the controls are shown.
    bool (*touchEditing)();
    bool (*touchShown)();
    // The replacement button icons and prompt texts follow the controllers.
    void (*buttonIconsUpdate)();
    void (*promptTextUpdate)();
    // Controllers: PlayStation types (SDL gamepad types), the game's radio
    // combination pressed once, and the try-lock that keeps the joystick
    // thread out while SDL's gamepads are read.
    bool (*isPlayStation)(int sdlType);
    void (*radioPress)();
    bool (*joystickTryLock)();
    void (*joystickUnlock)();
    // Update service: its state (3 a newer release is known, 6 installed and
    // waiting for a restart), the new version's name, the program file to
    // execute for it, and the running version.
    int (*updateState)();
    std::string (*updateNewVersion)();
    std::string (*updateRestartProgram)();
    std::string (*version)();
    // The texture-pack copy: takes its "finished" flag (true once per copy)
    // with its message and whether it failed; the packs reloaded.
    bool (*packCopyTakeFinished)(std::string& message, bool& failed);
    void (*reloadTextures)();
};

MenuLinks& menuLinks();

// The joystick try-lock for one scope; owns() tells whether it was taken.
class JoystickLock {
public:
    JoystickLock() : m_owns(menuLinks().joystickTryLock()) {}
    ~JoystickLock()
    {
        if (m_owns)
            menuLinks().joystickUnlock();
    }
    JoystickLock(const JoystickLock&) = delete;
    JoystickLock& operator=(const JoystickLock&) = delete;
    bool owns() const { return m_owns; }

private:
    bool m_owns;
};

}  // namespace rt::gfx
