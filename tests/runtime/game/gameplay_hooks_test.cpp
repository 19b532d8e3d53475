// The gameplay hooks: what each changes around the game's own body, and
// that each puts back what the game must not keep.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/game/gameplay_hooks.h"
#include "tests/runtime/game/game_fixture.h"

// The game's own bodies, as this test program builds them: each runs what
// the case sets.
namespace {
// Shared by the whole program, as the _orig functions below are plain functions and can't carry
// state of their own. HookFixture empties them before each case.
std::function<void(rt::Ctx&)> s_torture, s_radar, s_threnn, s_clamp, s_discChange;
void run(const std::function<void(rt::Ctx&)>& body, rt::Ctx& ctx)
{
    // Calling an empty std::function throws, so a case that sets no body gets one that does
    // nothing.
    if (body)
        body(ctx);
}
}  // namespace

// A case calls the name without _orig, which enters the hook, and the hook calls the _orig name
// for the game's part. The lambda therefore runs in the middle of the hook: it sees what the hook
// prepared, and the case checks afterwards what the hook left.
void rt::f_7F0A41E4_orig(rt::Ctx& ctx) { run(s_torture, ctx); }
void rt::f_7F2ED5A8_orig(rt::Ctx& ctx) { run(s_radar, ctx); }
void rt::f_7F04E08C_orig(rt::Ctx& ctx) { run(s_threnn, ctx); }
void rt::f_8002DE34_orig(rt::Ctx& ctx) { run(s_clamp, ctx); }
void rt::f_80029AF0_orig(rt::Ctx& ctx) { run(s_discChange, ctx); }

namespace {

constexpr u32 kStatus = 0x80500000;  // the player's status record
constexpr u32 kMaxLife = kStatus + 0x120;
constexpr u32 kPhase = kStatus + 0x13E;
constexpr u32 kSaves = kStatus + 0x15E;

// The base constructor runs first and resets settings and flags, so a case can change them once
// the fixture stands.
struct HookFixture : GameFixture {
    HookFixture()
    {
        // The status record is found by taking 0x2D4 off this pointer, so the value stored here
        // makes it kStatus. Without it the hooks would not reach the life, phase and save count
        // that the cases write.
        w32(sym("WeaponAmmoPtr"), kStatus + 0x2D4);
        // Bodies of an earlier case are dropped, since they may hold guest addresses that belonged
        // to its fixture.
        s_torture = s_radar = s_threnn = s_clamp = s_discChange = nullptr;
    }
};

}  // namespace

TEST(TortureUpdate, KeepsTheSequencesLifeAtThePlayersMaximum)
{
    struct Case {
        const char* name;
        bool on;
        s16 life;       // before the body
        s16 bodyLife;   // what the body leaves, or 0 for unchanged
        s16 before;     // what the body sees
        s16 after;
    };
    // In the first row life 100 is raised to 200 before the body, which sees 200 and leaves 50;
    // the hook then raises that to 200 again. Life 0 stays 0 on both sides of the body. With the
    // setting off, the body sees 100 and its 50 stands.
    const Case kCases[] = {
        {"filled before and after", true, 100, 50, 200, 200},
        {"life 0 is not refilled", true, 0, 0, 0, 0},
        {"life at the maximum: nothing", true, 200, 0, 200, 200},
        {"setting off", false, 100, 50, 100, 50},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HookFixture fx;
        rt::settings::get().pass_torture = c.on;
        const u32 object = fx.alloc(0x600);
        fx.w16(kMaxLife, 200);
        fx.w16(object + 0x5F2, u32(c.life));
        static s16 s_seen, s_left;
        s_left = c.bodyLife;
        s_torture = [object](rt::Ctx&) {
            s_seen = s16(rt::rd16(object + 0x5F2));
            // Zero stands for no write, so a row can't make the body itself bring the life down to
            // 0.
            if (s_left)
                rt::wr16(object + 0x5F2, u32(s_left));
        };
        fx.call(rt::f_7F0A41E4, {object});
        EXPECT_EQ(s_seen, c.before);
        EXPECT_EQ(s16(fx.r16(object + 0x5F2)), c.after);
    }
}

