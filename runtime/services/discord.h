// Discord Rich Presence: with the setting discord_presence on and the Discord
// app running, the user's profile shows the game, the area, what the player
// does and for how long. The game-state tick and the launcher say what to
// show; a thread of its own keeps the connection and sends it.
#pragma once

#include <string>

namespace rt::discord {

enum class Phase : int { Starting = 0, MainMenu = 1, InPlay = 2, Cutscene = 3 };

// Once at start-up, after the settings are loaded: the presence thread, or
// nothing in an automated run, or one of the QX_DISCORD test modes.
void init();
void setLauncher(bool open);
// From the game-state tick. `achievementsArea` is the achievements' rich
// presence, passed in play when the stage has no area name of its own.
void gameUpdate(Phase phase, const std::string& stage, bool radio, const std::string& achievementsArea);
// The area name of a stage code, or "".
const char* areaName(const std::string& stage);
// For the menu.
std::string statusText();

}  // namespace rt::discord
