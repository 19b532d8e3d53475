// The settings record, the reading of settings.ini and QX_SET, and the
// writing of the file with its comments.
#include "runtime/input/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/game/cheat_tables.h"
#include "runtime/log.h"
#include "runtime/user_dir.h"

namespace rt::settings {
namespace {

// The one live record: reading the file, QX_SET and changes made through get() all end up here.
Settings s_settings;
std::string s_path;  // empty: the file is not used in this run

// The position is the action number used for hotkeyPad and hotkeyKeys, and the text is part of the
// key in settings.ini. Renaming an entry makes saved lines for it unknown.
constexpr const char* kHotkeyNames[kHotkeyCount] = {
    "save_state", "load_state", "next_slot", "previous_slot", "toggle_textures", "log_marker",
};
// Display names indexed by the enum's number. The file stores the number, so the wording can
// change freely but the order cannot.
constexpr const char* kResolutionNames[] = {
    "Window size", "480p (native)", "960p (2x)", "1440p (3x)", "2160p (4K)",
};
// "Match window" is number 5 and the triple screen 6, so the order follows the stored numbers and
// not the width.
constexpr const char* kAspectNames[] = {
    "4:3 (original)",       "16:9 widescreen", "16:10",              "21:9 ultrawide",
    "32:9 super ultrawide", "Match window",    "48:9 triple screen",
};
constexpr const char* kGyroModeNames[] = {
    "Off", "Always on", "While held", "Button toggles", "Off while held",
};
// In this table and the ones below, the names are also the file's values: reader and writer share
// them, so a renamed entry no longer matches older files.
constexpr const char* kSpeakersNames[] = {"auto", "stereo", "5.1", "7.1"};
constexpr const char* kButtonPromptsNames[] = {"auto", "xbox", "playstation", "gamecube"};
constexpr const char* kStickCurveNames[] = {"smooth", "linear", "gamecube"};
constexpr const char* kButtonLayoutNames[] = {"vtr2", "gamecube"};
constexpr const char* kKeyboardLayoutNames[] = {"cc_b", "cc_a", "gamecube"};
constexpr const char* kLowerWeaponNames[] = {"off", "l3", "r3", "both"};
// The field runs from -1 for "card" to 5 for "none", one less than the position here. Readers pass
// -1 as the first value and thrennCardName adds the one back.
constexpr const char* kThrennCardNames[] = {
    "card", "skirmarch", "tidewalker", "galesail", "umbraltome", "all", "none",
};
constexpr const char* kThrennSavesNames[] = {"game", "few", "many"};

template <typename T, size_t N>
int indexOf(const T (&names)[N], std::string_view text)
{
    // The comparison is exact and case matters; callers take -1 as an unknown name.
    for (size_t i = 0; i < N; ++i)
        if (text == names[i])
            return int(i);
    return -1;
}

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

const char* thrennCardName(int v) { return kThrennCardNames[clampInt(v, -1, 5) + 1]; }
// The field is -1 for "game", 0 for "few" and 1 for "many"; numbers beyond these fall to the
// nearer end.
const char* thrennSavesName(int v) { return kThrennSavesNames[v < 0 ? 0 : v == 0 ? 1 : 2]; }
const char* palKeyName(int v) { return rt::cheats::kPalKeyNames[clampInt(v, -1, 3) + 1]; }
const char* buttonLayoutName(int v) { return kButtonLayoutNames[v != 0 ? 1 : 0]; }

// Blanks at both ends: trailing space, tab, CR and LF, leading space and tab.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// Everything else is false, including an empty value, "2" and "True" with a capital.
bool isTrue(std::string_view v) { return v == "1" || v == "on" || v == "yes" || v == "true"; }

// Base-10 strtol of the value's leading digits, truncated to 32 bits.
int numberOf(std::string_view v)
{
    // The copy supplies the terminator strtol needs. A value without leading digits gives 0, so
    // "volume=loud" sets 0 and "mouse_speed=fast" is then raised to its minimum of 25.
    const std::string text(v);
    return int(std::strtol(text.c_str(), nullptr, 10));
}

// Item or weapon keys separated by ',' or '+', compared untrimmed; unknown
// and empty pieces set nothing.
template <size_t N>
u64 parseNames(std::string_view value, const rt::cheats::Give (&rows)[N])
{
    // Bit i stands for row i, so a table can have at most 64 rows. The file stores keys and not
    // bits, so reordering rows leaves saved files valid.
    u64 set = 0;
    for (;;) {
        const size_t cut = value.find_first_of(",+");
        const std::string_view piece = value.substr(0, cut);
        // Setting bits makes repeated keys harmless and the order of the list irrelevant.
        for (size_t i = 0; i < N; ++i)
            if (piece == rows[i].key)
                set |= u64(1) << i;
        if (cut == std::string_view::npos)
            return set;
        value.remove_prefix(cut + 1);
    }
}

template <size_t N>
std::string namesOf(u64 set, const rt::cheats::Give (&rows)[N])
{
    // The reverse of parseNames: bits 0 and 2 give the keys of rows 0 and 2 joined by a comma, in
    // table order. An empty set gives an empty string.
    std::string out;
    for (size_t i = 0; i < N; ++i) {
        if (!(set >> i & 1))
            continue;
        if (!out.empty())
            out += ',';
        out += rows[i].key;
    }
    return out;
}

// Each value is prepared both ways before its reader is known. The text points into the line being
// parsed, so a reader that keeps it must copy it.
struct Value {
    std::string_view text;
    int number;
};
using Reader = void (*)(Settings&, const Value&);
// One accepted key and the function that stores its value in the record.
struct Key {
    const char* name;
    Reader read;
};

// With the field as a template argument, each instance is a plain function that fits the Reader
// pointer in the table.
template <bool Settings::*F>
void readBool(Settings& s, const Value& v) { s.*F = isTrue(v.text); }

template <std::string Settings::*F>
void readString(Settings& s, const Value& v) { s.*F = std::string(v.text); }

// Out-of-range numbers are pulled to the nearer end: with limits 0 and 100, a volume of 150
// becomes 100 and -5 becomes 0.
template <int Settings::*F, int Lo, int Hi>
void readClamped(Settings& s, const Value& v) { s.*F = clampInt(v.number, Lo, Hi); }

// An enum given by number: values outside 0..Last leave the field as it is.
template <typename E, E Settings::*F, int Last>
void readEnumNumber(Settings& s, const Value& v)
{
    // A number from outside the enum is ignored rather than clamped, so "aspect=9" keeps the
    // current shape.
    if (v.number >= 0 && v.number <= Last)
        s.*F = E(v.number);
}

// A choice given by name: unknown names leave the field as it is.
template <typename E, E Settings::*F, const auto& Names, int First>
void readEnumName(Settings& s, const Value& v)
{
    // First is the value of the first name. With -1, "card" at position 0 stores -1 and "none" at
    // position 6 stores 5.
    const int i = indexOf(Names, v.text);
    if (i >= 0)
        s.*F = E(i + First);
}

// Keeps retired keys in the table so that older files do not log them as unknown settings.
void ignore(Settings&, const Value&) {}

// Keys are matched by their whole name. Lines are applied as they come, so with a repeated key, or
// two keys that write one field, the later line wins. A setting that should survive a restart
// needs an entry here and a matching put in fileText.
const Key kKeys[] = {
    {"disc_path", readString<&Settings::disc_path>},
    {"disc2_path", readString<&Settings::disc2_path>},
    {"launcher", readBool<&Settings::launcher>},
    {"fullscreen", readBool<&Settings::fullscreen>},
    {"resolution", readEnumNumber<Resolution, &Settings::resolution, 4>},
    {"msaa", [](Settings& s, const Value& v) { s.msaa = v.number >= 4 ? 4 : 1; }},
    {"anisotropy",
     [](Settings& s, const Value& v) {
         // Rounds down to a supported level: 12 becomes 8, 3 becomes 2, and 0 or less becomes 1.
         const int n = v.number;
         s.anisotropy = n >= 16 ? 16 : n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1;
     }},
    {"aspect", readEnumNumber<Aspect, &Settings::aspect, 6>},
    {"fps",
     [](Settings& s, const Value& v) {
         // Other rates are ignored and leave the current one in place.
         if (v.number == 60 || v.number == 90 || v.number == 120 || v.number == 144)
             s.fps = v.number;
     }},
    {"show_fps", readBool<&Settings::show_fps>},
    {"ubershaders", readBool<&Settings::ubershaders>},
    {"precompile_shaders", readBool<&Settings::precompile_shaders>},
    {"full_cpu_speed", readBool<&Settings::full_cpu_speed>},
    {"hud_edges", readBool<&Settings::hud_edges>},
    {"no_letterbox", readBool<&Settings::no_letterbox>},
    {"crawl_shade", readBool<&Settings::crawl_shade>},
    {"threnn_card", readEnumName<int, &Settings::threnn_card, kThrennCardNames, -1>},
    {"threnn_saves", readEnumName<int, &Settings::threnn_saves, kThrennSavesNames, -1>},
    {"button_layout", [](Settings& s, const Value& v) { s.button_layout = v.text == "gamecube"; }},
    {"keyboard_layout",
     [](Settings& s, const Value& v) {
         // An unknown name selects cc_b here, instead of keeping the current value as readEnumName
         // does.
         s.keyboard_layout = v.text == "gamecube" ? 2 : v.text == "cc_a" ? 1 : 0;
     }},
    {"mouse_speed", readClamped<&Settings::mouse_speed, 25, 400>},
    {"lower_weapon",
     [](Settings& s, const Value& v) {
         // An unknown name counts as "l3" (1), so it does not switch the feature off.
         const int i = indexOf(kLowerWeaponNames, v.text);
         s.lower_weapon = i == 0 || i == 2 || i == 3 ? i : 1;
     }},
    {"tile_menus", readBool<&Settings::tile_menus>},
    {"game_dither", readBool<&Settings::game_dither>},
    {"crt_gamma", readClamped<&Settings::crt_gamma, 0, 200>},
    {"volume", readClamped<&Settings::volume, 0, 100>},
    {"background_audio", readBool<&Settings::background_audio>},
    {"check_updates", readBool<&Settings::check_updates>},
    {"start_disc", [](Settings& s, const Value& v) { s.start_disc = v.number == 2 ? 2 : 1; }},
    {"discord_presence", readBool<&Settings::discord_presence>},
    {"speakers", readEnumName<Speakers, &Settings::speakers, kSpeakersNames, 0>},
    {"skip_logos", readBool<&Settings::skip_logos>},
    {"fast_disc", readBool<&Settings::fast_disc>},
    {"invincible", readBool<&Settings::invincible>},
    {"pass_torture", readBool<&Settings::pass_torture>},
    {"infinite_ammo", readBool<&Settings::infinite_ammo>},
    {"infinite_o2", readBool<&Settings::infinite_o2>},
    {"infinite_grip", readBool<&Settings::infinite_grip>},
    {"no_reload", readBool<&Settings::no_reload>},
    {"stealth_suit", readBool<&Settings::stealth_suit>},
    {"bandana", readBool<&Settings::bandana>},
    {"cheat_items",
     [](Settings& s, const Value& v) { s.cheat_items = parseNames(v.text, rt::cheats::kItems); }},
    {"cheat_weapons",
     [](Settings& s, const Value& v) {
         // The field holds 32 bits, so the weapon table can use only the first 32 rows.
         s.cheat_weapons = u32(parseNames(v.text, rt::cheats::kWeapons));
     }},
    {"pal_key", readEnumName<int, &Settings::pal_key, rt::cheats::kPalKeyNames, -1>},
    {"max_grip", readBool<&Settings::max_grip>},
    {"radar_alert", readBool<&Settings::radar_alert>},
    {"rank_low_time", readBool<&Settings::rank_low_time>},
    {"rank_no_saves", readBool<&Settings::rank_no_saves>},
    {"rank_no_continues", readBool<&Settings::rank_no_continues>},
    {"rank_999_kills", readBool<&Settings::rank_999_kills>},
    {"rank_no_rations", readBool<&Settings::rank_no_rations>},
    {"custom_textures", readBool<&Settings::custom_textures>},
    {"prefetch_textures", readBool<&Settings::prefetch_textures>},
    {"textures_folder", readString<&Settings::textures_folder>},
    {"mods_off", readString<&Settings::mods_off>},
    {"button_prompts", readEnumName<ButtonPrompts, &Settings::button_prompts, kButtonPromptsNames, 0>},
    {"stick_deadzone", readClamped<&Settings::stick_deadzone, 0, 50>},
    {"stick_sensitivity", readClamped<&Settings::stick_sensitivity, 25, 200>},
    {"cstick_deadzone", readClamped<&Settings::cstick_deadzone, 0, 50>},
    {"cstick_sensitivity", readClamped<&Settings::cstick_sensitivity, 25, 200>},
    {"stick_curve", readEnumName<StickCurve, &Settings::stick_curve, kStickCurveNames, 0>},
    {"invert_y", readBool<&Settings::invert_y>},
    {"diagonal_run", readBool<&Settings::diagonal_run>},
    {"gyro", readEnumNumber<GyroMode, &Settings::gyro, 4>},
    {"gyro_button", readString<&Settings::gyro_button>},
    {"gyro_speed_x", readClamped<&Settings::gyro_speed_x, 10, 400>},
    {"gyro_speed_y", readClamped<&Settings::gyro_speed_y, 10, 400>},
    {"gyro_invert_y", readBool<&Settings::gyro_invert_y>},
    {"touch_controls", readBool<&Settings::touch_controls>},
    {"touch_size", readClamped<&Settings::touch_size, 60, 160>},
    {"touch_opacity", readClamped<&Settings::touch_opacity, 20, 100>},
    {"touch_layout", readString<&Settings::touch_layout>},
    {"achievements", readBool<&Settings::achievements>},
    {"ra_user", readString<&Settings::ra_user>},
    {"ra_token", readString<&Settings::ra_token>},
    {"ra_notifications", readBool<&Settings::ra_notifications>},
    {"ra_encore", readBool<&Settings::ra_encore>},
    {"state_slot", readClamped<&Settings::state_slot, 1, 8>},
    // Read but never written: older files and hand edits.
    {"controller_port", readClamped<&Settings::controller_port, 1, 4>},
    {"color_correction", [](Settings& s, const Value& v) { s.crt_gamma = isTrue(v.text) ? 100 : 0; }},
    {"xbox_buttons",
     [](Settings& s, const Value& v) {
         // Writes the same field as button_prompts, so whichever of the two lines comes later
         // decides.
         s.button_prompts = isTrue(v.text) ? ButtonPrompts::Auto : ButtonPrompts::GameCube;
     }},
    {"skip_cutscenes", ignore},
    {"bumper_clicks", ignore},
};

// "hotkey_<action>_pad" / "hotkey_<action>_keys"; false when it is neither.
bool readHotkey(Settings& s, std::string_view key, std::string_view value)
{
    for (int i = 0; i < kHotkeyCount; ++i) {
        // For "save_state" the two keys are hotkey_save_state_pad and hotkey_save_state_keys;
        // fileText builds the same names.
        const std::string stem = std::string("hotkey_") + kHotkeyNames[i];
        if (key == stem + "_pad") {
            // An empty value is stored too and replaces the default combination.
            s.hotkeyPad[i] = std::string(value);
            return true;
        }
        if (key == stem + "_keys") {
            s.hotkeyKeys[i] = std::string(value);
            return true;
        }
    }
    return false;
}

// The first line of a DMI identity file, trailing blanks dropped; empty when
// it cannot be read.
std::string dmiField(const char* name)
{
    const std::string path = std::string("/sys/devices/virtual/dmi/id/") + name;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return {};
    // Holds 63 characters of the line; anything longer is cut, which is ample for the short names
    // compared below.
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got)
        return {};
    std::string field = line;
    while (!field.empty() && std::strchr(" \t\r\n", field.back()))
        field.pop_back();
    return field;
}

bool onSteamDeck()
{
    // The environment variable is tried first, which spares reading the identity files when it is
    // set.
    const char* deck = std::getenv("SteamDeck");
    if (deck && std::strcmp(deck, "1") == 0)
        return true;
    if (dmiField("sys_vendor") != "Valve")
        return false;
    const std::string product = dmiField("product_name");
    // The product names of the LCD and the OLED model.
    return product == "Jupiter" || product == "Galileo";
}

void readFile(FILE* f)
{
    // A line longer than the buffer arrives in pieces, each read as a line.
    char line[4096];
    while (std::fgets(line, sizeof line, f))
        parseLine(line);
}

// Collects the file's text in memory, so nothing reaches the disk until the whole text exists.
struct Writer {
    std::string text;

