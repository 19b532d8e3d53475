// The renderer's texture-replacement layer as the texture packs use it:
// installed by whoever brings the renderer up, before the packs load.
#pragma once

namespace rt::mods {

void useRendererReplacements();

}  // namespace rt::mods
