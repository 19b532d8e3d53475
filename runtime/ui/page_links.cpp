// Defaults of the pages' links: nothing happens until a layer is wired in.
#include "runtime/ui/page_links.h"

namespace rt::gfx {
namespace {

PageLinks makeDefaults()
{
    PageLinks l{};
    l.updateStatus = [] { return UpdateStatus(); };
    l.updateInstall = [] {};
    l.updateCheck = [] {};
    l.discordStatusText = [] { return std::string(); };
    l.setColorCorrection = [](float) {};
    l.textureFolderKind = [](const std::string&, std::string&) { return 0; };
    l.setTexturesEnabled = [](bool) {};
    l.chosenFolderTextures = [] { return u64(0); };
    return l;
}

PageLinks s_links = makeDefaults();

}  // namespace

PageLinks& pageLinks() { return s_links; }

}  // namespace rt::gfx
