// The word-pair and patch line syntaxes and the verdict classification gives
// each code: refusals, and the notes on codes that change the game's code.
#include <gtest/gtest.h>

#include "runtime/game/code_syntax.h"

using rt::mods::Code;

namespace {

// Sets just the fields classification starts from, leaving the rest at their defaults. In this
// file's tables kind 0 is Gecko, 1 is Action Replay and 2 is a patch.
Code code(int kind, std::vector<std::string> lines)
{
    Code c;
    c.kind = kind;
    c.name = "c";
    c.lines = std::move(lines);
    return c;
}

std::string changes(const char* address)
{
    return std::string("It changes the game's code at ") + address +
           ": the functions it changes run in Quellbrook Recomp's interpreter, which is slower than the recompiled "
           "code.";
}

const std::string kUnsupportedAr = "It uses an Action Replay zero code Quellbrook Recomp does not support.";
const std::string kRunsPpc = "It runs PowerPC code of its own every frame (in Quellbrook Recomp's interpreter).";

// The type is the first byte as the line spells it, so 1A000000 is reported as 1A.
std::string unsupportedGecko(const char* type)
{
    return std::string("It uses Gecko code type ") + type + ", which Quellbrook Recomp does not support.";
}

}  // namespace

TEST(CodeSyntax, WordPairsIgnoreBlanksAndStopAtTheFirstBadLine)
{
    // ok and pairs are checked separately because a failed parse still hands back the pairs read
    // before the bad line.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool ok;
        std::vector<std::pair<u32, u32>> pairs;
    };
    // A line needs sixteen hex digits once blanks are dropped; how they are grouped does not
    // matter. In the last row the first line gives a pair, the dash in the second ends the parse,
    // and the valid third line is not reached, so one pair comes back with ok false.
    const Case kCases[] = {
        {"two groups of eight", {"04001234 DEADbeef"}, true, {{0x04001234, 0xDEADBEEF}}},
        {"four groups of four", {"0400 1234\tDEAD BEEF"}, true, {{0x04001234, 0xDEADBEEF}}},
        {"no lines", {}, true, {}},
        {"fifteen digits", {"04001234 DEADBEE"}, false, {}},
        {"seventeen digits", {"04001234 DEADBEEF0"}, false, {}},
        {"another character", {"04001234 00000001", "04001234-DEADBEEF", "04001238 00000002"}, false,
         {{0x04001234, 1}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts false so that the rows expecting true pass only if pairs() sets it.
        bool ok = false;
        std::vector<std::pair<u32, u32>> got;
        for (const rt::mods::WordPair& w : rt::mods::pairs(code(0, c.lines), ok))
            got.emplace_back(w.first, w.second);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(got, c.pairs);
    }
}

TEST(CodeSyntax, PatchLines)
{
    struct Case {
        const char* line;
        bool ok;
        u32 address, width, value;
        bool hasExpected;
        u32 expected;
    };
    // The fields are address, width, value and an optional expected value. byte, word and dword
    // give widths 1, 2 and 4 in either case, and 0x may be left out. A trailing colon makes an
    // empty fourth field, which is refused rather than ignored, and 180001234 is refused because
    // nine digits do not fit in 32 bits.
    const Case kCases[] = {
        {"0x80001234:dword:0x12345678", true, 0x80001234, 4, 0x12345678, false, 0},
        {" 80001234 : WORD : beef ", true, 0x80001234, 2, 0xBEEF, false, 0},
        {"0x80001234:byte:0x1:0x2", true, 0x80001234, 1, 1, true, 2},
        {"0x80001234:qword:0x1", false, 0, 0, 0, false, 0},
        {"0x80001234:byte:0x1:0x2:0x3", false, 0, 1, 0, false, 0},
        {"0x80001234:byte", false, 0, 0, 0, false, 0},
        {"0x:byte:1", false, 0, 1, 0, false, 0},
        {"80001234:byte:1z", false, 0, 1, 0, false, 0},
        {"80001234:byte:1:", false, 0, 1, 0, false, 0},
        {"180001234:byte:1", false, 0, 1, 0, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        rt::mods::Patch p;
        EXPECT_EQ(rt::mods::parsePatch(c.line, p), c.ok);
        // After a refusal the contents of p are not checked, so the numbers in the refused rows
        // assert nothing.
        if (!c.ok)
            continue;
        EXPECT_EQ(p.address, c.address);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.value, c.value);
        EXPECT_EQ(p.hasExpected, c.hasExpected);
        EXPECT_EQ(p.expected, c.expected);
    }
}

TEST(CodeClassification, VerdictsAndNotes)
{
    struct Case {
        const char* name;
        int kind;
        std::vector<std::string> lines;
        bool runnable;
        // For a runnable code this is a note, or empty when there is nothing to say; for the
        // others it is why the code is refused.
        std::string reason;
    };
    // Gecko addresses are added to a base that starts at 80000000, so 04003100 lands on 80003100.
    // A 40 line makes the base unknown and the note is dropped; E0 with 80008000 restores it, and
    // 42 with 7F000000 makes 04008100 land on 7F008100. Lines that are data are skipped: 06 with
    // length 8 consumes the next line, so its CC is not taken for a code type. With several writes
    // to code, the first address is the one named.
    const Case kCases[] = {
        {"no lines", 0, {}, false, "The code has no lines."},
        // Patches.
        {"a data patch", 2, {"0x80400000:dword:0x1"}, true, ""},
        {"a patch on code through the uncached view", 2, {"0xC0003100:dword:0x60000000"}, true, changes("C0003100")},
        {"a patch on module code", 2, {"0x80400000:byte:1", "0x7F0080EC:word:0"}, true, changes("7F0080EC")},
        {"an unreadable patch line", 2, {"0x80400000:dword:0x1", "0x80400000:long:1"}, false,
         "Unreadable patch line: 0x80400000:long:1"},
        // Action Replay.
        {"an encrypted Action Replay code", 1, {"ABCD-EFGH-1234"}, false,
         "Encrypted or unreadable Action Replay code (enter it decrypted, as Dolphin stores it)."},
        {"an Action Replay write on data", 1, {"04400000 00000001"}, true, ""},
        {"an Action Replay write on code", 1, {"04003100 60000000", "04003200 60000000"}, true, changes("80003100")},
        {"an Action Replay condition on code", 1, {"0C003100 00000000"}, true, ""},
        {"zero code with top bits 3", 1, {"00000000 60000000"}, false, kUnsupportedAr},
        {"zero code above 9FFFFFFF", 1, {"00000000 A0000000"}, false, kUnsupportedAr},
        {"fill and slide takes its parameter line", 1, {"00000000 80400000", "00000000 60000000"}, true, ""},
        // Gecko.
        {"unreadable Gecko lines", 0, {"04400000"}, false, "Unreadable code lines."},
        {"type C4", 0, {"C4000000 00000000"}, false, unsupportedGecko("C4")},
        {"type 1A names the byte as written", 0, {"1A000000 00000000"}, false, unsupportedGecko("1A")},
        {"above F0", 0, {"F2000000 00000000"}, false, unsupportedGecko("F2")},
        {"a pointer write is never code", 0, {"14003100 00000000"}, true, ""},
        {"a 04 line on code", 0, {"04003100 60000000"}, true, changes("80003100")},
        {"the same after a 40 line", 0, {"40000000 80400000", "04003100 60000000"}, true, ""},
        {"after E0 the base is known again", 0, {"40000000 80400000", "E0000000 80008000", "04003100 60000000"},
         true, changes("80003100")},
        {"42 sets the base", 0, {"42000000 7F000000", "04008100 00000000"}, true, changes("7F008100")},
        {"42 from a register leaves it unknown", 0, {"42001000 7F000000", "04008100 00000000"}, true, ""},
        {"C0 runs PowerPC code", 0, {"C0000000 00000001", "4E800020 00000000"}, true, kRunsPpc},
        {"only the first note", 0, {"04003100 60000000", "C0000000 00000001", "4E800020 00000000"}, true,
         changes("80003100")},
        {"C2 hooks game code", 0, {"C2003100 00000001", "60000000 00000000"}, true, changes("80003100")},
        {"lines after F0 are judged", 0, {"F0000000 00000000", "CC000000 00000000"}, false, unsupportedGecko("CC")},
        {"a string's data is not judged", 0, {"06400000 00000008", "CC000000 00000000"}, true, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Code code1 = code(c.kind, c.lines);
        // Both results start out wrong, so a verdict that classifyCode left unset would fail,
        // including a row whose reason must be cleared to empty.
        code1.runnable = !c.runnable;
        code1.reason = "old";
        rt::mods::classifyCode(code1);
        EXPECT_EQ(code1.runnable, c.runnable);
        EXPECT_EQ(code1.reason, c.reason);
    }
}
