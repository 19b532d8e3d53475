// The script parsers of automated runs: what each entry becomes, what is
// skipped, and the log line that names a malformed entry.
#include "runtime/input/scripts.h"

#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/input/input_state.h"
#include "tests/runtime/input/input_fixture.h"

namespace input_test {
namespace {

using rt::input::KeyEntry;
using rt::input::PadScriptEntry;
using rt::input::ScriptEntry;

// Turns the parsed list into one line, start+length:bits with the bits in hex, and adds =analog
// only when it is nonzero. 3:LT90*2 shows as 3+2:100000=90, so a single string comparison checks
// the order, number and contents of the entries.
std::string describe(const std::vector<ScriptEntry>& list)
{
    std::string out;
    for (const ScriptEntry& e : list) {
        char text[64];
        // The longest text is a blank, two 20-digit numbers, a plus, a colon and eight hex digits:
        // 51 characters, which fits the buffer with its end mark.
        std::snprintf(text, sizeof text, "%s%llu+%llu:%X", out.empty() ? "" : " ",
                      static_cast<unsigned long long>(e.start), static_cast<unsigned long long>(e.length), e.bits);
        out += text;
        if (e.analog)
            out += "=" + std::to_string(e.analog);
    }
    return out;
}

// Prints the key in decimal because the mouse codes are negative: 0:rmb becomes 0+0.2:-2.
std::string describe(const std::vector<KeyEntry>& list)
{
    std::string out;
    for (const KeyEntry& e : list) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%g+%g:%d", out.empty() ? "" : " ", e.start, e.duration, e.key);
        out += text;
        // Motion is shown in whole tenths, so 12.5 prints as 125/10 and -3 as -30/10; the cast
        // drops anything smaller.
        if (e.value != 0)
            out += "=" + std::to_string(int(e.value * 10)) + "/10";
    }
    return out;
}

// The view button sets a flag and no bit, so it is printed as a trailing v: 2:view gives 2+0.2:0v.
std::string describe(const std::vector<PadScriptEntry>& list)
{
    std::string out;
    for (const PadScriptEntry& e : list) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%g+%g:%X%s", out.empty() ? "" : " ", e.start, e.duration, e.bits,
                      e.view ? "v" : "");
        out += text;
    }
    return out;
}

struct Case {
    const char* name;
    const char* text;
    // A std::string and not a pointer, since the key rows build it at run time from SDL's key
    // numbers.
    std::string entries;
    const char* logged;  // a line the parse logs, or nullptr for none
};

