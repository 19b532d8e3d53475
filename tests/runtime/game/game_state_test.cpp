// The game-state queries over the game's data words, and the game-state tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/game/game_state.h"
#include "runtime/game/intro_skip.h"
#include "runtime/hw/vi.h"
#include "tests/runtime/game/game_fixture.h"

namespace {

// Matches may overlap, as the search resumes one character after the last match began: "aa" is
// found twice in "aaa". An empty piece would match at every position and give the length plus one,
// so callers pass real text.
int count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

}  // namespace

// The names come in pairs on either side of a boundary. "n_" and "demo" count as prefixes, while
// the shorter "n" and "dem" match nothing. "init" must be the whole name, as "initx" has no kind.
// An unknown name has to give an empty string rather than null, which EXPECT_STREQ would tell
// apart.
TEST(GameState, StageKindsByName)
{
    struct Case {
        const char* name;
        const char* kind;
    };
    const Case kCases[] = {
        {"init", "booting"}, {"n", ""},         {"n_", "title and menus"}, {"n_title", "title and menus"},
        {"dem", ""},         {"demo", "cutscene"}, {"demo50a", "cutscene"}, {"area01a", "in play"},
        {"are", ""},         {"initx", ""},     {"", ""},
    };
    for (const Case& c : kCases)
        EXPECT_STREQ(rt::stageKind(c.name), c.kind) << c.name;
}

