// The menu cheats over a synthetic status record, ammunition arrays, item
// counts and player actor.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/game/menu_cheats.h"
#include "tests/runtime/game/game_fixture.h"

namespace {

// These addresses follow the layout the cheats rely on: the ammunition lies 0x2D4 into the status
// record, and the item counts 0x90 bytes, or 72 half-word slots, after it. The maxima and the
// actor stand apart and have pointers of their own.
constexpr u32 kStatus = 0x80500000;
constexpr u32 kAmmo = kStatus + 0x2D4;
constexpr u32 kAmmoMax = 0x80510000;
constexpr u32 kItems = kAmmo + 0x90;
constexpr u32 kActor = 0x80520000;

// Slots are half-words, hence the factor 2: slot 3 of the ammunition is at 0x805002D4 + 6 =
// 0x805002DA.
u32 ammo(u32 slot) { return kAmmo + 2 * slot; }
u32 ammoMax(u32 slot) { return kAmmoMax + 2 * slot; }
u32 item(u32 slot) { return kItems + 2 * slot; }

// One guest value: where, how wide, what it holds before the pass and after.
struct Field {
    u32 addr;
    // 4 for a word; set() and get() treat any other value as a half-word.
    int size;
    s32 before, after;
};

// A guest in play with its four pointers in place. The status record gets no pointer here: its
// place follows from the ammunition pointer, less 0x2D4.
struct CheatFixture : GameFixture {
    CheatFixture()
    {
        w32(sym("WeaponAmmoPtr"), kAmmo);
        w32(sym("WeaponAmmoMaxPtr"), kAmmoMax);
        w32(sym("ItemCountPtr"), kItems);
        w32(sym("DorranActorPtr"), kActor);
        rt::s_inPlay = true;
    }

    void set(const Field& f)
    {
        if (f.size == 4)
            w32(f.addr, u32(f.before));
        else
            w16(f.addr, u32(f.before));
    }
    // Both widths come back signed, so a count stored as 0xFFFF compares equal to the -1 that the
    // tables use for a weapon not held.
    s32 get(const Field& f) const { return f.size == 4 ? s32(r32(f.addr)) : s16(r16(f.addr)); }
};

// Values that every cheat would change.
std::vector<Field> everythingToChange()
{
    // Before and after are equal because nothing may change. What matters is that each cheat finds
    // room to act, such as life at 50 of 200 or 5 rounds of 61.
    return {
        {kStatus + 0x11E, 2, 50, 50},    {kStatus + 0x120, 2, 200, 200}, {kStatus + 0x122, 2, 10, 10},
        {kStatus + 0x124, 2, 300, 300},  {kStatus + 0x154, 2, 100, 100}, {kStatus + 0x158, 2, 2, 2},
        {kStatus + 0x15E, 2, 4, 4},      {kStatus + 0x160, 4, 9000, 9000}, {kStatus + 0x16C, 2, 3, 3},
        {kStatus + 0x15B8, 2, 6, 6},     {ammo(3), 2, 5, 5},              {ammoMax(3), 2, 61, 61},
        {item(8), 2, 0, 0},              {item(32), 2, 0, 0},             {item(42), 2, 1, 1},
        {kActor + 0x5B2, 2, 40, 40},     {kActor + 0x158, 2, 300, 300},
    };
}

}  // namespace

// Looks at stores and not at values, which also catches a pass that writes back what was already
// there.
TEST(MenuCheats, EveryCheatOffTouchesNothing)
{
    CheatFixture fx;
    const std::vector<Field> fields = everythingToChange();
    for (const Field& f : fields)
        fx.set(f);
    fx.w16(fx.sym("MagazineSize"), 30);
    fx.w16(fx.sym("MagazineRounds"), 3);
    // Off is -1 for this setting, since 0 already asks for something: it sets the count in item
    // slot 42 to 0, as a case of the next test shows.
    rt::settings::get().pal_key = -1;
    // Recording starts after the setup, so that only what the passes write can be in the list.
    fx.recordStores();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        rt::cheatsTick();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fx.stores().empty());
}

