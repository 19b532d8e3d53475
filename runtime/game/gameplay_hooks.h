// Hooks that change what the game does by the user's settings: the torture
// sequence's life kept up (pass_torture), the radar map shown in alert
// phases (radar_alert), what the card-reading boss finds on the memory card
// (threnn_card, threnn_saves), a full diagonal push reaching the corner of a
// square (diagonal_run); and the disc the game asks for, told to the drive.
// Each calls the game's own body and puts back what it changed around it.
#pragma once

namespace rt {

// The other games the boss recognises on a card, by the threnn_card value 0-3.
inline constexpr const char* kThrennGames[] = {"Skirmarch Arena", "Tidewalker Isles", "The Galesail", "Umbraltome"};

}  // namespace rt