TEST(TortureUpdate, LogsEachNewObjectOnce)
{
    HookFixture fx;
    rt::settings::get().pass_torture = true;
    fx.w16(kMaxLife, 180);
    // Fixed addresses, since the expected log text contains them.
    const u32 first = 0x80610000, second = 0x80620000;
    testing::internal::CaptureStderr();
    // The same object twice and then another: the second call has to be silent and the third has
    // to speak again.
    for (u32 object : {first, first, second})
        fx.call(rt::f_7F0A41E4, {object});
    const std::string log = testing::internal::GetCapturedStderr();
    char line[96];
    std::snprintf(line, sizeof line, "pass the torture: the torture's life (object %08X) kept at 180\n", first);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and last match being at the same place proves that the line occurs once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "once";
    std::snprintf(line, sizeof line, "(object %08X)", second);
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST(RadarUpdate, HidesTheAlertPhaseFromTheRadarAndPutsItBack)
{
    struct Case {
        const char* name;
        bool on, inPlay;
        u16 phase;
        int bodySets;  // the phase the body sets itself, or -1
        u16 seen, after;
    };
    // Phases 1 and 2 read as 0 inside the body and are back afterwards, while phase 4 passes
    // through untouched. Where the body writes 3 over the hidden 0, that 3 has to survive: putting
    // the old 2 back would undo the game's own change of phase.
    const Case kCases[] = {
        {"evasion", true, true, 2, -1, 0, 2},
        {"alert", true, true, 1, -1, 0, 1},
        {"the update moves to caution itself", true, true, 2, 3, 0, 3},
        {"no alert", true, true, 0, -1, 0, 0},
        {"phase 4 is no alert", true, true, 4, -1, 4, 4},
        {"setting off", false, true, 2, -1, 2, 2},
        {"out of play", true, false, 2, -1, 2, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HookFixture fx;
        rt::settings::get().radar_alert = c.on;
        rt::s_inPlay = c.inPlay;
        fx.w16(kPhase, c.phase);
        static u16 s_seen;
        static int s_sets;
        s_sets = c.bodySets;
        s_radar = [](rt::Ctx&) {
            s_seen = u16(rt::rd16(kPhase));
            // The mark for no write is -1 here because 0 is a real phase.
            if (s_sets >= 0)
                rt::wr16(kPhase, u32(s_sets));
        };
        fx.call(rt::f_7F2ED5A8);
        EXPECT_EQ(s_seen, c.seen);
        EXPECT_EQ(fx.r16(kPhase), c.after);
    }
}

TEST(RadarUpdate, LogsEachChangeOfPhase)
{
    HookFixture fx;
    rt::settings::get().radar_alert = true;
    rt::s_inPlay = true;
    testing::internal::CaptureStderr();
    // The repeated 2 is silent. Phase 0 writes no line but is remembered, so the 3 after it is
    // logged a second time. Six calls thus give four lines.
    for (u16 phase : {2, 2, 3, 0, 3, 1}) {
        fx.w16(kPhase, phase);
        fx.call(rt::f_7F2ED5A8);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string prefix = "radar in alert mode: the radar shows the map (the game's phase: ";
    std::vector<std::string> phases;
    // Cuts out the word between the prefix and the next closing bracket. The search for the
    // bracket may start at the prefix because the prefix contains none.
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
        phases.push_back(log.substr(at + prefix.size(), log.find(')', at) - at - prefix.size()));
    EXPECT_EQ(phases, (std::vector<std::string>{"evasion", "caution", "caution", "alert"})) << log;
}

TEST(ThrennReadCard, TheCardHoldsWhatTheSettingSays)
{
    struct Case {
        const char* name;
        int card;
        u32 step;
        std::vector<u8> found;  // +0x6F8 to +0x6FE afterwards
        const char* line;       // the "as set" line, or null
    };
    // In order: card present, saves of this game, files of this game, then the file counts of four
    // other games.
    const std::vector<u8> kOnCard = {1, 2, 3, 0, 4, 0, 5};
    // A setting of -1 keeps the bytes. Settings 1 and 3 put a 1 in the second or fourth of the
    // four counts and clear the others, so the 4 and 5 found on the card become 0 or 1. Setting 4
    // puts a 1 in all of them. Setting 5 clears only the first byte. A step other than 0 changes
    // nothing, even with a card set.
    const Case kCases[] = {
        {"as the card is", -1, 0, kOnCard, nullptr},
        {"tidewalker", 1, 0, {1, 2, 3, 0, 1, 0, 0}, "  as set: a save of Tidewalker Isles\n"},
        {"umbraltome", 3, 0, {1, 2, 3, 0, 0, 0, 1}, "  as set: a save of Umbraltome\n"},
        {"all four", 4, 0, {1, 2, 3, 1, 1, 1, 1}, "  as set: a save of all four\n"},
        {"no card: the games are left alone", 5, 0, {0, 2, 3, 0, 4, 0, 5}, "  as set: no memory card\n"},
        {"a step that does not read", 4, 1, kOnCard, nullptr},
    };
    u32 record = 0x80600000;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HookFixture fx;
        rt::settings::get().threnn_card = c.card;
        record += 0x1000;  // a new record each time: the hook tells of each once
        fx.write(record + 0x6F8, kOnCard.data(), kOnCard.size());
        static std::vector<u8> s_seen;
        // The record is captured by value, as it moves on with each case. The copy is taken inside
        // the body, which shows that the bytes are changed before the boss's code runs.
        s_threnn = [record](rt::Ctx&) {
            s_seen.clear();
            for (u32 i = 0; i < 7; ++i)
                s_seen.push_back(u8(rt::rd8(record + 0x6F8 + i)));
        };
        testing::internal::CaptureStderr();
        fx.call(rt::f_7F04E08C, {record, c.step});
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s_seen, c.found) << "what the boss finds";
        // The card bytes stay changed after the call, unlike the save count in the next test.
        EXPECT_EQ(fx.read(record + 0x6F8, 7), c.found);
        if (c.step == 0) {
            // This line reports the card as it was found, before the setting is applied, so the
            // same numbers are expected in every row with step 0.
            EXPECT_NE(log.find("Seer Threnn reads the memory card: a card; saves of this game 2 (3 files); Skirmarch 0, "
                               "Tidewalker 4, Galesail 0, Umbraltome 5 files\n"),
                      std::string::npos)
                << log;
        }
        EXPECT_EQ(log.find("as set") != std::string::npos, c.line != nullptr) << log;
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
    }
}

TEST(ThrennReadCard, TheSaveCountIsChangedOnlyForTheBossesState)
{
    struct Case {
        int saves;
        u16 seen;
    };
    // The setting is a choice and not a count: 0 makes him see 3 saves and 1 makes him see 20,
    // while -1 leaves the game's own 7.
    const Case kCases[] = {{-1, 7}, {0, 3}, {1, 20}};
    u32 record = 0x80700000;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.saves);
        HookFixture fx;
        rt::settings::get().threnn_saves = c.saves;
        fx.w16(kSaves, 7);
        // A new record for each case, as the hook logs once per record and the line is checked
        // below.
        record += 0x1000;
        static u16 s_seen;
        s_threnn = [](rt::Ctx&) { s_seen = u16(rt::rd16(kSaves)); };
        testing::internal::CaptureStderr();
        fx.call(rt::f_7F04E08C, {record, 0});
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s_seen, c.seen);
        // The count lies in the player's status record, so the changed value may last only as long
        // as the body runs.
        EXPECT_EQ(fx.r16(kSaves), 7u) << "the player's own count is back";
        if (c.saves >= 0) {
            EXPECT_NE(log.find("  saves he counts: " + std::to_string(c.seen) + " as set (the game's own 7)\n"),
                      std::string::npos)
                << log;
        }
    }
}

