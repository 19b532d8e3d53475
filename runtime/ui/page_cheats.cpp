// The CHEATS page: the built-in cheats, the weapons and items given, the PAL
// key's form and the rank figures. A weapon the story has not given yet can
// start its fight early and leave the game stuck, so turning on such a
// weapon takes a second press after a warning.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "runtime/game/cheat_tables.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/pages.h"
#include "runtime/ui/stepper.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

// Draws the rows anew for each frame, and a row call both shows its value and applies a press to
// the Settings passed in, with s_changed raised to report the edit. Weapons and items are bit
// masks, where bit k stands for entry k of the matching cheats table. A risky weapon needs a press
// remembered from an earlier frame, so s_softlockArmed outlives the draw. The every-weapon row,
// the weapon rows and armedWarning share it, and armedWarning clears it once the selection has
// moved on.
constexpr int kWeaponCount = int(std::size(cheats::kWeapons));
constexpr int kItemCount = int(std::size(cheats::kItems));
// One bit for each table entry: three weapons would give binary 111. The shift needs fewer than 32
// entries, and the item mask below, built in 64 bits, fewer than 64.
constexpr u32 kAllWeapons = (1u << kWeaponCount) - 1;
constexpr u64 kAllItems = (u64(1) << kItemCount) - 1;
// Compared with an item's slot, while kConsumables below holds positions in cheats::kItems.
// Reordering that table means renumbering kConsumables but not this.
constexpr int kKeycardId = 18;
constexpr int kConsumables[] = {0, 2, 3, 12};

// Indexed by pal_key + 1, so the stored -1 is the first name and 3 the last.
constexpr const char* kNames[] = {"AS THE GAME HAS IT", "NONE", "WARM (YELLOW)", "COLD (BLUE)", "HOT (RED)"};

// Negative, so that neither marker can be mistaken for a weapon's index, which starts at 0.
constexpr int kNoneArmed = -1;
constexpr int kButtonArmed = -2;
// The row waiting for its second press: a weapon's index or one of the two markers above. Being a
// single value, it lets one row at most be armed, and arming another replaces it.
int s_softlockArmed = kNoneArmed;

constexpr const char* kWarning =
    "THIS CAN LEAVE THE GAME STUCK. A weapon the story has not given Dorran yet can start its fight early: with the "
    "sniper rifle, Vayle's fight starts at once and the passage stays shut until she is beaten. Press again to accept.";

// Goes by the table's key and not by position, so the weapons can be reordered freely. A new
// weapon with the same risk has to be added here to get the second press.
bool isSoftlockWeapon(int k)
{
    return std::strcmp(cheats::kWeapons[k].key, "rifle") == 0 || std::strcmp(cheats::kWeapons[k].key, "rifle_t") == 0;
}

// Tells whether ALL ON would newly turn on a risky weapon. With all of those already on there is
// nothing left to accept, and one press is enough.
bool softlockWeaponOff(u32 weapons)
{
    for (int k = 0; k < kWeaponCount; ++k)
        if (isSoftlockWeapon(k) && !(weapons & (1u << k)))
            return true;
    return false;
}

void toggleSetting(const char* label, bool& value, const char* help)
{
    if (toggleRow(label, value, help))
        s_changed = true;
}

// While a row is armed, the warning sits under it; the focus leaving the
// row disarms.
void armedWarning(int rowIndex)
{
    // rowIndex must be the row's own number, which is why the callers copy s_row before they draw
    // the row.
    if (s_rowSel[s_section] != rowIndex) {
        s_softlockArmed = kNoneArmed;
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.42f, 0.42f, 1.0f));
    ImGui::TextWrapped("%s", kWarning);
    ImGui::PopStyleColor();
    // The text may wrap below the window's lower edge, where the player would miss it. Both sides
    // are screen positions, and 1.0 lines the text's end up with the bottom of the view.
    if (ImGui::GetItemRectMax().y > ImGui::GetWindowPos().y + ImGui::GetWindowHeight())
        ImGui::SetScrollHereY(1.0f);
}

