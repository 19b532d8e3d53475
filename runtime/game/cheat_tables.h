// The items and weapons the cheats can give, and the names of the PAL key's
// forms. The settings file and the menu name them by these keys; bit i of a
// give set stands for row i.
#pragma once

#include "runtime/types.h"

namespace rt::cheats {

struct Give {
    u32 slot;           // index into the game's item-count or ammunition array
    const char* key;    // the name in the settings file
    const char* label;  // the name in the menu
    int amount;         // the count given
};

inline constexpr Give kItems[] = {
    {1, "rations", "Rations", 5},
    {3, "medicine", "Cold medicine", 1},
    {4, "bandages", "Bandages", 10},
    {5, "dravenil", "Dravenil", 10},
    {7, "body_armor", "Body armor", 1},
    {9, "mine_detector", "Mine detector", 1},
    {11, "gas_mask", "Gas mask", 1},
    {12, "night_vision", "Night vision goggles", 1},
    {13, "thermal", "Thermal goggles", 1},
    {14, "scope", "Scope", 1},
    {15, "camera", "Digital camera", 1},
    {16, "box_a", "Crate A", 1},
    {18, "keycard", "Level 99 keycard", 99},
    {20, "rope", "Rope", 1},
    {22, "box_b", "Crate B", 1},
    {23, "box_c", "Crate C", 1},
    {24, "red_dye", "Red dye", 1},
    {25, "prox_sensor", "Proximity sensor", 1},
    {29, "suppressor", "Sidearm suppressor", 1},
    {34, "data_disc", "Data disc", 1},
    {41, "scarf", "Scarf", 1},
};

// The amount is given only when the game's own maximum for the weapon is 1
// or less.
inline constexpr Give kWeapons[] = {
    {1, "dart_pistol", "Dart pistol", 46},
    {3, "sidearm", "Sidearm", 61},
    {4, "rifle", "Sniper rifle", 61},
    {6, "varkess", "Varkess", 40},
    {7, "launcher", "Missile launcher", 40},
    {8, "claymore", "Claymore", 16},
    {9, "c4", "C4", 16},
    {10, "chaff", "Chaff grenade", 20},
    {11, "stun", "Stun grenade", 20},
    {16, "magazine", "Empty magazine", 100},
    {17, "grenade", "Grenade", 20},
    {18, "assault_rifle", "Assault rifle", 211},
    {19, "rifle_t", "Sniper rifle T", 61},
    {21, "book", "Book", 5},
};

// Indexed by the pal_key setting + 1 (−1 leaves the key as the game has it).
inline constexpr const char* kPalKeyNames[] = {"game", "none", "warm", "cold", "hot"};

}  // namespace rt::cheats
