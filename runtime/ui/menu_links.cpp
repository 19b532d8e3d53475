// Defaults of the menu's links: the update service and the texture packs
// are the real ones; the rest does nothing until its layer is wired in.
#include "runtime/ui/menu_links.h"

#include <SDL3/SDL_gamepad.h>

#include "runtime/mods/dolphin_import.h"
#include "runtime/mods/texture_packs.h"
#include "runtime/services/update.h"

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
    l.updateState = [] { return int(update::status().state); };
    l.updateNewVersion = [] { return update::status().latest; };
    l.updateRestartProgram = [] { return update::restartProgram(); };
    l.version = [] { return std::string(update::version()); };
    // The copy thread writes the message before it sets `done`.
    l.packCopyTakeFinished = [](std::string& message, bool& failed) {
        mods::CopyProgress& copy = mods::packCopy();
        if (!copy.done.exchange(false))
            return false;
        message = copy.message;
        failed = copy.failed;
        return true;
    };
    l.reloadTextures = [] { mods::reloadTextures(); };
    return l;
}

MenuLinks s_links = makeDefaults();

}  // namespace

MenuLinks& menuLinks() { return s_links; }

}  // namespace rt::gfx
