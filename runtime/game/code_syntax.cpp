// Code line syntax and the classification of codes.
#include "runtime/game/code_syntax.h"

#include <cctype>
#include <cstdio>

#include "runtime/hex.h"

namespace rt::mods {
namespace {

// The cast is needed because std::isspace is undefined for negative values, and a plain char above
// 0x7F may be negative.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A whole field as a hex number with an optional "0x"; false when it is
// empty, has any other character or does not fit 32 bits.
bool readHex(const std::string& field, u32& out)
{
    std::string s = trim(field);
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = s.substr(2);
    // Checked after the prefix is gone, so a bare "0x" fails just as an empty field does.
    if (s.empty())
        return false;
    u64 v = 0;
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        v = v << 4 | u64(d);
        // Tested after each digit, so the 64-bit v never grows past 36 bits and cannot wrap.
        // Leading zeros do no harm: "0000000001" reads as 1, while "100000000" fails on its ninth
        // digit.
        if (v > 0xFFFFFFFFu)
            return false;
    }
    out = u32(v);
    return true;
}

constexpr u32 kBootBase = 0x80000000;

// Gecko types classification accepts; 0 is kept for the terminator row.
bool geckoKnown(u32 type)
{
    // classifyGecko clears the lowest bit of the type before asking, so only even values are
    // listed.
    switch (type) {
    case 0x00: case 0x02: case 0x04: case 0x06: case 0x08:
    case 0x20: case 0x22: case 0x24: case 0x26: case 0x28: case 0x2A: case 0x2C: case 0x2E:
    case 0x40: case 0x42: case 0x44: case 0x48: case 0x4A: case 0x4C:
    case 0x60: case 0x62: case 0x64: case 0x66: case 0x68:
    case 0x80: case 0x82: case 0x84: case 0x86: case 0x88:
    case 0xC0: case 0xC2: case 0xC6: case 0xCE: case 0xDE: case 0xE0: case 0xE2: case 0xF0:
        return true;
    default:
        return false;
    }
}

std::string unsupportedGecko(u32 firstWord)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "It uses Gecko code type %02X, which Quellbrook Recomp does not support.",
                  firstWord >> 24);
    return buf;
}

void classifyPatch(Code& code)
{
    // Reading goes on after the first note, because an unreadable line further down must still
    // turn the code off and replace the reason. A note by itself leaves runnable true.
    for (const std::string& line : code.lines) {
        Patch p;
        if (!parsePatch(line, p)) {
            code.runnable = false;
            code.reason = "Unreadable patch line: " + line;
            return;
        }
        if (code.reason.empty() && inGuestCode(p.address))
            code.reason = changesCodeNote(p.address);
    }
}

void classifyActionReplay(Code& code, const std::vector<WordPair>& words)
{
    std::string note;
    for (size_t i = 0; i < words.size(); ++i) {
        const auto [f, v] = words[i];
        if (f == 0) {
            const u32 top = v >> 29;
            // The top three bits of v select the zero code. Values 0x60000000 to 0x7FFFFFFF (top
            // is 3) and those above 0x9FFFFFFF are turned down; the rest pass.
            if (v > 0x9FFFFFFFu || top == 3) {
                code.runnable = false;
                code.reason = "It uses an Action Replay zero code Quellbrook Recomp does not support.";
                return;
            }
            if (top == 4)
                ++i;  // its parameter line
            continue;
        }
        // Bits 27 to 29 must be clear for the line to count as a write to its own address.
        // 0x04003100 gives offset 0x3100, so the note names 0x80003100. The two ranges are those
        // of inGuestCode less kBootBase; its third range lies below kBootBase and cannot be
        // reached from here.
        if (f <= 0xBFFFFFFFu && ((f >> 27) & 7) == 0) {
            const u32 offset = f & 0x1FFFFFF;
            const bool code1 = offset >= 0x100 && offset <= 0x17FF;
            const bool code2 = offset >= 0x3100 && offset <= 0x6223F;
            if ((code1 || code2) && note.empty())
                note = changesCodeNote(kBootBase + offset);
        }
    }
    code.reason = note;
}

