// Scripted input for automated runs and tests: game buttons by frame
// (QX_INPUT), keys and mouse by time (QX_KEY_SCRIPT) and controller buttons
// by time (QX_PAD_SCRIPT), parsed from their texts. A malformed entry is
// logged and left out; the rest of the script still counts.
#pragma once

#include <string_view>
#include <vector>

#include "runtime/types.h"

namespace rt::input {

// QX_INPUT bits beyond the game's buttons (which keep their own bits).
constexpr u32 kScriptStickUp = 0x10000;
constexpr u32 kScriptStickDown = 0x20000;
constexpr u32 kScriptStickLeft = 0x40000;
constexpr u32 kScriptStickRight = 0x80000;
constexpr u32 kScriptTriggerL = 0x100000;
constexpr u32 kScriptTriggerR = 0x200000;
constexpr u32 kScriptCUp = 0x400000;
constexpr u32 kScriptCDown = 0x800000;
constexpr u32 kScriptCLeft = 0x1000000;
constexpr u32 kScriptCRight = 0x2000000;

// "frame:NAME[*frames]": active in frames [start, start + length).
struct ScriptEntry {
    u64 start = 0;
    u64 length = 0;
    u32 bits = 0;
    u8 analog = 0;  // the trigger value of an LTn / RTn entry
};

// Entries separated by commas; parsing stops at the first entry without ':'.
std::vector<ScriptEntry> parseInputScript(std::string_view text);

// Keys of the key script besides SDL scancodes.
constexpr int kKeyLeftMouse = -1;
constexpr int kKeyRightMouse = -2;
constexpr int kKeyMiddleMouse = -3;
constexpr int kKeyMouseX = -4;
constexpr int kKeyMouseY = -5;

// "seconds:key[*seconds]": held in [start, start + duration).
struct KeyEntry {
    double start = 0;
    double duration = 0;
    int key = 0;
    float value = 0;  // mouse motion per frame for mx / my
};

std::vector<KeyEntry> parseKeyScript(std::string_view text);

// Physical buttons of the controller script, in the poll's physical set.
struct PadScriptEntry {
    double start = 0;
    double duration = 0;
    u32 bits = 0;
    bool view = false;  // "view": a radio combination instead of buttons
};

std::vector<PadScriptEntry> parsePadScript(std::string_view text);

}  // namespace rt::input