TEST(InputScript, EntriesAndMalformedOnes)
{
    // A piece without ':' loses everything after it as well, a bad number loses only its own
    // entry, and an unknown name still gives an entry, with no bits set. Empty pieces between
    // commas are skipped without a log line.
    const Case kCases[] = {
        {"a button, six frames by default", "10:A", "10+6:100", nullptr},
        {"length, runs of commas", ",5:START*30,,,7:SUP,", "5+30:1000 7+6:10000", nullptr},
        {"every name", "0:LEFT,0:RIGHT,0:DOWN,0:UP,0:Z,0:R,0:L,0:B,0:X,0:Y,0:SDOWN,0:SLEFT,0:SRIGHT,0:CUP,0:CDOWN,"
                       "0:CLEFT,0:CRIGHT",
         "0+6:1 0+6:2 0+6:4 0+6:8 0+6:10 0+6:20 0+6:40 0+6:200 0+6:400 0+6:800 0+6:20000 0+6:40000 0+6:80000 "
         "0+6:400000 0+6:800000 0+6:1000000 0+6:2000000",
         nullptr},
        {"analog triggers, capped at 255", "3:LT90*2,4:RT300", "3+2:100000=90 4+6:200000=255", nullptr},
        {"names match exactly and unknown ones add nothing", "1:a,2:LT,3:JUMP", "1+6:0 2+6:0 3+6:0", nullptr},
        {"an entry without ':' ends the script", "1:A,junk,2:B", "1+6:100",
         "QX_INPUT: entry 2 ('junk') has no ':'; it and the rest are ignored"},
        {"a bad number drops only its entry", "x:A,2:B*y,3:B", "3+6:200",
         "QX_INPUT: entry 1 ('x:A') is not frame:NAME[*frames]; ignored"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(describe(rt::input::parseInputScript(c.text)), c.entries);
        const std::string text = log.text();
        // Rows without an expected line demand a silent parse, not merely a different message.
        if (c.logged)
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
    }
}

TEST(KeyScript, EntriesAndMalformedOnes)
{
    const std::string w = std::to_string(SDL_SCANCODE_W), shift = std::to_string(SDL_SCANCODE_LSHIFT);
    // Here a piece without ':' is skipped and the parse goes on, unlike in the frame script above:
    // W,1:W still yields its second entry. The mouse codes lie below zero, apart from SDL's key
    // numbers.
    const Case kCases[] = {
        {"a key, 0.2 s by default", "0.5:W", "0.5+0.2:" + w, nullptr},
        {"SDL's key names", "1:Left Shift*1.5", "1+1.5:" + shift, nullptr},
        {"the mouse buttons", "0:lmb,0:rmb,0:mmb", "0+0.2:-1 0+0.2:-2 0+0.2:-3", nullptr},
        {"mouse motion per frame", "0:mx12.5*2,1:my-3", "0+2:-4=125/10 1+0.2:-5=-30/10", nullptr},
        {"an unknown key is skipped", "0:nokey,1:W", "1+0.2:" + w, "QX_KEY_SCRIPT: no key 'nokey'"},
        {"no ':'", "W,1:W", "1+0.2:" + w, "QX_KEY_SCRIPT: entry 1 ('W') is not seconds:key[*seconds]; ignored"},
        {"a bad time", "soon:W*1", "", "QX_KEY_SCRIPT: entry 1 ('soon:W*1') is not seconds:key[*seconds]; ignored"},
        {"motion without a number", "0:W,0:mxfast", "0+0.2:" + w,
         "QX_KEY_SCRIPT: entry 2 ('0:mxfast') has no number after mx / my; ignored"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(describe(rt::input::parseKeyScript(c.text)), c.entries);
        const std::string text = log.text();
        if (c.logged)
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
    }
}

TEST(KeyScript, HeldKeysAndMotionSum)
{
    rt::input::detail::Unit& u = rt::input::detail::unit();
    // The entries that start at 0 last 60 s, so they are all active together as long as the script
    // clock stands under a minute. The two mx entries overlap and add up, 3 + 4.5 = 7.5, while S
    // starts only at 100.
    u.keyScript = rt::input::parseKeyScript("0:W*60,0:mx3*60,0:mx4.5*60,100:S,0:my2*60");
    u.keyScriptOrigin = 0;
    EXPECT_TRUE(rt::input::detail::scriptHeld(SDL_SCANCODE_W));
    EXPECT_FALSE(rt::input::detail::scriptHeld(SDL_SCANCODE_S)) << "not yet";
    EXPECT_FALSE(rt::input::detail::scriptHeld(SDL_SCANCODE_A));
    EXPECT_FLOAT_EQ(rt::input::detail::scriptMotion(rt::input::kKeyMouseX), 7.5f);
    EXPECT_FLOAT_EQ(rt::input::detail::scriptMotion(rt::input::kKeyMouseY), 2.f);
    // The unit outlives this test; a list left in it would still hold W down for whatever runs
    // next.
    u.keyScript.clear();
}

TEST(PadScript, EntriesSkipUnknownNames)
{
    // Nine pieces give seven entries: jump names no button and x is not a time, and both are
    // dropped whole, where the frame script keeps an entry for an unknown name.
    EXPECT_EQ(describe(rt::input::parsePadScript("1:south,1.5:east*0.5,2:view,2:jump,x:west,3:l3,3:r3,3:pad,4:rb")),
              "1+0.2:1 1.5+0.5:2 2+0.2:0v 3+0.2:80 3+0.2:100 3+0.2:40 4+0.2:20");
}

}  // namespace
}  // namespace input_test
