// The logo and intro skipper: with skip_logos on, the company logos, the
// memory-card check and the intro movie run fast, muted and hidden, Start is
// pressed for the game to skip the intro, and picture and sound come back
// once the title screen has loaded. Anything unexpected shows the game at
// normal speed wherever it stands.
#pragma once

namespace rt {

// The skipper's state: 0 not started, 1 logos, 2 memory-card check, 3 intro,
// 4 title loading, 5 done (for the rest of the run).
extern int s_boot;
extern bool s_hide;
extern bool s_fast;
extern bool s_mute;

// While true the picture stays hidden, the display settings leave the
// retrace rate alone and no save state is made.
bool cinematicSkip();
// Puts retrace rate, audio speed and disc speed to fast or normal.
void bootApply();
// Gives up or finishes: normal speed, sound and picture, and the reason logged.
void bootShow(const char* reason);
// One step, every retrace, from the game-state tick.
void bootSkipTick();

}  // namespace rt
