// What the game is doing, read from its own data words: the stage named in
// each of its two stage slots (in play, a cutscene, the title screen), the
// radio and pause screens, the HUD window panel and the first-person view.
// The per-retrace game-state tick advances the intro skipper and the menu
// cheats and tells the gyro, the HUD anchoring and the Rich Presence.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt {

// The kind of the current stage, updated every 15th retrace.
extern bool s_inPlay;
extern bool s_inScene;
extern bool s_inTitle;
// The radio screen is open: set by the frame-to-texture hook with the
// retrace count it saw it at, cleared by the close test.
extern bool s_radio;
extern u32 s_radioAt;

// The stage name in the slot `symbol` names ("StageSlotA" or "StageSlotB");
// empty when the slot is missing or holds unprintable bytes.
std::string stageName(const char* symbol);
// "booting", "title and menus", "cutscene", "in play" or "".
const char* stageKind(const std::string& name);
// One line on the stage, for logs.
std::string areaText();
// The area text and the retrace count, for the log-marker hotkey.
std::string gameStateText();

bool gameInPlay();
bool gameInTitle();
// Closes the radio screen first when it has ended.
bool radioOpen();
// Guest address of the player's status record; 0 when there is none.
u32 statusRecord();
bool firstPersonAim();
bool gamePaused();
// −1, 0 or +1: the side of an open HUD window panel; `opening` (may be null)
// tells whether it is still opening.
int hudWindowSide(bool* opening);

// Once per retrace, from the retrace event.
void gameStateTick();

}  // namespace rt