TEST(GameState, AreaTextNamesTheStageAndWhatIsLoading)
{
    struct Case {
        const char* name;
        std::string a, b;
        const char* text;
    };
    // Slot A holds the stage being loaded and slot B the one it comes from. Two different names
    // give the "loading" text, while equal names or one empty slot give the plain "stage" text. A
    // name with an unprintable byte counts as an empty slot, so the other slot decides. The
    // literal with \x7F is split in two because the hex escape would otherwise take the following
    // "ea" as more digits.
    const Case kCases[] = {
        {"loading between areas", "area01a", "area02b", "loading stage area01a (in play) from area02b"},
        {"only slot B", "", "n_title", "stage n_title (title and menus)"},
        {"the same stage", "demo50a", "demo50a", "stage demo50a (cutscene)"},
        {"slot B empty", "area01a", "", "stage area01a (in play)"},
        {"an unknown kind", "w00", "w01", "loading stage w00 from w01"},
        {"nothing", "", "", "no stage loaded"},
        {"a control byte reads as empty", std::string("ar\x7F" "ea"), "init", "stage init (booting)"},
        {"a byte below blank reads as empty", "area\x01", "", "no stage loaded"},
        {"24 characters and no end", std::string(24, 'x'), "", "stage xxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GameFixture fx;
        // Both slots are written at their full 24 bytes. Shorter names are padded with zeros, but
        // the 24-character name has no terminator, so the reader has to stop at the slot's size.
        fx.stages(c.a, c.b);
        EXPECT_EQ(rt::areaText(), c.text);
    }
    GameFixture fx;
    fx.stages("area01a", "area01a");
    // The retrace count is read again for the expected text, which relies on the counter standing
    // still between the two calls.
    EXPECT_EQ(rt::gameStateText(), "stage area01a (in play); retrace " + std::to_string(rt::viRetraceCount()));
}

TEST(GameState, StatusRecordOnlyInsideMainMemory)
{
    struct Case {
        u32 ammo, status;
    };
    // The record starts 0x2D4 bytes before the ammo pointer, so 0x80A00000 gives 0x809FFD2C. The
    // pointer 0x800002D4 is the lowest that works, giving exactly 0x80000000; one byte less would
    // put the record below memory and gives 0, the answer for no record. At the top, 0x81FFFFFF is
    // accepted and 0x82000000 is not.
    const Case kCases[] = {
        {0x800002D3, 0},          {0x800002D4, 0x80000000}, {0x80A00000, 0x809FFD2C}, {0x81FFFFFF, 0x81FFFD2B},
        {0x82000000, 0},          {0x00000000, 0},          {0xC00002D4, 0xC0000000}, {0xC1FFFFFF, 0xC1FFFD2B},
        // The uncached view's record must lie in main memory as well.
        {0xC0000000, 0},          {0x7F000000, 0},
    };
    for (const Case& c : kCases) {
        GameFixture fx;
        fx.w32(fx.sym("WeaponAmmoPtr"), c.ammo);
        EXPECT_EQ(rt::statusRecord(), c.status) << std::hex << c.ammo;
    }
}

TEST(GameState, PauseScreenAndHudPanelSide)
{
    struct Case {
        bool inPlay;
        u32 flags;
        bool paused;
        int side;
        bool opening;
    };
    // Bit 0x40000 pauses, 0x200 puts the panel on side -1 and 0x100 on side 1. With both side bits
    // set, -1 wins. Adding 0x800 to 0x200 gives side 0. Bit 0x1000 means opening only together
    // with a side, so 0x1000 alone reports nothing. Out of play, the same flags that set all three
    // answers give none.
    const Case kCases[] = {
        {true, 0x00000000, false, 0, false},   {true, 0x00040000, true, 0, false},
        {true, 0x00000200, false, -1, false},  {true, 0x00000100, false, 1, false},
        {true, 0x00000300, false, -1, false},  {true, 0x00000A00, false, 0, false},
        {true, 0x00001100, false, 1, true},    {true, 0x00001000, false, 0, false},
        {true, 0x00041200, true, -1, true},    {false, 0x00041200, false, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << (c.inPlay ? " in play" : " out of play"));
        GameFixture fx;
        rt::s_inPlay = c.inPlay;
        fx.w32(fx.sym("HudWindowFlags"), c.flags);
        // Starts as the opposite of the expected value, so a query that leaves the output
        // unwritten fails even where false is expected.
        bool opening = !c.opening;
        EXPECT_EQ(rt::gamePaused(), c.paused);
        EXPECT_EQ(rt::hudWindowSide(&opening), c.side);
        EXPECT_EQ(opening, c.opening);
        EXPECT_EQ(rt::hudWindowSide(nullptr), c.side);
    }
}

TEST(GameState, RadioScreenClosesAfterThirtyRetracesAndAWorldFrame)
{
    struct Case {
        const char* name;
        bool inPlay;
        u32 ago;  // retraces since the copy
        bool world;
        bool open;
    };
    // The limit is strict: at 30 retraces the screen is still open, at 31 it closes, provided the
    // world was drawn. Without a world frame no wait is long enough. Leaving play closes it at
    // once, even at 0 retraces.
    const Case kCases[] = {
        {"just copied", true, 0, true, true},
        {"30 retraces", true, 30, true, true},
        {"31 retraces and the world drawn", true, 31, true, false},
        {"no world yet, however long", true, 100000, false, true},
        {"out of play", false, 0, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GameFixture fx;
        static bool s_world;
        s_world = c.world;
        rt::host().gfxFrameHadWorld = [] { return s_world; };
        rt::s_inPlay = c.inPlay;
        rt::s_radio = true;
        // The subtraction is unsigned, so a retrace count smaller than the row's distance wraps
        // around instead of turning negative.
        rt::s_radioAt = rt::viRetraceCount() - c.ago;
        testing::internal::CaptureStderr();
        // The query also does the closing: it clears s_radio and writes the log line itself, which
        // is why the log is captured around this single call.
        EXPECT_EQ(rt::radioOpen(), c.open);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rt::s_radio, c.open);
        EXPECT_EQ(count(log, "radio closed"), c.open ? 0 : 1) << log;
        EXPECT_FALSE(rt::radioOpen() && !c.open) << "closed stays closed";
    }
}

TEST(GameState, FirstPersonAimNeedsPlayNoRadioAndNoShadeRing)
{
    struct Case {
        const char* name;
        bool inPlay;
        u32 flag;
        bool radio;
        u32 shadeAgo;  // retraces since the shade ring was seen; 0: never
        bool aim;
    };
    // The flag must equal 1; a value of 2 does not count as first person. The shade ring blocks
    // the aim for the first 9 retraces after it was seen and no longer at 10.
    const Case kCases[] = {
        {"first person", true, 1, false, 0, true},
        {"not first person", true, 0, false, 0, false},
        {"another value", true, 2, false, 0, false},
        {"out of play", false, 1, false, 0, false},
        {"the radio screen open", true, 1, true, 0, false},
        {"shade ring 9 retraces ago", true, 1, false, 9, false},
        {"shade ring 10 retraces ago", true, 1, false, 10, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GameFixture fx;
        static u32 s_seenAt;
        // Zero is the mark for never seen, so it is passed as it is. Subtracting 0 from the
        // retrace count would instead mean that the ring was seen just now.
        s_seenAt = c.shadeAgo ? rt::viRetraceCount() - c.shadeAgo : 0;
        rt::host().gfxShadeRingSeenAt = [] { return s_seenAt; };
        rt::s_inPlay = c.inPlay;
        rt::s_radio = c.radio;
        // Dated to the present, so the row with the radio open stays within the 30 retraces and is
        // not closed by the query itself.
        rt::s_radioAt = rt::viRetraceCount();
        fx.w32(fx.sym("FirstPersonFlag"), c.flag);
        EXPECT_EQ(rt::firstPersonAim(), c.aim);
    }
}

// Every 15th retrace the tick reads the stage and tells the HUD anchoring
// and the presence; the stage-kind flags follow.
TEST(GameStateTick, EveryFifteenthRetraceTellsTheStage)
{
    struct Update {
        int phase;
        std::string stage;
        bool radio;
        std::string detail;
    };
    static std::vector<Update> s_updates;
    static std::vector<bool> s_anchoring;
    struct Case {
        const char* name;
        std::string a, b;
        bool hudEdges;
        std::string area;  // the presence's own name for the stage
        bool radio;
        int phase;
        bool anchoring;
        std::string detail;
        bool inPlay, inScene, inTitle;
    };
    // The phases are 0 for booting, 1 for the title, 2 for play and 3 for a cutscene. Anchoring is
    // on in play and in cutscenes, and only with hud_edges set. The rich presence text fills the
    // detail in play when the area has no name; "Dock" therefore leaves it empty, and so does the
    // unnamed cutscene.
    const Case kCases[] = {
        {"in play, an area without a name", "area01a", "area01a", true, "", false, 2, true, "rich presence", true, false,
         false},
        {"in play, a named area, radio open", "area01a", "area01a", true, "Dock", true, 2, true, "", true, false, false},
        {"a cutscene", "demo50a", "demo50a", true, "", false, 3, true, "", false, true, false},
        {"the title screen", "", "n_title", true, "", false, 1, false, "", false, false, true},
        {"booting", "init", "init", true, "", false, 0, false, "", false, false, false},
        {"hud_edges off", "area01a", "area01a", false, "", false, 2, false, "rich presence", true, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GameFixture fx;
        rt::s_boot = 5;
        rt::settings::get().hud_edges = c.hudEdges;
        fx.stages(c.a, c.b);
        static std::string s_area;
        s_area = c.area;
        s_updates.clear();
        s_anchoring.clear();
        rt::host().discordAreaName = [](const std::string&) { return s_area; };
        rt::host().raRichPresenceArea = [] { return std::string("rich presence"); };
        rt::host().discordGameUpdate = [](int phase, const std::string& stage, bool radio, const std::string& detail) {
            s_updates.push_back({phase, stage, radio, detail});
        };
        rt::host().gfxSetHudAnchoring = [](bool on) { s_anchoring.push_back(on); };
        rt::host().gfxFrameHadWorld = [] { return false; };
        rt::s_inPlay = true;  // so that an open radio screen stays open
        rt::s_radio = c.radio;
        rt::s_radioAt = rt::viRetraceCount();
        // Fifteen calls make one full period, so exactly one update falls due wherever the period
        // stood at the start.
        for (int i = 0; i < 15; ++i)
            rt::gameStateTick();
        // These two stop the test on a wrong count, because the checks below index element 0,
        // which an empty vector lacks.
        ASSERT_EQ(s_updates.size(), 1u);
        ASSERT_EQ(s_anchoring.size(), 1u);
        const std::string stage = c.a.empty() ? c.b : c.a;
        EXPECT_EQ(s_updates[0].phase, c.phase);
        EXPECT_EQ(s_updates[0].stage, stage);
        EXPECT_EQ(s_updates[0].radio, c.radio);
        EXPECT_EQ(s_updates[0].detail, c.detail);
        EXPECT_EQ(s_anchoring[0], c.anchoring);
        // The in-play flag was forced to true before the ticks, so the cutscene, title and booting
        // rows also show that the tick clears it.
        EXPECT_EQ(rt::gameInPlay(), c.inPlay);
        EXPECT_EQ(rt::s_inScene, c.inScene);
        EXPECT_EQ(rt::gameInTitle(), c.inTitle);
    }
}

TEST(GameStateTick, LogsTheAreaWhenItChangesAndTellsTheGyro)
{
    GameFixture fx;
    rt::s_boot = 5;
    static std::vector<bool> s_flight;
    s_flight.clear();
    rt::host().gyroSetFlight = [](bool on) { s_flight.push_back(on); };
    testing::internal::CaptureStderr();
    fx.stages("area07c", "area07c");
    // Thirty ticks hold two readings of the stage. The second finds the same text and must not log
    // it again.
    for (int i = 0; i < 30; ++i)
        rt::gameStateTick();
    fx.stages("area08a", "area07c");
    for (int i = 0; i < 30; ++i)
        rt::gameStateTick();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "stage area07c (in play)\n"), 1) << log;
    EXPECT_EQ(count(log, "loading stage area08a (in play) from area07c\n"), 1) << log;
    // The gyro is told on each of the 60 ticks, not just on the readings of the stage.
    EXPECT_EQ(s_flight, std::vector<bool>(60, false));
}

// Toggles the first-person view 70 times: 60 lines, the last with the suffix.
TEST(GameStateTick, FirstPersonLinesStopAtSixty)
{
    GameFixture fx;
    rt::s_boot = 5;
    // The stage has to be an in-play one: the tick sets the in-play flag anew from the stage every
    // 15th time, so the flag set below would not last through 70 ticks otherwise.
    fx.stages("area01a", "area01a");
    rt::s_inPlay = true;
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 70; ++i) {
        fx.w32(fx.sym("FirstPersonFlag"), i % 2);
        rt::gameStateTick();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "first-person view o"), 60) << log;
    EXPECT_EQ(count(log, "first-person view on\n"), 30);
    EXPECT_EQ(count(log, "first-person view off\n"), 29);
    EXPECT_EQ(count(log, "first-person view off (no more of these lines)\n"), 1);
}