// The stick after the library's clamp into its circle, as the game gets it.
TEST(PadClampCircle, ADiagonalReachesTheCornerOfTheSquare)
{
    struct Case {
        const char* name;
        s8 x, y;
        u8 error;
        s8 toX, toY;
    };
    // The expected values fit a scaling by the stick's length over its larger axis, rounded and
    // held to the radius of 56. For 30, 10 the length is 31.6, which gives 31.6 and 10.5, so 32
    // and 11. For 40, 40 it is 56.6, which rounds to 57 and is held at 56. On an axis the factor
    // is 1. A pad with an error keeps its values.
    const Case kCases[] = {
        {"full diagonal", 40, 40, 0, 56, 56},
        {"shallow", 30, 10, 0, 32, 11},
        {"negative", -30, 10, 0, -32, 11},
        {"both negative", -40, -40, 0, -56, -56},
        {"on an axis", 40, 0, 0, 40, 0},
        {"an error", 40, 40, 0xFF, 40, 40},
    };
    // One capture spans both settings and all rows, because the line may appear once in the whole
    // run.
    testing::internal::CaptureStderr();
    for (const bool on : {true, false}) {
        HookFixture fx;
        rt::settings::get().diagonal_run = on;
        fx.w8(fx.sym("PadClampRegion") + 8, 56);
        const u32 pads = fx.alloc(4 * 12);
        // The hook therefore needs the pad address it was given before the body ran.
        s_clamp = [](rt::Ctx& ctx) { ctx.gpr[3] = 0xDEAD; };  // the library may leave anything in r3
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.name << (on ? "" : ", setting off"));
            // Stick and error are written anew for each row, since the hook changes the pad in
            // place.
            fx.w8(pads + 2, u8(c.x));
            fx.w8(pads + 3, u8(c.y));
            fx.w8(pads + 10, c.error);
            fx.call(rt::f_8002DE34, {pads});
            EXPECT_EQ(s8(fx.r8(pads + 2)), on ? c.toX : c.x);
            EXPECT_EQ(s8(fx.r8(pads + 3)), on ? c.toY : c.y);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "run on diagonals: the stick's 40, 40 reaches the game as 56, 56 (a square, as a PS2 stick)\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("run on diagonals"), log.rfind("run on diagonals")) << "once";
}

