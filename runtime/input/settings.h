// The user's settings: one live record for the whole run, loaded once from
// settings.ini in the user folder (and the QX_SET overrides) and written back
// whole after every change. Each field is named after its key in the file.
#pragma once

#include <string>
#include <string_view>

#include "runtime/types.h"

namespace rt::settings {

enum class Resolution : s32 { WindowSize, Native480p, Double960p, Triple1440p, Uhd2160p };
enum class Aspect : s32 {
    Original4x3,
    Wide16x9,
    Wide16x10,
    Ultrawide21x9,
    SuperUltrawide32x9,
    MatchWindow,
    TripleScreen48x9,
};
enum class Speakers : s32 { Auto, Stereo, Surround51, Surround71 };
enum class ButtonPrompts : s32 { Auto, Xbox, PlayStation, GameCube };
enum class StickCurve : s32 { Smooth, Linear, GameCube };
enum class GyroMode : s32 { Off, AlwaysOn, WhileHeld, ButtonToggles, OffWhileHeld };

constexpr int kHotkeyCount = 6;  // save, load, next slot, previous slot, textures, log marker

struct Settings {
    bool launcher = true;
    bool check_updates = true;
    bool discord_presence = true;
    std::string disc_path;
    std::string disc2_path;
    bool fullscreen = false;
    Resolution resolution = Resolution::WindowSize;
    Aspect aspect = Aspect::Original4x3;
    bool hud_edges = true;
    int button_layout = 0;    // 0 "vtr2", 1 "gamecube"
    int keyboard_layout = 0;  // 0 "cc_b", 1 "cc_a", 2 "gamecube"
    int lower_weapon = 1;     // 0 "off", 1 "l3", 2 "r3", 3 "both"
    int mouse_speed = 100;
    bool tile_menus = true;
    bool game_dither = false;
    int crt_gamma = 100;
    int fps = 60;
    bool show_fps = false;
    int msaa = 1;
    int anisotropy = 1;
    bool ubershaders = true;
    bool precompile_shaders = true;
    bool full_cpu_speed = true;
    int volume = 100;
    bool background_audio = true;
    Speakers speakers = Speakers::Auto;
    bool no_letterbox = false;
    bool crawl_shade = true;
    bool skip_logos = false;
    int controller_port = 1;
    int start_disc = 1;
    int threnn_card = -1;   // −1 "card" (as it is), 0..5 the card's contents
    int threnn_saves = -1;  // −1 "game", 0 "few", 1 "many"
    bool fast_disc = true;
    bool invincible = false;
    bool pass_torture = false;
    bool infinite_ammo = false;
    bool infinite_o2 = false;
    bool infinite_grip = false;
    bool no_reload = false;
    bool stealth_suit = false;
    bool bandana = false;
    u64 cheat_items = 0;    // bit i: row i of rt::cheats::kItems
    u32 cheat_weapons = 0;  // bit i: row i of rt::cheats::kWeapons
    int pal_key = -1;       // rt::cheats::kPalKeyNames[pal_key + 1]
    bool max_grip = false;
    bool radar_alert = false;
    bool rank_low_time = false;
    bool rank_no_saves = false;
    bool rank_no_continues = false;
    bool rank_999_kills = false;
    bool rank_no_rations = false;
    bool achievements = false;
    std::string ra_user;
    std::string ra_token;  // never logged
    bool ra_notifications = true;
    bool ra_encore = false;
    bool custom_textures = true;
    bool prefetch_textures = false;
    std::string textures_folder;
    std::string mods_off;  // folder names, '|' between
    ButtonPrompts button_prompts = ButtonPrompts::Auto;
    int stick_deadzone = 15;
    int cstick_deadzone = 15;
    int cstick_sensitivity = 100;
    int stick_sensitivity = 100;
    StickCurve stick_curve = StickCurve::GameCube;
    bool invert_y = false;
    bool diagonal_run = true;
    GyroMode gyro = GyroMode::Off;
    std::string gyro_button = "misc3";
    int gyro_speed_x = 100;
    int gyro_speed_y = 100;
    bool gyro_invert_y = false;
    bool touch_controls = true;
    int touch_size = 100;
    int touch_opacity = 100;
    std::string touch_layout;
    int state_slot = 1;
    // SDL button or key names joined by " + ", indexed by hotkey action.
    std::string hotkeyPad[kHotkeyCount] = {
        "back + rightshoulder", "back + leftshoulder", "back + dpright",
        "back + dpleft",        "back + dpup",         "back + dpdown",
    };
    std::string hotkeyKeys[kHotkeyCount] = {"F5", "F8", "F7", "F6", "F9", "F10"};
};

// The one live record; callers read and write its fields directly, on the
// main thread.
Settings& get();

// Once at start-up, before anything reads a setting.
void load();
// Writes the whole file (and logs the summary), after any change.
void save();
// One line of every setting for the log; the login token is never in it.
std::string summary();

// Applies one "key = value" line to the live record, as a line of the file
// or a piece of QX_SET does.
void parseLine(std::string_view line);
// The file's exact text for a record.
std::string fileText(const Settings& s);

const char* hotkeyDefault(int action, bool pad);

float resolutionScale(Resolution r);
float aspectValue(Aspect a);

const char* resolutionName(Resolution r);
const char* aspectName(Aspect a);
const char* gyroModeName(GyroMode g);
const char* speakersName(Speakers s);
const char* buttonPromptsName(ButtonPrompts b);
const char* stickCurveName(StickCurve c);
const char* keyboardLayoutName(int layout);
const char* lowerWeaponName(int choice);

}  // namespace rt::settings