void everyWeaponRow(settings::Settings& settings)
{
    const int index = s_row;
    // Masked, so bits beyond the table do not count. With some weapons on and some off this is
    // false, and the button offers ALL ON first.
    const bool allSet = (settings.cheat_weapons & kAllWeapons) == kAllWeapons;
    // Taken before the press is handled, so a press is judged by the text the player saw when
    // making it.
    const bool armed = s_softlockArmed == kButtonArmed;
    const char* text = allSet ? "ALL OFF" : armed ? "PRESS AGAIN: OK" : "ALL ON";
    const char* help = armed ? kWarning
                             : "Turns every weapon below on or off. A weapon the story has not given Dorran yet can "
                               "start a fight early and leave the game stuck: with the sniper rifle, Vayle's fight "
                               "starts at once.";
    if (buttonRow("Every weapon", text, help, armed ? kAccent : kText)) {
        // Stays true except in the branch that merely arms the button, where no setting has been
        // touched yet.
        bool changed = true;
        if (allSet) {
            settings.cheat_weapons = 0;
        } else if (armed) {
            settings.cheat_weapons = kAllWeapons;
            logf("menu", "cheats: every weapon on (the softlock warning accepted)");
        } else if (softlockWeaponOff(settings.cheat_weapons)) {
            // The first press stores nothing but this marker; the weapons follow when the next
            // press finds the button armed.
            s_softlockArmed = kButtonArmed;
            changed = false;
        } else {
            settings.cheat_weapons = kAllWeapons;
        }
        if (changed) {
            s_changed = true;
            s_softlockArmed = kNoneArmed;
        }
    }
    // Tests the variable again and not the earlier copy, so the warning appears in the frame of
    // the first press and is gone in the frame of the second.
    if (s_softlockArmed == kButtonArmed)
        armedWarning(index);
}

void weaponRow(settings::Settings& settings, int k)
{
    const cheats::Give& weapon = cheats::kWeapons[k];
    const u32 bit = 1u << k;
    char help[256];
    std::snprintf(help, sizeof help,
                  "Dorran gets this weapon, its ammo kept at the most it holds (%d). Turning this off leaves it with "
                  "him. Before the story gives it, it can start a fight early and leave the game stuck.",
                  weapon.amount);
    bool on = settings.cheat_weapons & bit;
    // The plain switch also serves a risky weapon that is on, since turning one off needs no
    // warning.
    if (!isSoftlockWeapon(k) || on) {
        if (toggleRow(weapon.label, on, help)) {
            // The row worked on a local copy, so the stored bit is flipped here.
            settings.cheat_weapons ^= bit;
            s_changed = true;
        }
        return;
    }
    const int index = s_row;
    const bool armed = s_softlockArmed == k;
    // A throwaway value: the row may flip it, but it starts at false again on the next draw, so
    // the switch keeps showing off until the press is accepted.
    bool shown = false;
    if (toggleRow(weapon.label, shown, armed ? kWarning : help)) {
        if (armed) {
            settings.cheat_weapons |= bit;
            s_changed = true;
            s_softlockArmed = kNoneArmed;
            logf("menu", "cheats: %s on (the softlock warning accepted)", weapon.label);
        } else {
            s_softlockArmed = k;
        }
    }
    if (s_softlockArmed == k)
        armedWarning(index);
}

void itemRows(settings::Settings& settings)
{
    // With 40 items and 39 on this is false, so the first press completes the set and the next one
    // clears it.
    const bool allSet = (settings.cheat_items & kAllItems) == kAllItems;
    if (buttonRow("Every item", allSet ? "ALL OFF" : "ALL ON", "Turns every item below on or off.", kText)) {
        settings.cheat_items = allSet ? 0 : kAllItems;
        s_changed = true;
    }
    for (int k = 0; k < kItemCount; ++k) {
        const cheats::Give& item = cheats::kItems[k];
        char help[128];
        if (int(item.slot) == kKeycardId)
            std::snprintf(help, sizeof help, "Dorran gets a level 99 keycard: every locked door opens.");
        else if (std::find(std::begin(kConsumables), std::end(kConsumables), k) != std::end(kConsumables))
            std::snprintf(help, sizeof help, "Dorran gets %d of these and never runs out.", item.amount);
        else
            std::snprintf(help, sizeof help, "Dorran gets this item. Turning this off leaves it with him.");
        // Widened before the shift, because a plain int could not hold the bits from 32 up.
        const u64 bit = u64(1) << k;
        bool on = settings.cheat_items & bit;
        if (toggleRow(item.label, on, help)) {
            settings.cheat_items ^= bit;
            s_changed = true;
        }
    }
}