TEST(PadClampCircle, EveryPortTakesTheRegionsRadius)
{
    HookFixture fx;
    rt::settings::get().diagonal_run = true;
    // A radius other than the 56 above shows that the limit is read from the region. The length of
    // 56.6 is held at 50 on both axes.
    fx.w8(fx.sym("PadClampRegion") + 8, 50);
    const u32 pads = fx.alloc(4 * 12);
    for (u32 port = 0; port < 4; ++port) {
        fx.w8(pads + 12 * port + 2, 40);
        // The byte 0xD8, which is -40 when read as signed.
        fx.w8(pads + 12 * port + 3, u32(-40) & 0xFF);
    }
    fx.call(rt::f_8002DE34, {pads});
    for (u32 port = 0; port < 4; ++port) {
        EXPECT_EQ(s8(fx.r8(pads + 12 * port + 2)), 50) << port;
        EXPECT_EQ(s8(fx.r8(pads + 12 * port + 3)), -50) << port;
    }
}

TEST(DVDChangeDiskAsync, TellsTheDriveBeforeTheLibraryAsks)
{
    struct Case {
        const char* name;
        bool record;
        u8 disc;
        const char* toast;  // what the drive says, as disc 2 was not found
    };
    // The disc number in the record counts from 0, so 1 means disc 2. Without a record the hook
    // must not read through address 0 and leaves everything to the library.
    const Case kCases[] = {
        {"disc 2", true, 1, "DISC 2 NOT FOUND: CHOOSE IT IN THE MENU (F1, GAME DISCS)"},
        {"no identity record", false, 0, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HookFixture fx;
        // The toast and the library's body write to the same list, so comparing it checks their
        // order as well as their text.
        static std::vector<std::string> s_events;
        s_events.clear();
        rt::host().toast = [](const std::string& text, double) { s_events.push_back(text); };
        s_discChange = [](rt::Ctx&) { s_events.push_back("library"); };
        const u32 identity = c.record ? fx.alloc(0x20) : 0;
        if (identity)
            fx.w8(identity + 6, c.disc);
        testing::internal::CaptureStderr();
        // The identity record's address is the second argument.
        fx.call(rt::f_80029AF0, {0, identity});
        const std::string log = testing::internal::GetCapturedStderr();
        std::vector<std::string> expected;
        if (c.toast)
            expected.push_back(c.toast);
        expected.push_back("library");
        EXPECT_EQ(s_events, expected);
        EXPECT_EQ(log.find("the game asks for disc 2") != std::string::npos, c.toast != nullptr) << log;
    }
}
