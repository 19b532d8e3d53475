// The three script parsers. Numbers are plain decimals; a text that is not
// one makes its entry malformed.
#include "runtime/input/scripts.h"

#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "runtime/log.h"

namespace rt::input {
namespace {

struct Name {
    const char* name;
    u32 bits;
};

// The button values equal the game's own bits in input_state.h. Trigger entries such as LT128
// carry a number and are matched apart from this table.
constexpr Name kInputNames[] = {
    {"LEFT", 0x0001},         {"RIGHT", 0x0002},         {"DOWN", 0x0004},          {"UP", 0x0008},
    {"Z", 0x0010},            {"R", 0x0020},             {"L", 0x0040},             {"A", 0x0100},
    {"B", 0x0200},            {"X", 0x0400},             {"Y", 0x0800},             {"START", 0x1000},
    {"SUP", kScriptStickUp},  {"SDOWN", kScriptStickDown}, {"SLEFT", kScriptStickLeft}, {"SRIGHT", kScriptStickRight},
    {"CUP", kScriptCUp},      {"CDOWN", kScriptCDown},   {"CLEFT", kScriptCLeft},   {"CRIGHT", kScriptCRight},
};

// These bits are those of the poll's physical set. "view" has none because it asks for a radio
// combination, which parsePadScript flags separately.
constexpr Name kPadNames[] = {
    {"south", 0x1}, {"east", 0x2}, {"west", 0x4}, {"north", 0x8}, {"start", 0x10},
    {"rb", 0x20},   {"view", 0},   {"pad", 0x40}, {"l3", 0x80},   {"r3", 0x100},
};

// Used when an entry has no '*' part.
constexpr u64 kDefaultFrames = 6;
constexpr double kDefaultSeconds = 0.2;

// The non-empty pieces between commas.
std::vector<std::string_view> entries(std::string_view text)
{
    // The pieces point into the caller's text and are valid only as long as it is; the parsers
    // keep numbers from them, not views.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        if (!piece.empty())
            out.push_back(piece);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

bool parseUnsigned(std::string_view text, u64& out)
{
    // The digit test comes first because strtoull would also take a sign or leading blanks and
    // would turn a text without digits into 0.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out = std::strtoull(std::string(text).c_str(), nullptr, 10);
    return true;
}

bool parseNumber(std::string_view text, double& out)
{
    // strtod needs a terminated string, which a view is not. Comparing its end with the end of the
    // copy refuses trailing text, so "1.5x" fails.
    const std::string copy(text);
    char* end = nullptr;
    out = std::strtod(copy.c_str(), &end);
    return !copy.empty() && end == copy.c_str() + copy.size();
}

// "start:name*length" split at the first ':' and the last '*'.
struct Pieces {
    std::string_view start, name, length;
    bool hasLength = false;
};

// For "120:A*30" the result is start "120", name "A" and length "30". The caller finds the colon
// because the parsers treat a missing one differently.
Pieces split(std::string_view entry, size_t colon)
{
    Pieces p;
    p.start = entry.substr(0, colon);
    p.name = entry.substr(colon + 1);
    const size_t star = p.name.rfind('*');
    if (star != std::string_view::npos) {
        p.length = p.name.substr(star + 1);
        p.name = p.name.substr(0, star);
        // Tells "A*" from "A": the first has a length that is empty and fails to parse, the second
        // takes the default.
        p.hasLength = true;
    }
    return p;
}

void reportMalformed(const char* script, size_t index, std::string_view entry, const char* what)
{
    // Entries are counted from one, leaving out empty pieces. The precision argument is needed
    // because the view is not terminated.
    logf("input", "%s: entry %zu ('%.*s') %s", script, index + 1, int(entry.size()), entry.data(), what);
}

}  // namespace

std::vector<ScriptEntry> parseInputScript(std::string_view text)
{
    std::vector<ScriptEntry> out;
    const std::vector<std::string_view> list = entries(text);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string_view entry = list[i];
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos) {
            reportMalformed("QX_INPUT", i, entry, "has no ':'; it and the rest are ignored");
            // Unlike a bad number, which costs one entry, a missing colon ends the whole script;
            // the entries before it are kept.
            break;
        }
        const Pieces p = split(entry, colon);
        ScriptEntry e;
        e.length = kDefaultFrames;
        if (!parseUnsigned(p.start, e.start) || (p.hasLength && !parseUnsigned(p.length, e.length))) {
            reportMalformed("QX_INPUT", i, entry, "is not frame:NAME[*frames]; ignored");
            continue;
        }
        for (const Name& n : kInputNames) {
            if (p.name == n.name)
                e.bits = n.bits;
        }
        // A digit must follow the two letters, so "LT" alone is no trigger entry.
        const bool trigger = p.name.size() >= 3 && (p.name.starts_with("LT") || p.name.starts_with("RT")) &&
                             std::isdigit(static_cast<unsigned char>(p.name[2]));
        if (trigger) {
            e.bits = p.name[0] == 'L' ? kScriptTriggerL : kScriptTriggerR;
            const u64 value = std::strtoull(std::string(p.name.substr(2)).c_str(), nullptr, 10);
            // Limited before narrowing: LT300 becomes 255, where a plain cast to 8 bits would give
            // 44.
            e.analog = u8(std::min<u64>(value, 255));
        }
        out.push_back(e);
    }
    return out;
}

