// Hooks that connect the game's picture to the host: the view projection
// widened to the display's aspect, the frame-to-texture copy of the radio
// screen fed the host's real picture, and the overlay draw bracketed by
// marker commands that tell the bridge how to treat the crawl view's shade
// ring.
#pragma once

#include "runtime/types.h"

namespace rt {

// The display aspect (width / height) the game's 4:3 views are widened to.
extern double s_gameAspect;
// Called by the menu with the aspect in use; 0.5 or less means 4:3.
void setGameAspect(double aspect);

// The bridge's marker values, carried in BP register 0x7E: bit 0 switches
// the mode on or off.
constexpr u32 kMarkerShadeAsLayer = 0x5C5220;
constexpr u32 kMarkerShadeDropped = 0x5C5230;

}  // namespace rt
