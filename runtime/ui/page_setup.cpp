// Wires the CONTROLS, ACHIEVEMENTS and MODS pages, the touch controls and
// the self-tests into the menu core and the input poll.
#include "runtime/ui/page_setup.h"

#include "lumen/pad/pad_status.h"
#include "runtime/input/input.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/page_achievements.h"
#include "runtime/ui/page_controls.h"
#include "runtime/ui/page_mods.h"
#include "runtime/ui/self_tests.h"
#include "runtime/ui/touch.h"

namespace rt::gfx {

void installControlPages()
{
    MenuLinks& links = menuLinks();
    links.pages[kControls] = pageControls;
    links.pages[kAchievements] = pageAchievements;
    links.pages[kMods] = pageMods;
    links.bindSelfTest = bindSelfTest;
    links.padSelfTest = padSelfTest;
    links.touchEditing = touchEditing;
    links.touchShown = touchShown;
    input::setTouchMerge([](PADStatus& port1) { touchApply(&port1); });
}

}  // namespace rt::gfx