void palKeyRow(settings::Settings& settings)
{
    // Moves the stored -1 to 3 onto positions 0 to 4. For example, 1 is shown at position 2, WARM
    // (YELLOW), and a step up gives position 3, stored as 2.
    const int p = std::clamp(settings.pal_key + 1, 0, 4);
    const int q = stepperRow("PAL key", "palkey", kNames[p], p, 5, settings.pal_key >= 0, settings.pal_key < 3,
                             "The card key that changes with the temperature: held in the form chosen here (warm "
                             "yellow, cold blue, hot red), or none. As the game has it: no change.");
    // Leaving here keeps a stored value outside the range as it is: 7 is shown as HOT (RED) but
    // not rewritten until the player steps.
    if (q == p)
        return;
    settings.pal_key = q - 1;
    s_changed = true;
}

}  // namespace

void pageCheats(settings::Settings& settings)
{
    heading("CHEATS");
    toggleSetting("Infinite health", settings.invincible,
                  "Dorran's life is filled again right after every hit. A fall or a scripted death still ends the "
                  "game.");
    toggleSetting("Pass the torture", settings.pass_torture,
                  "Brannock's torture: Dorran's life stays full, so he holds out to the end of each round without a "
                  "button pressed (do not submit). It keeps his life full in every scene and fight while on.");
    toggleSetting("Infinite ammo", settings.infinite_ammo,
                  "Every weapon Dorran has stays at the most ammo it can hold (reloading a magazine still takes its "
                  "time).");
    toggleSetting("Infinite O2", settings.infinite_o2, "The O2 gauge stays full underwater and in gas.");
    toggleSetting("Infinite grip", settings.infinite_grip,
                  "Hanging from a ledge or a railing, Dorran's grip never runs out.");
    toggleSetting("No reload", settings.no_reload, "The magazine of the weapon in hand stays full.");
    toggleSetting("Max grip level", settings.max_grip,
                  "Dorran's grip is at its highest level (as after all the pull-ups): he hangs on the longest.");
    toggleSetting("Radar in alert mode", settings.radar_alert,
                  "The radar keeps showing the map during an alert, evasion and caution. The alert itself runs as "
                  "usual (the enemies, the music, the alert count). A jammed radar stays jammed.");

    heading("WEAPONS");
    // Drawn ahead of the single weapons, so a press here already shows in their switches in the
    // same frame. The item rows follow the same order.
    everyWeaponRow(settings);
    for (int k = 0; k < kWeaponCount; ++k)
        weaponRow(settings, k);

    heading("ITEMS");
    // This and the bandana are settings of their own, not bits of cheat_items, so the Every item
    // button leaves them alone.
    toggleSetting("Stealth suit", settings.stealth_suit,
                  "Dorran gets the stealth suit, the game's reward for finishing it: guards cannot see him while it "
                  "is equipped. Turning this off leaves it with him (and in a save made meanwhile).");
    toggleSetting("Bandana", settings.bandana,
                  "Dorran gets the bandana, the game's other reward for finishing it: infinite ammo while it is "
                  "equipped. Turning this off leaves it with him (and in a save made meanwhile).");
    itemRows(settings);
    palKeyRow(settings);

    heading("RANK");
    toggleSetting("Low total game time", settings.rank_low_time,
                  "The play time the game counts for its end-of-game rank (and shows on saves) stays at a few "
                  "seconds.");
    toggleSetting("Saved 0 times", settings.rank_no_saves, "The rank's count of saves stays at 0.");
    toggleSetting("Continued 0 times", settings.rank_no_continues, "The rank's count of continues stays at 0.");
    toggleSetting("999 kills", settings.rank_999_kills, "The rank's count of enemies killed is 999.");
    toggleSetting("0 rations used", settings.rank_no_rations, "The rank's count of rations used stays at 0.");

    ImGui::Dummy(ImVec2(1, 6 * s_ui));
    ImGui::PushStyleColor(ImGuiCol_Text, kDim);
    ImGui::TextWrapped("These are the codes Dolphin lists for this game. Other Gecko and Action Replay codes work "
                       "through the MODS page (import them from Dolphin), except ones that change the game's "
                       "instructions.");
    ImGui::PopStyleColor();
}

}  // namespace rt::gfx