void classifyGecko(Code& code, const std::vector<WordPair>& words)
{
    // ba follows the base address as far as the lines alone can tell, and baKnown drops when they
    // cannot. note stays local until the end, so an unsupported type further down discards it.
    u32 ba = kBootBase;
    bool baKnown = true;
    std::string note;
    u64 i = 0;
    while (i < words.size()) {
        const auto [f, v] = words[size_t(i)];
        // The lowest bit of the top byte belongs to the 25-bit address offset: 0x05003100 is type
        // 0x04 with offset 0x1003100. Below 0x40000000 bit 0x10 is dropped as well, which makes
        // 0x14003100 type 0x04 too; the write case tests that bit separately.
        u32 type = (f >> 24) & 0xFE;
        if (f < 0x40000000u)
            type &= ~0x10u;
        if (type > 0xF0 || !geckoKnown(type)) {
            code.runnable = false;
            code.reason = unsupportedGecko(f);
            return;
        }
        switch (type) {
        case 0x00: case 0x02: case 0x04: case 0x06: case 0x08:
            // With bit 28 set the address does not start from ba, and an unknown ba gives no
            // address to check, so neither case leaves a note.
            if ((f & 0x10000000u) == 0 && baKnown) {
                const u32 addr = (f & 0x1FFFFFF) + ba;
                if (inGuestCode(addr) && note.empty())
                    note = changesCodeNote(addr);
            }
            break;
        case 0x40:
            baKnown = false;
            break;
        case 0x42:
            if ((f & 0x000FF000u) != 0)
                baKnown = false;
            else
                ba = ((f >> 20) & 0xF) == 1 ? v + ba : v;
            break;
        case 0xC0:
            if (note.empty())
                note = "It runs PowerPC code of its own every frame (in Quellbrook Recomp's interpreter).";
            break;
        case 0xC2: case 0xC6:
            if (note.empty())
                note = changesCodeNote((f & 0x1FFFFFF) + (baKnown ? ba : kBootBase));
            break;
        case 0xE0:
            // The upper half of v becomes the new ba: 0x80008000 makes it 0x80000000, known again.
            // With a smaller v, ba stays as it was.
            if (v >= 0x10000) {
                ba = v & 0xFFFF0000u;
                baKnown = true;
            }
            break;
        default:
            break;
        }
        // Data lines must be stepped over, or they would be read as codes. Type 0x06 carries v
        // bytes, 8 to a line, rounded up: v = 9 advances by 1 + 2 = 3. The sums are in u64 because
        // 1 + 0xFFFFFFFF is 0 in 32 bits, and the loop would never end.
        if (type == 0x06)
            i += 1 + (u64(v) + 7) / 8;
        else if (type == 0x08)
            i += 2;
        else if (type == 0xC0 || type == 0xC2)
            i += 1 + u64(v);
        else
            i += 1;
    }
    code.reason = note;
}

}  // namespace

std::string trim(const std::string& s)
{
    size_t end = s.size();
    // The end is cut first and then bounds the search for the beginning, so a string of blanks
    // gives an empty one.
    while (end > 0 && isBlank(s[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && isBlank(s[begin]))
        ++begin;
    return s.substr(begin, end - begin);
}

std::vector<WordPair> pairs(const Code& code, bool& ok)
{
    ok = true;
    std::vector<WordPair> out;
    out.reserve(code.lines.size());
    for (const std::string& line : code.lines) {
        u32 words[2] = {0, 0};
        int digits = 0;
        for (char c : line) {
            if (isBlank(c))
                continue;
            const int d = hexDigit(c);
            // Testing for 16 digits before storing keeps digits / 8 at 0 or 1, so a seventeenth
            // digit cannot write past words.
            if (d < 0 || digits == 16) {
                ok = false;
                return out;
            }
            // Words are split by digit count, not by the gap: "0400 3100 00000001" gives
            // 0x04003100 and 1.
            words[digits / 8] = words[digits / 8] << 4 | u32(d);
            ++digits;
        }
        if (digits != 16) {
            ok = false;
            return out;
        }
        out.push_back({words[0], words[1]});
    }
    return out;
}

bool parsePatch(const std::string& line, Patch& patch)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // Empty fields are kept, so "80003100:dword:1:" has four and is refused for its empty last one
    // instead of passing as a patch of three.
    for (;;) {
        const size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (fields.size() != 3 && fields.size() != 4)
        return false;

    std::string type = trim(fields[1]);
    for (char& c : type)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    patch.width = type == "byte" ? 1 : type == "word" ? 2 : type == "dword" ? 4 : 0;
    if (patch.width == 0)
        return false;
    // patch may be partly filled when this fails, so a caller can use it only after a true result.
    if (!readHex(fields[0], patch.address) || !readHex(fields[2], patch.value))
        return false;
    patch.hasExpected = fields.size() == 4;
    patch.expected = 0;
    return !patch.hasExpected || readHex(fields[3], patch.expected);
}

bool inGuestCode(u32 addr)
{
    // 0xC0003100 is looked up as 0x80003100. The range ends below are inclusive, and
    // classifyActionReplay repeats the first two ranges as offsets, so they have to change
    // together.
    if (addr >= 0xC0000000u && addr <= 0xC17FFFFFu)
        addr -= 0x40000000u;
    return (addr >= 0x80000100u && addr <= 0x800017FFu) || (addr >= 0x80003100u && addr <= 0x8006223Fu) ||
           (addr >= 0x7F0080ECu && addr <= 0x7F45CA43u);
}

std::string changesCodeNote(u32 addr)
{
    char buf[192];
    std::snprintf(buf, sizeof buf,
                  "It changes the game's code at %08X: the functions it changes run in Quellbrook Recomp's "
                  "interpreter, which is slower than the recompiled code.",
                  addr);
    return buf;
}

void classifyCode(Code& code)
{
    // The old verdict goes first: classifyPatch fills reason only while it is empty, so a leftover
    // would hide the new note.
    code.runnable = true;
    code.reason.clear();
    if (code.lines.empty()) {
        code.runnable = false;
        code.reason = "The code has no lines.";
        return;
    }
    if (code.kind == kPatch) {
        classifyPatch(code);
        return;
    }
    bool ok = false;
    const std::vector<WordPair> words = pairs(code, ok);
    if (!ok) {
        code.runnable = false;
        code.reason = code.kind == kActionReplay
                          ? "Encrypted or unreadable Action Replay code (enter it decrypted, as Dolphin stores it)."
                          : "Unreadable code lines.";
        return;
    }
    if (code.kind == kActionReplay)
        classifyActionReplay(code, words);
    else
        classifyGecko(code, words);
}

}  // namespace rt::mods