    void comment(const char* line)
    {
        text += line;
        text += '\n';
    }
    // Values are written without quotes or escapes, matching parseLine, which takes everything
    // after the first '=' and trims the ends.
    void put(const char* key, std::string_view value)
    {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    // Without this a C string would take the bool overload.
    void put(const char* key, const char* value) { put(key, std::string_view(value)); }
    void put(const char* key, int value) { put(key, std::to_string(value)); }
    void put(const char* key, bool value) { put(key, value ? "1" : "0"); }
};

// The attribute lets the compiler check the arguments against the format string, which matters for
// the long list in summary().
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // Text beyond 4095 characters is cut off, not written past the buffer.
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

template <size_t N>
std::string keyList(const rt::cheats::Give (&rows)[N])
{
    // Builds a mask of all N rows: five rows give 32 - 1 = 31. Shifting by 64 is undefined, so a
    // full table starts from 0, and 0 - 1 wraps to all bits set.
    return namesOf((N < 64 ? (u64(1) << N) : 0) - 1, rows);
}

// The pointer may belong to the argument, so the string has to outlive the use of the result.
const char* orDash(const std::string& s) { return s.empty() ? "-" : s.c_str(); }

// Writes the whole text to a sibling ".tmp" and renames it over the file, so
// a failed or interrupted save leaves the previous file whole.
bool writeFileReplacing(const std::string& path, const std::string& text)
{
    // The temporary file sits in the same folder, because a rename replaces a file in one step
    // only within one file system.
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to open counts only for a newly created file. A temporary file left by an
    // interrupted save keeps its old mode, so it is set again before the account token is written.
    bool ok = ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        // write may take only part of the text, so the loop goes on from what was done. An
        // interrupted call is repeated; any other error, or no progress, ends the save.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    // The data must reach the disk before the rename; otherwise a power cut could leave the real
    // name on an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released after a failure as
    // well, and an error from close also fails the save.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(tmp.c_str());
    return false;
}

}  // namespace

// Returns the live record, not a copy. Changes hold at once for every reader, but reach the file
// only through save().
Settings& get() { return s_settings; }

// Applies one line to the live record; the file and QX_SET both come through here, so they accept
// the same keys and values.
void parseLine(std::string_view line)
{
    line = trim(line);
    // Blank lines, comments in either style and section headings are skipped without a log entry.
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[')
        return;
    // Only the first '=' separates, so a value may contain more of them, as the control positions
    // of touch_layout do.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return;
    const std::string_view key = trim(line.substr(0, eq));
    // "speakers=5.1" arrives as the text "5.1" and the number 5; the reader picks the form it
    // needs.
    const Value value{trim(line.substr(eq + 1)), numberOf(trim(line.substr(eq + 1)))};
    for (const Key& k : kKeys) {
        if (key == k.name) {
            k.read(s_settings, value);
            return;
        }
    }
    if (readHotkey(s_settings, key, value.text))
        return;
    // The copy gives the log a terminated string. Only the key is logged, not its value.
    const std::string name(key);
    rt::logf("config", "unknown setting '%s'", name.c_str());
}

// Later steps win over earlier ones: built-in defaults, the changes for an automated run, the file
// or the Steam Deck's first-start values, then QX_SET.
void load()
{
    const bool automated = rt::mods::automatedRun();
    // Set before QX_SET is read, so a test can still turn either option back on.
    if (automated) {
        s_settings.fast_disc = false;
        s_settings.ubershaders = false;
    }
    const std::string note = rt::mods::userDirNote();
    if (!note.empty())
        rt::logf("config", "%s", note.c_str());

    // An automated run, or one without a user folder, leaves the path empty. The file is then
    // neither read here nor written by save(), so a test neither depends on the player's settings
    // nor changes them.
    s_path.clear();
    if (!automated) {
        const std::string dir = rt::mods::userDir();
        // The name is appended directly, so the folder must come with its trailing slash.
        if (!dir.empty())
            s_path = dir + "settings.ini";
    }

    if (!s_path.empty()) {
        // The 'e' closes the file in any program started from this one.
        if (FILE* f = std::fopen(s_path.c_str(), "re")) {
            readFile(f);
            std::fclose(f);
            rt::logf("config", "settings from %s", s_path.c_str());
        } else if (onSteamDeck()) {
            // Reached only when the file could not be opened, so a Deck owner's saved choices are
            // not overridden. The values stay in memory until the next save.
            s_settings.fullscreen = true;
            s_settings.aspect = Aspect::MatchWindow;
            s_settings.prefetch_textures = false;
            s_settings.ubershaders = false;
            rt::logf("config", "first start on a Steam Deck: fullscreen, aspect of the screen, no "
                               "texture prefetch, no ubershaders");
        }
    }

    // Several settings are separated by ';', as in "volume=50;gyro=1". They land in the same
    // record as the file's, so a later save in a normal run writes them to settings.ini.
    if (const char* overrides = std::getenv("QX_SET")) {
        std::string_view rest = overrides;
        for (;;) {
            const size_t cut = rest.find(';');
            parseLine(rest.substr(0, cut));
            if (cut == std::string_view::npos)
                break;
            rest.remove_prefix(cut + 1);
        }
    }
    rt::logf("config", "settings: %s", summary().c_str());
}

void save()
{
    // Logged before the path test, so changes in a run without a file still show in the log.
    rt::logf("config", "settings changed: %s", summary().c_str());
    if (s_path.empty())
        return;
    // A failure is only logged; the new values stay active for this run and the previous file is
    // kept.
    if (!writeFileReplacing(s_path, fileText(s_settings)))
        rt::logf("config", "cannot write %s", s_path.c_str());
}

// Builds the complete file from the record alone. Saving therefore drops unknown lines and
// comments a player added by hand, and each key written must have a reader in kKeys or readHotkey
// to come back. controller_port is deliberately absent: it is read but not stored.
std::string fileText(const Settings& s)
{
    Writer w;
    w.comment("# Quellbrook Recomp settings (also editable in game: F1 or the controller's Back/Select button)");
    w.comment("# your Quellbrook disc 1 image (chosen in the launcher); empty: one next to Quellbrook Recomp, else it asks");
    w.put("disc_path", s.disc_path);
    w.comment("# your disc 2 image (chosen in the launcher; any folder); empty: the one next to disc 1");
    w.put("disc2_path", s.disc2_path);
    w.comment("# the launcher (these settings before the game starts); 0: straight into the game");
    w.put("launcher", s.launcher);
    w.put("fullscreen", s.fullscreen);
    w.comment("# 0 window size, 1 480p, 2 960p, 3 1440p, 4 2160p (4K)");
    // Stored as a number because its reader, readEnumNumber, expects one; the display name would
    // read as whatever digits it starts with.
    w.put("resolution", int(s.resolution));
    w.comment("# multisample anti-aliasing: 1 off, 4 (4x); from the next start");
    w.put("msaa", s.msaa);
    w.comment("# anisotropic filtering forced on: 1 off (the game's own), 2, 4, 8, 16");
    w.put("anisotropy", s.anisotropy);
    w.comment("# 0 4:3, 1 16:9, 2 16:10, 3 21:9, 4 32:9, 6 48:9 (three screens), 5 match the window (at most 48:9)");
    w.put("aspect", int(s.aspect));
    w.put("fps", s.fps);
    w.put("show_fps", s.show_fps);
    w.comment("# a generic shader draws objects whose own shader is still compiling (no pop-in)");
    w.put("ubershaders", s.ubershaders);
    w.comment("# every shader this PC has seen compiled before the game starts (0: start at once, shaders compile in play)");
    w.put("precompile_shaders", s.precompile_shaders);
    w.comment("# SteamOS: the CPU at full speed while the game runs (the governor \"performance\")");
    w.put("full_cpu_speed", s.full_cpu_speed);
    w.put("hud_edges", s.hud_edges);
    w.comment("# cutscenes and event cameras without the black bars above and below (1)");
    w.put("no_letterbox", s.no_letterbox);
    w.comment("# the dark ring of the crawl view (first person in a duct or under a wall); 0: left out");
    w.put("crawl_shade", s.crawl_shade);
    w.comment("# what Seer Threnn finds on the memory card: card (as it is), skirmarch, tidewalker, galesail, umbraltome, all, none");
    // Written through the name function, whose clamping ensures that the result is a name the
    // reader knows.
    w.put("threnn_card", thrennCardName(s.threnn_card));
    w.comment("# the saves he counts: game (as played), few (8 or fewer), many (more than 8)");
    w.put("threnn_saves", thrennSavesName(s.threnn_saves));
    w.comment("# a controller's buttons: vtr2 (as in Vantorr 2, Corvane Collection) or gamecube (as bound)");
    w.put("button_layout", buttonLayoutName(s.button_layout));
    w.comment("# the keyboard and mouse: cc_b / cc_a (Vantorr 2 Corvane Collection's layout B / A) or gamecube (as bound)");
    w.put("keyboard_layout", keyboardLayoutName(s.keyboard_layout));
    w.comment("# first-person mouse look speed, percent");
    w.put("mouse_speed", s.mouse_speed);
    w.comment("# a drawn weapon put down without firing by a stick click (the Corvane Collection's L3): off, l3, r3, both");
    w.put("lower_weapon", lowerWeaponName(s.lower_weapon));
    w.put("tile_menus", s.tile_menus);
    w.comment("# the game's own dither pattern (made for 640x480: a grid at higher resolutions)");
    w.put("game_dither", s.game_dither);
    w.comment("# CRT gamma correction, percent: gamma and colors closer to a CRT TV's; 100 the full filter, 0 off, up to 200");
    w.put("crt_gamma", s.crt_gamma);
    w.comment("# master volume 0..100");
    w.put("volume", s.volume);
    w.put("background_audio", s.background_audio);
    w.comment("# ask GitHub for a newer release at start (the menu offers to install it)");
    w.put("check_updates", s.check_updates);
    w.comment("# the disc the game starts from: 1 or 2 (2 when its image is found)");
    w.put("start_disc", s.start_disc);
    w.comment("# Discord Rich Presence: your Discord profile shows where Dorran is (through the Discord app on this PC)");
    w.put("discord_presence", s.discord_presence);
    w.comment("# auto (the system's speaker setup), stereo (Pro Logic II matrix-encoded), 5.1 or 7.1");
    w.put("speakers", speakersName(s.speakers));
    w.comment("# start on the title screen (the logos and the intro movie skipped)");
    w.put("skip_logos", s.skip_logos);
    w.comment("# disc reads at SSD speed rather than the GameCube drive's 3 MB/s (shorter loading)");
    w.put("fast_disc", s.fast_disc);
    w.comment("# cheats: Dorran's life kept full, every weapon's ammo kept at its most, the O2 gauge kept full");
    w.put("invincible", s.invincible);
    w.comment("# Brannock's torture: Dorran's life kept full in cutscene and event stages too (he holds out)");
    w.put("pass_torture", s.pass_torture);
    w.put("infinite_ammo", s.infinite_ammo);
    w.put("infinite_o2", s.infinite_o2);
    w.comment("# grip time that does not run down, magazines that stay full, the stealth suit and the bandana given");
    w.put("infinite_grip", s.infinite_grip);
    w.put("no_reload", s.no_reload);
    w.put("stealth_suit", s.stealth_suit);
    w.put("bandana", s.bandana);
    w.comment("# Dolphin's codes for this game, built in: items and weapons given (comma-separated keys:");
    // Lists the valid keys straight from the table, so this help follows when rows are added. The
    // temporary strings live until the end of the statement, long enough for comment() to copy
    // them.
    w.comment(format("# items %s;", keyList(rt::cheats::kItems).c_str()).c_str());
    w.comment(format("# weapons %s)", keyList(rt::cheats::kWeapons).c_str()).c_str());
    w.put("cheat_items", namesOf(s.cheat_items, rt::cheats::kItems));
    w.put("cheat_weapons", namesOf(s.cheat_weapons, rt::cheats::kWeapons));
    w.comment("# the PAL key's form held: game (as the game has it), none, warm, cold or hot");
    w.put("pal_key", palKeyName(s.pal_key));
    w.comment("# the grip level at its most; the radar's map shown during alerts too");
    w.put("max_grip", s.max_grip);
    w.put("radar_alert", s.radar_alert);
    w.comment("# the end-of-game rank's figures: a low total time, no saves, no continues, 999 kills, no rations used");
    w.put("rank_low_time", s.rank_low_time);
    w.put("rank_no_saves", s.rank_no_saves);
    w.put("rank_no_continues", s.rank_no_continues);
    w.put("rank_999_kills", s.rank_999_kills);
    w.put("rank_no_rations", s.rank_no_rations);
    w.comment("# texture packs in the textures folder next to this file (Dolphin's format)");
    w.put("custom_textures", s.custom_textures);
    w.comment("# texture packs loaded into memory before the game starts (up to half the RAM)");
    w.put("prefetch_textures", s.prefetch_textures);
    w.comment("# another folder whose texture packs load too (the folder holding GKVEQ9, or GKVEQ9 itself); empty: none");
    w.put("textures_folder", s.textures_folder);
    w.comment("# file mods (the folders in the mods folder next to this file) switched off, | between names");
    w.put("mods_off", s.mods_off);
    w.comment("# on-screen button prompts: auto (PlayStation symbols for a PlayStation controller, else Xbox), xbox, playstation, gamecube");
    w.put("button_prompts", buttonPromptsName(s.button_prompts));
    w.comment("# controller sticks: a round deadzone in % of the travel (0-50, both sticks), the control stick's sensitivity in % (25-200)");
    w.put("stick_deadzone", s.stick_deadzone);
    w.put("stick_sensitivity", s.stick_sensitivity);
    w.comment("# the C-stick (the controller's right stick): deadzone 0..50, sensitivity 25..200");
    w.put("cstick_deadzone", s.cstick_deadzone);
    w.put("cstick_sensitivity", s.cstick_sensitivity);
    w.comment("# how turning follows the control stick: smooth, linear or gamecube (the game's own curve)");
    w.put("stick_curve", stickCurveName(s.stick_curve));
    w.comment("# first-person view: stick up looks down, down looks up (1)");
    w.put("invert_y", s.invert_y);
    w.comment("# a full push of the control stick runs at a diagonal too (0: walks there, as on a GameCube)");
    w.put("diagonal_run", s.diagonal_run);
    w.comment("# gyro aiming in first-person view: 0 off, 1 always, 2 while the button is held, 3 the button toggles it, 4 off while held");
    w.put("gyro", int(s.gyro));
    w.comment("# SDL gamepad button name: misc3 / misc4 the Steam Deck's left / right stick touch, paddle1-4 R4 L4 R5 L5");
    w.put("gyro_button", s.gyro_button);
    // The two numbers repeat the limits of gyro_speed_x and gyro_speed_y in kKeys and have to
    // change with them.
    w.comment(format("# percent (%d-%d): turning (left / right) and pitch (up / down)", 10, 400).c_str());
    w.put("gyro_speed_x", s.gyro_speed_x);
    w.put("gyro_speed_y", s.gyro_speed_y);
    w.put("gyro_invert_y", s.gyro_invert_y);
    w.comment("# on-screen touch controls (phones, tablets): shown after a touch; size percent (60-160), opacity percent (20-100)");
    w.put("touch_controls", s.touch_controls);
    w.put("touch_size", s.touch_size);
    w.put("touch_opacity", s.touch_opacity);
    w.comment("# where each control was moved (Arrange controls): <control>=<x>,<y>,<scale>[,hidden], ';' between; empty: the default");
    w.put("touch_layout", s.touch_layout);
    w.comment("# RetroAchievements (softcore): the account and its login token (not the password)");
    w.put("achievements", s.achievements);
    w.put("ra_user", s.ra_user);
    // The token is stored as plain text, which is why the file is readable by its owner only.
    // summary() leaves it out, so it does not end up in the log.
    w.put("ra_token", s.ra_token);
    w.put("ra_notifications", s.ra_notifications);
    w.put("ra_encore", s.ra_encore);
    w.comment("# save states: the slot (1-8) and the hotkeys, buttons or keys held together (SDL names, \" + \" between)");
    w.put("state_slot", s.state_slot);
    for (int i = 0; i < kHotkeyCount; ++i) {
        // These names must match the ones readHotkey builds; the same table of actions supplies
        // both.
        w.put(format("hotkey_%s_pad", kHotkeyNames[i]).c_str(), s.hotkeyPad[i]);
        w.put(format("hotkey_%s_keys", kHotkeyNames[i]).c_str(), s.hotkeyKeys[i]);
    }
    return w.text;
}

std::string summary()
{
    // Describes the live record, unlike fileText, which works on the record it is given.
    const Settings& s = s_settings;
    // The arguments follow the order of the names in the format. The compiler checks their types
    // but would not notice two swapped numbers, so a new field has to go into the same place in
    // both lists.
    std::string line = format(
        "disc_path=%s disc2_path=%s launcher=%d check_updates=%d discord_presence=%d fullscreen=%d "
        "resolution=%s msaa=%d anisotropy=%d aspect=%s fps=%d ubershaders=%d precompile_shaders=%d "
        "full_cpu_speed=%d hud_edges=%d tile_menus=%d game_dither=%d crt_gamma=%d show_fps=%d "
        "volume=%d background_audio=%d speakers=%s no_letterbox=%d crawl_shade=%d start_disc=%d "
        "controller_port=%d threnn_card=%s threnn_saves=%s skip_logos=%d fast_disc=%d "
        "invincible=%d pass_torture=%d infinite_ammo=%d infinite_o2=%d infinite_grip=%d "
        "no_reload=%d stealth_suit=%d bandana=%d custom_textures=%d prefetch_textures=%d "
        "textures_folder=%s button_layout=%s keyboard_layout=%s lower_weapon=%s mouse_speed=%d "
        "button_prompts=%s stick_deadzone=%d stick_sensitivity=%d stick_curve=%s "
        "cstick_deadzone=%d cstick_sensitivity=%d invert_y=%d diagonal_run=%d gyro=%s "
        "gyro_button=%s gyro_speed=%d/%d gyro_invert_y=%d touch_controls=%d touch_size=%d "
        "touch_opacity=%d touch_layout=%s state_slot=%d achievements=%d ra_user=%s "
        "ra_notifications=%d ra_encore=%d",
        orDash(s.disc_path), orDash(s.disc2_path), s.launcher, s.check_updates, s.discord_presence,
        s.fullscreen, resolutionName(s.resolution), s.msaa, s.anisotropy, aspectName(s.aspect),
        s.fps, s.ubershaders, s.precompile_shaders, s.full_cpu_speed, s.hud_edges, s.tile_menus,
        s.game_dither, s.crt_gamma, s.show_fps, s.volume, s.background_audio,
        speakersName(s.speakers), s.no_letterbox, s.crawl_shade, s.start_disc, s.controller_port,
        thrennCardName(s.threnn_card), thrennSavesName(s.threnn_saves), s.skip_logos, s.fast_disc,
        s.invincible, s.pass_torture, s.infinite_ammo, s.infinite_o2, s.infinite_grip,
        s.no_reload, s.stealth_suit, s.bandana, s.custom_textures, s.prefetch_textures,
        orDash(s.textures_folder), buttonLayoutName(s.button_layout),
        keyboardLayoutName(s.keyboard_layout), lowerWeaponName(s.lower_weapon), s.mouse_speed,
        buttonPromptsName(s.button_prompts), s.stick_deadzone, s.stick_sensitivity,
        stickCurveName(s.stick_curve), s.cstick_deadzone, s.cstick_sensitivity, s.invert_y,
        s.diagonal_run, gyroModeName(s.gyro), orDash(s.gyro_button), s.gyro_speed_x,
        s.gyro_speed_y, s.gyro_invert_y, s.touch_controls, s.touch_size, s.touch_opacity,
        s.touch_layout.empty() ? "default" : "arranged", s.state_slot, s.achievements,
        orDash(s.ra_user), s.ra_notifications, s.ra_encore);
    // Kept in named strings because orDash returns a pointer into them.
    const std::string items = namesOf(s.cheat_items, rt::cheats::kItems);
    const std::string weapons = namesOf(s.cheat_weapons, rt::cheats::kWeapons);
    line += " cheat_items=";
    line += orDash(items);
    line += " cheat_weapons=";
    line += orDash(weapons);
    char tail[256];
    // Appended separately, after the cheat lists, so these fields are not lost if long paths fill
    // the buffer of format().
    std::snprintf(tail, sizeof tail,
                  " pal_key=%s max_grip=%d radar_alert=%d rank_low_time=%d rank_no_saves=%d "
                  "rank_no_continues=%d rank_999_kills=%d rank_no_rations=%d",
                  palKeyName(s.pal_key), s.max_grip, s.radar_alert, s.rank_low_time,
                  s.rank_no_saves, s.rank_no_continues, s.rank_999_kills, s.rank_no_rations);
    line += tail;
    line += " mods_off=";
    line += orDash(s.mods_off);
    return line;
}

const char* hotkeyDefault(int action, bool pad)
{
    // A fresh record, apart from the live one, supplies the built-in combinations whatever the
    // player has chosen. Being static, it keeps the returned pointers valid.
    static const Settings s_defaults;
    // An action outside the table gives an empty text rather than an access past the arrays.
    if (action < 0 || action >= kHotkeyCount)
        return "";
    return pad ? s_defaults.hotkeyPad[action].c_str() : s_defaults.hotkeyKeys[action].c_str();
}

// The factor is relative to 480 lines: 1440p is 1440 / 480 = 3. A result of 0 means there is no
// fixed factor and the caller has to go by the window.
float resolutionScale(Resolution r)
{
    switch (r) {
    case Resolution::Native480p: return 1.0f;
    case Resolution::Double960p: return 2.0f;
    case Resolution::Triple1440p: return 3.0f;
    case Resolution::Uhd2160p: return 4.5f;  // 2160 / 480, not 4
    default: return 0.0f;                    // window size
    }
}

// Width divided by height. MatchWindow returns -1 as a marker, which a caller must test for before
// calculating with it.
float aspectValue(Aspect a)
{
    switch (a) {
    case Aspect::Wide16x9: return 16.0f / 9.0f;
    case Aspect::Wide16x10: return 1.6f;
    // About 2.37, slightly wider than a literal 21 / 9, which would be 2.33.
    case Aspect::Ultrawide21x9: return 64.0f / 27.0f;
    case Aspect::SuperUltrawide32x9: return 32.0f / 9.0f;
    case Aspect::MatchWindow: return -1.0f;
    case Aspect::TripleScreen48x9: return 16.0f / 3.0f;
    // Covers the original shape and any number outside the enum.
    default: return 4.0f / 3.0f;
    }
}

const char* resolutionName(Resolution r)
{
    const int i = int(r);
    // For display and the log only, so a number outside the table shows as "?" instead of passing
    // for a real choice.
    return i >= 0 && i < int(std::size(kResolutionNames)) ? kResolutionNames[i] : "?";
}

const char* aspectName(Aspect a)
{
    const int i = int(a);
    return i >= 0 && i < int(std::size(kAspectNames)) ? kAspectNames[i] : "?";
}

const char* gyroModeName(GyroMode g)
{
    const int i = int(g);
    return i >= 0 && i < int(std::size(kGyroModeNames)) ? kGyroModeNames[i] : "?";
}

const char* speakersName(Speakers s)
{
    const int i = int(s);
    // This result goes into settings.ini, so an invalid number becomes "auto", which the reader
    // accepts; a "?" would not be read back.
    return kSpeakersNames[i >= 1 && i <= 3 ? i : 0];
}

const char* buttonPromptsName(ButtonPrompts b)
{
    const int i = int(b);
    return kButtonPromptsNames[i >= 1 && i <= 3 ? i : 0];
}

const char* stickCurveName(StickCurve c)
{
    const int i = int(c);
    // An unknown curve is named "smooth", the first entry.
    return kStickCurveNames[i == 1 || i == 2 ? i : 0];
}

const char* keyboardLayoutName(int layout)
{
    // Falls back to cc_b, the same choice the reader makes for an unknown name.
    return kKeyboardLayoutNames[layout == 1 || layout == 2 ? layout : 0];
}

// Out-of-range numbers go to the nearer end: -1 gives "off" and 5 gives "both".
const char* lowerWeaponName(int choice) { return kLowerWeaponNames[clampInt(choice, 0, 3)]; }

}  // namespace rt::settings