std::vector<KeyEntry> parseKeyScript(std::string_view text)
{
    std::vector<KeyEntry> out;
    const std::vector<std::string_view> list = entries(text);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string_view entry = list[i];
        const size_t colon = entry.find(':');
        KeyEntry e;
        e.duration = kDefaultSeconds;
        Pieces p;
        // The checks run in order and stop at the first failure; split is reached only with a
        // valid colon position.
        bool ok = colon != std::string_view::npos;
        if (ok) {
            p = split(entry, colon);
            ok = parseNumber(p.start, e.start) && (!p.hasLength || parseNumber(p.length, e.duration)) &&
                 !p.name.empty();
        }
        if (!ok) {
            reportMalformed("QX_KEY_SCRIPT", i, entry, "is not seconds:key[*seconds]; ignored");
            continue;
        }
        if (p.name == "lmb") {
            e.key = kKeyLeftMouse;
        } else if (p.name == "rmb") {
            e.key = kKeyRightMouse;
        } else if (p.name == "mmb") {
            // "1:mx-12*0.5" moves the mouse by -12 in each frame for half a second, starting at
            // second 1. A bare "mx" falls through to the key names.
            e.key = kKeyMiddleMouse;
        } else if ((p.name.starts_with("mx") || p.name.starts_with("my")) && p.name.size() > 2) {
            double amount = 0;
            if (!parseNumber(p.name.substr(2), amount)) {
                reportMalformed("QX_KEY_SCRIPT", i, entry, "has no number after mx / my; ignored");
                continue;
            }
            e.key = p.name[1] == 'x' ? kKeyMouseX : kKeyMouseY;
            e.value = float(amount);
        } else {
            const std::string name(p.name);
            const SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
            // An unknown key name is logged and skipped, so code 0, which the keyboard side treats
            // as no key, does not enter the list.
            if (code == SDL_SCANCODE_UNKNOWN) {
                logf("input", "QX_KEY_SCRIPT: no key '%s'", name.c_str());
                continue;
            }
            e.key = int(code);
        }
        out.push_back(e);
    }
    return out;
}

std::vector<PadScriptEntry> parsePadScript(std::string_view text)
{
    std::vector<PadScriptEntry> out;
    for (const std::string_view entry : entries(text)) {
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos)
            continue;
        const Pieces p = split(entry, colon);
        PadScriptEntry e;
        e.duration = kDefaultSeconds;
        if (!parseNumber(p.start, e.start) || (p.hasLength && !parseNumber(p.length, e.duration)))
            continue;
        // A pointer rather than the bits tells an unknown name from "view", whose bits are 0.
        const Name* found = nullptr;
        for (const Name& n : kPadNames) {
            if (p.name == n.name)
                found = &n;
        }
        if (!found)
            continue;
        e.bits = found->bits;
        e.view = p.name == "view";
        out.push_back(e);
    }
    return out;
}

}  // namespace rt::input
