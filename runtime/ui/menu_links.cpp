// Defaults of the menu's links: nothing happens until a layer is wired in.
#include "runtime/ui/menu_links.h"

#include <SDL3/SDL_gamepad.h>

namespace rt::gfx {
namespace {

MenuLinks makeDefaults()
{
    MenuLinks l{};
    l.discUsable = [] { return false; };
    l.openDiscPage = [] {};
    l.updatePoll = [] {};
    l.bindSelfTest = [] {};
    l.padSelfTest = [] {};
    l.applyDisplayAspect = [] {};
    l.appliedDisplayAspect = [] { return -1.0f; };
    l.applyDisplaySettings = [] {};
    l.touchEditing = [] { return false; };
    l.touchShown = [] { return false; };
    l.buttonIconsUpdate = [] {};
    l.promptTextUpdate = [] {};
    l.isPlayStation = [](int type) {
        return type == SDL_GAMEPAD_TYPE_PS3 || type == SDL_GAMEPAD_TYPE_PS4 || type == SDL_GAMEPAD_TYPE_PS5;
    };
    l.radioPress = [] {};
    l.joystickTryLock = [] { return true; };
    l.joystickUnlock = [] {};
    l.updateState = [] { return 0; };
    l.updateNewVersion = [] { return std::string(); };
    l.updateRestartProgram = [] { return std::string(); };
    l.version = [] { return std::string(); };
    l.packCopyTakeFinished = [](std::string&, bool&) { return false; };
    l.reloadTextures = [] {};
    return l;
}

MenuLinks s_links = makeDefaults();

}  // namespace

MenuLinks& menuLinks() { return s_links; }

}  // namespace rt::gfx
