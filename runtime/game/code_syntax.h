// The two line syntaxes the cheat codes share (the word pairs of Gecko and
// Action Replay codes, and the patch line) and the verdict on each code read:
// can it run here, and does it change the game's own code.
#pragma once

#include <string>
#include <vector>

#include "runtime/game/codes.h"

namespace rt::mods {

struct WordPair {
    u32 first;   // address and type
    u32 second;  // value
};

struct Patch {
    u32 address = 0;
    u32 width = 0;  // 1, 2 or 4 bytes; 0 when the type is unknown
    u32 value = 0;
    u32 expected = 0;
    bool hasExpected = false;
};

std::string trim(const std::string& s);

// Every line as 16 hex digits once white space is removed; at the first line
// that is not, ok is false and the pairs read so far are returned.
std::vector<WordPair> pairs(const Code& code, bool& ok);

// "address:byte|word|dword:value[:expected]", hex with an optional 0x.
bool parsePatch(const std::string& line, Patch& patch);

// The game's code: the exception vectors, the boot program's and the module's
// code; an uncached address counts as its cached one.
bool inGuestCode(u32 addr);

std::string changesCodeNote(u32 addr);

// Sets runnable and reason from the code's lines alone.
void classifyCode(Code& code);

}  // namespace rt::mods