// Each case turns on its settings, runs one pass and checks two things: the listed fields hold
// their expected values, and no store went anywhere but to a field listed as changing.
TEST(MenuCheats, EachCheatWritesItsCounters)
{
    using Setting = std::function<void(rt::settings::Settings&)>;
    struct Case {
        const char* name;
        Setting on;
        // A field with equal before and after may be read by the pass but not stored to, not even
        // with the same value.
        std::vector<Field> fields;
    };
    // sym() is static, so the addresses can be had before any fixture exists; the cases build
    // theirs later.
    const u32 magazineSize = GameFixture::sym("MagazineSize"), magazineRounds = GameFixture::sym("MagazineRounds");
    // A bit in cheat_items or cheat_weapons is not a slot number: item bit 0 stands for slot 1 and
    // bit 12 for slot 18, weapon bit 11 for slot 18 and bit 2 for slot 4. Giving only raises a
    // count: slot 1 goes from 2 to 5, but 9 rounds stay 9 where the full load is 5.
    const Case kCases[] = {
        {"invincible", [](auto& s) { s.invincible = true; },
         {{kStatus + 0x11E, 2, 50, 200}, {kStatus + 0x120, 2, 200, 200}, {kActor + 0x5B2, 2, 40, 200}}},
        {"invincible: the dead are left dead", [](auto& s) { s.invincible = true; },
         {{kStatus + 0x11E, 2, 0, 0}, {kStatus + 0x120, 2, 200, 200}, {kActor + 0x5B2, 2, 0, 0}}},
        {"invincible: no maximum yet", [](auto& s) { s.invincible = true; },
         {{kStatus + 0x11E, 2, 50, 50}, {kStatus + 0x120, 2, 0, 0}, {kActor + 0x5B2, 2, 40, 40}}},
        {"infinite oxygen", [](auto& s) { s.infinite_o2 = true; },
         {{kStatus + 0x122, 2, 10, 300}, {kStatus + 0x124, 2, 300, 300}}},
        {"infinite ammunition", [](auto& s) { s.infinite_ammo = true; },
         {{ammo(3), 2, 5, 61}, {ammoMax(3), 2, 61, 61},
          {ammo(4), 2, -1, -1}, {ammoMax(4), 2, 61, 61},     // not held
          {ammo(9), 2, 0, 0}, {ammoMax(9), 2, 1, 1},         // a maximum below 2
          {ammo(21), 2, 0, 5}, {ammoMax(21), 2, 5, 5}}},
        {"no reload", [](auto& s) { s.no_reload = true; },
         {{magazineSize, 2, 30, 30}, {magazineRounds, 2, 3, 30}}},
        {"no reload: a magazine size past 200", [](auto& s) { s.no_reload = true; },
         {{magazineSize, 2, 201, 201}, {magazineRounds, 2, 3, 3}}},
        {"stealth suit and bandana", [](auto& s) { s.stealth_suit = s.bandana = true; },
         {{item(8), 2, 0, 1}, {item(32), 2, -1, 1}}},
        {"given items", [](auto& s) { s.cheat_items = 1u << 0 | 1u << 12 | 1u << 20; },
         {{item(1), 2, 2, 5}, {item(18), 2, 0, 99}, {item(41), 2, 3, 3}, {item(3), 2, 0, 0}}},
        {"given weapons", [](auto& s) { s.cheat_weapons = 1u << 11 | 1u << 2 | 1u << 13; },
         {{ammo(18), 2, -1, 211}, {ammoMax(18), 2, 1, 1},   // the assault rifle's maximum reads 1
          {ammo(4), 2, -1, 61}, {ammoMax(4), 2, 61, 61},     // a weapon not held gets its full load
          {ammo(21), 2, 9, 9}, {ammoMax(21), 2, 0, 0}}},     // the book's 5 is less than what is held
        {"the hot PAL key", [](auto& s) { s.pal_key = 3; }, {{item(42), 2, 1, 3}}},
        {"the PAL key as none", [](auto& s) { s.pal_key = 0; }, {{item(42), 2, 2, 0}}},
        {"max grip", [](auto& s) { s.max_grip = true; }, {{kStatus + 0x154, 2, 299, 300}}},
        {"max grip above 300 stays", [](auto& s) { s.max_grip = true; }, {{kStatus + 0x154, 2, 350, 350}}},
        {"rank figures",
         [](auto& s) {
             // The five settings touch separate fields, so one pass can show them all: the time
             // drops from 90000 to 160, the kills rise from 3 to 999 and the other three go to 0.
             s.rank_low_time = s.rank_no_saves = s.rank_no_continues = s.rank_999_kills = s.rank_no_rations = true;
         },
         {{kStatus + 0x160, 4, 90000, 160}, {kStatus + 0x15E, 2, 4, 0}, {kStatus + 0x158, 2, 2, 0},
          {kStatus + 0x16C, 2, 3, 999}, {kStatus + 0x15B8, 2, 6, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CheatFixture fx;
        c.on(rt::settings::get());
        for (const Field& f : c.fields)
            fx.set(f);
        fx.recordStores();
        testing::internal::CaptureStderr();
        rt::cheatsTick();
        testing::internal::GetCapturedStderr();
        for (const Field& f : c.fields)
            EXPECT_EQ(fx.get(f), f.after) << std::hex << f.addr;
        for (const GuestFixture::Store& s : fx.stores()) {
            bool listed = false;
            // A store must start exactly at a field that is due to change. In the first case life
            // at 0x11E may be written, but its maximum at 0x120, already 200, may not.
            for (const Field& f : c.fields)
                listed |= s.addr == f.addr && f.after != f.before;
            EXPECT_TRUE(listed) << "unexpected store at " << std::hex << s.addr;
        }
    }
}

// The item counts are used only if their pointer is the ammunition pointer plus 0x90; otherwise
// the item cheats do nothing.
TEST(MenuCheats, ItemsOnlyWhenTheirArrayFollowsTheAmmunition)
{
    CheatFixture fx;
    rt::settings::get().stealth_suit = true;
    // Two bytes off. Item 8 is then checked both where the record's layout has it and where the
    // moved pointer would put it, so a write by either route fails.
    fx.w32(fx.sym("ItemCountPtr"), kItems + 2);
    rt::cheatsTick();
    EXPECT_EQ(fx.r16(item(8)), 0u);
    EXPECT_EQ(fx.r16(item(8) + 2), 0u);
}

// One failed condition drops the whole pass, not just the cheat concerned: a stray maximum pointer
// also stops the life from being filled, though that needs only the record.
TEST(MenuCheats, NothingOutsidePlayOrWithAStrayPointer)
{
    struct Case {
        const char* name;
        bool inPlay;
        u32 ammoPtr, maxPtr;
    };
    // The record starts 0x2D4 before the ammunition, so a pointer of 0x800002D3 would put it at
    // 0x7FFFFFFF, one byte below main memory.
    const Case kCases[] = {
        {"out of play", false, kAmmo, kAmmoMax},
        {"ammunition below the record's place", true, 0x800002D3, kAmmoMax},
        {"ammunition outside main memory", true, 0x7F000000, kAmmoMax},
        {"maximum outside main memory", true, kAmmo, 0x90000000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CheatFixture fx;
        rt::settings::get().invincible = rt::settings::get().infinite_ammo = true;
        rt::s_inPlay = c.inPlay;
        fx.w32(fx.sym("WeaponAmmoPtr"), c.ammoPtr);
        fx.w32(fx.sym("WeaponAmmoMaxPtr"), c.maxPtr);
        // Life at 50 of 200 would be raised by a pass that ran, so an empty list of stores does
        // prove that none did.
        fx.w16(kStatus + 0x11E, 50);
        fx.w16(kStatus + 0x120, 200);
        fx.recordStores();
        rt::cheatsTick();
        EXPECT_TRUE(fx.stores().empty());
    }
}

// Under pass_torture the life is kept up in the cutscene stages of the
// torture too, and nothing else is touched until play resumes.
TEST(MenuCheats, PassTheTortureFillsLifeInCutscenesOnly)
{
    CheatFixture fx;
    rt::settings::get().pass_torture = true;
    // Both of these cheats are on so that their untouched counters, 5 rounds and 4 saves, prove
    // that a scene allows the life fill alone.
    rt::settings::get().infinite_ammo = true;
    rt::settings::get().rank_no_saves = true;
    rt::s_inPlay = false;
    rt::s_inScene = true;
    fx.w16(kStatus + 0x120, 200);
    fx.w16(ammo(3), 5);
    fx.w16(ammoMax(3), 61);
    fx.w16(kStatus + 0x15E, 4);
    fx.w16(kActor + 0x5B2, 40);
    testing::internal::CaptureStderr();
    // demo21a comes twice to show that life is filled on every pass but logged once per stage;
    // demo21b must then get a line of its own.
    for (const char* stage : {"demo21a", "demo21a", "demo21b"}) {
        fx.stages(stage, stage);
        // Lowered again each time, because the pass before has filled it to 200.
        fx.w16(kStatus + 0x11E, 60);
        rt::cheatsTick();
        EXPECT_EQ(fx.r16(kStatus + 0x11E), 200u);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fx.r16(ammo(3)), 5u);
    EXPECT_EQ(fx.r16(kStatus + 0x15E), 4u);
    EXPECT_EQ(fx.r16(kActor + 0x5B2), 40u) << "the actor only in play";
    const std::string line = "pass the torture: Dorran's life filled in stage demo21a (60 of 200)\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and the last match being at the same place means that the line occurs once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "once per stage";
    EXPECT_NE(log.find("pass the torture: Dorran's life filled in stage demo21b (60 of 200)\n"), std::string::npos);

    // Ammunition is still at 5 of 61 with its cheat on, so a pass that ran here would have
    // something to store.
    rt::s_inScene = false;
    rt::settings::get().pass_torture = false;
    fx.recordStores();
    rt::cheatsTick();
    EXPECT_TRUE(fx.stores().empty()) << "neither in play nor in a cutscene";
}

// The cheat remembers the highest timer of the present hang and writes it back once the game has
// counted below it: 480 returns to 500, then 600 takes over. Readings of 5401 and 0 end the hang,
// so the 300 and 250 after them are taken as they stand.
TEST(MenuCheats, GripTimerHeldWhileTheSameActorHangsOn)
{
    struct Step {
        u32 actor;
        s16 timer, after;
    };
    const u32 other = kActor + 0x1000;
    const Step kSteps[] = {
        {kActor, 500, 500},   // takes hold
        {kActor, 480, 500},   // held
        {kActor, 600, 600},   // a higher value is the new one
        {kActor, 590, 600},
        {kActor, 5401, 5401}, // not hanging: forgotten
        {kActor, 300, 300},
        {kActor, 0, 0},
        {kActor, 250, 250},
        {other, 200, 200},    // a new actor starts from its own timer
        {other, 150, 200},
    };
    // One fixture serves all steps, because each result depends on what the steps before left
    // remembered.
    CheatFixture fx;
    rt::settings::get().infinite_grip = true;
    int n = 0;
    for (const Step& s : kSteps) {
        SCOPED_TRACE(n++);
        fx.w32(fx.sym("DorranActorPtr"), s.actor);
        fx.w16(s.actor + 0x158, u32(s.timer));
        rt::cheatsTick();
        EXPECT_EQ(s16(fx.r16(s.actor + 0x158)), s.after);
    }
}
