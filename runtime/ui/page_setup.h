// The pages and hooks of the controls, achievements and mods side of the
// menu, installed with the other pages.
#pragma once

namespace rt::gfx {

void installControlPages();

}  // namespace rt::gfx
