// The gameplay hooks and their forwarders.
#include "runtime/game/gameplay_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "guest/functions.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/symbols.h"
#include "runtime/game/game_state.h"
#include "runtime/game/main_memory.h"
#include "runtime/hw/dvd.h"
#include "runtime/input/settings.h"

namespace rt {
namespace {

// The player's status record.
constexpr u32 kMaxLife = 0x120;
constexpr u32 kAlertPhase = 0x13E;
constexpr u32 kSavesMade = 0x15E;

// The torture sequence object.
constexpr u32 kTortureLife = 0x5F2;

// The boss sequence record: what it found on the card.
constexpr u32 kCardPresent = 0x6F8;
constexpr u32 kOwnSaves = 0x6F9;
constexpr u32 kOwnFiles = 0x6FA;
constexpr u32 kOtherGames = 0x6FB;  // one byte each, in kThrennGames order
// One past the last of the four other-game bytes (0x6FB to 0x6FE), so a range check up to here
// covers every field used.
constexpr u32 kBossRecordEnd = 0x6FF;
constexpr int kCardAll = 4;
constexpr int kCardNone = 5;
constexpr u16 kFewSaves = 3;
constexpr u16 kManySaves = 20;

// PADStatus: four records of 12 bytes.
constexpr u32 kPadRecords = 4;
constexpr u32 kPadRecordSize = 12;
constexpr u32 kPadStickX = 2;
constexpr u32 kPadStickY = 3;
constexpr u32 kPadError = 10;
constexpr u32 kClampRadiusAt = 8;
constexpr int kDefaultClampRadius = 56;

constexpr u32 kDiscNumberAt = 6;

s16 read16(u32 addr) { return s16(rd16s(addr)); }

// Raises a life between 1 and the maximum. A life of 0 or less is left alone, so one that has
// already run out is not brought back.
void fillTortureLife(u32 object, s16 most)
{
    const s16 life = read16(object + kTortureLife);
    if (life > 0 && life < most)
        wr16(object + kTortureLife, u16(most));
}

const char* phaseName(u16 phase)
{
    switch (phase) {
    case 1: return "alert";
    case 2: return "evasion";
    default: return "caution";
    }
}

// The stick scaled from its circle onto the square around it, as the
// console's own stick could not but a PS2 stick can.
int toSquare(float t, int v, int radius) { return std::clamp(int(std::lround(t * float(v))), -radius, radius); }

}  // namespace

void hle_TortureUpdate(Ctx& ctx)
{
    static const GuestFn orig = hookedBody("TortureUpdate");
    static u32 s_logged = 0;
    const u32 object = ctx.gpr[3];
    s16 most = 0;
    // most stays 0 when the setting is off, the object lies outside main memory or there is no
    // status record; the game's body then runs with nothing changed.
    if (settings::get().pass_torture && inMainMemory(object, kTortureLife + 2))
        if (const u32 status = statusRecord())
            most = read16(status + kMaxLife);
    if (most > 0) {
        if (object != s_logged) {
            s_logged = object;
            logf("cheat", "pass the torture: the torture's life (object %08X) kept at %d", object, most);
        }
        // Filled before the body, so that it starts from the full value, and again after it, so
        // that other readers do not see the loss. With a maximum of 200, a life of 150 goes in as
        // 200, and if the body takes 30, the 170 goes back to 200.
        fillTortureLife(object, most);
    }
    orig(ctx);
    if (most > 0)
        fillTortureLife(object, most);
}

void hle_RadarUpdate(Ctx& ctx)
{
    static const GuestFn orig = hookedBody("RadarUpdate");
    static u16 s_told = 0;
    const u32 status = settings::get().radar_alert && s_inPlay ? statusRecord() : 0;
    if (status) {
        // The radar shows its map only while the phase reads 0.
        const u16 phase = u16(rd16s(status + kAlertPhase));
        if (phase >= 1 && phase <= 3) {
            if (phase != s_told) {
                s_told = phase;
                logf("cheat", "radar in alert mode: the radar shows the map (the game's phase: %s)", phaseName(phase));
            }
            // The phase reads 0 only while the radar's own body runs; the rest of the game must go
            // on seeing the real one.
            wr16(status + kAlertPhase, 0);
            orig(ctx);
            // A phase the body wrote itself is newer than the saved one and is kept.
            if (rd16s(status + kAlertPhase) == 0)
                wr16(status + kAlertPhase, phase);
            return;
        }
        // Forgets the phase told, so that the next alert is logged again.
        s_told = 0;
    }
    orig(ctx);
}

void hle_ThrennReadCard(Ctx& ctx)
{
    static const GuestFn orig = hookedBody("ThrennReadCard");
    static u32 s_logged = 0;
    const auto& settings = settings::get();
    const u32 record = ctx.gpr[3];
    // Only a call with r4 at 0 has the card results rewritten; the save count below is swapped on
    // other calls too.
    const bool reading = ctx.gpr[4] == 0;
    const bool first = reading && record != s_logged;

    if (reading && inMainMemory(record, kBossRecordEnd)) {
        const bool tell = record != s_logged;
        // Logged before the overrides below, so the line shows what the game itself found.
        if (tell)
            logf("game",
                 "Seer Threnn reads the memory card: %s; saves of this game %u (%u files); Skirmarch %u, Tidewalker %u, "
                 "Galesail %u, Umbraltome %u files",
                 rd8(record + kCardPresent) ? "a card" : "no card", rd8(record + kOwnSaves), rd8(record + kOwnFiles),
                 rd8(record + kOtherGames), rd8(record + kOtherGames + 1), rd8(record + kOtherGames + 2),
                 rd8(record + kOtherGames + 3));
        // 0 to 3 choose one game, 4 all four and 5 no card; another value leaves the record as the
        // game filled it. A setting of 2 writes the bytes 0, 0, 1, 0.
        const int card = settings.threnn_card;
        if (card == kCardNone) {
            wr8(record + kCardPresent, 0);
            if (tell)
                logf("game", "  as set: no memory card");
        } else if (card >= 0 && card <= kCardAll) {
            wr8(record + kCardPresent, 1);
            for (int i = 0; i < 4; ++i)
                wr8(record + kOtherGames + u32(i), i == card || card == kCardAll ? 1 : 0);
            if (tell)
                logf("game", "  as set: a save of %s", card == kCardAll ? "all four" : kThrennGames[card]);
        }
    }

    // -1 leaves the count alone, 0 makes it 3 and other values make it 20.
    const u32 status = settings.threnn_saves != -1 ? statusRecord() : 0;
    const u16 own = status ? u16(rd16s(status + kSavesMade)) : 0;
    if (status) {
        const u16 counted = settings.threnn_saves == 0 ? kFewSaves : kManySaves;
        if (first)
            logf("game", "  saves he counts: %u as set (the game's own %u)", counted, own);
        wr16(status + kSavesMade, counted);
    }
    // Set only after both log blocks, since each compares the record with it to speak once per
    // record.
    if (first)
        s_logged = record;
    orig(ctx);
    // The player's own count is changed only for the boss's state.
    if (status)
        wr16(status + kSavesMade, own);
}

void hle_PADClampCircle(Ctx& ctx)
{
    static const GuestFn orig = hookedBody("PADClampCircle");
    static const u32 s_region = gameSym("PadClampRegion");
    static bool s_told = false;
    const u32 pads = ctx.gpr[3];
    // The game's clamp goes first: the scaling below starts from a stick already held to the
    // circle.
    orig(ctx);
    if (!settings::get().diagonal_run || pads == 0)
        return;
    // The limit comes from the game's own clamp region, or is 56 when that symbol is not known.
    const int radius = s_region ? int(rd8(s_region + kClampRadiusAt)) : kDefaultClampRadius;
    for (u32 i = 0; i < kPadRecords; ++i) {
        const u32 pad = pads + i * kPadRecordSize;
        // A record with an error code is passed over and keeps what the game's clamp left in it.
        if (rd8(pad + kPadError) != 0)
            continue;
        const int x = s8(rd8(pad + kPadStickX));
        const int y = s8(rd8(pad + kPadStickY));
        // On an axis the factor would be 1, so nothing would change; the test also keeps a centred
        // stick from dividing 0 by 0.
        if (x == 0 || y == 0)
            continue;
        // The length over the larger axis, from 1 on an axis to about 1.414 on a diagonal. A stick
        // at 30, 40 has length 50 and factor 1.25 and becomes 38, 50. At 40, 40 both axes come to
        // 57 and are held to a radius of 56.
        const float t = std::sqrt(float(x * x + y * y)) / float(std::max(std::abs(x), std::abs(y)));
        const int squareX = toSquare(t, x, radius);
        const int squareY = toSquare(t, y, radius);
        wr8(pad + kPadStickX, u32(squareX));
        wr8(pad + kPadStickY, u32(squareY));
        if (!s_told) {
            s_told = true;
            logf("input", "run on diagonals: the stick's %d, %d reaches the game as %d, %d (a square, as a PS2 stick)", x,
                 y, squareX, squareY);
        }
    }
}

void hle_DVDChangeDiskAsync(Ctx& ctx)
{
    static const GuestFn orig = hookedBody("DVDChangeDiskAsync");
    // The drive learns the wanted disc number before the game's body starts the change. A null
    // identity tells it nothing, but the body still runs.
    if (const u32 identity = ctx.gpr[4])
        diWantDisc(int(rd8(identity + kDiscNumberAt)));
    orig(ctx);
}

}  // namespace rt

// In each forwarder the address argument and the index must match the address in the function's
// name.
void rt::f_7F04E08C(rt::Ctx& ctx) { rt::toHook(ctx, 0x7F04E08C, idx::f_7F04E08C, rt::hle_ThrennReadCard); }
void rt::f_7F0A41E4(rt::Ctx& ctx) { rt::toHook(ctx, 0x7F0A41E4, idx::f_7F0A41E4, rt::hle_TortureUpdate); }
void rt::f_7F2ED5A8(rt::Ctx& ctx) { rt::toHook(ctx, 0x7F2ED5A8, idx::f_7F2ED5A8, rt::hle_RadarUpdate); }
void rt::f_80029AF0(rt::Ctx& ctx) { rt::toHook(ctx, 0x80029AF0, idx::f_80029AF0, rt::hle_DVDChangeDiskAsync); }
void rt::f_8002DE34(rt::Ctx& ctx) { rt::toHook(ctx, 0x8002DE34, idx::f_8002DE34, rt::hle_PADClampCircle); }
