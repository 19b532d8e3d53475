// The pages' links to the services and the renderer beside them.
#include "runtime/ui/page_links.h"

#include "lumen/lumen.h"

#include "runtime/mods/texture_packs.h"
#include "runtime/services/discord.h"
#include "runtime/services/update.h"

namespace rt::gfx {
namespace {

UpdateStatus updateStatus()
{
    const update::Status s = update::status();
    UpdateStatus st;
    st.state = int(s.state);
    st.newVersion = s.latest;
    st.fromVersion = s.from;
    st.releaseUrl = s.page;
    st.error = s.error;
    st.bytesDone = s.received;
    st.bytesTotal = s.total;
    st.canReplace = s.installable;
    return st;
}

// The browser knows a pack (1) and a folder holding one (2); any other
// folder is not a pack to it.
int textureFolderKind(const std::string& folder, std::string& packName)
{
    const int kind = mods::textureFolderKind(folder, &packName);
    return kind == 1 || kind == 2 ? kind : 0;
}

PageLinks makeDefaults()
{
    PageLinks l{};
    l.updateStatus = updateStatus;
    l.updateInstall = [] { update::install(); };
    l.updateCheck = [] { update::check(); };
    l.discordStatusText = [] { return discord::statusText(); };
    l.setColorCorrection = LumenSetColorCorrection;
    l.textureFolderKind = textureFolderKind;
    l.setTexturesEnabled = [](bool on) { mods::setTexturesEnabled(on); };
    l.chosenFolderTextures = [] { return mods::loadedTextureCount(); };
    return l;
}

PageLinks s_links = makeDefaults();

}  // namespace

PageLinks& pageLinks() { return s_links; }

}  // namespace rt::gfx
