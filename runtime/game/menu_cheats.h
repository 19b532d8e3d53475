// The cheats of the menu's cheat page: full life, endless ammunition, oxygen
// and grip, full magazines, given items and weapons, the PAL key's form, the
// grip level and the end-of-game rank figures. They write the game's own
// counters once per retrace while the game is in play (the torture's life
// also in cutscenes). The items and weapons are those of cheat_tables.h.
#pragma once

namespace rt {

// One pass, every retrace, from the game-state tick before anything else
// reads the game's state.
void cheatsTick();

}  // namespace rt
