// The menu cheats' per-retrace pass over the game's counters.
#include "runtime/game/menu_cheats.h"

#include <array>
#include <cstdlib>
#include <iterator>
#include <string>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/symbols.h"
#include "runtime/game/cheat_tables.h"
#include "runtime/game/game_state.h"
#include "runtime/game/main_memory.h"
#include "runtime/input/settings.h"

namespace rt {
namespace {

// The player's status record.
constexpr u32 kStatusToAmmo = 0x2D4;
constexpr u32 kLife = 0x11E;
constexpr u32 kMaxLife = 0x120;
constexpr u32 kOxygen = 0x122;
constexpr u32 kMaxOxygen = 0x124;
constexpr u32 kGripLevel = 0x154;
constexpr u32 kContinues = 0x158;
constexpr u32 kSavesMade = 0x15E;
constexpr u32 kPlayTime = 0x160;
constexpr u32 kKills = 0x16C;
constexpr u32 kRationsUsed = 0x15B8;

// The player's actor.
constexpr u32 kActorSize = 0x601;
constexpr u32 kGripTimer = 0x158;
constexpr u32 kActorLife = 0x5B2;
constexpr s16 kGripTimerMax = 5400;

// The item-count array, 0x90 bytes after the ammunition array.
constexpr u32 kAmmoToItems = 0x90;
constexpr u32 kStealthSuitSlot = 8;
constexpr u32 kBandanaSlot = 32;
constexpr u32 kPalKeySlot = 42;

constexpr u32 kWeaponSlots = 22;
constexpr s16 kTestWeaponRounds = 12;
constexpr s16 kMostGripLevel = 300;
constexpr u32 kLowPlayTime = 160;
constexpr u16 kManyKills = 999;
constexpr s16 kNotRead = -999;

// A symbol of 0 counts as absent and switches off what depends on it. The names ending in Ptr are
// addresses of pointers, followed again in each pass that uses them, so a moved array or actor is
// picked up; the magazine ones are read directly.
struct Symbols {
    u32 ammoPtr = gameSym("WeaponAmmoPtr");
    u32 ammoMaxPtr = gameSym("WeaponAmmoMaxPtr");
    u32 itemCountPtr = gameSym("ItemCountPtr");
    u32 actorPtr = gameSym("DorranActorPtr");
    u32 magazineSize = gameSym("MagazineSize");
    u32 magazineRounds = gameSym("MagazineRounds");
};

struct Switches {
    std::string giveWeapon;
    bool log = false;
};

// The sign matters: 0xFFFF reads as -1, and the weapon cheats treat a negative round count
// differently from an empty weapon.
s16 read16(u32 addr) { return s16(rd16s(addr)); }
void write16(u32 addr, int value) { wr16(addr, u32(value)); }

// Lets a pass end early when nothing is on. A new cheat has to be listed here or it does nothing
// when switched on alone; the environment switches are not listed, so they need some cheat on as
// well.
bool anyCheatOn(const settings::Settings& s)
{
    return s.invincible || s.pass_torture || s.infinite_ammo || s.infinite_o2 || s.infinite_grip || s.no_reload ||
           s.stealth_suit || s.bandana || s.max_grip || s.radar_alert || s.rank_low_time || s.rank_no_saves ||
           s.rank_no_continues || s.rank_999_kills || s.rank_no_rations || s.cheat_items != 0 || s.cheat_weapons != 0 ||
           s.pal_key >= 0;
}

// The counters of one pass: the status record, the ammunition and maximum
// arrays and the player's actor (0 when it cannot be used).
struct Game {
    u32 status, ammo, ammoMax, actor;
    u32 ammoAt(u32 slot) const { return ammo + 2 * slot; }
    u32 ammoMaxAt(u32 slot) const { return ammoMax + 2 * slot; }
};

void giveTestWeapon(const Game& g, const std::string& text)
{
    // Text that is no number becomes 0 and names slot 0. Only a negative count is replaced, so
    // once the weapon is given later passes leave its rounds alone.
    const int slot = std::atoi(text.c_str());
    if (slot < 0 || slot >= int(kWeaponSlots) || read16(g.ammoAt(u32(slot))) >= 0)
        return;
    const s16 most = read16(g.ammoMaxAt(u32(slot)));
    write16(g.ammoAt(u32(slot)), most > 0 ? most : kTestWeaponRounds);
    logf("cheat", "test: weapon %d given (%d rounds, most %d)", slot, read16(g.ammoAt(u32(slot))), most);
}

void logFigures(const Game& g, const Symbols& sym)
{
    static std::array<int, 5> s_last = {};
    static bool s_any = false;
    const std::array<int, 5> now = {
        read16(g.status + kLife),
        g.actor ? read16(g.actor + kActorLife) : kNotRead,
        read16(g.status + kOxygen),
        g.actor ? read16(g.actor + kGripTimer) : kNotRead,
        sym.magazineRounds ? read16(sym.magazineRounds) : kNotRead,
    };
    // s_any lets the first line out even when the figures equal the zeros s_last starts with.
    if (s_any && now == s_last)
        return;
    s_any = true;
    s_last = now;
    logf("cheat", "life %d (actor %d) of %d, O2 %d, grip %d, magazine %d", now[0], now[1], read16(g.status + kMaxLife),
         now[2], now[3], now[4]);
}

void fillLife(const Game& g)
{
    static std::string s_toldStage;
    const s16 most = read16(g.status + kMaxLife);
    const s16 life = read16(g.status + kLife);
    // A life of 0 is left alone, so a dead player is not revived: 40 of 200 becomes 200, but 0
    // stays 0.
    if (most > 0 && life > 0 && life < most) {
        write16(g.status + kLife, most);
        // Outside play this is reached only with pass_torture on in a scene; s_toldStage holds the
        // log to one line until the stage changes.
        if (!s_inPlay) {
            const std::string stage = stageName("StageSlotA");
            if (stage != s_toldStage) {
                s_toldStage = stage;
                logf("cheat", "pass the torture: Dorran's life filled in stage %s (%d of %d)", stage.c_str(), life, most);
            }
        }
    }
    if (s_inPlay && g.actor && most > 0) {
        const s16 actorLife = read16(g.actor + kActorLife);
        if (actorLife > 0 && actorLife < most)
            write16(g.actor + kActorLife, most);
    }
}

// The grip timer runs down while the player hangs on; it is held at the
// highest value seen since this actor took hold.
void holdGrip(const Game& g)
{
    static u32 s_lastActor = 0;
    static s16 s_held = 0;
    const s16 timer = read16(g.actor + kGripTimer);
    const bool hanging = timer >= 1 && timer <= kGripTimerMax;
    // The reset comes before the comparison below, so a value held for one actor or one hang is
    // not written into the next. With 5000 held, a timer of 4999 is put back to 5000, while 5100
    // becomes the new held value.
    if (g.actor != s_lastActor || !hanging)
        s_held = 0;
    s_lastActor = g.actor;
    if (!hanging)
        return;
    if (s_held > timer)
        write16(g.actor + kGripTimer, s_held);
    else
        s_held = timer;
}

void giveItems(const settings::Settings& s, u32 items)
{
    auto atLeastOne = [&](u32 slot) {
        if (read16(items + 2 * slot) <= 0)
            write16(items + 2 * slot, 1);
    };
    if (s.stealth_suit)
        atLeastOne(kStealthSuitSlot);
    if (s.bandana)
        atLeastOne(kBandanaSlot);
    // Bit i of cheat_items stands for row i of kItems: 5 selects rows 0 and 2. Counts are only
    // raised, so a larger stock is kept.
    for (size_t i = 0; i < std::size(cheats::kItems); ++i) {
        const cheats::Give& row = cheats::kItems[i];
        if ((s.cheat_items >> i & 1) && row.amount > read16(items + 2 * row.slot))
            write16(items + 2 * row.slot, row.amount);
    }
    // The count itself is the key's form, so it may go down as well as up. It is written after the
    // rows above and wins should one of them name the same slot.
    if (s.pal_key >= 0 && s.pal_key <= 3 && read16(items + 2 * kPalKeySlot) != s.pal_key)
        write16(items + 2 * kPalKeySlot, s.pal_key);
}

void giveWeapons(const settings::Settings& s, const Game& g)
{
    for (size_t i = 0; i < std::size(cheats::kWeapons); ++i) {
        const cheats::Give& row = cheats::kWeapons[i];
        if (!(s.cheat_weapons >> i & 1))
            continue;
        const s16 most = read16(g.ammoMaxAt(row.slot));
        // With a maximum of 0 or 1 the row's own amount is the fill level. Unlike infinite_ammo,
        // this raises a negative count too, which is how a weapon is given: with a maximum of 30,
        // -1 becomes 30.
        const int full = most <= 1 ? row.amount : most;
        if (full > read16(g.ammoAt(row.slot)))
            write16(g.ammoAt(row.slot), full);
    }
}

void setRankFigures(const settings::Settings& s, u32 status)
{
    // The figures are pinned to exact values, so 1200 kills come down to 999 just as 5 go up.
    // Comparing first keeps memory unwritten while the value already fits.
    if (s.rank_low_time && rd32(status + kPlayTime) != kLowPlayTime)
        wr32(status + kPlayTime, kLowPlayTime);
    if (s.rank_no_saves && rd16s(status + kSavesMade) != 0)
        write16(status + kSavesMade, 0);
    if (s.rank_no_continues && rd16s(status + kContinues) != 0)
        write16(status + kContinues, 0);
    if (s.rank_999_kills && rd16s(status + kKills) != kManyKills)
        write16(status + kKills, kManyKills);
    if (s.rank_no_rations && rd16s(status + kRationsUsed) != 0)
        write16(status + kRationsUsed, 0);
}

}  // namespace

void cheatsTick()
{
    const settings::Settings& s = settings::get();
    if (!anyCheatOn(s))
        return;
    if (!s_inPlay && !(s.pass_torture && s_inScene))
        return;

    // Built on the first pass that gets this far and then kept, so symbols and environment
    // variables are looked up once.
    static const Symbols sym;
    static const Switches sw = [] {
        const char* give = std::getenv("QX_GIVE_WEAPON");
        return Switches{give ? give : "", envFlag("QX_CHEAT_LOG")};
    }();
    if (!sym.ammoPtr || !sym.ammoMaxPtr)
        return;
    Game g{};
    g.ammo = rd32(sym.ammoPtr);
    g.ammoMax = rd32(sym.ammoMaxPtr);
    // The status record lies before the ammunition array, in main memory too.
    if (!inMainMemory(g.ammo - kStatusToAmmo, kStatusToAmmo + 1) || !inMainMemory(g.ammoMax))
        return;
    // A null ammunition pointer has been turned away by now: 0 - 0x2D4 wraps to 0xFFFFFD2C,
    // outside both views of main memory.
    g.status = g.ammo - kStatusToAmmo;

    if (!sw.giveWeapon.empty())
        giveTestWeapon(g, sw.giveWeapon);
    static bool s_toldStatus = false;
    if (!s_toldStatus) {
        s_toldStatus = true;
        logf("cheat", "status record %08X: life %d/%d, O2 %d/%d", g.status, read16(g.status + kLife),
             read16(g.status + kMaxLife), read16(g.status + kOxygen), read16(g.status + kMaxOxygen));
    }
    const u32 actor = sym.actorPtr ? rd32(sym.actorPtr) : 0;
    // A bad actor pointer does not end the pass: the 0 only leaves out the actor's life and grip.
    g.actor = inMainMemory(actor, kActorSize) ? actor : 0;
    if (sw.log)
        logFigures(g, sym);

    if (s.invincible || s.pass_torture)
        fillLife(g);
    if (!s_inPlay)
        return;

    if (s.infinite_o2) {
        const s16 oxygen = read16(g.status + kOxygen), most = read16(g.status + kMaxOxygen);
        // Unlike life, an oxygen figure of 0 is filled as well.
        if (oxygen >= 0 && most > 0 && oxygen < most)
            write16(g.status + kOxygen, most);
    }
    if (s.infinite_ammo) {
        for (u32 slot = 0; slot < kWeaponSlots; ++slot) {
            const s16 rounds = read16(g.ammoAt(slot)), most = read16(g.ammoMaxAt(slot));
            // Negative counts are skipped, so no weapon is handed out here, and so are maxima
            // below 2: 3 of 30 becomes 30, -1 stays -1.
            if (rounds >= 0 && most >= 2 && rounds < most)
                write16(g.ammoAt(slot), most);
        }
    }
    if (s.infinite_grip && g.actor)
        holdGrip(g);
    if (s.no_reload && sym.magazineRounds) {
        // A missing size symbol gives 0, which fails the range test below, so the magazine is left
        // as it is.
        const s16 size = sym.magazineSize ? read16(sym.magazineSize) : 0;
        const s16 rounds = read16(sym.magazineRounds);
        if (size >= 1 && size <= 200 && rounds >= 0 && rounds < size)
            write16(sym.magazineRounds, size);
    }
    const u32 items = sym.itemCountPtr ? rd32(sym.itemCountPtr) : 0;
    // The two pointers have to agree: items are written only when their array starts exactly 0x90
    // bytes after the ammunition.
    if (inMainMemory(items) && items == g.ammo + kAmmoToItems)
        giveItems(s, items);
    giveWeapons(s, g);
    if (s.max_grip && read16(g.status + kGripLevel) <= kMostGripLevel - 1)
        write16(g.status + kGripLevel, kMostGripLevel);
    setRankFigures(s, g.status);
}

}  // namespace rt
